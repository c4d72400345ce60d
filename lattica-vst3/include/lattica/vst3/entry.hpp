#pragma once
// The module's VST3 face, built over the module's own CLAP entry: the module
// forwards its VST3 exports here and this library hosts the CLAP plug-in
// in-process, translating every VST3 call into the matching CLAP call. No VST3
// type appears in this header, so the module itself includes no VST3 header.
#include <clap/entry.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace lattica::vst3 {

// A VST3 class id: 16 bytes in the order the VST3 interfaces store a TUID.
using ClassId = std::array<std::uint8_t, 16>;

struct ClassIds {
  ClassId component;
  ClassId controller;
};

// The class ids of the plug-in with this CLAP id. Derived from the id text alone
// by a fixed function, so they never change between builds: hosts store them in
// their projects. [any-thread]
ClassIds class_ids(std::string_view clap_id);

// The module's `GetPluginFactory`: the VST3 factory (an IPluginFactory3) over
// the given CLAP entry, one per process, with one reference added for the
// caller; null when the CLAP entry offers no plug-in. [any-thread]
void* get_plugin_factory(const clap_plugin_entry* entry);

// The module's `ModuleEntry(handle)` and `ModuleExit()`: initialise and release
// the CLAP entry once each, with the module's own path. [main-thread]
bool module_entry(const clap_plugin_entry* entry, void* handle);
bool module_exit(const clap_plugin_entry* entry);

}  // namespace lattica::vst3
