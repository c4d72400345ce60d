// The VST3 plug-in factory over the module's CLAP entry, and the module entry
// functions the module forwards here.
#include <clap/plugin-factory.h>
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "component.hpp"
#include "controller.hpp"
#include "lattica/vst3/entry.hpp"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "vst_util.hpp"

namespace lattica::vst3 {

using namespace Steinberg;

namespace {

// The subcategories hosts sort the effect under.
constexpr const char* SUBCATEGORIES = "Fx|Filter";

// Copies at most N-1 bytes and always ends with a terminator, so a long text is cut short instead
// of overrunning: with N = 64 and a 100-character text, 63 characters are kept and out[63] is
// '\0'.
template <std::size_t N>
void copy_text(char (&out)[N], std::string_view text) {
  const std::size_t n = std::min(N - 1, text.size());
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// What the factory tells hosts, copied from the CLAP descriptor once.
struct Classes {
  std::string name;
  std::string vendor;
  std::string version;
  // Class ids of the component and the controller, 16 bytes each, which createInstance compares
  // with the host's cid.
  ClassIds ids{};
};

// One shared instance answers all three factory interfaces from the Classes copied at
// construction; class index 0 is always the audio component and index 1 the edit controller.
class Factory final : public IPluginFactory3 {
 public:
  Factory(const clap_plugin_entry* entry, Classes classes) : entry_(entry), classes_(std::move(classes)) {}
  virtual ~Factory() = default;

  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    if (!obj) return kInvalidArgument;
    // Each supported factory interface is answered with the same IPluginFactory3 pointer, since
    // each later factory interface extends the earlier one.
    if (is<FUnknown>(iid) || is<IPluginFactory>(iid) || is<IPluginFactory2>(iid) || is<IPluginFactory3>(iid)) {
      *obj = static_cast<IPluginFactory3*>(this);
      addRef();
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  // The factory lives as long as the module: references are counted for the
  // host's sake, but the object is never deleted.
  uint32 PLUGIN_API addRef() override { return ++refs_; }
  // The count never goes below zero, and reaching zero does not free the object, which FACTORY
  // owns.
  uint32 PLUGIN_API release() override { return refs_ > 0 ? --refs_ : 0; }

  tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override {
    if (!info) return kInvalidArgument;
    *info = {};
    copy_text(info->vendor, classes_.vendor);
    info->flags = PFactoryInfo::kUnicode;
    return kResultOk;
  }

  int32 PLUGIN_API countClasses() override { return 2; }

  tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override {
    // Any index outside the two classes is refused before info is touched.
    if (!info || index < 0 || index > 1) return kInvalidArgument;
    *info = {};
    std::memcpy(info->cid, id_of(index), sizeof(TUID));
    info->cardinality = PClassInfo::kManyInstances;
    copy_text(info->category, index == 0 ? kVstAudioEffectClass : kVstComponentControllerClass);
    copy_text(info->name, classes_.name);
    return kResultOk;
  }

  tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override {
    if (!info || index < 0 || index > 1) return kInvalidArgument;
    *info = {};
    std::memcpy(info->cid, id_of(index), sizeof(TUID));
    info->cardinality = PClassInfo::kManyInstances;
    copy_text(info->category, index == 0 ? kVstAudioEffectClass : kVstComponentControllerClass);
    copy_text(info->name, classes_.name);
    info->classFlags = 0;
    // Only the component carries the subcategories; the controller's stay empty.
    copy_text(info->subCategories, index == 0 ? SUBCATEGORIES : "");
    copy_text(info->vendor, classes_.vendor);
    copy_text(info->version, classes_.version);
    copy_text(info->sdkVersion, kVstVersionString);
    return kResultOk;
  }

  tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override {
    if (!info || index < 0 || index > 1) return kInvalidArgument;
    *info = {};
    std::memcpy(info->cid, id_of(index), sizeof(TUID));
    info->cardinality = PClassInfo::kManyInstances;
    copy_text(info->category, index == 0 ? kVstAudioEffectClass : kVstComponentControllerClass);
    // The text fields here are UTF-16, converted within each field's size limit, while category
    // and subCategories keep the 8-bit form.
    to_utf16(classes_.name, info->name, PClassInfo::kNameSize);
    info->classFlags = 0;
    copy_text(info->subCategories, index == 0 ? SUBCATEGORIES : "");
    to_utf16(classes_.vendor, info->vendor, PClassInfo2::kVendorSize);
    to_utf16(classes_.version, info->version, PClassInfo2::kVersionSize);
    to_utf16(kVstVersionString, info->sdkVersion, PClassInfo2::kVersionSize);
    return kResultOk;
  }

  tresult PLUGIN_API setHostContext(FUnknown*) override { return kResultOk; }

  tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override {
    // obj is cleared first, so an unknown class or a thrown exception leaves the caller holding
    // null.
    if (!cid || !iid || !obj) return kInvalidArgument;
    *obj = nullptr;
    try {
      FUnknown* made = nullptr;
      if (std::memcmp(cid, classes_.ids.component.data(), 16) == 0) {
        // The component is given the controller's class id (index 1).
        made = static_cast<Vst::IComponent*>(new Component(entry_, id_of(1)));
      } else if (std::memcmp(cid, classes_.ids.controller.data(), 16) == 0) {
        made = static_cast<Vst::IEditController*>(new Controller(entry_));
      } else {
        return kNoInterface;
      }
      TUID wanted;
      std::memcpy(wanted, iid, sizeof(TUID));
      // iid arrives as a string pointer, so it is copied into a TUID for queryInterface; the
      // object's own reference is then released, leaving the caller only what queryInterface
      // handed out.
      const tresult result = made->queryInterface(wanted, obj);
      made->release();
      return result;
    } catch (...) {
      return kOutOfMemory;
    }
  }

 private:
  const char* id_of(int32 index) const {
    // Index 0 gives the component id and any other index the controller id; every caller passes
    // only 0 or 1.
    return reinterpret_cast<const char*>(index == 0 ? classes_.ids.component.data() : classes_.ids.controller.data());
  }

  std::atomic<uint32> refs_{0};
  const clap_plugin_entry* entry_;
  Classes classes_;
};

// Serialises the first build of FACTORY, so hosts calling from several threads all get the same
// factory.
std::mutex FACTORY_LOCK;
// Built on first use, destroyed with the module's static objects when the
// module is unloaded.
std::optional<Factory> FACTORY;

}  // namespace

void* get_plugin_factory(const clap_plugin_entry* entry) {
  if (!entry || !entry->get_factory) return nullptr;
  try {
    std::lock_guard<std::mutex> guard(FACTORY_LOCK);
    // Built once from the first descriptor of the CLAP factory; later calls, even with a different
    // entry, return the same factory.
    if (!FACTORY) {
      EntryUse use(entry);
      if (!use.ok()) return nullptr;
      const auto* clap = static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
      if (!clap || clap->get_plugin_count(clap) < 1) return nullptr;
      const clap_plugin_descriptor* d = clap->get_plugin_descriptor(clap, 0);
      if (!d || !d->id) return nullptr;
      Classes classes;
      // A descriptor without a name is listed under its id; a missing vendor or version becomes
      // empty.
      classes.name = d->name ? d->name : d->id;
      classes.vendor = d->vendor ? d->vendor : "";
      classes.version = d->version ? d->version : "";
      classes.ids = class_ids(d->id);
      FACTORY.emplace(entry, std::move(classes));
    }
    // Each successful call hands the host one reference.
    FACTORY->addRef();
    return static_cast<IPluginFactory*>(&*FACTORY);
  } catch (...) {
    // Any exception, such as a failed allocation, gives the host null instead of crossing the
    // module boundary.
    return nullptr;
  }
}

namespace {
std::mutex MODULE_LOCK;
// Count of successful module_entry calls not yet matched by a module_exit.
int MODULE_ENTRIES = 0;
}  // namespace

bool module_entry(const clap_plugin_entry* entry, void*) {
  if (!entry || !entry->init) return false;
  std::lock_guard<std::mutex> guard(MODULE_LOCK);
  // The module's own path, for a plug-in that looks for files beside itself.
  Dl_info info{};
  // The path of the loaded object that contains entry, or an empty string when dladdr cannot
  // resolve it.
  const char* path = dladdr(reinterpret_cast<const void*>(entry), &info) && info.dli_fname ? info.dli_fname : "";
  if (!entry->init(path)) return false;
  // Counted only after init succeeds, so a failed entry needs no matching exit.
  ++MODULE_ENTRIES;
  return true;
}

bool module_exit(const clap_plugin_entry* entry) {
  if (!entry || !entry->deinit) return false;
  std::lock_guard<std::mutex> guard(MODULE_LOCK);
  // An exit with no outstanding entry is refused, so deinit runs at most once for each successful
  // init.
  if (MODULE_ENTRIES == 0) return false;
  --MODULE_ENTRIES;
  entry->deinit();
  return true;
}

}  // namespace lattica::vst3
