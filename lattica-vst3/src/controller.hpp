#pragma once
// The VST3 edit controller: the hosted CLAP plug-in's parameters with their
// CLAP ids as VST3 ids, normalised values, text through the plug-in's own
// conversions, and the bypass that only the VST3 face has.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "component.hpp"
#include "hosted_plugin.hpp"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace lattica::vst3 {

// Where a view hands the editor's edits after each call into the plug-in.
class EditDelivery {
 public:
  // [main-thread] Passes every edit the plug-in's editor made to the host.
  virtual void deliver_edits() = 0;

 protected:
  ~EditDelivery() = default;
};

// The editor shows the plug-in that plays the audio: the component's, once its
// handshake arrived (see handshake.hpp), else the controller's own. Either way
// every edit made in it reaches the host's component handler as beginEdit,
// performEdit and endEdit, in the order made, on the main thread.
class Controller final : public Steinberg::Vst::IEditController,
                         public Steinberg::Vst::IConnectionPoint,
                         public EditDelivery {
 public:
  explicit Controller(const clap_plugin_entry* entry);
  virtual ~Controller();

  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
  Steinberg::uint32 PLUGIN_API addRef() override;
  Steinberg::uint32 PLUGIN_API release() override;

  // Every call below runs on the host's main thread.
  Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
  Steinberg::tresult PLUGIN_API terminate() override;

  // The component's saved state: the controller's values follow it. A state
  // the plug-in refuses changes nothing.
  Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
  Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
  Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;
  Steinberg::int32 PLUGIN_API getParameterCount() override;
  Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32 index, Steinberg::Vst::ParameterInfo& info) override;
  Steinberg::tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value,
                                                      Steinberg::Vst::String128 text) override;
  Steinberg::tresult PLUGIN_API getParamValueByString(Steinberg::Vst::ParamID id, Steinberg::Vst::TChar* text,
                                                      Steinberg::Vst::ParamValue& value) override;
  Steinberg::Vst::ParamValue PLUGIN_API normalizedParamToPlain(Steinberg::Vst::ParamID id,
                                                               Steinberg::Vst::ParamValue value) override;
  Steinberg::Vst::ParamValue PLUGIN_API plainParamToNormalized(Steinberg::Vst::ParamID id,
                                                               Steinberg::Vst::ParamValue plain) override;
  Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID id) override;
  Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
  Steinberg::tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;
  Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

  Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
  Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;
  // Takes the component's handshake; other messages are ignored.
  Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

  void deliver_edits() override;

  // The plug-in the editor edits (the component's after a handshake, else
  // the controller's own); null before initialize. [main-thread]
  HostedPlugin* edited();

 private:
  // The table entry of a CLAP id, or null (also for the bypass).
  const ParamEntry* entry_for(Steinberg::Vst::ParamID id) const;
  // Reads every value back from the plug-in.
  void refresh_values();

  std::atomic<Steinberg::uint32> refs_{1};
  const clap_plugin_entry* entry_;
  std::unique_ptr<EntryUse> entry_use_;
  std::unique_ptr<HostedPlugin> hosted_;
  std::vector<double> values_;  // normalised, by table position
  // The last value each parameter was given by an edit reported to the host:
  // the host's echo of it changes nothing. NaN when none.
  std::vector<double> performed_;
  // Gestures opened towards the host, by table position.
  std::vector<std::uint8_t> open_;
  double bypass_ = 0.0;
  Steinberg::Vst::IComponentHandler* handler_ = nullptr;
  Steinberg::Vst::IComponentHandler2* handler2_ = nullptr;
  // The component's processing link, once its handshake arrived.
  ProcessingLink* link_ = nullptr;
  // The host's context from initialize: asked for a run loop by views.
  Steinberg::FUnknown* host_context_ = nullptr;
};

}  // namespace lattica::vst3
