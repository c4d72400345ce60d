/*
 * Holds the entry's shared state: a descriptor built from the product's strings and a
 * preset-discovery factory built with that descriptor's id. Both are created by the first init or
 * get_factory, under a mutex, and freed when deinit drops the last reference. Any exception while
 * building them poisons the holder, and every later init and get_factory then fails. The plug-in
 * factory reports one plug-in and creates instances only for its own id.
 */
#include "lattica/clap/entry.hpp"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "instance.hpp"
#include "preset_discovery.hpp"

namespace lattica {

namespace {
constexpr std::string_view FACTORY_ID = CLAP_PLUGIN_FACTORY_ID;
constexpr std::string_view DISCOVERY_IDS[] = {CLAP_PRESET_DISCOVERY_FACTORY_ID,
                                              CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT};

// Compares a C string from the host with a constant over its whole length.
bool same_text(const char* given, std::string_view expected) {
  // A null id never matches; comparing lengths first keeps memcmp within both strings.
  if (!given) return false;
  const std::size_t len = std::strlen(given);
  return len == expected.size() && std::memcmp(given, expected.data(), len) == 0;
}
}  // namespace

OwnedDescriptor::OwnedDescriptor(const LatticaPlugin& product)
    : id_(product.id()), name_(product.name()), vendor_(product.vendor()), version_(product.version()) {
  // All texts are stored before any pointer is taken, so growing feature_texts_ cannot move
  // strings already pointed to. The pointer list ends with a null entry.
  for (std::string_view feature : product.features()) feature_texts_.emplace_back(feature);
  for (const std::string& text : feature_texts_) features_.push_back(text.c_str());
  features_.push_back(nullptr);
  // Every field the product does not supply points at this one static empty string.
  static const char EMPTY[] = "";
  descriptor_.clap_version = {1, 2, 2};
  descriptor_.id = id_.c_str();
  descriptor_.name = name_.c_str();
  descriptor_.vendor = vendor_.c_str();
  descriptor_.url = EMPTY;
  descriptor_.manual_url = EMPTY;
  descriptor_.support_url = EMPTY;
  descriptor_.version = version_.c_str();
  descriptor_.description = EMPTY;
  descriptor_.features = features_.data();
}

EntryHolder::EntryHolder(const LatticaPlugin& product) : product_(product) {
  factory_.table.get_plugin_count = &EntryHolder::get_plugin_count;
  factory_.table.get_plugin_descriptor = &EntryHolder::get_plugin_descriptor;
  factory_.table.create_plugin = &EntryHolder::create_plugin;
  factory_.owner = this;
}

EntryHolder::~EntryHolder() = default;

void EntryHolder::initialise_locked() {
  descriptor_ = std::make_unique<OwnedDescriptor>(product_);
  discovery_ = std::make_unique<PresetDiscovery>(product_, descriptor_->get()->id);
  initialised_ = true;
  // The building call counts as the first reference, whether it came from init or from
  // get_factory.
  references_ = 1;
}

bool EntryHolder::init() {
  std::lock_guard<std::mutex> guard(lock_);
  if (poisoned_) return false;
  try {
    if (!initialised_) {
      initialise_locked();
    } else {
      ++references_;
    }
    return true;
  } catch (...) {
    poisoned_ = true;
    return false;
  }
}

void EntryHolder::deinit() {
  std::lock_guard<std::mutex> guard(lock_);
  if (poisoned_ || !initialised_) return;
  // With one reference left, the holder is torn down. Discovery is freed before the descriptor
  // whose id it was built with. Otherwise only the count drops.
  if (references_ < 2) {
    discovery_.reset();
    descriptor_.reset();
    initialised_ = false;
    references_ = 0;
  } else {
    --references_;
  }
}

const void* EntryHolder::get_factory(const char* factory_id) {
  std::lock_guard<std::mutex> guard(lock_);
  if (poisoned_) return nullptr;
  try {
    // get_factory builds the holder on demand when it comes before init.
    if (!initialised_) initialise_locked();
  } catch (...) {
    poisoned_ = true;
    return nullptr;
  }
  if (same_text(factory_id, FACTORY_ID)) return &factory_.table;
  for (std::string_view id : DISCOVERY_IDS) {
    // The current and the compatibility discovery ids both get the same factory.
    if (same_text(factory_id, id)) return discovery_->factory();
  }
  return nullptr;
}

const clap_plugin_descriptor* EntryHolder::descriptor() const {
  return descriptor_ ? descriptor_->get() : nullptr;
}

uint32_t EntryHolder::get_plugin_count(const clap_plugin_factory*) { return 1; }

const clap_plugin_descriptor* EntryHolder::get_plugin_descriptor(const clap_plugin_factory* factory,
                                                                 uint32_t index) {
  if (!factory || index != 0) return nullptr;
  // Reaches the holder through the owner pointer the constructor stored beside the table.
  return reinterpret_cast<const Factory*>(factory)->owner->descriptor();
}

const clap_plugin* EntryHolder::create_plugin(const clap_plugin_factory* factory, const clap_host* host,
                                              const char* plugin_id) {
  if (!factory) return nullptr;
  try {
    const EntryHolder& self = *reinterpret_cast<const Factory*>(factory)->owner;
    const clap_plugin_descriptor* descriptor = self.descriptor();
    if (!descriptor || !same_text(plugin_id, descriptor->id)) return nullptr;
    if (!host) {
      std::fprintf(stderr, "%s: create_plugin refused: the host is null\n", descriptor->id);
      return nullptr;
    }
    // Any exception while building the instance is turned into a null answer by the catch below,
    // the same as a wrong id.
    return (new Instance(self.product_, descriptor, host))->plugin();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace lattica
