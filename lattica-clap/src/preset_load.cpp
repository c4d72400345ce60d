// "clap.preset-load/2": the host loads a preset it found through preset
// discovery into this instance. The preset is applied exactly as the editor
// applies it when the user steps to it or picks it in the browser (one undo
// step, the preset's name and place shown, the sound not modified), and the
// host hears of the new values through the parameter flush it is asked for.
#include <string>
#include <variant>

#include "extensions.hpp"
#include "instance.hpp"
#include "preset_files.hpp"

namespace lattica {

namespace {

const clap_host_preset_load* host_preset_load(const Instance& self) {
  const clap_host* host = self.host();
  if (!host || !host->get_extension) return nullptr;
  for (const char* id : {CLAP_EXT_PRESET_LOAD, CLAP_EXT_PRESET_LOAD_COMPAT}) {
    if (const void* ext = host->get_extension(host, id)) return static_cast<const clap_host_preset_load*>(ext);
  }
  return nullptr;
}

// The failure goes to the host's log and, when it has the extension, to its
// preset-load error callback.
bool refuse(const Instance& self, uint32_t kind, const char* location, const char* load_key,
            const LocateFailure& failure) {
  const std::string line = "could not load the preset: " + failure.message;
  self.report(CLAP_LOG_ERROR, line.c_str());
  const clap_host_preset_load* host = host_preset_load(self);
  if (host && host->on_error) host->on_error(self.host(), kind, location, load_key, failure.os_error, line.c_str());
  return false;
}

bool from_location(const clap_plugin* plugin, uint32_t kind, const char* location, const char* load_key) {
  Instance* self = Instance::from(plugin);
  if (!self || !self->initialised()) return false;
  try {
    Located found = kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN ? locate_factory(self->product(), load_key)
                    : kind == CLAP_PRESET_DISCOVERY_LOCATION_FILE
                        ? locate_file(self->product(), location)
                        : Located{LocateFailure{0, "unknown location kind " + std::to_string(kind)}};
    if (const auto* failed = std::get_if<LocateFailure>(&found))
      return refuse(*self, kind, location, load_key, *failed);
    LocatedPreset& located = std::get<LocatedPreset>(found);
    {
      auto editor = self->main_thread()->editor.try_use();
      if (!editor) return refuse(*self, kind, location, load_key, {0, "the editor state is busy"});
      // The host's latest values first, so that undo returns to them.
      (*editor)->pump();
      (*editor)->load_preset(located.preset);
      (*editor)->set_preset_place(std::move(located.place));
    }
    // The editor state is released first: hosts may call back from inside.
    if (const clap_host_preset_load* host = host_preset_load(*self); host && host->loaded) {
      host->loaded(self->host(), kind, location, kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN ? load_key : nullptr);
    }
    self->request_flush_if_wanted();
    return true;
  } catch (...) {
    return refuse(*self, kind, location, load_key, {0, "unexpected failure"});
  }
}

}  // namespace

const clap_plugin_preset_load PRESET_LOAD_EXTENSION = {from_location};

}  // namespace lattica
