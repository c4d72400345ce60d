/*
 * Implements the VST3 edit controller over the controller's own hosted CLAP plug-in. Its parameter
 * table supplies the VST3 parameter list, with one bypass entry appended after the table, and
 * values_ caches every value in normalised form by table position. Host changes arrive through
 * setParamNormalized, while edits made in the editor travel the other way through deliver_edits to
 * the host's component handler. A handshake received in notify installs the component's processing
 * link, after which edited() points the editor at the component's plug-in. initialize must run
 * before the rest, and terminate, which the destructor repeats, releases every host object the
 * controller holds.
 */
#include "controller.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "component.hpp"
#include "handshake.hpp"
#include "pluginterfaces/vst/ivstunits.h"
#include "view.hpp"
#include "vst_util.hpp"

namespace lattica::vst3 {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The byte cap handed to read_all for the component's state: 16 << 20 is 16,777,216 bytes.
constexpr std::size_t LARGEST_STATE = 16u << 20;
constexpr const char* BYPASS_NAME = "Bypass";
constexpr const char* BYPASS_OFF = "Off";
constexpr const char* BYPASS_ON = "On";

// Lengths must match first, so "ON" equals "On" but "Onn" fails at once. Bytes are cast to
// unsigned char so that tolower stays defined for values above 127.
bool same_ignoring_case(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Strips spaces, tabs and line breaks from both ends: " On\n" becomes "On", and an all-blank
// string becomes empty.
std::string trimmed(std::string s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && blank(s[start])) ++start;
  return s.substr(start);
}

}  // namespace

Controller::Controller(const clap_plugin_entry* entry) : entry_(entry) {}

// terminate nulls every pointer it releases, so running it here after the host's own terminate
// releases nothing a second time.
Controller::~Controller() { terminate(); }

tresult PLUGIN_API Controller::queryInterface(const TUID iid, void** obj) {
  if (!obj) return kInvalidArgument;
  if (is<FUnknown>(iid) || is<IPluginBase>(iid) || is<IEditController>(iid)) {
    *obj = static_cast<IEditController*>(this);
  } else if (is<IConnectionPoint>(iid)) {
    *obj = static_cast<IConnectionPoint*>(this);
  } else {
    *obj = nullptr;
    return kNoInterface;
  }
  addRef();
  return kResultOk;
}

// refs_ starts at 1, so whoever creates the controller holds the first reference.
uint32 PLUGIN_API Controller::addRef() { return ++refs_; }

uint32 PLUGIN_API Controller::release() {
  const uint32 left = --refs_;
  if (left == 0) delete this;
  return left;
}

tresult PLUGIN_API Controller::initialize(FUnknown* context) {
  // A second initialize is refused while a plug-in is hosted.
  if (hosted_) return kResultFalse;
  try {
    entry_use_ = std::make_unique<EntryUse>(entry_);
    if (!entry_use_->ok()) return kResultFalse;
    hosted_ = HostedPlugin::create(entry_);
    if (!hosted_) return kResultFalse;
    hosted_->on_rescan = [this] { refresh_values(); };
    values_.assign(hosted_->table().size(), 0.0);
    // NaN never compares equal, so the echo test in setParamNormalized matches no parameter until
    // an edit has been reported.
    performed_.assign(hosted_->table().size(), std::nan(""));
    open_.assign(hosted_->table().size(), 0);
    if (context) {
      host_context_ = context;
      host_context_->addRef();
    }
    for (std::size_t i = 0; i < values_.size(); ++i) {
      const ParamEntry& p = hosted_->table()[i];
      // Values start at each parameter's default, converted to normalised form.
      values_[i] = p.to_normalised(p.default_value);
    }
    return kResultOk;
  } catch (...) {
    hosted_.reset();
    return kResultFalse;
  }
}

