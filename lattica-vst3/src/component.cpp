/*
 * Presents a hosted CLAP plug-in through the VST3 component and audio-processor interfaces.
 * initialize opens the CLAP entry, creates the HostedPlugin, allocates buffers for a default block
 * and creates the ProcessingLink shared with a controller. setupProcessing resizes those buffers
 * and stores the rate, setActive activates the CLAP plug-in, setProcessing starts it, and
 * terminate undoes each step. Each process call merges the host's parameter queues into one CLAP
 * event list, wraps the VST3 buffers as CLAP audio buffers, runs the plug-in, then crossfades
 * toward a dry copy of the input for the host's bypass parameter. Bypass state crosses threads
 * through atomics in both directions.
 */
#include "component.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pluginterfaces/vst/vstspeaker.h"
#include "vst_util.hpp"

namespace lattica::vst3 {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Largest saved state accepted from a host stream; far beyond any real one.
constexpr std::size_t LARGEST_STATE = 16u << 20;
// Parameter queues looked at per block; hosts send one per parameter.
constexpr std::size_t MAX_QUEUES = 256;
// Room for parameter points per block: every parameter at every sample of a
// block, at most this many.
constexpr std::size_t MAX_EVENTS = 1u << 16;
// This is the block size assumed until setupProcessing supplies the host's own; process refuses
// blocks larger than it.
constexpr int32 DEFAULT_BLOCK = 4096;

int32 channel_count(SpeakerArrangement arrangement) { return SpeakerArr::getChannelCount(arrangement); }

}  // namespace

Component::Component(const clap_plugin_entry* entry, const TUID controller_class)
    : entry_(entry), arrangement_(SpeakerArr::kStereo), aux_arrangement_(SpeakerArr::kStereo) {
  // The id is copied here and handed back unchanged by getControllerClassId.
  std::memcpy(controller_class_, controller_class, sizeof(TUID));
  // These are the CLAP event lists passed to every plug-in process call. ctx points back here so
  // the static callbacks can reach event_count_, events_ and output_changes_.
  in_events_.ctx = this;
  in_events_.size = &Component::events_size;
  in_events_.get = &Component::events_get;
  out_events_.ctx = this;
  out_events_.try_push = &Component::events_push;
}

// Destruction runs terminate, so a host that never calls terminate still stops, deactivates and
// releases everything.
Component::~Component() { terminate(); }

tresult PLUGIN_API Component::queryInterface(const TUID iid, void** obj) {
  if (!obj) return kInvalidArgument;
  // Each successful query adds one reference, which the caller must release.
  if (is<FUnknown>(iid) || is<IPluginBase>(iid) || is<IComponent>(iid)) {
    *obj = static_cast<IComponent*>(this);
  } else if (is<IAudioProcessor>(iid)) {
    *obj = static_cast<IAudioProcessor*>(this);
  } else if (is<IProcessContextRequirements>(iid)) {
    *obj = static_cast<IProcessContextRequirements*>(this);
  } else if (is<IConnectionPoint>(iid)) {
    *obj = static_cast<IConnectionPoint*>(this);
  } else {
    *obj = nullptr;
    return kNoInterface;
  }
  addRef();
  return kResultOk;
}

uint32 PLUGIN_API Component::addRef() { return ++refs_; }

uint32 PLUGIN_API Component::release() {
  const uint32 left = --refs_;
  // Once this deletes the object, only the local count may be touched.
  if (left == 0) delete this;
  return left;
}

tresult PLUGIN_API Component::initialize(FUnknown* context) {
  // A second initialize is refused while a plug-in is hosted.
  if (hosted_) return kResultFalse;
  try {
    // EntryUse keeps the CLAP entry initialised for as long as this component needs it.
    entry_use_ = std::make_unique<EntryUse>(entry_);
    if (!entry_use_->ok()) return kResultFalse;
    hosted_ = HostedPlugin::create(entry_);
    if (!hosted_) return kResultFalse;
    // Allocation comes after hosted_ exists, so events_ is sized from the plug-in's parameter
    // table.
    if (!allocate(DEFAULT_BLOCK)) return kResultFalse;
    link_ = new ProcessingLink(hosted_.get());
    if (context) {
      host_context_ = context;
      host_context_->addRef();
    }
    return kResultOk;
  } catch (...) {
    // After any exception hosted_ is empty, so every later call treats the component as
    // uninitialised.
    hosted_.reset();
    return kResultFalse;
  }
}

