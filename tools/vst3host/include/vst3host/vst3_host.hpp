#pragma once
// A small VST3 host of our own for the tests: loads a module with dlopen, calls
// its ModuleEntry and GetPluginFactory, creates the component and the controller
// of its first effect class, connects them and processes blocks with parameter
// queues, as a VST3 host does. Built on the SDK's hosting classes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"

namespace vst3host {

// A loaded module: dlopen, ModuleEntry, the factory; ModuleExit and dlclose
// when dropped.
class Module {
 public:
  static std::unique_ptr<Module> open(const std::string& path, std::string& error);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  Steinberg::IPluginFactory* factory() const { return factory_; }
  void* symbol(const char* name) const;

 private:
  Module() = default;
  void* handle_ = nullptr;
  Steinberg::IPluginFactory* factory_ = nullptr;
};

// One parameter's points for one block; room is made up front.
class ParamQueue final : public Steinberg::Vst::IParamValueQueue {
 public:
  ParamQueue();
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
  Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
  Steinberg::uint32 PLUGIN_API release() override { return 1; }
  Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
  Steinberg::int32 PLUGIN_API getPointCount() override { return Steinberg::int32(count); }
  Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& offset,
                                         Steinberg::Vst::ParamValue& value) override;
  Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 offset, Steinberg::Vst::ParamValue value,
                                         Steinberg::int32& index) override;

  Steinberg::Vst::ParamID id = 0;
  std::size_t count = 0;
  std::vector<std::pair<Steinberg::int32, Steinberg::Vst::ParamValue>> points;
};

// The parameter changes of one block, in and out; never allocates after
// construction (points beyond the room are refused).
class ParameterChanges final : public Steinberg::Vst::IParameterChanges {
 public:
  explicit ParameterChanges(std::size_t queues = 64, std::size_t points = 8192);
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
  Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
  Steinberg::uint32 PLUGIN_API release() override { return 1; }
  Steinberg::int32 PLUGIN_API getParameterCount() override { return Steinberg::int32(used_); }
  Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override;
  Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                Steinberg::int32& index) override;
  void clear();
  // Adds a point to the parameter's queue (made on first use).
  void add(Steinberg::Vst::ParamID id, Steinberg::int32 offset, Steinberg::Vst::ParamValue value);

 private:
  std::vector<ParamQueue> queues_;
  std::size_t used_ = 0;
};

// Stands in for one side's peer, as some hosts (Ardour) connect component and
// controller: it forwards messages and answers no other interface.
class ConnectionProxy final : public Steinberg::Vst::IConnectionPoint {
 public:
  // `source` is the side this proxy is connected to.
  explicit ConnectionProxy(Steinberg::Vst::IConnectionPoint* source) : source_(source) {}
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
  Steinberg::uint32 PLUGIN_API addRef() override { return ++refs_; }
  Steinberg::uint32 PLUGIN_API release() override;
  // Connects `source` to this proxy and this proxy to `other`.
  Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
  Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;
  // Forwards to the other side.
  Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;
  int forwarded = 0;

 private:
  Steinberg::uint32 refs_ = 1;
  Steinberg::Vst::IConnectionPoint* source_;
  Steinberg::Vst::IConnectionPoint* target_ = nullptr;
};

// A component handler that records every call, in order, as text lines
// ("begin 10", "perform 10 0.75", "end 10", "restart 1", "dirty 1").
class RecordingHandler final : public Steinberg::Vst::IComponentHandler,
                               public Steinberg::Vst::IComponentHandler2 {
 public:
  struct Call {
    enum Kind { Begin, Perform, End, Restart, Dirty } kind;
    Steinberg::Vst::ParamID id = 0;
    double value = 0.0;  // Perform: the value; Restart: the flags; Dirty: 0 or 1
  };
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
  Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
  Steinberg::uint32 PLUGIN_API release() override { return 1; }
  Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override;
  Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
  Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override;
  Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override;
  Steinberg::tresult PLUGIN_API setDirty(Steinberg::TBool state) override;
  Steinberg::tresult PLUGIN_API requestOpenEditor(Steinberg::FIDString) override { return Steinberg::kResultFalse; }
  Steinberg::tresult PLUGIN_API startGroupEdit() override { return Steinberg::kResultOk; }
  Steinberg::tresult PLUGIN_API finishGroupEdit() override { return Steinberg::kResultOk; }

  std::vector<Call> calls;
  // The calls as text, one per line.
  std::string text() const;
  // The performed values in order, as the host would echo them.
  std::vector<std::pair<Steinberg::Vst::ParamID, double>> performed() const;
};

