/*
 * Serves preset discovery to hosts through a C factory table with one provider. The constructor
 * fills the descriptor and the factory table and points the table back at its owner, which
 * DiscoveryCallbacks recovers from the table pointer. Each successful create allocates a Provider
 * that the host owns until destroy. init declares the file type and the factory and user
 * locations. get_metadata then reports either every factory preset or a single file through the
 * host's receiver, whose absent callbacks Receiver skips.
 */
#include "preset_discovery.hpp"

#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "preset_files.hpp"

namespace lattica {

namespace {

constexpr const char* FACTORY_LOCATION = "Factory presets";
constexpr const char* USER_LOCATION = "User presets";
// Given to the host without a leading dot, as the file type's extension.
constexpr const char* FILE_EXTENSION = "preset";
constexpr const char* UNEXPECTED = "unexpected failure while reading presets";

bool same_text(const char* given, const std::string& expected) {
  // A null string never matches. Lengths are compared first, so memcmp stays within both strings.
  return given && std::strlen(given) == expected.size() && std::memcmp(given, expected.data(), expected.size()) == 0;
}

// The receiver's calls, each only when the host filled it in.
class Receiver {
 public:
  explicit Receiver(const clap_preset_discovery_metadata_receiver* r) : r_(r) {}
  void error(std::int32_t os_error, const std::string& message) const {
    if (r_->on_error) r_->on_error(r_, os_error, message.c_str());
  }
  // Answers false when the host wants no more presets.
  bool begin(const std::string& name, const char* load_key) const {
    // A host that gave no begin_preset callback is treated as wanting no presets.
    return r_->begin_preset && r_->begin_preset(r_, name.c_str(), load_key);
  }
  void plugin_id(const char* id) const {
    // The plug-in is named by its CLAP id under the "clap" ABI.
    const clap_universal_plugin_id plugin{"clap", id};
    if (r_->add_plugin_id) r_->add_plugin_id(r_, &plugin);
  }
  void flags(std::uint32_t flags) const {
    if (r_->set_flags) r_->set_flags(r_, flags);
  }
  void creator(const std::optional<std::string>& text) const {
    if (text && !text->empty() && r_->add_creator) r_->add_creator(r_, text->c_str());
  }
  void description(const std::optional<std::string>& text) const {
    if (text && !text->empty() && r_->set_description) r_->set_description(r_, text->c_str());
  }
  void feature(std::string_view text) const {
    // A copy gives the view a terminator before it goes to the C callback.
    if (!text.empty() && r_->add_feature) r_->add_feature(r_, std::string(text).c_str());
  }

 private:
  const clap_preset_discovery_metadata_receiver* r_;
};

struct Provider {
  clap_preset_discovery_provider table;  // first: hosts hold a pointer to it
  const clap_preset_discovery_indexer* indexer;
  const LatticaPlugin* product;
  const std::string* plugin_id;
  const std::string* filetype_name;
  std::string user_directory;  // fixed at init, so that locations stay valid
};

Provider* provider_of(const clap_preset_discovery_provider* p) {
  // The Provider is recovered from provider_data, which create set to the Provider itself.
  return p ? static_cast<Provider*>(p->provider_data) : nullptr;
}

// One preset's metadata; false when the host wants no more.
bool describe(const Receiver& receiver, const Provider& self, const Preset& preset, const char* load_key,
              std::uint32_t flags, std::optional<std::string_view> category) {
  // Nothing else is sent for a preset the host declined.
  if (!receiver.begin(preset.name, load_key)) return false;
  receiver.plugin_id(self.plugin_id->c_str());
  receiver.flags(flags);
  receiver.creator(preset.author);
  receiver.description(preset.comment);
  for (std::string_view feature : self.product->features()) receiver.feature(feature);
  // The product's features come first. A category or folder is sent as one more feature.
  if (category) receiver.feature(*category);
  return true;
}

bool factory_metadata(const Receiver& receiver, const Provider& self) {
  for (const FactoryPreset& entry : self.product->factory_presets()) {
    const std::string name(entry.name);
    const Located found = locate_factory(*self.product, name.c_str());
    // A factory preset that cannot be read ends the whole listing with an error. A host stop only
    // ends it early and still counts as success.
    if (const auto* failed = std::get_if<LocateFailure>(&found)) {
      receiver.error(failed->os_error, failed->message);
      return false;
    }
    const Preset& preset = std::get<LocatedPreset>(found).preset;
    // The name is the load key: factory names are unique.
    if (!describe(receiver, self, preset, name.c_str(), CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT, entry.category)) {
      break;
    }
  }
  return true;
}

bool file_metadata(const Receiver& receiver, const Provider& self, const char* path) {
  const Located found = locate_file(*self.product, path);
  if (const auto* failed = std::get_if<LocateFailure>(&found)) {
    receiver.error(failed->os_error, failed->message);
    return false;
  }
  const LocatedPreset& located = std::get<LocatedPreset>(found);
  std::optional<std::string_view> folder;
  if (located.place && located.place->folder) folder = *located.place->folder;
  // The single preset's begin answer does not matter, since nothing follows it. User content
  // carries no load key because the path locates it.
  describe(receiver, self, located.preset, nullptr, CLAP_PRESET_DISCOVERY_IS_USER_CONTENT, folder);
  return true;
}

}  // namespace

struct DiscoveryCallbacks {
  static const PresetDiscovery* owner(const clap_preset_discovery_factory* f) {
    // The cast holds because the table is the first member of Factory, so its address is the
    // Factory's.
    return f ? reinterpret_cast<const PresetDiscovery::Factory*>(f)->owner : nullptr;
  }