tresult PLUGIN_API Component::terminate() {
  // Processing is stopped before deactivation, the same order setActive uses.
  if (hosted_) {
    if (processing_) hosted_->plugin()->stop_processing(hosted_->plugin());
    if (active_) hosted_->plugin()->deactivate(hosted_->plugin());
  }
  processing_ = false;
  active_ = false;
  // A controller that still holds the link falls back to its own plug-in.
  if (link_) {
    link_->plugin_gone();
    link_->release();
    link_ = nullptr;
  }
  if (peer_) peer_->release();
  peer_ = nullptr;
  if (host_context_) host_context_->release();
  host_context_ = nullptr;
  // The plug-in is destroyed before entry_use_ is released, while the entry is still initialised.
  hosted_.reset();
  entry_use_.reset();
  return kResultOk;
}

tresult PLUGIN_API Component::getControllerClassId(TUID class_id) {
  std::memcpy(class_id, controller_class_, sizeof(TUID));
  return kResultOk;
}

tresult PLUGIN_API Component::setIoMode(IoMode) { return kResultOk; }

bool Component::has_sidechain() const {
  // A sidechain bus is offered only when the plug-in declares more than one CLAP input port.
  return hosted_ && hosted_->audio_ports() && hosted_->audio_ports()->count(hosted_->plugin(), true) > 1;
}

int32 PLUGIN_API Component::getBusCount(MediaType type, BusDirection dir) {
  if (type != kAudio) return 0;
  // Only audio buses exist; any other media type has none.
  return dir == kInput && has_sidechain() ? 2 : 1;
}

// Bus 0 of each direction is the main pair, active by default; input bus 1 is
// the sidechain, an aux bus the host activates when it routes a signal there.
tresult PLUGIN_API Component::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) {
  if (type != kAudio || index < 0 || index >= getBusCount(type, dir)) return kInvalidArgument;
  // The whole struct is zeroed first, so fields not set below are empty.
  std::memset(&bus, 0, sizeof bus);
  bus.mediaType = kAudio;
  bus.direction = dir;
  // Input bus 1 uses the sidechain arrangement. Bus 0 of either direction uses arrangement_,
  // because setBusArrangements requires input and output to match.
  bus.channelCount = channel_count(index == 0 ? arrangement_ : aux_arrangement_);
  bus.busType = index == 0 ? kMain : kAux;
  bus.flags = index == 0 ? BusInfo::kDefaultActive : 0;
  // The CLAP port's own name when it has one.
  std::string name = index == 1 ? "Sidechain" : (dir == kInput ? "Input" : "Output");
  if (hosted_ && hosted_->audio_ports()) {
    clap_audio_port_info info{};
    // The VST3 bus index is used directly as the CLAP port index.
    if (hosted_->audio_ports()->get(hosted_->plugin(), uint32_t(index), dir == kInput, &info) && info.name[0]) {
      name = info.name;
    }
  }
  to_utf16(name, bus.name, 128);
  return kResultOk;
}

tresult PLUGIN_API Component::getRoutingInfo(RoutingInfo&, RoutingInfo&) { return kNotImplemented; }

tresult PLUGIN_API Component::activateBus(MediaType type, BusDirection dir, int32 index, TBool state) {
  if (type != kAudio || index < 0 || index >= getBusCount(type, dir)) return kInvalidArgument;
  // Only the sidechain's activation is tracked; process reads it relaxed because it is a lone
  // flag.
  if (index == 1) aux_active_.store(state != 0, std::memory_order_relaxed);
  return kResultOk;
}