tresult PLUGIN_API Controller::terminate() {
  // Each host reference is released once and then nulled. The link has its controller reports
  // switched off before its reference is dropped.
  if (handler_) handler_->release();
  handler_ = nullptr;
  if (handler2_) handler2_->release();
  handler2_ = nullptr;
  if (link_) {
    link_->set_controller_reports(false);
    link_->release();
  }
  link_ = nullptr;
  if (host_context_) host_context_->release();
  host_context_ = nullptr;
  hosted_.reset();
  entry_use_.reset();
  return kResultOk;
}

// The performed_ marks are cleared first because echoes of earlier edits no longer apply after a
// reload or rescan. A parameter whose value the plug-in cannot report keeps its cached value.
void Controller::refresh_values() {
  if (!hosted_) return;
  std::fill(performed_.begin(), performed_.end(), std::nan(""));
  for (std::size_t i = 0; i < values_.size(); ++i) {
    const ParamEntry& p = hosted_->table()[i];
    if (const auto v = hosted_->value(p.id)) values_[i] = p.to_normalised(*v);
  }
}

tresult PLUGIN_API Controller::setComponentState(IBStream* state) {
  if (!hosted_) return kResultFalse;
  try {
    const auto bytes = read_all(state, LARGEST_STATE);
    // On a failed read or a refused blob the call returns before any cached value or the bypass
    // changes.
    if (!bytes || !hosted_->load(*bytes)) return kResultFalse;
    refresh_values();
    // A blob that carries no bypass gives Off.
    bypass_ = read_bypass(*bytes).value_or(false) ? 1.0 : 0.0;
    return kResultOk;
  } catch (...) {
    return kResultFalse;
  }
}

// The controller keeps nothing of its own: the component's state holds it all.
tresult PLUGIN_API Controller::setState(IBStream*) { return kResultOk; }
tresult PLUGIN_API Controller::getState(IBStream*) { return kResultOk; }

// The table size plus one for the bypass, so 10 CLAP parameters give 11. The count is 0 before
// initialize.
int32 PLUGIN_API Controller::getParameterCount() { return hosted_ ? int32(hosted_->table().size()) + 1 : 0; }

tresult PLUGIN_API Controller::getParameterInfo(int32 index, ParameterInfo& info) {
  // Valid indices run from 0 through the table size inclusive. With 10 parameters, index 10 is the
  // bypass and 11 is rejected.
  if (!hosted_ || index < 0 || index > int32(hosted_->table().size())) return kInvalidArgument;
  // Zeroing the struct leaves flags empty, so only the bits set below apply.
  std::memset(&info, 0, sizeof info);
  info.unitId = kRootUnitId;
  if (index == int32(hosted_->table().size())) {
    info.id = BYPASS_ID;
    to_utf16(BYPASS_NAME, info.title, 128);
    to_utf16(BYPASS_NAME, info.shortTitle, 128);
    // A step count of 1 together with kIsList gives a two-entry list, Off and On.
    info.stepCount = 1;
    info.defaultNormalizedValue = 0.0;
    info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass | ParameterInfo::kIsList;
    return kResultOk;
  }
  const ParamEntry& p = hosted_->table()[std::size_t(index)];
  info.id = p.id;
  to_utf16(p.name, info.title, 128);
  to_utf16(p.name, info.shortTitle, 128);
  info.stepCount = p.steps;
  info.defaultNormalizedValue = p.to_normalised(p.default_value);
  if (p.automatable) info.flags |= ParameterInfo::kCanAutomate;
  if (p.hidden) info.flags |= ParameterInfo::kIsHidden;
  if (p.steps > 0) info.flags |= ParameterInfo::kIsList;
  return kResultOk;
}

// Returns a pointer into the table, so callers recover the table position by pointer subtraction.
const ParamEntry* Controller::entry_for(ParamID id) const {
  if (!hosted_ || id == BYPASS_ID) return nullptr;
  const auto index = hosted_->find(id);
  return index ? &hosted_->table()[*index] : nullptr;
}