// How the host joins component and controller.
enum class Connection {
  Direct,  // each is connected to the other itself
  Proxy,   // through forwarding proxies, as Ardour does
  None,    // not at all: a host that runs them apart
};

// The component, processor and controller of one plug-in, connected.
class Plugin {
 public:
  // Creates the module's first audio effect class and its controller,
  // initialises both with the host context and connects them.
  static std::unique_ptr<Plugin> create(const Module& module, Steinberg::FUnknown* context, std::string& error,
                                        Connection connection = Connection::Direct);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  Steinberg::Vst::IComponent* component() const { return component_; }
  Steinberg::Vst::IAudioProcessor* processor() const { return processor_; }
  Steinberg::Vst::IEditController* controller() const { return controller_; }

  // Bus arrangement, setupProcessing, setActive(true), setProcessing(true).
  bool start(double rate, Steinberg::int32 max_block, Steinberg::Vst::SpeakerArrangement arrangement);
  // The same with a sidechain routed: both input buses arranged, the aux
  // input bus 1 activated before the component.
  bool start(double rate, Steinberg::int32 max_block, Steinberg::Vst::SpeakerArrangement arrangement,
             Steinberg::Vst::SpeakerArrangement sidechain);
  // setProcessing(false), setActive(false).
  void stop();
  // One block in place or from `in` to `out` (channel pointer arrays).
  Steinberg::tresult process(float** in, float** out, Steinberg::int32 channels, Steinberg::int32 frames,
                             ParameterChanges* in_changes, ParameterChanges* out_changes,
                             Steinberg::uint64 in_silence = 0);
  // The same with the aux input bus carrying `side` (`side_channels`
  // channels), passed as hosts pass every bus, active or not.
  Steinberg::tresult process(float** in, float** out, Steinberg::int32 channels, Steinberg::int32 frames,
                             float** side, Steinberg::int32 side_channels, ParameterChanges* in_changes,
                             ParameterChanges* out_changes);
  Steinberg::uint64 last_output_silence() const { return out_bus_.silenceFlags; }

  // The component's saved state, or nothing.
  bool save(std::vector<std::uint8_t>& bytes);
  // Loads the bytes into the component and then the controller, as hosts do.
  bool load(const std::vector<std::uint8_t>& bytes);

 private:
  Plugin() = default;
  Steinberg::Vst::IComponent* component_ = nullptr;
  Steinberg::Vst::IAudioProcessor* processor_ = nullptr;
  Steinberg::Vst::IEditController* controller_ = nullptr;
  Steinberg::Vst::IConnectionPoint* component_cp_ = nullptr;
  Steinberg::Vst::IConnectionPoint* controller_cp_ = nullptr;
  ConnectionProxy* to_controller_ = nullptr;
  ConnectionProxy* to_component_ = nullptr;
  Connection connection_ = Connection::Direct;
  Steinberg::Vst::AudioBusBuffers in_bus_{}, out_bus_{};
  Steinberg::Vst::AudioBusBuffers in_buses_[2]{};
  bool active_ = false;
};

// The host's own UTF-16 text as UTF-8 (ASCII range is enough for the tests).
std::string ascii(const Steinberg::Vst::TChar* text);

}  // namespace vst3host
