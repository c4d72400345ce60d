#pragma once
// The module's outer face: the process-wide holder behind `clap_entry`, with its
// reference count, poisoned state, factory and owned descriptor.
#include <clap/entry.h>
#include <clap/plugin-factory.h>

#include <mutex>
#include <string>
#include <vector>

#include "lattica/clap/plugin.hpp"

namespace lattica {

class PresetDiscovery;

// The descriptor with owned, NUL-terminated copies of every string.
class OwnedDescriptor {
 public:
  explicit OwnedDescriptor(const LatticaPlugin& product);
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  const clap_plugin_descriptor* get() const { return &descriptor_; }

 private:
  std::string id_, name_, vendor_, version_;
  std::vector<std::string> feature_texts_;
  std::vector<const char*> features_;
  clap_plugin_descriptor descriptor_{};
};

// Reference-counted module state. Every operation takes the holder's lock for
// its whole run; a failure that escapes while the lock is held poisons it for
// the life of the process. [any-thread]
class EntryHolder {
 public:
  explicit EntryHolder(const LatticaPlugin& product);
  ~EntryHolder();

  bool init();
  void deinit();
  // "clap.plugin-factory", and "clap.preset-discovery-factory/2" (or its draft
  // name) for the product's presets; null for any other id.
  const void* get_factory(const char* factory_id);

  const LatticaPlugin& product() const { return product_; }
  // Valid while initialised.
  const clap_plugin_descriptor* descriptor() const;

 private:
  struct Factory {
    clap_plugin_factory table;  // first: hosts hold a pointer to it
    EntryHolder* owner;
  };
  void initialise_locked();
  static uint32_t get_plugin_count(const clap_plugin_factory* factory);
  static const clap_plugin_descriptor* get_plugin_descriptor(const clap_plugin_factory* factory,
                                                             uint32_t index);
  static const clap_plugin* create_plugin(const clap_plugin_factory* factory, const clap_host* host,
                                          const char* plugin_id);

  const LatticaPlugin& product_;
  std::mutex lock_;
  bool poisoned_ = false;
  bool initialised_ = false;
  unsigned references_ = 0;
  Factory factory_;
  std::unique_ptr<OwnedDescriptor> descriptor_;
  std::unique_ptr<PresetDiscovery> discovery_;
};

// The entry functions for product P (a default-constructible LatticaPlugin).
// A module defines its exported record from them:
//   extern "C" const clap_plugin_entry clap_entry = lattica::Clap<P>::ENTRY_INIT;
template <class P>
class Clap {
 public:
  static bool init(const char* /*plugin_path*/) { return holder().init(); }
  static void deinit() { holder().deinit(); }
  static const void* get_factory(const char* factory_id) { return holder().get_factory(factory_id); }
  static EntryHolder& holder() {
    static P product;
    static EntryHolder instance(product);
    return instance;
  }
};

// The exported entry record for product P.
template <class P>
constexpr clap_plugin_entry clap_entry_for() {
  return {{1, 2, 2}, &Clap<P>::init, &Clap<P>::deinit, &Clap<P>::get_factory};
}

}  // namespace lattica
