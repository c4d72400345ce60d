// The module's exports: the CLAP entry record for Ombrel, and the VST3 module
// functions, which present the same CLAP entry to VST3 hosts.
#include "lattica/clap/entry.hpp"
#include "lattica/vst3/entry.hpp"
#include "ombrel_plugin.hpp"

#define OMBREL_EXPORT extern "C" __attribute__((visibility("default")))

OMBREL_EXPORT const clap_plugin_entry clap_entry = lattica::clap_entry_for<ombrel::OmbrelPlugin>();

// The handle the host gave ModuleEntry; VST3 hosts and tools may read it.
extern "C" {
__attribute__((visibility("default"))) void* moduleHandle = nullptr;
}

// `IPluginFactory* GetPluginFactory()`: the pointer is returned untyped so that
// only the VST3 library includes VST3 headers; the calling convention is the same.
OMBREL_EXPORT void* GetPluginFactory() { return lattica::vst3::get_plugin_factory(&clap_entry); }

OMBREL_EXPORT bool ModuleEntry(void* handle) {
  if (!lattica::vst3::module_entry(&clap_entry, handle)) return false;
  moduleHandle = handle;
  return true;
}

OMBREL_EXPORT bool ModuleExit() {
  moduleHandle = nullptr;
  return lattica::vst3::module_exit(&clap_entry);
}