bool Component::allocate(int32 max_block) {
  if (max_block <= 0) return false;
  max_block_ = max_block;
  const std::size_t params = hosted_ ? hosted_->table().size() : 0;
  // Example: 10 parameters at 4096 frames give 11 * 4096 + 10 = 45066 slots; 20 parameters would
  // give 86036, capped at MAX_EVENTS.
  const std::size_t room = std::min<std::size_t>(MAX_EVENTS, (params + 1) * std::size_t(max_block) + params);
  // The floor of 64 gives a plug-in with few parameters and a tiny block some room.
  events_.assign(std::max<std::size_t>(room, 64), clap_event_param_value{});
  // queues_ and cursors_ have a fixed size, so collect_events only writes into them.
  queues_.assign(MAX_QUEUES, nullptr);
  cursors_.assign(MAX_QUEUES, 0);
  for (auto& channel : dry_) channel.assign(std::size_t(max_block), 0.0f);
  return true;
}

tresult PLUGIN_API Component::setActive(TBool state) {
  if (!hosted_) return kResultFalse;
  const clap_plugin* plugin = hosted_->plugin();
  if (state && !active_) {
    // Any finite positive rate is the plug-in's to accept or refuse.
    if (!plugin->activate(plugin, sample_rate_, 1, uint32_t(max_block_))) return kResultFalse;
    active_ = true;
    hosted_->active = true;
    // On activation the crossfade starts at the bypass target instead of fading in.
    bypass_gain_ = bypass_on_ ? 1.0 : 0.0;
  } else if (!state && active_) {
    // CLAP expects processing stopped before deactivation.
    if (processing_) plugin->stop_processing(plugin);
    processing_ = false;
    plugin->deactivate(plugin);
    active_ = false;
    hosted_->active = false;
  }
  return kResultOk;
}

tresult PLUGIN_API Component::setState(IBStream* state) {
  if (!hosted_) return kResultFalse;
  try {
    const auto bytes = read_all(state, LARGEST_STATE);
    if (!bytes || !hosted_->load(*bytes)) return kResultFalse;
    // The bypass flag is read from the same bytes; when it is absent, bypass is off.
    const bool bypass = read_bypass(*bytes).value_or(false);
    bypass_saved_.store(bypass, std::memory_order_relaxed);
    if (active_) {
      // While active, bypass_on_ belongs to the audio thread, so the value is posted here (1 or 0,
      // where -1 means nothing pending). The release store pairs with the acquire exchange in
      // process.
      bypass_restored_.store(bypass ? 1 : 0, std::memory_order_release);
    } else {
      // While inactive, process returns early, so the field can be written directly.
      bypass_on_ = bypass;
    }
    return kResultOk;
  } catch (...) {
    return kResultFalse;
  }
}

tresult PLUGIN_API Component::getState(IBStream* state) {
  if (!hosted_) return kResultFalse;
  try {
    auto bytes = hosted_->save();
    if (!bytes) return kResultFalse;
    // The bypass flag is appended after the plug-in's own state, where setState finds it through
    // read_bypass.
    append_bypass(*bytes, bypass_saved_.load(std::memory_order_relaxed));
    return write_all(state, *bytes) ? kResultOk : kResultFalse;
  } catch (...) {
    return kResultFalse;
  }
}

tresult PLUGIN_API Component::setBusArrangements(SpeakerArrangement* inputs, int32 num_ins,
                                                 SpeakerArrangement* outputs, int32 num_outs) {
  const int32 most_ins = has_sidechain() ? 2 : 1;
  // Up to two inputs (two only with a sidechain) and exactly one output are accepted.
  if (num_ins < 1 || num_ins > most_ins || num_outs != 1 || !inputs || !outputs) return kResultFalse;
  const auto mono_or_stereo = [](SpeakerArrangement a) { return a == SpeakerArr::kMono || a == SpeakerArr::kStereo; };
  // The CLAP plug-in processes one or two channels in place, so input and
  // output must match: mono to mono or stereo to stereo. The sidechain is
  // mono or stereo whatever the main pair is.
  if (inputs[0] != outputs[0] || !mono_or_stereo(inputs[0])) return kResultFalse;
  if (num_ins == 2 && !mono_or_stereo(inputs[1])) return kResultFalse;
  // Arrangements are frozen while active.
  if (active_) return kResultFalse;
  arrangement_ = inputs[0];
  if (num_ins == 2) aux_arrangement_ = inputs[1];
  return kResultOk;
}

