#pragma once
// "clap.preset-discovery-factory/2": one provider that tells hosts where the
// product's presets are (the factory list inside the module, the user's folder
// of ".preset" files) and what each holds, so that hosts can list them in their
// own browsers and load them through "clap.preset-load".
#include <string>

#include "lattica/clap/clap_next.hpp"
#include "lattica/clap/plugin.hpp"

namespace lattica {

class PresetDiscovery {
 public:
  // [main-thread] `plugin_id` is the id of the one plug-in the presets are for.
  PresetDiscovery(const LatticaPlugin& product, std::string plugin_id);
  PresetDiscovery(const PresetDiscovery&) = delete;
  PresetDiscovery& operator=(const PresetDiscovery&) = delete;

  // [thread-safe] The factory table hosts call; valid while this object lives.
  const clap_preset_discovery_factory* factory() const { return &factory_.table; }

 private:
  struct Factory {
    clap_preset_discovery_factory table;  // first: hosts hold a pointer to it
    const PresetDiscovery* owner;
  };
  friend struct DiscoveryCallbacks;

  const LatticaPlugin& product_;
  std::string plugin_id_, provider_id_, provider_name_, vendor_, filetype_name_;
  clap_preset_discovery_provider_descriptor descriptor_{};
  Factory factory_{};
};

}  // namespace lattica