tresult PLUGIN_API Controller::getParamStringByValue(ParamID id, ParamValue value, String128 text) {
  if (!text) return kInvalidArgument;
  if (id == BYPASS_ID && hosted_) {
    // Values of 0.5 and above read On: 0.49 reads Off.
    to_utf16(value >= 0.5 ? BYPASS_ON : BYPASS_OFF, text, 128);
    return kResultOk;
  }
  const ParamEntry* p = entry_for(id);
  if (!p || !hosted_->params()) return kInvalidArgument;
  char buffer[128] = {};
  // The normalised value is converted to plain before the plug-in's own text conversion, which
  // writes into a 128-byte buffer.
  if (!hosted_->params()->value_to_text(hosted_->plugin(), id, p->to_plain(value), buffer, sizeof buffer)) {
    return kResultFalse;
  }
  to_utf16(buffer, text, 128);
  return kResultOk;
}

tresult PLUGIN_API Controller::getParamValueByString(ParamID id, TChar* text, ParamValue& value) {
  if (!text) return kInvalidArgument;
  const std::string utf8 = to_utf8(text);
  if (id == BYPASS_ID && hosted_) {
    const std::string t = trimmed(utf8);
    // After trimming, any case of On or Off is accepted, or "1" and "0": " on " gives 1.0, while
    // "yes" gives kResultFalse.
    if (same_ignoring_case(t, BYPASS_ON) || t == "1") {
      value = 1.0;
    } else if (same_ignoring_case(t, BYPASS_OFF) || t == "0") {
      value = 0.0;
    } else {
      return kResultFalse;
    }
    return kResultOk;
  }
  const ParamEntry* p = entry_for(id);
  if (!p || !hosted_->params()) return kInvalidArgument;
  double plain = 0.0;
  if (!hosted_->params()->text_to_value(hosted_->plugin(), id, utf8.c_str(), &plain)) return kResultFalse;
  value = p->to_normalised(plain);
  return kResultOk;
}

ParamValue PLUGIN_API Controller::normalizedParamToPlain(ParamID id, ParamValue value) {
  // The bypass's plain value is only ever 0 or 1. Unknown ids pass through unchanged.
  if (id == BYPASS_ID) return value >= 0.5 ? 1.0 : 0.0;
  const ParamEntry* p = entry_for(id);
  return p ? p->to_plain(value) : value;
}

ParamValue PLUGIN_API Controller::plainParamToNormalized(ParamID id, ParamValue plain) {
  if (id == BYPASS_ID) return plain >= 0.5 ? 1.0 : 0.0;
  const ParamEntry* p = entry_for(id);
  return p ? p->to_normalised(plain) : plain;
}

ParamValue PLUGIN_API Controller::getParamNormalized(ParamID id) {
  if (id == BYPASS_ID) return bypass_;
  const ParamEntry* p = entry_for(id);
  // An unknown id reads as 0.0.
  return p ? values_[std::size_t(p - hosted_->table().data())] : 0.0;
}

tresult PLUGIN_API Controller::setParamNormalized(ParamID id, ParamValue value) {
  // Non-finite values are rejected before clamping, so NaN never enters the cache, while 1.7
  // becomes 1.0.
  if (!std::isfinite(value)) return kInvalidArgument;
  value = std::clamp(value, 0.0, 1.0);
  if (id == BYPASS_ID && hosted_) {
    bypass_ = value;
    return kResultOk;
  }
  const ParamEntry* p = entry_for(id);
  if (!p) return kInvalidArgument;
  const auto index = std::size_t(p - hosted_->table().data());
  values_[index] = value;
  // The host's echo of an edit the editor made changes nothing there.
  if (value == performed_[index]) return kResultOk;
  performed_[index] = std::nan("");
  // The component's plug-in hears the host's values through its queues; the
  // controller's own, shown when no handshake came, hears them here.
  HostedPlugin* target = edited();
  if (target == hosted_.get()) {
    const std::pair<clap_id, double> change{p->id, p->to_plain(value)};
    target->set_values({&change, 1});
  }
  return kResultOk;
}

HostedPlugin* Controller::edited() {
  // A link that carries no plug-in falls back to the controller's own.
  if (link_ && link_->plugin()) return link_->plugin();
  return hosted_.get();
}

