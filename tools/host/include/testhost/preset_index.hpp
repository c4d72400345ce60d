#pragma once
// A preset indexer as hosts run one: it finds a module's preset-discovery
// factory, creates each provider, records what the provider declares (file
// types, locations), reads the metadata of every location (the plug-in's own,
// and every file of a declared type under a file location) and records every
// preset and every error the provider reports.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lattica/clap/clap_next.hpp"
#include "testhost/test_host.hpp"

namespace testhost {

struct IndexedPreset {
  std::string name;
  std::optional<std::string> load_key;
  std::vector<std::pair<std::string, std::string>> plugin_ids;  // (abi, id)
  std::optional<uint32_t> flags;
  std::vector<std::string> creators;
  std::optional<std::string> description;
  std::vector<std::string> features;
  // Where it was found.
  uint32_t kind = 0;
  std::optional<std::string> location;
};

struct IndexedLocation {
  uint32_t flags;
  std::string name;
  uint32_t kind;
  std::optional<std::string> location;
};

struct IndexError {
  std::optional<std::string> location;  // the location read when it came
  int32_t os_error;
  std::string message;
};

class PresetIndexer {
 public:
  // The factory under "clap.preset-discovery-factory/2"; null when the module
  // has none.
  explicit PresetIndexer(const Module& module);
  ~PresetIndexer();
  PresetIndexer(const PresetIndexer&) = delete;
  PresetIndexer& operator=(const PresetIndexer&) = delete;

  const clap_preset_discovery_factory* factory() const { return factory_; }
  const clap_preset_discovery_indexer* indexer() const { return &indexer_; }

  // Creates and initialises the provider with this id (replacing an earlier
  // one); false when the factory refuses or init fails.
  bool open(const char* provider_id);
  const clap_preset_discovery_provider* provider() const { return provider_; }

  // Reads one location through the open provider; answers get_metadata's
  // result.
  bool read(uint32_t kind, const char* location);
  // Reads every declared location: the plug-in's own directly, a file location
  // by reading every file of a declared extension in it and one folder down (in
  // name order), or the file itself.
  void read_all();

  std::vector<IndexedLocation> locations;
  std::vector<std::string> file_extensions;
  std::vector<IndexedPreset> presets;
  std::vector<IndexError> errors;
  // begin_preset answers false once this many presets were taken.
  std::size_t accept_at_most = SIZE_MAX;

 private:
  friend struct IndexerCallbacks;
  const clap_preset_discovery_factory* factory_ = nullptr;
  const clap_preset_discovery_provider* provider_ = nullptr;
  clap_preset_discovery_indexer indexer_{};
  clap_preset_discovery_metadata_receiver receiver_{};
  uint32_t reading_kind_ = 0;
  std::optional<std::string> reading_location_;
};

}  // namespace testhost
