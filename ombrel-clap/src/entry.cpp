// The module's only export: the CLAP entry record for Ombrel.
#include "lattica/clap/entry.hpp"
#include "ombrel_plugin.hpp"

extern "C" __attribute__((visibility("default"))) const clap_plugin_entry clap_entry =
    lattica::clap_entry_for<ombrel::OmbrelPlugin>();