void Controller::deliver_edits() {
  HostedPlugin* target = edited();
  if (!target || !hosted_) return;
  // Reports are taken once per call. Ids missing from the table are skipped.
  const auto reports = target->take_reports();
  bool state_changed = false;
  for (const lattica_edit_report& r : reports) {
    if (r.kind == LATTICA_EDIT_STATE_CHANGED) {
      state_changed = true;
      continue;
    }
    const auto index = hosted_->find(r.param_id);
    if (!index) continue;
    const ParamEntry& p = hosted_->table()[*index];
    const ParamID id = p.id;
    switch (r.kind) {
      case LATTICA_EDIT_BEGIN:
        // A repeated begin sends only one beginEdit, and an end with no open gesture sends
        // nothing. open_ is still tracked without a handler, so later gestures stay balanced.
        if (!open_[*index] && handler_) handler_->beginEdit(id);
        open_[*index] = 1;
        break;
      case LATTICA_EDIT_END:
        if (open_[*index] && handler_) handler_->endEdit(id);
        open_[*index] = 0;
        break;
      case LATTICA_EDIT_VALUE: {
        const double normalised = p.to_normalised(r.value);
        values_[*index] = normalised;
        // Recording the value lets setParamNormalized ignore the host's echo of it.
        performed_[*index] = normalised;
        if (!handler_) break;
        // A change outside a gesture (undo, redo) is a gesture of its own.
        if (open_[*index]) {
          handler_->performEdit(id, normalised);
        } else {
          handler_->beginEdit(id);
          handler_->performEdit(id, normalised);
          handler_->endEdit(id);
        }
        break;
      }
      default:
        break;
    }
  }
  // Pages and preset names are saved with the state but are no parameters.
  if (state_changed && handler2_) handler2_->setDirty(true);
  // An inactive plug-in's bridge is emptied here: nothing else would read it.
  if (target->flush_wanted()) target->set_values({});
}

tresult PLUGIN_API Controller::setComponentHandler(IComponentHandler* handler) {
  // Returning early here avoids releasing a handler whose last reference might be ours and then
  // adding a reference to it.
  if (handler == handler_) return kResultOk;
  if (handler_) handler_->release();
  if (handler2_) handler2_->release();
  handler2_ = nullptr;
  handler_ = handler;
  if (handler_) {
    handler_->addRef();
    void* second = nullptr;
    // A successful queryInterface hands back its own reference, which this class releases later. A
    // null handler leaves both pointers null.
    if (handler_->queryInterface(IComponentHandler2::iid, &second) == kResultOk && second) {
      handler2_ = static_cast<IComponentHandler2*>(second);
    }
  }
  return kResultOk;
}

IPlugView* PLUGIN_API Controller::createView(FIDString name) {
  if (!name || std::strcmp(name, ViewType::kEditor) != 0 || !hosted_) return nullptr;
  HostedPlugin* target = edited();
  try {
    // this is passed both as the edit controller and as the edit delivery target, so the view can
    // hand over its edits after each call.
    auto* view = new PlugView(*target, static_cast<IEditController*>(this), this, host_context_);
    // A view that cannot embed in an X11 window is released, and no view is returned.
    if (view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultTrue) {
      view->release();
      return nullptr;
    }
    return view;
  } catch (...) {
    return nullptr;
  }
}

// Any non-null peer is accepted and none is kept.
tresult PLUGIN_API Controller::connect(IConnectionPoint* other) { return other ? kResultOk : kInvalidArgument; }

tresult PLUGIN_API Controller::disconnect(IConnectionPoint*) { return kResultOk; }

tresult PLUGIN_API Controller::notify(IMessage* message) {
  if (!message) return kInvalidArgument;
  ProcessingLink* link = receive_handshake(message);
  // Messages that are not a handshake succeed and change nothing.
  if (!link) return kResultOk;
  if (link_) {
    // A new handshake replaces the old link, whose reports are switched off before it is released.
    link_->set_controller_reports(false);
    link_->release();
  }
  link_ = link;
  link_->set_controller_reports(true);
  return kResultOk;
}

}  // namespace lattica::vst3