tresult PLUGIN_API Component::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) {
  if (index < 0 || index >= getBusCount(kAudio, dir)) return kInvalidArgument;
  arr = index == 0 ? arrangement_ : aux_arrangement_;
  return kResultOk;
}

tresult PLUGIN_API Component::canProcessSampleSize(int32 size) {
  return size == kSample32 ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API Component::getLatencySamples() {
  // Latency is reported only while active.
  if (!hosted_ || !hosted_->latency() || !active_) return 0;
  return hosted_->latency()->get(hosted_->plugin());
}

tresult PLUGIN_API Component::setupProcessing(ProcessSetup& setup) {
  // setupProcessing is refused while active, since the rate and block size are fixed at
  // activation.
  if (!hosted_ || active_) return kResultFalse;
  if (setup.symbolicSampleSize != kSample32 || setup.maxSamplesPerBlock <= 0) return kResultFalse;
  // The rate is the plug-in's to judge when it is activated (it refuses the
  // rates it cannot run at, and says so in its log); the face has no limits
  // of its own.
  try {
    if (!allocate(setup.maxSamplesPerBlock)) return kResultFalse;
  } catch (...) {
    return kResultFalse;
  }
  // The rate is stored only after allocation succeeds; the next setActive and the bypass fade
  // length use it.
  sample_rate_ = setup.sampleRate;
  return kResultOk;
}

tresult PLUGIN_API Component::setProcessing(TBool state) {
  if (!hosted_ || !active_) return kResultFalse;
  const clap_plugin* plugin = hosted_->plugin();
  if (state && !processing_) {
    // If start_processing fails, processing_ stays false and the host is told.
    if (!plugin->start_processing(plugin)) return kResultFalse;
    processing_ = true;
  } else if (!state && processing_) {
    plugin->stop_processing(plugin);
    processing_ = false;
  }
  return kResultOk;
}

// The plug-in's own tail ("clap.tail"), so a host keeps processing while the
// resonances ring on after the input stops. CLAP's INT32_MAX and above mean
// "forever"; while inactive there is nothing to ring.
uint32 PLUGIN_API Component::getTailSamples() {
  if (!hosted_ || !hosted_->tail() || !active_) return kNoTail;
  const uint32_t tail = hosted_->tail()->get(hosted_->plugin());
  // Example: a 48000-sample tail is passed through as is; INT32_MAX or more becomes kInfiniteTail.
  return tail >= uint32_t(INT32_MAX) ? kInfiniteTail : tail;
}

uint32_t Component::events_size(const clap_input_events* list) {
  // Valid only during process, after collect_events has set event_count_.
  return uint32_t(static_cast<const Component*>(list->ctx)->event_count_);
}

const clap_event_header* Component::events_get(const clap_input_events* list, uint32_t index) {
  const auto* self = static_cast<const Component*>(list->ctx);
  return index < self->event_count_ ? &self->events_[index].header : nullptr;
}

bool Component::events_push(const clap_output_events* list, const clap_event_header* event) {
  auto* self = static_cast<Component*>(list->ctx);
  // Events of other kinds are accepted and dropped; true tells the plug-in the push succeeded.
  if (!event || event->space_id != CLAP_CORE_EVENT_SPACE_ID || event->type != CLAP_EVENT_PARAM_VALUE) return true;
  // Outside a process call output_changes_ is null, so values pushed then are dropped.
  if (!self->output_changes_ || event->size < sizeof(clap_event_param_value)) return true;
  // The plug-in's only output values are its editor's edits, which the
  // controller in this process reports to the host as edits already: the
  // output queue would tell the host a second time.
  if (self->link_ && self->link_->controller_reports()) return true;
  const auto* value = reinterpret_cast<const clap_event_param_value*>(event);
  const auto index = self->hosted_->find(value->param_id);
  // Ids missing from the parameter table are dropped.
  if (!index) return true;
  int32 queue_index = 0;
  IParamValueQueue* queue = self->output_changes_->addParameterData(value->param_id, queue_index);
  // false tells the plug-in the host queue refused the value.
  if (!queue) return false;
  int32 point = 0;
  // The point lands at the event's sample time, its plain value converted to normalised through
  // the parameter's table entry.
  queue->addPoint(int32(event->time), self->hosted_->table()[*index].to_normalised(value->value), point);
  return true;
}

// Fills events_ with one CLAP parameter event per host point, merged across queues by time. The
// host bypass queue is set aside for apply_bypass, and queues for unknown ids are skipped.
void Component::collect_events(IParameterChanges* changes, int32 frames) {
  event_count_ = 0;
  bypass_queue_ = nullptr;
  if (!changes) return;
  const int32 queue_total = changes->getParameterCount();
  std::size_t used = 0;
  // Queues beyond MAX_QUEUES are ignored.
  for (int32 q = 0; q < queue_total && used < queues_.size(); ++q) {
    IParamValueQueue* queue = changes->getParameterData(q);
    if (!queue || queue->getPointCount() <= 0) continue;
    const ParamID id = queue->getParameterId();
    if (id == BYPASS_ID) {
      bypass_queue_ = queue;
      continue;
    }
    if (!hosted_->find(id)) continue;
    queues_[used] = queue;
    cursors_[used] = 0;
    ++used;
  }
  // Event times are clamped into the block; a zero-frame block puts every event at 0.
  const int32 last = std::max(0, frames - 1);
  // Merge by sample offset; at equal offsets the host's queue order holds. A
  // queue's points never go back in time, even when the host's do.
  int32 floor_time[MAX_QUEUES] = {};
  // When events_ is full, the remaining points are left unread.
  while (event_count_ < events_.size()) {
    std::size_t best = used;
    int32 best_time = 0;
    for (std::size_t k = 0; k < used; ++k) {
      if (cursors_[k] >= queues_[k]->getPointCount()) continue;
      int32 offset = 0;
      ParamValue value = 0.0;
      if (queues_[k]->getPoint(cursors_[k], offset, value) != kResultOk) {
        // A point the queue cannot return ends that queue.
        cursors_[k] = queues_[k]->getPointCount();
        continue;
      }
      // Example: points at 100 then 40 in a 64-frame block: the first clamps to 63 and sets the
      // floor to 63, so the second also lands at 63.
      const int32 time = std::clamp(std::max(offset, floor_time[k]), 0, last);
      // Strict < keeps the lowest queue index at equal times.
      if (best == used || time < best_time) best = k, best_time = time;
    }
    if (best == used) break;
    int32 offset = 0;
    ParamValue value = 0.0;
    queues_[best]->getPoint(cursors_[best], offset, value);
    ++cursors_[best];
    floor_time[best] = best_time;
    const ParamID id = queues_[best]->getParameterId();
    clap_event_param_value& e = events_[event_count_++];
    e.header = {sizeof e, uint32_t(best_time), CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    e.param_id = id;
    e.cookie = nullptr;
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    // find cannot fail here, because queues with unknown ids were skipped above.
    e.value = hosted_->table()[*hosted_->find(id)].to_plain(value);
  }
}

// Bypass work is needed while bypass is on, while the gain is still fading out, or when a bypass
// point arrives this block.
bool Component::bypass_busy() const { return bypass_on_ || bypass_gain_ > 0.0 || bypass_queue_ != nullptr; }

void Component::apply_bypass(float* const* channels, int32 count, int32 frames) {
  // The gain moves one step per sample. If BYPASS_FADE_SECONDS * rate were 480 samples, each step
  // would be 1/480. The max with 1 makes a tiny product switch within one sample.
  const double step = 1.0 / std::max(1.0, BYPASS_FADE_SECONDS * sample_rate_);
  const int32 points = bypass_queue_ ? bypass_queue_->getPointCount() : 0;
  int32 next = 0;
  int32 next_time = frames;
  ParamValue next_value = 0.0;
  // Points that cannot be read are skipped. With none left, next_time becomes frames, so no
  // further point applies this block.
  const auto load_point = [&] {
    next_time = frames;
    while (next < points) {
      int32 offset = 0;
      if (bypass_queue_->getPoint(next, offset, next_value) == kResultOk) {
        next_time = std::max(0, offset);
        return;
      }
      ++next;
    }
  };
  load_point();
  for (int32 i = 0; i < frames; ++i) {
    // Every point at or before sample i applies, so among points at the same offset the last one
    // wins.
    while (next < points && next_time <= i) {
      // A normalised value of 0.5 or more turns bypass on.
      bypass_on_ = next_value >= 0.5;
      ++next;
      load_point();
    }
    const double target = bypass_on_ ? 1.0 : 0.0;
    if (bypass_gain_ < target) {
      bypass_gain_ = std::min(target, bypass_gain_ + step);
    } else if (bypass_gain_ > target) {
      bypass_gain_ = std::max(target, bypass_gain_ - step);
    }
    // At zero gain the plug-in's output is left untouched.
    if (bypass_gain_ <= 0.0) continue;
    // Equal-gain crossfade: the two signals are the same sound, one processed.
    const float g = float(bypass_gain_);
    for (int32 c = 0; c < count; ++c) {
      channels[c][i] = channels[c][i] * (1.0f - g) + dry_[c][std::size_t(i)] * g;
    }
  }
}

tresult PLUGIN_API Component::process(ProcessData& data) {
  if (!hosted_ || !active_) return kResultFalse;
  if (data.symbolicSampleSize != kSample32) return kResultFalse;
  const int32 frames = data.numSamples;
  // Blocks larger than max_block_ are refused, because dry_ and events_ were sized for it.
  if (frames < 0 || frames > max_block_) return kResultFalse;
  const clap_plugin* plugin = hosted_->plugin();

  collect_events(data.inputParameterChanges, frames);
  output_changes_ = data.outputParameterChanges;
  // The exchange consumes a pending restore exactly once.
  const int restored = bypass_restored_.exchange(-1, std::memory_order_acquire);
  if (restored >= 0) bypass_on_ = restored == 1;

  clap_process process{};
  // In CLAP, -1 means no steady time; no transport is passed either.
  process.steady_time = -1;
  process.frames_count = uint32_t(frames);
  process.transport = nullptr;
  process.in_events = &in_events_;
  process.out_events = &out_events_;

  AudioBusBuffers* in_bus = data.numInputs > 0 ? data.inputs : nullptr;
  AudioBusBuffers* out_bus = data.numOutputs > 0 ? data.outputs : nullptr;
  // The sidechain only while the host has activated its bus.
  AudioBusBuffers* aux_bus = data.numInputs > 1 && data.inputs && aux_active_.load(std::memory_order_relaxed)
                                 ? &data.inputs[1]
                                 : nullptr;
  // A call without frames or output buffers is handled as an events-only call.
  const bool audio = frames > 0 && out_bus && out_bus->numChannels > 0 && out_bus->channelBuffers32;
  clap_audio_buffer ins[2]{}, out{};
  clap_audio_buffer& in = ins[0];
  int32 channels = 0;
  if (audio) {
    // At most two channels reach the plug-in.
    channels = std::min<int32>(2, out_bus->numChannels);
    for (int32 c = 0; c < channels; ++c) {
      // A null output channel fails the whole block.
      if (!out_bus->channelBuffers32[c]) return kResultFalse;
    }
    const bool has_input = in_bus && in_bus->numChannels > 0 && in_bus->channelBuffers32;
    if (has_input) {
      in.data32 = in_bus->channelBuffers32;
      in.channel_count = uint32_t(std::min<int32>(2, in_bus->numChannels));
      for (uint32_t c = 0; c < in.channel_count; ++c) {
        // The input channel count is cut at the first null channel pointer.
        if (!in.data32[c]) in.channel_count = c;
      }
      in.constant_mask = in_bus->silenceFlags;
    }
    out.data32 = out_bus->channelBuffers32;
    out.channel_count = uint32_t(channels);
    process.audio_inputs = ins;
    // One input port is always declared; without host input its channel count stays 0.
    process.audio_inputs_count = 1;
    if (aux_bus && aux_bus->numChannels > 0 && aux_bus->channelBuffers32) {
      clap_audio_buffer& side = ins[1];
      side.data32 = aux_bus->channelBuffers32;
      side.channel_count = uint32_t(std::min<int32>(2, aux_bus->numChannels));
      for (uint32_t c = 0; c < side.channel_count; ++c) {
        if (!side.data32[c]) side.channel_count = c;
      }
      side.constant_mask = aux_bus->silenceFlags;
      process.audio_inputs_count = 2;
    }
    process.audio_outputs = &out;
    process.audio_outputs_count = 1;
    // The dry copy is taken before process, because the plug-in may write its output over the
    // input.
    if (bypass_busy()) {
      for (int32 c = 0; c < channels; ++c) {
        float* dry = dry_[c].data();
        if (c < int32(in.channel_count)) {
          std::memcpy(dry, in.data32[c], std::size_t(frames) * sizeof(float));
        } else {
          // An output channel with no input channel gets a silent dry signal.
          std::memset(dry, 0, std::size_t(frames) * sizeof(float));
        }
      }
    }
  }

  const clap_process_status status = plugin->process(plugin, &process);
  // This is cleared right away, so events_push called outside process drops values.
  output_changes_ = nullptr;
  if (status == CLAP_PROCESS_ERROR) return kResultFalse;
  if (!audio) {
    // A call without audio (the host's flush) still switches the bypass: its
    // last point holds, and the next block fades from there.
    if (bypass_queue_) {
      // The scan runs backwards to find the last readable point.
      for (int32 i = bypass_queue_->getPointCount() - 1; i >= 0; --i) {
        int32 offset = 0;
        ParamValue value = 0.0;
        if (bypass_queue_->getPoint(i, offset, value) == kResultOk) {
          bypass_on_ = value >= 0.5;
          break;
        }
      }
    }
    // The current bypass is published for getState on other threads.
    bypass_saved_.store(bypass_on_, std::memory_order_relaxed);
    return kResultOk;
  }

  if (bypass_busy()) apply_bypass(out.data32, channels, frames);
  bypass_saved_.store(bypass_on_, std::memory_order_relaxed);

  // Silence flags: an output is flagged only when the plug-in declared it
  // constant, or when its input was flagged silent and every sample came out 0.
  uint64 silent = 0;
  for (int32 c = 0; c < channels; ++c) {
    const bool constant = (out.constant_mask >> c) & 1u;
    const bool input_silent = c < int32(in.channel_count) && ((in.constant_mask >> c) & 1u);
    if (!constant && !input_silent) continue;
    const float* samples = out.data32[c];
    // Example: a channel the plug-in flags constant but that holds 0.5 is not flagged silent,
    // because not every sample is 0.
    if (std::all_of(samples, samples + frames, [](float x) { return x == 0.0f; })) silent |= uint64(1) << c;
  }
  out_bus->silenceFlags = silent;
  return kResultOk;
}

tresult PLUGIN_API Component::connect(IConnectionPoint* other) {
  if (!other) return kInvalidArgument;
  // Connecting the same peer again keeps a single reference.
  if (peer_ == other) return kResultOk;
  if (peer_) peer_->release();
  peer_ = other;
  peer_->addRef();
  // A controller elsewhere (another process) cannot use the address and keeps
  // to its own plug-in; the message is all it gets.
  if (link_) send_handshake(peer_, host_context_, *link_);
  return kResultOk;
}

tresult PLUGIN_API Component::disconnect(IConnectionPoint* other) {
  // A disconnect naming a different object is ignored; null disconnects the current peer.
  if (!peer_ || (other && other != peer_)) return kResultOk;
  peer_->release();
  peer_ = nullptr;
  return kResultOk;
}

// Every non-null message is accepted and ignored.
tresult PLUGIN_API Component::notify(IMessage* message) { return message ? kResultOk : kInvalidArgument; }

}  // namespace lattica::vst3
