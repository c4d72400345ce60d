// "clap.audio-ports", "clap.audio-ports-config" (with its info extension) and
// "clap.latency": one in-place main pair, stereo unless the host chose the mono
// configuration, a stereo "Sidechain" input beside it in every configuration
// when the product listens to one, and the product's constant latency. The plug-in takes no note
// input and offers no note ports.
#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>

#include <cstdio>
#include <cstring>

#include "edit_reports.hpp"
#include "extensions.hpp"
#include "instance.hpp"

namespace lattica {
namespace {

// One audio port configuration: the id the host selects it by, its display name, and the channel
// count and port type of the main input and output.
struct PortConfig {
  clap_id id;
  const char* name;
  uint32_t channels;
  const char* port_type;
};

// The configurations a host may choose between, stereo (the default) first.
constexpr PortConfig PORT_CONFIGS[] = {
    {STEREO_PORTS, "Stereo", 2, CLAP_PORT_STEREO},
    {MONO_PORTS, "Mono", 1, CLAP_PORT_MONO},
};

// Returns null for an id that is not in PORT_CONFIGS, which config_select and config_port use to
// refuse it.
const PortConfig* port_config(clap_id id) {
  for (const PortConfig& c : PORT_CONFIGS) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// The configuration in force; stereo before init.
const PortConfig& current(const clap_plugin* plugin) {
  Instance* self = Instance::from(plugin);
  MainThread* main = self ? self->main_thread() : nullptr;
  // A stored id not found in the list also falls back to stereo.
  const PortConfig* c = main ? port_config(main->port_config) : nullptr;
  return c ? *c : PORT_CONFIGS[0];
}

void fill_port(const PortConfig& config, clap_audio_port_info* info) {
  std::memset(info, 0, sizeof *info);
  // The main input and output both use id 0, and each names the other (id 0) as its in-place
  // partner.
  info->id = 0;
  // snprintf truncates to the buffer and always terminates it.
  std::snprintf(info->name, sizeof info->name, "%s", "main");
  info->flags = CLAP_AUDIO_PORT_IS_MAIN;
  info->channel_count = config.channels;
  info->port_type = config.port_type;
  info->in_place_pair = 0;
}

// The sidechain input: stereo whatever the main ports carry (a mono source
// fills one channel), never main, in place with nothing.
void fill_sidechain(clap_audio_port_info* info) {
  std::memset(info, 0, sizeof *info);
  info->id = SIDECHAIN_PORT;
  std::snprintf(info->name, sizeof info->name, "%s", "Sidechain");
  info->flags = 0;
  info->channel_count = 2;
  info->port_type = CLAP_PORT_STEREO;
  info->in_place_pair = CLAP_INVALID_ID;
}

bool has_sidechain(const clap_plugin* plugin) {
  const Instance* self = Instance::from(plugin);
  // A sidechain is offered only when the product reports listening to one. It does not depend on
  // initialisation.
  return self && self->product().sidechain_input();
}

// Output is always just the main port. Input adds the sidechain as index 1 when the product wants
// one, for example 2 inputs and 1 output.
uint32_t port_count(const clap_plugin* plugin, bool is_input) {
  if (!Instance::from(plugin)) return 0;
  return is_input && has_sidechain(plugin) ? 2 : 1;
}

// Port `index` of one direction under `config`.
bool port_info(const clap_plugin* plugin, const PortConfig& config, uint32_t index, bool is_input,
               clap_audio_port_info* info) {
  // The count bounds the index, so index 1 is reached only for an input with a sidechain.
  if (!info || index >= port_count(plugin, is_input)) return false;
  if (index == 0) {
    fill_port(config, info);
  } else {
    fill_sidechain(info);
  }
  return true;
}

uint32_t audio_port_count(const clap_plugin* plugin, bool is_input) { return port_count(plugin, is_input); }

bool audio_port_get(const clap_plugin* plugin, uint32_t index, bool is_input, clap_audio_port_info* info) {
  if (!Instance::from(plugin)) return false;
  // Ports are described under the configuration currently selected.
  return port_info(plugin, current(plugin), index, is_input, info);
}

uint32_t config_count(const clap_plugin* plugin) {
  // Both configurations are offered regardless of initialisation. Only a missing instance yields
  // none.
  return Instance::from(plugin) ? uint32_t(std::size(PORT_CONFIGS)) : 0;
}

bool config_get(const clap_plugin* plugin, uint32_t index, clap_audio_ports_config_t* config) {
  if (!Instance::from(plugin) || !config || index >= std::size(PORT_CONFIGS)) return false;
  const PortConfig& c = PORT_CONFIGS[index];
  std::memset(config, 0, sizeof *config);
  config->id = c.id;
  std::snprintf(config->name, sizeof config->name, "%s", c.name);
  // The sidechain counts as an extra input in every configuration. Outputs stay at one.
  config->input_port_count = port_count(plugin, true);
  config->output_port_count = 1;
  config->has_main_input = true;
  config->main_input_channel_count = c.channels;
  config->main_input_port_type = c.port_type;
  config->has_main_output = true;
  config->main_output_channel_count = c.channels;
  config->main_output_port_type = c.port_type;
  return true;
}

// Refused while active (the host must deactivate first) and for an unknown id;
// a refusal changes nothing.
bool config_select(const clap_plugin* plugin, clap_id id) {
  Instance* self = Instance::from(plugin);
  MainThread* main = self ? self->main_thread() : nullptr;
  // An unknown id is refused without a log entry. Only a choice made while active is reported.
  if (!main || !port_config(id)) return false;
  if (self->active()) {
    self->report(CLAP_LOG_HOST_MISBEHAVING, "audio port configuration chosen while active");
    return false;
  }
  // The choice is stored on the main-thread state and read back by current on later port queries.
  main->port_config = id;
  return true;
}

clap_id config_current(const clap_plugin* plugin) { return current(plugin).id; }

// Unlike audio_port_get, this describes any listed configuration, not just the one in force.
bool config_port(const clap_plugin* plugin, clap_id id, uint32_t index, bool is_input, clap_audio_port_info* info) {
  const PortConfig* c = port_config(id);
  if (!Instance::from(plugin) || !c) return false;
  return port_info(plugin, *c, index, is_input, info);
}

uint32_t latency_get(const clap_plugin* plugin) {
  const Instance* instance = Instance::from(plugin);
  // Without an instance the host reads zero latency.
  return instance ? instance->product().latency() : 0;
}

// Each table lists its callbacks in the field order of its CLAP struct.
const clap_plugin_audio_ports AUDIO_PORTS = {audio_port_count, audio_port_get};
const clap_plugin_audio_ports_config AUDIO_PORTS_CONFIG = {config_count, config_get, config_select};
const clap_plugin_audio_ports_config_info AUDIO_PORTS_CONFIG_INFO = {config_current, config_port};
const clap_plugin_latency LATENCY = {latency_get};

}  // namespace

// Returns the extension table matching the host's id, or null for any other id. Each compat id
// maps to the same table as its current id, so both names reach the same callbacks.
const void* find_extension(const char* id) {
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &PARAMS_EXTENSION;
  if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &STATE_EXTENSION;
  if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &AUDIO_PORTS;
  if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS_CONFIG) == 0) return &AUDIO_PORTS_CONFIG;
  if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS_CONFIG_INFO) == 0 ||
      std::strcmp(id, CLAP_EXT_AUDIO_PORTS_CONFIG_INFO_COMPAT) == 0) {
    return &AUDIO_PORTS_CONFIG_INFO;
  }
  if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &LATENCY;
  if (std::strcmp(id, CLAP_EXT_TAIL) == 0) return &TAIL_EXTENSION;
  if (std::strcmp(id, CLAP_EXT_REMOTE_CONTROLS) == 0 || std::strcmp(id, CLAP_EXT_REMOTE_CONTROLS_COMPAT) == 0) {
    return &REMOTE_CONTROLS_EXTENSION;
  }
  if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &GUI_EXTENSION;
  if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &TIMER_EXTENSION;
  if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &POSIX_FD_EXTENSION;
  if (std::strcmp(id, LATTICA_EXT_EDIT_REPORTS) == 0) return &EDIT_REPORTS_EXTENSION;
  if (std::strcmp(id, CLAP_EXT_PRESET_LOAD) == 0 || std::strcmp(id, CLAP_EXT_PRESET_LOAD_COMPAT) == 0) {
    return &PRESET_LOAD_EXTENSION;
  }
  return nullptr;
}

}  // namespace lattica
