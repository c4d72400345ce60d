/*
 * Loads a VST3 module and drives one plug-in from it the way a host does. Module::open maps the
 * library, runs ModuleEntry and keeps the factory. Plugin::create then builds the first audio
 * effect's component and controller, initialises both, connects them and seeds the controller with
 * the component's state. A test calls start, then process once per block, then stop; the
 * destructor stops an active plug-in itself, disconnects the two sides and terminates the
 * controller before the component. ParameterChanges and ParamQueue carry per-block parameter
 * points in storage made up front, and RecordingHandler logs the controller's calls back to the
 * host.
 */
#include "vst3host/vst3_host.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "public.sdk/source/common/memorystream.h"

namespace vst3host {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Returns the interface with the reference that a successful queryInterface adds, which the caller
// must give back through release below; a null object or a refused interface yields null.
template <class I>
I* query(FUnknown* object) {
  void* out = nullptr;
  if (!object || object->queryInterface(I::iid, &out) != kResultOk) return nullptr;
  return static_cast<I*>(out);
}

// Nulls the pointer after releasing it, so releasing the same member twice does nothing the second
// time.
template <class I>
void release(I*& p) {
  if (p) p->release();
  p = nullptr;
}

}  // namespace

std::string ascii(const TChar* text) {
  std::string out;
  for (std::size_t i = 0; text && text[i]; ++i) out += text[i] < 0x80 ? char(text[i]) : '?';
  return out;
}

// On any failure it returns null with `error` set, and `m` is dropped, so its destructor closes
// whatever handle was already opened.
std::unique_ptr<Module> Module::open(const std::string& path, std::string& error) {
  std::unique_ptr<Module> m(new Module());
  // Kept mapped after dlclose, as VST3 hosts keep modules: the module's shared
  // libraries (ICU among them) leave their start-up allocations behind when
  // unloaded, which the leak checker would blame on the test.
  m->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!m->handle_) {
    error = dlerror();
    return nullptr;
  }
  using EntryFn = bool (*)(void*);
  using FactoryFn = IPluginFactory* (*)();
  auto entry = reinterpret_cast<EntryFn>(m->symbol("ModuleEntry"));
  auto get_factory = reinterpret_cast<FactoryFn>(m->symbol("GetPluginFactory"));
  if (!entry || !get_factory) {
    error = "no ModuleEntry or GetPluginFactory";
    return nullptr;
  }
  // ModuleEntry gets the dlopen handle; a false answer stops the load before the factory is asked
  // for.
  if (!entry(m->handle_)) {
    error = "ModuleEntry refused";
    return nullptr;
  }
  m->factory_ = get_factory();
  if (!m->factory_) {
    error = "GetPluginFactory answered null";
    return nullptr;
  }
  return m;
}

// The factory is released first, while the module's code is still loaded, then ModuleExit runs if
// the module exports it, and only then is the library closed.
Module::~Module() {
  if (factory_) factory_->release();
  if (handle_) {
    if (auto exit_fn = reinterpret_cast<bool (*)()>(symbol("ModuleExit"))) exit_fn();
    dlclose(handle_);
  }
}

void* Module::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

// Each queue has room for 8192 points before it is used; ParameterChanges resizes this to its own
// `points` argument.
ParamQueue::ParamQueue() { points.resize(8192); }

