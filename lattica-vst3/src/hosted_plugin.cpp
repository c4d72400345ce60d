/*
 * Hosts one CLAP plug-in from a module entry on behalf of the VST3 side. create instantiates and
 * initialises the first descriptor, takes the plug-in's extensions and builds table_, which holds
 * each readable parameter with its range and step count. The clap_host in host_ carries this
 * object as host_data, so every host callback recovers it through from. Editor timers, file
 * descriptors and resize requests pass on to editor_services, while a parameter flush request only
 * sets flush_wanted_. save and load move state through in-memory streams, and set_values pushes
 * values into an inactive plug-in through its params flush.
 */
#include "hosted_plugin.hpp"

#include <clap/ext/gui.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>

#include "lattica/clap/clap_next.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace lattica::vst3 {

namespace {

constexpr const char* HOST_NAME = "lattica-vst3";

// Read cursor over borrowed bytes; at counts the bytes already handed out and never passes
// bytes.size().
struct MemoryIn {
  clap_istream stream{};
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

struct MemoryOut {
  clap_ostream stream{};
  std::vector<std::uint8_t> bytes;
};

}  // namespace

double ParamEntry::to_plain(double normalised) const {
  // Non-finite input counts as 0, and any other value is clamped to 0..1.
  const double t = std::clamp(std::isfinite(normalised) ? normalised : 0.0, 0.0, 1.0);
  if (steps <= 0) return min + t * (max - min);
  // A stepped range is split into steps+1 equal bands: with steps = 3, t = 0.5 gives floor(2.0) =
  // 2 and so min + 2, while t = 1 gives floor(4) = 4, held at 3.
  return min + std::min<double>(steps, std::floor(t * (steps + 1)));
}

double ParamEntry::to_normalised(double plain) const {
  // Returns 0 for non-finite values and for empty or inverted ranges, which also keeps the
  // division below away from zero.
  if (!std::isfinite(plain) || max <= min) return 0.0;
  if (steps <= 0) return std::clamp((plain - min) / (max - min), 0.0, 1.0);
  // Rounds to the nearest step: with steps = 3, plain = min + 2 gives 2/3, which to_plain maps
  // back to floor(2.67) = 2.
  const double step = std::clamp(std::round(plain - min), 0.0, double(steps));
  return step / steps;
}

HostedPlugin::HostedPlugin() {
  host_.clap_version = CLAP_VERSION;
  host_.host_data = this;
  host_.name = HOST_NAME;
  host_.vendor = "";
  host_.url = "";
  host_.version = "1";
  host_.get_extension = &HostedPlugin::get_extension;
  host_.request_restart = [](const clap_host*) {};
  host_.request_process = [](const clap_host*) {};
  host_.request_callback = [](const clap_host*) {};
}

HostedPlugin* HostedPlugin::from(const clap_host* host) {
  return host ? static_cast<HostedPlugin*>(host->host_data) : nullptr;
}

// The plug-in writes its failures to the standard error stream when its host
// offers no log, which is what a VST3 host shows; so no log is offered.
const void* HostedPlugin::get_extension(const clap_host*, const char* id) {
  static const clap_host_params HOST_PARAMS = {
      [](const clap_host* h, clap_param_rescan_flags) {
        HostedPlugin* self = from(h);
        // A rescan is passed to on_rescan, when one is set, whatever the flags.
        if (self && self->on_rescan) self->on_rescan();
      },
      [](const clap_host*, clap_id, clap_param_clear_flags) {},
      // Editor changes reach a VST3 host as edits through the controller; an
      // active plug-in's engine takes them at the next process call, an
      // inactive one's bridge is emptied on the main thread (`set_values`).
      [](const clap_host* h) {
        // Only noted here; set_values clears the flag when it flushes.
        if (HostedPlugin* self = from(h)) self->flush_wanted_ = true;
      },
  };
  // The editor's services, answered through the attached view's host objects.
  static const clap_host_timer_support HOST_TIMERS = {
      [](const clap_host* h, uint32_t period, clap_id* timer) {
        HostedPlugin* self = from(h);
        // Refused (false) while no editor is attached or the timer out-pointer is null.
        return self && self->editor_services && timer && self->editor_services->register_timer(period, timer);
      },
      [](const clap_host* h, clap_id timer) {
        HostedPlugin* self = from(h);
        return self && self->editor_services && self->editor_services->unregister_timer(timer);
      },
  };
  static const clap_host_posix_fd_support HOST_FDS = {
      [](const clap_host* h, int fd, clap_posix_fd_flags_t) {
        HostedPlugin* self = from(h);
        // The requested flags are not passed on.
        return self && self->editor_services && self->editor_services->register_fd(fd);
      },
      [](const clap_host*, int, clap_posix_fd_flags_t) { return false; },
      [](const clap_host* h, int fd) {
        HostedPlugin* self = from(h);
        return self && self->editor_services && self->editor_services->unregister_fd(fd);
      },
  };
  static const clap_host_gui HOST_GUI = {
      [](const clap_host*) {},
      [](const clap_host* h, uint32_t width, uint32_t height) {
        HostedPlugin* self = from(h);
        // Resizing goes through the attached editor; with no editor attached it is refused.
        return self && self->editor_services && self->editor_services->request_resize(width, height);
      },
      [](const clap_host*) { return false; },
      [](const clap_host*) { return false; },
      [](const clap_host*, bool) {},
  };
  // Only these four host extensions are offered; any other id, and a null one, get null.
  if (!id) return nullptr;
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &HOST_PARAMS;
  if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &HOST_TIMERS;
  if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &HOST_FDS;
  if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &HOST_GUI;
  return nullptr;
}

std::unique_ptr<HostedPlugin> HostedPlugin::create(const clap_plugin_entry* entry) {
  if (!entry || !entry->get_factory) return nullptr;
  const auto* factory = static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
  // Only the first descriptor in the factory is ever created.
  if (!factory || factory->get_plugin_count(factory) < 1) return nullptr;
  const clap_plugin_descriptor* descriptor = factory->get_plugin_descriptor(factory, 0);
  if (!descriptor || !descriptor->id) return nullptr;
  std::unique_ptr<HostedPlugin> self(new HostedPlugin());
  self->plugin_ = factory->create_plugin(factory, &self->host_, descriptor->id);
  // Returning null frees the new object; its destructor then skips destroy because plugin_ is
  // still null.
  if (!self->plugin_) return nullptr;
  if (!self->plugin_->init(self->plugin_)) {
    // A plug-in whose init fails is destroyed at once, and plugin_ is cleared so the destructor
    // does not destroy it a second time.
    self->plugin_->destroy(self->plugin_);
    self->plugin_ = nullptr;
    return nullptr;
  }
  const auto ext = [&](const char* id) { return self->plugin_->get_extension(self->plugin_, id); };
  // The receiver's context is this object, so each report is queued in its reports_.
  if (const auto* reports = static_cast<const lattica_plugin_edit_reports*>(ext(LATTICA_EXT_EDIT_REPORTS))) {
    reports->set_receiver(
        self->plugin_, self.get(), [](void* context, const lattica_edit_report* report) {
          // Inside the editor's own call: only noted here, delivered after it returns.
          if (report) static_cast<HostedPlugin*>(context)->reports_.push_back(*report);
        });
  }
  self->params_ = static_cast<const clap_plugin_params*>(ext(CLAP_EXT_PARAMS));
  self->state_ = static_cast<const clap_plugin_state*>(ext(CLAP_EXT_STATE));
  self->audio_ports_ = static_cast<const clap_plugin_audio_ports*>(ext(CLAP_EXT_AUDIO_PORTS));
  self->latency_ = static_cast<const clap_plugin_latency*>(ext(CLAP_EXT_LATENCY));
  self->tail_ = static_cast<const clap_plugin_tail*>(ext(CLAP_EXT_TAIL));
  if (self->params_) {
    const uint32_t count = self->params_->count(self->plugin_);
    for (uint32_t i = 0; i < count; ++i) {
      clap_param_info info{};
      // A parameter whose info cannot be read is left out of table_, so a table index need not
      // match the CLAP index.
      if (!self->params_->get_info(self->plugin_, i, &info)) continue;
      ParamEntry p;
      p.id = info.id;
      p.name.assign(info.name, strnlen(info.name, sizeof info.name));
      p.min = info.min_value;
      p.max = info.max_value;
      p.default_value = info.default_value;
      // The step count is the rounded span and never negative: a stepped 0..4 range gives 4, while
      // a parameter that is not stepped keeps ParamEntry's own steps.
      if (info.flags & CLAP_PARAM_IS_STEPPED) p.steps = std::max(0, int32_t(std::lround(info.max_value - info.min_value)));
      p.automatable = (info.flags & CLAP_PARAM_IS_AUTOMATABLE) != 0;
      p.hidden = (info.flags & CLAP_PARAM_IS_HIDDEN) != 0;
      self->table_.push_back(std::move(p));
    }
  }
  return self;
}

HostedPlugin::~HostedPlugin() {
  // Iterates over a copy, so any change to views_ made during plugin_closing cannot invalidate the
  // loop.
  const std::vector<EditorServices*> views = views_;
  for (EditorServices* view : views) view->plugin_closing();
  if (plugin_) {
    const auto* reports =
        static_cast<const lattica_plugin_edit_reports*>(plugin_->get_extension(plugin_, LATTICA_EXT_EDIT_REPORTS));
    // The receiver is cleared before destroy, so the plug-in keeps no pointer to this object.
    if (reports) reports->set_receiver(plugin_, nullptr, nullptr);
    plugin_->destroy(plugin_);
  }
}

std::optional<std::size_t> HostedPlugin::find(clap_id id) const {
  // Linear search by CLAP id, returning the index into table_.
  for (std::size_t i = 0; i < table_.size(); ++i) {
    if (table_[i].id == id) return i;
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> HostedPlugin::save() const {
  if (!state_) return std::nullopt;
  MemoryOut out;
  out.stream.ctx = &out;
  // Each write appends the whole buffer and reports every byte as written.
  out.stream.write = [](const clap_ostream* s, const void* buffer, uint64_t size) -> int64_t {
    auto* self = static_cast<MemoryOut*>(s->ctx);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    self->bytes.insert(self->bytes.end(), bytes, bytes + size);
    return int64_t(size);
  };
  if (!state_->save(plugin_, &out.stream)) return std::nullopt;
  // A failed save gives nullopt even when some bytes were already written.
  return std::move(out.bytes);
}

bool HostedPlugin::load(std::span<const std::uint8_t> bytes) const {
  if (!state_) return false;
  MemoryIn in;
  in.stream.ctx = &in;
  in.bytes = bytes;
  in.stream.read = [](const clap_istream* s, void* buffer, uint64_t size) -> int64_t {
    auto* self = static_cast<MemoryIn*>(s->ctx);
    // Near the end a read is short, and once every byte is consumed it returns 0, which the
    // plug-in reads as end of stream.
    const std::size_t n = std::min<std::size_t>(size, self->bytes.size() - self->at);
    if (n) std::memcpy(buffer, self->bytes.data() + self->at, n);
    self->at += n;
    return int64_t(n);
  };
  return state_->load(plugin_, &in.stream);
}

void HostedPlugin::set_values(std::span<const std::pair<clap_id, double>> values) {
  // Does nothing while the plug-in is active or has no params flush; the values are not queued for
  // later.
  if (active || !params_ || !params_->flush) return;
  struct In {
    clap_input_events list{};
    std::vector<clap_event_param_value> events;
  } in;
  for (const auto& [id, value] : values) {
    clap_event_param_value e{};
    // Each event has time 0 and no flags, and the -1 wildcards for note, port, channel and key aim
    // it at the parameter as a whole.
    e.header = {sizeof e, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    e.param_id = id;
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    in.events.push_back(e);
  }
  in.list.ctx = &in;
  in.list.size = [](const clap_input_events* l) { return uint32_t(static_cast<const In*>(l->ctx)->events.size()); };
  in.list.get = [](const clap_input_events* l, uint32_t i) -> const clap_event_header* {
    const auto* self = static_cast<const In*>(l->ctx);
    return i < self->events.size() ? &self->events[i].header : nullptr;
  };
  // What the editor had waiting already reached the host as edits: taken and dropped.
  clap_output_events out{};
  out.try_push = [](const clap_output_events*, const clap_event_header*) { return true; };
  // Cleared before the flush, because this flush also takes whatever the editor had waiting.
  flush_wanted_ = false;
  params_->flush(plugin_, &in.list, &out);
}

std::optional<double> HostedPlugin::value(clap_id id) const {
  double v = 0.0;
  // nullopt when the plug-in has no params extension or does not know the id.
  if (!params_ || !params_->get_value(plugin_, id, &v)) return std::nullopt;
  return v;
}

}  // namespace lattica::vst3
