#pragma once
// The extension tables the instance answers in `get_extension`.
#include <clap/ext/params.h>
#include <clap/ext/state.h>

#include "gui.hpp"
#include "lattica/clap/clap_next.hpp"

namespace lattica {

// One table per extension, each defined in its own file.
extern const clap_plugin_params PARAMS_EXTENSION;
extern const clap_plugin_state STATE_EXTENSION;
extern const clap_plugin_tail TAIL_EXTENSION;
extern const clap_plugin_remote_controls REMOTE_CONTROLS_EXTENSION;
extern const clap_plugin_preset_load PRESET_LOAD_EXTENSION;

// The table for an extension id, or null for one the plug-in does not offer.
const void* find_extension(const char* id);

}  // namespace lattica
