/*
 * Drives a module's preset-discovery provider the way an indexing host does, and records what it
 * answers. The constructor fills one indexer record and one metadata receiver, and both point back
 * at the PresetIndexer, so every IndexerCallbacks function writes into that object's public lists.
 * Call open first, which collects the provider's declared file types and locations. Then call read
 * or read_all, which tag each reported preset and error with the location being read. Presets and
 * errors accumulate across opens.
 */
#include "testhost/preset_index.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace testhost {

namespace {
// Keeps a null C string apart from an empty one, so records can tell "absent" from "empty".
std::optional<std::string> text_or_none(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}
}  // namespace

struct IndexerCallbacks {
  static PresetIndexer& of(const clap_preset_discovery_indexer* i) {
    return *static_cast<PresetIndexer*>(i->indexer_data);
  }
  static PresetIndexer& of(const clap_preset_discovery_metadata_receiver* r) {
    return *static_cast<PresetIndexer*>(r->receiver_data);
  }
  // Later metadata belongs to the last preset begun. Metadata sent before any begin_preset finds
  // null and is dropped.
  static IndexedPreset* current(const clap_preset_discovery_metadata_receiver* r) {
    PresetIndexer& self = of(r);
    return self.presets.empty() ? nullptr : &self.presets.back();
  }

  // A null extension is stored as empty, and in read_all an empty extension matches every file.
  static bool declare_filetype(const clap_preset_discovery_indexer* i, const clap_preset_discovery_filetype* t) {
    if (!t || !t->name) return false;
    of(i).file_extensions.emplace_back(t->file_extension ? t->file_extension : "");
    return true;
  }
  // A null location path is kept as absent rather than as an empty string.
  static bool declare_location(const clap_preset_discovery_indexer* i, const clap_preset_discovery_location* l) {
    if (!l || !l->name) return false;
    of(i).locations.push_back({l->flags, l->name, l->kind, text_or_none(l->location)});
    return true;
  }
  static bool declare_soundpack(const clap_preset_discovery_indexer*, const clap_preset_discovery_soundpack*) {
    return true;
  }
  static const void* get_extension(const clap_preset_discovery_indexer*, const char*) { return nullptr; }

  // The error is tagged with the location of the latest read, so one that arrives outside a read
  // carries the previous location.
  static void on_error(const clap_preset_discovery_metadata_receiver* r, int32_t os_error, const char* message) {
    PresetIndexer& self = of(r);
    self.errors.push_back({self.reading_location_, os_error, message ? message : "(null)"});
  }
  // Counts presets from every open. With accept_at_most 2, the third call answers false. Kind and
  // location come from the read in progress.
  static bool begin_preset(const clap_preset_discovery_metadata_receiver* r, const char* name, const char* load_key) {
    PresetIndexer& self = of(r);
    if (self.presets.size() >= self.accept_at_most) return false;
    IndexedPreset p;
    p.name = name ? name : "";
    p.load_key = text_or_none(load_key);
    p.kind = self.reading_kind_;
    p.location = self.reading_location_;
    self.presets.push_back(std::move(p));
    return true;
  }
  static void add_plugin_id(const clap_preset_discovery_metadata_receiver* r, const clap_universal_plugin_id* id) {
    if (IndexedPreset* p = current(r); p && id)
      p->plugin_ids.emplace_back(id->abi ? id->abi : "", id->id ? id->id : "");
  }
  static void set_soundpack_id(const clap_preset_discovery_metadata_receiver*, const char*) {}
  static void set_flags(const clap_preset_discovery_metadata_receiver* r, uint32_t flags) {
    if (IndexedPreset* p = current(r)) p->flags = flags;
  }
  static void add_creator(const clap_preset_discovery_metadata_receiver* r, const char* creator) {
    if (IndexedPreset* p = current(r); p && creator) p->creators.emplace_back(creator);
  }
  static void set_description(const clap_preset_discovery_metadata_receiver* r, const char* text) {
    if (IndexedPreset* p = current(r); p && text) p->description = text;
  }
  static void set_timestamps(const clap_preset_discovery_metadata_receiver*, clap_timestamp, clap_timestamp) {}
  static void add_feature(const clap_preset_discovery_metadata_receiver* r, const char* feature) {
    if (IndexedPreset* p = current(r); p && feature) p->features.emplace_back(feature);
  }
  static void add_extra_info(const clap_preset_discovery_metadata_receiver*, const char*, const char*) {}
};