  static uint32_t count(const clap_preset_discovery_factory* f) { return owner(f) ? 1 : 0; }

  static const clap_preset_discovery_provider_descriptor* get_descriptor(const clap_preset_discovery_factory* f,
                                                                         uint32_t index) {
    const PresetDiscovery* self = owner(f);
    // Only index 0 exists, matching count.
    return self && index == 0 ? &self->descriptor_ : nullptr;
  }

  static const clap_preset_discovery_provider* create(const clap_preset_discovery_factory* f,
                                                      const clap_preset_discovery_indexer* indexer,
                                                      const char* provider_id) {
    const PresetDiscovery* self = owner(f);
    // The host must ask for this provider's exact id, which is the plug-in id plus ".presets".
    if (!self || !indexer || !same_text(provider_id, self->provider_id_)) return nullptr;
    try {
      auto provider = std::make_unique<Provider>();
      provider->table.desc = &self->descriptor_;
      // provider_data points back at the Provider so that the callbacks can reach its fields.
      provider->table.provider_data = provider.get();
      provider->table.init = &init;
      provider->table.destroy = &destroy;
      provider->table.get_metadata = &get_metadata;
      provider->table.get_extension = &get_extension;
      provider->indexer = indexer;
      provider->product = &self->product_;
      provider->plugin_id = &self->plugin_id_;
      provider->filetype_name = &self->filetype_name_;
      // Ownership passes to the host here and comes back in destroy, which deletes the Provider.
      return &provider.release()->table;
    } catch (...) {
      // A failed allocation gives the host a null provider rather than an exception.
      return nullptr;
    }
  }

  static bool init(const clap_preset_discovery_provider* p) {
    Provider* self = provider_of(p);
    if (!self) return false;
    try {
      const clap_preset_discovery_indexer* indexer = self->indexer;
      if (indexer->declare_filetype) {
        const clap_preset_discovery_filetype type{self->filetype_name->c_str(), nullptr, FILE_EXTENSION};
        indexer->declare_filetype(indexer, &type);
      }
      // Indexers without declare_location still succeed, with just the file type declared.
      if (!indexer->declare_location) return true;
      // The factory location is declared only when the product ships factory presets.
      if (!self->product->factory_presets().empty()) {
        const clap_preset_discovery_location factory{CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT, FACTORY_LOCATION,
                                                     CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr};
        indexer->declare_location(indexer, &factory);
      }
      if (const auto directory = self->product->preset_directory()) {
        // Stored before the declaration, because the location points into this string.
        self->user_directory = directory->string();
        const clap_preset_discovery_location user{CLAP_PRESET_DISCOVERY_IS_USER_CONTENT, USER_LOCATION,
                                                  CLAP_PRESET_DISCOVERY_LOCATION_FILE, self->user_directory.c_str()};
        indexer->declare_location(indexer, &user);
      }
      return true;
    } catch (...) {
      return false;
    }
  }

  // A null provider deletes nothing, since provider_of maps null to null.
  static void destroy(const clap_preset_discovery_provider* p) { delete provider_of(p); }

  static bool get_metadata(const clap_preset_discovery_provider* p, uint32_t kind, const char* location,
                           const clap_preset_discovery_metadata_receiver* r) {
    const Provider* self = provider_of(p);
    if (!self || !r) return false;
    const Receiver receiver(r);
    try {
      switch (kind) {
        case CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN:
          // Factory presets are listed as a whole, so a location given with this kind is an error.
          if (location) {
            receiver.error(0, "presets inside the plug-in have no location");
            return false;
          }
          return factory_metadata(receiver, *self);
        case CLAP_PRESET_DISCOVERY_LOCATION_FILE:
          return file_metadata(receiver, *self, location);
        default:
          receiver.error(0, "unknown location kind " + std::to_string(kind));
          return false;
      }
    } catch (...) {
      receiver.error(0, UNEXPECTED);
      return false;
    }
  }

  // The provider offers no extensions.
  static const void* get_extension(const clap_preset_discovery_provider*, const char*) { return nullptr; }
};

// Derived names are built from the product. For example, plug-in id "x.y" gives provider id
// "x.y.presets". The descriptor stores pointers into these member strings, so the object must stay
// in place, which is why copying is deleted.
PresetDiscovery::PresetDiscovery(const LatticaPlugin& product, std::string plugin_id)
    : product_(product),
      plugin_id_(std::move(plugin_id)),
      provider_id_(plugin_id_ + ".presets"),
      provider_name_(std::string(product.name()) + " presets"),
      vendor_(product.vendor()),
      filetype_name_(std::string(product.name()) + " preset") {
  descriptor_.clap_version = LATTICA_CLAP_VERSION;
  descriptor_.id = provider_id_.c_str();
  descriptor_.name = provider_name_.c_str();
  descriptor_.vendor = vendor_.c_str();
  factory_.table.count = &DiscoveryCallbacks::count;
  factory_.table.get_descriptor = &DiscoveryCallbacks::get_descriptor;
  factory_.table.create = &DiscoveryCallbacks::create;
  factory_.owner = this;
}

}  // namespace lattica
