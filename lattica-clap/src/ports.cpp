// "clap.audio-ports", "clap.note-ports" and "clap.latency": one stereo in-place
// pair, no note input, no latency.
#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>

#include <cstdio>
#include <cstring>

#include "extensions.hpp"
#include "instance.hpp"

namespace lattica {
namespace {

uint32_t audio_port_count(const clap_plugin* plugin, bool) { return Instance::from(plugin) ? 1 : 0; }

bool audio_port_get(const clap_plugin* plugin, uint32_t index, bool, clap_audio_port_info* info) {
  if (!Instance::from(plugin) || index != 0 || !info) return false;
  std::memset(info, 0, sizeof *info);
  info->id = 0;
  std::snprintf(info->name, sizeof info->name, "%s", "main");
  info->flags = CLAP_AUDIO_PORT_IS_MAIN;
  info->channel_count = 2;
  info->port_type = CLAP_PORT_STEREO;
  info->in_place_pair = 0;
  return true;
}

uint32_t note_port_count(const clap_plugin*, bool) { return 0; }
bool note_port_get(const clap_plugin*, uint32_t, bool, clap_note_port_info*) { return false; }

uint32_t latency_get(const clap_plugin*) { return 0; }

const clap_plugin_audio_ports AUDIO_PORTS = {audio_port_count, audio_port_get};
const clap_plugin_note_ports NOTE_PORTS = {note_port_count, note_port_get};
const clap_plugin_latency LATENCY = {latency_get};

}  // namespace

const void* find_extension(const char* id) {
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &PARAMS_EXTENSION;
  if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &STATE_EXTENSION;
  if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &AUDIO_PORTS;
  if (std::strcmp(id, CLAP_EXT_NOTE_PORTS) == 0) return &NOTE_PORTS;
  if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &LATENCY;
  if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &GUI_EXTENSION;
  if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &TIMER_EXTENSION;
  if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &POSIX_FD_EXTENSION;
  if (std::strcmp(id, CLAP_EXT_PRESET_LOAD) == 0 || std::strcmp(id, CLAP_EXT_PRESET_LOAD_COMPAT) == 0) {
    return &PRESET_LOAD_EXTENSION;
  }
  return nullptr;
}

}  // namespace lattica