// The factory is null when the module has none, and open then fails. Both records point at this
// object, which cannot be copied.
PresetIndexer::PresetIndexer(const Module& module) {
  factory_ =
      static_cast<const clap_preset_discovery_factory*>(module.entry()->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID));
  indexer_.clap_version = CLAP_VERSION;
  indexer_.name = "lattica test indexer";
  indexer_.vendor = "Tarnwick Labs";
  indexer_.url = "";
  indexer_.version = "1";
  indexer_.indexer_data = this;
  indexer_.declare_filetype = &IndexerCallbacks::declare_filetype;
  indexer_.declare_location = &IndexerCallbacks::declare_location;
  indexer_.declare_soundpack = &IndexerCallbacks::declare_soundpack;
  indexer_.get_extension = &IndexerCallbacks::get_extension;
  receiver_.receiver_data = this;
  receiver_.on_error = &IndexerCallbacks::on_error;
  receiver_.begin_preset = &IndexerCallbacks::begin_preset;
  receiver_.add_plugin_id = &IndexerCallbacks::add_plugin_id;
  receiver_.set_soundpack_id = &IndexerCallbacks::set_soundpack_id;
  receiver_.set_flags = &IndexerCallbacks::set_flags;
  receiver_.add_creator = &IndexerCallbacks::add_creator;
  receiver_.set_description = &IndexerCallbacks::set_description;
  receiver_.set_timestamps = &IndexerCallbacks::set_timestamps;
  receiver_.add_feature = &IndexerCallbacks::add_feature;
  receiver_.add_extra_info = &IndexerCallbacks::add_extra_info;
}

PresetIndexer::~PresetIndexer() {
  if (provider_) provider_->destroy(provider_);
}

// Locations and extensions are cleared so this provider's declarations start from empty lists. A
// provider whose init fails is still held and is destroyed later.
bool PresetIndexer::open(const char* provider_id) {
  if (provider_) provider_->destroy(provider_);
  provider_ = nullptr;
  locations.clear();
  file_extensions.clear();
  if (!factory_) return false;
  provider_ = factory_->create(factory_, &indexer_, provider_id);
  return provider_ && provider_->init(provider_);
}

// Kind and location are set before get_metadata so that callbacks raised during the call tag their
// records with them.
bool PresetIndexer::read(uint32_t kind, const char* location) {
  if (!provider_) return false;
  reading_kind_ = kind;
  reading_location_ = text_or_none(location);
  return provider_->get_metadata(provider_, kind, location, &receiver_);
}

void PresetIndexer::read_all() {
  namespace fs = std::filesystem;
  // A declared "fxp" matches a file whose extension is ".fxp". An empty declared extension matches
  // any file, even one without an extension.
  const auto wanted = [this](const fs::path& file) {
    const std::string ext = file.extension().string();
    return std::any_of(file_extensions.begin(), file_extensions.end(),
                       [&](const std::string& e) { return e.empty() || ext == "." + e; });
  };
  // The loop walks a copy, so a provider that declares more locations while being read cannot
  // invalidate it. Such locations are not read in this pass.
  const std::vector<IndexedLocation> declared = locations;
  for (const IndexedLocation& l : declared) {
    if (l.kind != CLAP_PRESET_DISCOVERY_LOCATION_FILE) {
      read(l.kind, l.location ? l.location->c_str() : nullptr);
      continue;
    }
    if (!l.location) continue;
    std::error_code error;
    // A path that is not a directory, or whose check fails, is read as a single file.
    if (!fs::is_directory(*l.location, error)) {
      read(l.kind, l.location->c_str());
      continue;
    }
    std::vector<fs::path> files;
    // Depth 0 holds the location's direct entries and depth 1 those one folder down. Deeper
    // entries are skipped. An iteration error ends the walk and keeps what was found.
    for (fs::recursive_directory_iterator it(*l.location, error), end; !error && it != end; it.increment(error)) {
      if (it.depth() > 1) continue;
      if (!it->is_directory(error) && wanted(it->path())) files.push_back(it->path());
    }
    // Sorting the full paths makes the read order independent of the directory listing.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) read(l.kind, file.c_str());
  }
}

}  // namespace testhost