tresult PLUGIN_API ParamQueue::queryInterface(const TUID iid, void** obj) {
  if (FUnknownPrivate::iidEqual(iid, IParamValueQueue::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
    *obj = this;
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

// The index is checked against `count`, the points added this block, not against the room, so
// slots left over from earlier blocks are never read.
tresult PLUGIN_API ParamQueue::getPoint(int32 index, int32& offset, ParamValue& value) {
  if (index < 0 || std::size_t(index) >= count) return kInvalidArgument;
  offset = points[std::size_t(index)].first;
  value = points[std::size_t(index)].second;
  return kResultOk;
}

// Points are kept in the order they are added, with no sorting by offset. A full queue refuses
// with kResultFalse and leaves `index` unchanged; with 8192 slots the 8193rd point is dropped.
tresult PLUGIN_API ParamQueue::addPoint(int32 offset, ParamValue value, int32& index) {
  if (count >= points.size()) return kResultFalse;
  points[count] = {offset, value};
  index = int32(count++);
  return kResultOk;
}

// The default 64 queues of 8192 points each are all allocated here, so nothing is allocated while
// blocks are processed.
ParameterChanges::ParameterChanges(std::size_t queues, std::size_t points) : queues_(queues) {
  for (auto& q : queues_) q.points.resize(points);
}

tresult PLUGIN_API ParameterChanges::queryInterface(const TUID iid, void** obj) {
  if (FUnknownPrivate::iidEqual(iid, IParameterChanges::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
    *obj = this;
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(int32 index) {
  return index >= 0 && std::size_t(index) < used_ ? &queues_[std::size_t(index)] : nullptr;
}

// A parameter that already has a queue this block gets that same queue back, so each parameter has
// at most one queue per block. A new queue takes the next unused slot and resets its count, which
// is what empties slots left over from an earlier block. When all slots are taken it answers null.
IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const ParamID& id, int32& index) {
  for (std::size_t i = 0; i < used_; ++i) {
    if (queues_[i].id == id) {
      index = int32(i);
      return &queues_[i];
    }
  }
  if (used_ >= queues_.size()) return nullptr;
  queues_[used_].id = id;
  queues_[used_].count = 0;
  index = int32(used_);
  return &queues_[used_++];
}

// Only the number of queues in use is reset; each queue's points are cleared when its slot is
// reused. Call it between blocks, before adding the next block's changes.
void ParameterChanges::clear() { used_ = 0; }

// When the queues or the points are full, the change is dropped without a sign.
void ParameterChanges::add(ParamID id, int32 offset, ParamValue value) {
  int32 index = 0;
  if (IParamValueQueue* q = addParameterData(id, index)) q->addPoint(offset, value, index);
}

// Unlike the other classes here, the proxy is really counted: a successful query adds a reference.
tresult PLUGIN_API ConnectionProxy::queryInterface(const TUID iid, void** obj) {
  if (FUnknownPrivate::iidEqual(iid, IConnectionPoint::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
    *obj = static_cast<IConnectionPoint*>(this);
    addRef();
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

// The proxy starts with one reference, held by Plugin and given back in its destructor; it deletes
// itself when the count reaches zero.
uint32 PLUGIN_API ConnectionProxy::release() {
  const uint32 left = --refs_;
  if (left == 0) delete this;
  return left;
}

// The target is stored first and then the source is asked to connect to the proxy, so the source
// takes the proxy as its peer and its notify calls reach the proxy. For example, to_controller_
// wraps the component's point: connecting it to the controller makes the component send to the
// proxy, which forwards to the controller. A second connect or a null peer is refused, and the
// target is cleared if the source refuses.
tresult PLUGIN_API ConnectionProxy::connect(IConnectionPoint* other) {
  if (!other || target_) return kResultFalse;
  target_ = other;
  const tresult result = source_->connect(this);
  if (result != kResultOk) target_ = nullptr;
  return result;
}

// Only the peer given to connect is accepted; the source is disconnected from the proxy before the
// target is dropped.
tresult PLUGIN_API ConnectionProxy::disconnect(IConnectionPoint* other) {
  if (!other || other != target_) return kResultFalse;
  source_->disconnect(this);
  target_ = nullptr;
  return kResultOk;
}

// `forwarded` counts the messages passed on, so a test can see that traffic went through the
// proxy.
tresult PLUGIN_API ConnectionProxy::notify(IMessage* message) {
  if (!target_) return kResultFalse;
  ++forwarded;
  return target_->notify(message);
}

// No reference is added, since addRef and release are fixed at 1 and the handler lives as long as
// its owner.
tresult PLUGIN_API RecordingHandler::queryInterface(const TUID iid, void** obj) {
  if (FUnknownPrivate::iidEqual(iid, IComponentHandler::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
    *obj = static_cast<IComponentHandler*>(this);
    return kResultOk;
  }
  if (FUnknownPrivate::iidEqual(iid, IComponentHandler2::iid)) {
    *obj = static_cast<IComponentHandler2*>(this);
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

tresult PLUGIN_API RecordingHandler::beginEdit(ParamID id) {
  calls.push_back({Call::Begin, id, 0.0});
  return kResultOk;
}
tresult PLUGIN_API RecordingHandler::performEdit(ParamID id, ParamValue value) {
  calls.push_back({Call::Perform, id, value});
  return kResultOk;
}
tresult PLUGIN_API RecordingHandler::endEdit(ParamID id) {
  calls.push_back({Call::End, id, 0.0});
  return kResultOk;
}
tresult PLUGIN_API RecordingHandler::restartComponent(int32 flags) {
  calls.push_back({Call::Restart, 0, double(flags)});
  return kResultOk;
}
tresult PLUGIN_API RecordingHandler::setDirty(TBool state) {
  calls.push_back({Call::Dirty, 0, state ? 1.0 : 0.0});
  return kResultOk;
}

// Each call becomes one line; a perform of 0.75 on parameter 10 prints "perform 10 0.750000"
// because of %.6f, and restart prints its flags as a whole number.
std::string RecordingHandler::text() const {
  std::string out;
  char line[96];
  for (const Call& c : calls) {
    switch (c.kind) {
      case Call::Begin: std::snprintf(line, sizeof line, "begin %u\n", unsigned(c.id)); break;
      case Call::Perform: std::snprintf(line, sizeof line, "perform %u %.6f\n", unsigned(c.id), c.value); break;
      case Call::End: std::snprintf(line, sizeof line, "end %u\n", unsigned(c.id)); break;
      case Call::Restart: std::snprintf(line, sizeof line, "restart %d\n", int(c.value)); break;
      case Call::Dirty: std::snprintf(line, sizeof line, "dirty %d\n", int(c.value)); break;
    }
    out += line;
  }
  return out;
}

// Only Perform calls are kept, in the order the controller made them.
std::vector<std::pair<ParamID, double>> RecordingHandler::performed() const {
  std::vector<std::pair<ParamID, double>> out;
  for (const Call& c : calls) {
    if (c.kind == Call::Perform) out.push_back({c.id, c.value});
  }
  return out;
}

// Only the first class whose category is the audio effect category is used; later ones are
// ignored. Every failure returns null with `error` set, and the destructor tidies up the parts
// already made.
std::unique_ptr<Plugin> Plugin::create(const Module& module, FUnknown* context, std::string& error,
                                       Connection connection) {
  IPluginFactory* factory = module.factory();
  std::unique_ptr<Plugin> p(new Plugin());
  p->connection_ = connection;
  for (int32 i = 0; i < factory->countClasses(); ++i) {
    PClassInfo info{};
    if (factory->getClassInfo(i, &info) != kResultOk || std::strcmp(info.category, kVstAudioEffectClass) != 0) continue;
    void* obj = nullptr;
    if (factory->createInstance(info.cid, IComponent::iid, &obj) != kResultOk || !obj) {
      error = "the factory made no component";
      return nullptr;
    }
    p->component_ = static_cast<IComponent*>(obj);
    break;
  }
  if (!p->component_) {
    error = "no audio effect class";
    return nullptr;
  }
  if (p->component_->initialize(context) != kResultOk) {
    error = "component refused initialize";
    return nullptr;
  }
  // Null when the component does not offer the processor interface.
  p->processor_ = query<IAudioProcessor>(p->component_);
  TUID controller_id;
  if (p->component_->getControllerClassId(controller_id) != kResultOk) {
    error = "no controller class";
    return nullptr;
  }
  void* obj = nullptr;
  if (factory->createInstance(controller_id, IEditController::iid, &obj) != kResultOk || !obj) {
    error = "the factory made no controller";
    return nullptr;
  }
  p->controller_ = static_cast<IEditController*>(obj);
  if (p->controller_->initialize(context) != kResultOk) {
    error = "controller refused initialize";
    return nullptr;
  }
  // Connecting needs both sides to offer a connection point; with Connection::None the two are
  // left apart.
  p->component_cp_ = query<IConnectionPoint>(p->component_);
  p->controller_cp_ = query<IConnectionPoint>(p->controller_);
  if (p->component_cp_ && p->controller_cp_) {
    if (connection == Connection::Direct) {
      p->component_cp_->connect(p->controller_cp_);
      p->controller_cp_->connect(p->component_cp_);
    } else if (connection == Connection::Proxy) {
      // Each proxy wraps one side and sends that side's messages on: to_controller_ carries the
      // component's, to_component_ the controller's.
      p->to_controller_ = new ConnectionProxy(p->component_cp_);
      p->to_component_ = new ConnectionProxy(p->controller_cp_);
      p->to_controller_->connect(p->controller_cp_);
      p->to_component_->connect(p->component_cp_);
    }
  }
  // The controller starts from the component's state, as hosts do.
  std::vector<std::uint8_t> state;
  // If the component gives no state, the controller keeps its own starting values.
  if (p->save(state)) {
    MemoryStream stream(state.data(), TSize(state.size()));
    p->controller_->setComponentState(&stream);
  }
  return p;
}

// The order matters: processing stops first, then the connections are undone, then the connection
// points are released, and each object is terminated before its last reference is given back.
Plugin::~Plugin() {
  if (active_) stop();
  if (component_cp_ && controller_cp_ && connection_ == Connection::Direct) {
    component_cp_->disconnect(controller_cp_);
    controller_cp_->disconnect(component_cp_);
  }
  if (to_controller_) {
    to_controller_->disconnect(controller_cp_);
    to_controller_->release();
  }
  if (to_component_) {
    to_component_->disconnect(component_cp_);
    to_component_->release();
  }
  release(component_cp_);
  release(controller_cp_);
  if (controller_) controller_->terminate();
  release(controller_);
  release(processor_);
  if (component_) component_->terminate();
  release(component_);
}

// Buses and the process setup are settled before setActive(true), then processing starts. active_
// is set before setProcessing answers, so the destructor still deactivates a component whose
// processing failed to start.
bool Plugin::start(double rate, int32 max_block, SpeakerArrangement arrangement) {
  SpeakerArrangement in = arrangement, out = arrangement;
  if (processor_->setBusArrangements(&in, 1, &out, 1) != kResultOk) return false;
  ProcessSetup setup{kRealtime, kSample32, max_block, rate};
  if (processor_->setupProcessing(setup) != kResultOk) return false;
  if (component_->setActive(true) != kResultOk) return false;
  active_ = true;
  return processor_->setProcessing(true) == kResultOk;
}

bool Plugin::start(double rate, int32 max_block, SpeakerArrangement arrangement, SpeakerArrangement sidechain) {
  SpeakerArrangement in[2] = {arrangement, sidechain}, out = arrangement;
  if (processor_->setBusArrangements(in, 2, &out, 1) != kResultOk) return false;
  // The aux input, bus 1, is activated before the component is, so it is live from the first
  // block.
  if (component_->activateBus(kAudio, kInput, 1, true) != kResultOk) return false;
  ProcessSetup setup{kRealtime, kSample32, max_block, rate};
  if (processor_->setupProcessing(setup) != kResultOk) return false;
  if (component_->setActive(true) != kResultOk) return false;
  active_ = true;
  return processor_->setProcessing(true) == kResultOk;
}

void Plugin::stop() {
  processor_->setProcessing(false);
  component_->setActive(false);
  active_ = false;
}

// A null `in` or `out` sends no bus on that side; passing the same arrays as both processes in
// place. The output silence flags are zeroed first, so last_output_silence shows only what the
// plug-in set for this block.
tresult Plugin::process(float** in, float** out, int32 channels, int32 frames, ParameterChanges* in_changes,
                        ParameterChanges* out_changes, uint64 in_silence) {
  in_bus_.numChannels = channels;
  in_bus_.channelBuffers32 = in;
  in_bus_.silenceFlags = in_silence;
  out_bus_.numChannels = channels;
  out_bus_.channelBuffers32 = out;
  out_bus_.silenceFlags = 0;
  ProcessData data;
  data.processMode = kRealtime;
  data.symbolicSampleSize = kSample32;
  data.numSamples = frames;
  data.numInputs = in ? 1 : 0;
  data.numOutputs = out ? 1 : 0;
  data.inputs = in ? &in_bus_ : nullptr;
  data.outputs = out ? &out_bus_ : nullptr;
  data.inputParameterChanges = in_changes;
  data.outputParameterChanges = out_changes;
  return processor_->process(data);
}

// Both input buses and the output bus are always passed, whether or not the aux bus was activated.
tresult Plugin::process(float** in, float** out, int32 channels, int32 frames, float** side, int32 side_channels,
                        ParameterChanges* in_changes, ParameterChanges* out_changes) {
  in_buses_[0].numChannels = channels;
  in_buses_[0].channelBuffers32 = in;
  in_buses_[0].silenceFlags = 0;
  in_buses_[1].numChannels = side_channels;
  in_buses_[1].channelBuffers32 = side;
  in_buses_[1].silenceFlags = 0;
  out_bus_.numChannels = channels;
  out_bus_.channelBuffers32 = out;
  out_bus_.silenceFlags = 0;
  ProcessData data;
  data.processMode = kRealtime;
  data.symbolicSampleSize = kSample32;
  data.numSamples = frames;
  data.numInputs = 2;
  data.numOutputs = 1;
  data.inputs = in_buses_;
  data.outputs = &out_bus_;
  data.inputParameterChanges = in_changes;
  data.outputParameterChanges = out_changes;
  return processor_->process(data);
}

bool Plugin::save(std::vector<std::uint8_t>& bytes) {
  MemoryStream stream;
  if (component_->getState(&stream) != kResultOk) return false;
  bytes.assign(stream.getData(), stream.getData() + stream.getSize());
  return true;
}

// Each side reads its own stream, since reading moves a stream's position and a shared one would
// leave the controller at its end. The const_cast only fits the stream constructor; these streams
// are only read.
bool Plugin::load(const std::vector<std::uint8_t>& bytes) {
  MemoryStream to_component(const_cast<std::uint8_t*>(bytes.data()), TSize(bytes.size()));
  if (component_->setState(&to_component) != kResultOk) return false;
  MemoryStream to_controller(const_cast<std::uint8_t*>(bytes.data()), TSize(bytes.size()));
  return controller_->setComponentState(&to_controller) == kResultOk;
}

}  // namespace vst3host
