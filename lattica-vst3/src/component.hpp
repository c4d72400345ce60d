#pragma once
// The VST3 component and audio processor: one hosted CLAP plug-in behind
// IComponent and IAudioProcessor. Buses, activation, processing and state are
// passed to the CLAP plug-in; parameter queues become sample-accurate CLAP
// parameter events; the VST3-only bypass crossfades to the dry input here.
#include <clap/events.h>
#include <clap/process.h>

#include <atomic>
#include <memory>
#include <vector>

#include "handshake.hpp"
#include "hosted_plugin.hpp"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace lattica::vst3 {

// Parameter id of the bypass that VST3 hosts expect (flag kIsBypass). CLAP hosts
// have their own bypass, so the CLAP plug-in has no such parameter; the id lies
// far above the CLAP ids.
constexpr Steinberg::Vst::ParamID BYPASS_ID = 1000000;

// How long the bypass takes to cross between the processed and the dry signal.
constexpr double BYPASS_FADE_SECONDS = 0.005;

class Component final : public Steinberg::Vst::IComponent,
                        public Steinberg::Vst::IAudioProcessor,
                        public Steinberg::Vst::IProcessContextRequirements,
                        public Steinberg::Vst::IConnectionPoint {
 public:
  Component(const clap_plugin_entry* entry, const Steinberg::TUID controller_class);
  virtual ~Component();

  // FUnknown
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
  Steinberg::uint32 PLUGIN_API addRef() override;
  Steinberg::uint32 PLUGIN_API release() override;

  // IPluginBase [main-thread]
  Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
  Steinberg::tresult PLUGIN_API terminate() override;

  // IComponent [main-thread]
  Steinberg::tresult PLUGIN_API getControllerClassId(Steinberg::TUID class_id) override;
  Steinberg::tresult PLUGIN_API setIoMode(Steinberg::Vst::IoMode mode) override;
  Steinberg::int32 PLUGIN_API getBusCount(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir) override;
  Steinberg::tresult PLUGIN_API getBusInfo(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                           Steinberg::int32 index, Steinberg::Vst::BusInfo& bus) override;
  Steinberg::tresult PLUGIN_API getRoutingInfo(Steinberg::Vst::RoutingInfo& in,
                                               Steinberg::Vst::RoutingInfo& out) override;
  Steinberg::tresult PLUGIN_API activateBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                            Steinberg::int32 index, Steinberg::TBool state) override;
  Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
  // The same "clap.state" blob the CLAP face saves, so projects move between
  // the two faces.
  Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
  Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;

  // IAudioProcessor
  Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                   Steinberg::int32 num_ins,
                                                   Steinberg::Vst::SpeakerArrangement* outputs,
                                                   Steinberg::int32 num_outs) override;
  Steinberg::tresult PLUGIN_API getBusArrangement(Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                                                  Steinberg::Vst::SpeakerArrangement& arr) override;
  Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 size) override;
  Steinberg::uint32 PLUGIN_API getLatencySamples() override;
  Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
  // [audio-thread or main-thread, as the host chooses; never during process]
  Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) override;
  // [audio-thread & active] Never allocates.
  Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
  Steinberg::uint32 PLUGIN_API getTailSamples() override;

  // IProcessContextRequirements: the effect needs nothing of the host's
  // transport or clock.
  Steinberg::uint32 PLUGIN_API getProcessContextRequirements() override { return 0; }

  // IConnectionPoint [main-thread] Connecting sends the peer the handshake
  // that lets a controller in this process edit this component's plug-in.
  Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
  Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;
  Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

 private:
  // Turns the host's queues into time-ordered CLAP events; the bypass queue is
  // kept aside. [audio-thread]
  void collect_events(Steinberg::Vst::IParameterChanges* changes, Steinberg::int32 frames);
  // Crossfades `channels` towards the dry copy as the bypass asks. [audio-thread]
  void apply_bypass(float* const* channels, Steinberg::int32 count, Steinberg::int32 frames);
  // Whether the bypass has any work in this block. [audio-thread]
  bool bypass_busy() const;
  bool allocate(Steinberg::int32 max_block);
  // Whether the plug-in has a sidechain input: the aux input bus 1.
  bool has_sidechain() const;

  static uint32_t events_size(const clap_input_events* list);
  static const clap_event_header* events_get(const clap_input_events* list, uint32_t index);
  static bool events_push(const clap_output_events* list, const clap_event_header* event);

  std::atomic<Steinberg::uint32> refs_{1};
  const clap_plugin_entry* entry_;
  Steinberg::TUID controller_class_{};
  std::unique_ptr<EntryUse> entry_use_;
  std::unique_ptr<HostedPlugin> hosted_;
  // The host's context from initialize (it makes the handshake's message).
  Steinberg::FUnknown* host_context_ = nullptr;
  // What the handshake hands a controller; made with the plug-in.
  ProcessingLink* link_ = nullptr;
  Steinberg::Vst::IConnectionPoint* peer_ = nullptr;

  Steinberg::Vst::SpeakerArrangement arrangement_ = 0;  // set in the constructor
  // The aux (sidechain) input bus: its arrangement, and whether the host has
  // activated it (routed something to it); inactive until then.
  Steinberg::Vst::SpeakerArrangement aux_arrangement_ = 0;  // set in the constructor
  std::atomic<bool> aux_active_{false};
  double sample_rate_ = 44100.0;
  Steinberg::int32 max_block_ = 0;
  bool active_ = false;
  bool processing_ = false;

  // Time-ordered parameter events of the current block, room made up front.
  std::vector<clap_event_param_value> events_;
  std::size_t event_count_ = 0;
  std::vector<Steinberg::Vst::IParamValueQueue*> queues_;
  std::vector<Steinberg::int32> cursors_;
  clap_input_events in_events_{};
  clap_output_events out_events_{};
  Steinberg::Vst::IParameterChanges* output_changes_ = nullptr;

  // The bypass: the queue of the current block, the dry input and the fade.
  Steinberg::Vst::IParamValueQueue* bypass_queue_ = nullptr;
  bool bypass_on_ = false;
  // The bypass as the main thread sees it (saved with the state), and a
  // restored bypass on its way to the audio thread (-1: none).
  std::atomic<bool> bypass_saved_{false};
  std::atomic<int> bypass_restored_{-1};
  double bypass_gain_ = 0.0;
  std::vector<float> dry_[2];
};

}  // namespace lattica::vst3
