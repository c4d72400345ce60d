// The component over a small CLAP plug-in of the test's own, which records the
// events it is given and answers with one parameter change of its own: how host
// queues become CLAP events and CLAP output events become host queues.
#include <gtest/gtest.h>

#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/plugin-factory.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "component.hpp"
#include "controller.hpp"
#include "lattica/vst3/entry.hpp"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/vstspeaker.h"
#include "test_support/alloc_counter.hpp"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// One parameter-value event as the fake plug-in read it: sample offset, CLAP id and plain value.
struct Seen {
  uint32_t time;
  clap_id id;
  double value;
};
// What the fake plug-in saw in its last process call.
std::vector<Seen> SEEN;

// Two parameters: id 5 continuous 0..10, id 9 stepped 0..3.
const clap_plugin_params FAKE_PARAMS = {
    [](const clap_plugin*) -> uint32_t { return 2; },
    [](const clap_plugin*, uint32_t index, clap_param_info* info) {
      // Only indices 0 and 1 exist, matching the count of 2 given by the first callback.
      if (index > 1) return false;
      std::memset(info, 0, sizeof *info);
      // The ids 5 and 9 are not 0 and 1, so the test can tell a parameter's id from its index.
      info->id = index == 0 ? 5 : 9;
      info->flags = CLAP_PARAM_IS_AUTOMATABLE | (index == 1 ? CLAP_PARAM_IS_STEPPED : 0);
      std::strcpy(info->name, index == 0 ? "Five" : "Nine");
      // min_value stays 0 from the memset, so the ranges are 0..10 for id 5 and 0..3 for id 9.
      info->max_value = index == 0 ? 10.0 : 3.0;
      return true;
    },
    [](const clap_plugin*, clap_id, double* v) {
      *v = 0.0;
      // Every parameter reports 0 as its current value, whatever id is asked for.
      return true;
    },
    [](const clap_plugin*, clap_id, double, char*, uint32_t) { return false; },
    [](const clap_plugin*, clap_id, const char*, double*) { return false; },
    [](const clap_plugin*, const clap_input_events*, const clap_output_events*) {},
};

// The id "test.fake" is what class_ids is given below to get the controller class id.
clap_plugin_descriptor FAKE_DESCRIPTOR = {CLAP_VERSION, "test.fake", "Fake", "", "", "", "", "1.0", "", nullptr};

// Records each input event as a parameter value, answers with one output change, and fills the
// first output bus with 0.5.
clap_process_status fake_process(const clap_plugin*, const clap_process* p) {
  // Cleared on each call, so SEEN holds only the most recent block's events.
  SEEN.clear();
  for (uint32_t i = 0; i < p->in_events->size(p->in_events); ++i) {
    const auto* e = reinterpret_cast<const clap_event_param_value*>(p->in_events->get(p->in_events, i));
    SEEN.push_back({e->header.time, e->param_id, e->value});
  }
  // Header fields in order: size, time 3, core space, param-value type, no flags; so id 5 = 2.5 is
  // pushed at sample 3 on every call.
  clap_event_param_value out{};
  out.header = {sizeof out, 3, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
  out.param_id = 5;
  out.value = 2.5;
  p->out_events->try_push(p->out_events, &out.header);
  // The test's zero-sample flush has no output buses, so this loop is skipped when
  // audio_outputs_count is 0.
  for (uint32_t c = 0; p->audio_outputs_count && c < p->audio_outputs[0].channel_count; ++c) {
    for (uint32_t i = 0; i < p->frames_count; ++i) p->audio_outputs[0].data32[c][i] = 0.5f;
  }
  return CLAP_PROCESS_CONTINUE;
}

// A state of the plug-in's format with no parameters (version 1); any state
// loads.
const clap_plugin_state FAKE_STATE = {
    [](const clap_plugin*, const clap_ostream* stream) {
      // Four magic bytes, version 1 as a little-endian u32, then a parameter count of 0, 12 bytes
      // in all.
      const uint8_t bytes[12] = {'W', 'E', 'F', 'T', 1, 0, 0, 0, 0, 0, 0, 0};
      return stream->write(stream, bytes, sizeof bytes) == int64_t(sizeof bytes);
    },
    [](const clap_plugin*, const clap_istream* stream) {
      uint8_t byte = 0;
      // Loading drains the stream to its end and accepts any bytes, so any state loads.
      while (stream->read(stream, &byte, 1) == 1) {
      }
      return true;
    },
};

// Every lifecycle callback succeeds, and get_extension answers only the state and params
// extensions.
clap_plugin FAKE_PLUGIN = {
    &FAKE_DESCRIPTOR,
    nullptr,
    [](const clap_plugin*) { return true; },
    [](const clap_plugin*) {},
    [](const clap_plugin*, double, uint32_t, uint32_t) { return true; },
    [](const clap_plugin*) {},
    [](const clap_plugin*) { return true; },
    [](const clap_plugin*) {},
    [](const clap_plugin*) {},
    fake_process,
    [](const clap_plugin*, const char* id) -> const void* {
      if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &FAKE_STATE;
      return std::strcmp(id, CLAP_EXT_PARAMS) == 0 ? &FAKE_PARAMS : nullptr;
    },
    [](const clap_plugin*) {},
};

// One plug-in, and creation hands back the same static FAKE_PLUGIN for any id.
const clap_plugin_factory FAKE_FACTORY = {
    [](const clap_plugin_factory*) -> uint32_t { return 1; },
    [](const clap_plugin_factory*, uint32_t) -> const clap_plugin_descriptor* { return &FAKE_DESCRIPTOR; },
    [](const clap_plugin_factory*, const clap_host*, const char*) -> const clap_plugin* { return &FAKE_PLUGIN; },
};

const clap_plugin_entry FAKE_ENTRY = {
    CLAP_VERSION,
    [](const char*) { return true; },
    [] {},
    [](const char* id) -> const void* {
      return std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &FAKE_FACTORY : nullptr;
    },
};

// A host's parameter queues with room made up front.
class Queue final : public IParamValueQueue {
 public:
  // Reference counting does nothing: the queues live on the test's stack.
  tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }
  ParamID PLUGIN_API getParameterId() override { return id; }
  int32 PLUGIN_API getPointCount() override { return int32(count); }
  tresult PLUGIN_API getPoint(int32 i, int32& offset, ParamValue& value) override {
    if (i < 0 || i >= int32(count)) return kInvalidArgument;
    offset = points[i].first;
    value = points[i].second;
    return kResultOk;
  }
  tresult PLUGIN_API addPoint(int32 offset, ParamValue value, int32& i) override {
    // Room for 16 points is made up front; a 17th is refused with kResultFalse rather than grown.
    if (count == 16) return kResultFalse;
    points[count] = {offset, value};
    i = int32(count++);
    return kResultOk;
  }
  ParamID id = 0;
  std::size_t count = 0;
  // A fixed array, so adding points during process never allocates.
  std::pair<int32, ParamValue> points[16];
};

class Changes final : public IParameterChanges {
 public:
  tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }
  int32 PLUGIN_API getParameterCount() override { return int32(used); }
  IParamValueQueue* PLUGIN_API getParameterData(int32 i) override { return i < int32(used) ? &queues[i] : nullptr; }
  // A second request for an id already present returns that queue, so add() puts each id's points
  // in a single queue.
  IParamValueQueue* PLUGIN_API addParameterData(const ParamID& id, int32& i) override {
    for (std::size_t k = 0; k < used; ++k) {
      if (queues[k].id == id) return &queues[(i = int32(k))];
    }
    queues[used].id = id;
    queues[used].count = 0;
    i = int32(used);
    return &queues[used++];
  }
  // Appends one point to the queue for `id`, creating the queue on its first use.
  void add(ParamID id, int32 offset, ParamValue value) {
    int32 i = 0;
    addParameterData(id, i)->addPoint(offset, value, i);
  }
  std::size_t used = 0;
  Queue queues[8];
};

TEST(Component, QueuesBecomeTimeOrderedClapEventsAndClapOutputBecomesQueues) {
  // Reserved ahead so fake_process's push_back does not allocate inside the EXPECT_NO_ALLOC check
  // below.
  SEEN.reserve(64);
  const auto ids = lattica::vst3::class_ids("test.fake");
  // The component gets the fake entry and the raw 16 bytes of the controller class id derived from
  // "test.fake".
  auto* component = new lattica::vst3::Component(&FAKE_ENTRY, reinterpret_cast<const char*>(ids.controller.data()));
  ASSERT_EQ(component->initialize(nullptr), kResultOk);
  SpeakerArrangement stereo = SpeakerArr::kStereo;
  ASSERT_EQ(component->setBusArrangements(&stereo, 1, &stereo, 1), kResultOk);
  // Realtime, 32-bit samples, at most 64 samples per block, 48 kHz.
  ProcessSetup setup{kRealtime, kSample32, 64, 48000.0};
  ASSERT_EQ(component->setupProcessing(setup), kResultOk);
  // Setup, activation and processing are switched on in this order before the first process call.
  ASSERT_EQ(component->setActive(true), kResultOk);
  ASSERT_EQ(component->setProcessing(true), kResultOk);

  Changes in, out;
  in.add(5, 10, 0.1);
  in.add(5, 40, 0.2);
  in.add(9, 0, 0.0);
  in.add(9, 10, 0.5);  // step 2 of 0..3
  in.add(9, 200, 1.0);  // beyond the block: the last sample
  in.add(77, 5, 1.0);   // unknown id: dropped
  in.add(5, 30, 0.3);   // goes back in time within its queue: kept at 40
  // One stereo bus serves as both input and output.
  float l[64] = {}, r[64] = {};
  float* io[2] = {l, r};
  AudioBusBuffers bus;
  bus.numChannels = 2;
  bus.channelBuffers32 = io;
  ProcessData data;
  data.numSamples = 64;
  data.numInputs = data.numOutputs = 1;
  data.inputs = data.outputs = &bus;
  data.inputParameterChanges = &in;
  data.outputParameterChanges = &out;
  // The whole process call, including the events sent into the plug-in and the output queue filled
  // from it, must not allocate.
  EXPECT_NO_ALLOC(EXPECT_EQ(component->process(data), kResultOk));

  struct Want {
    uint32_t time;
    clap_id id;
    double value;
  };
  // Traced: id 5 at 0.1 → 1.0 at sample 10 and 0.2 → 2.0 at 40; id 9 at 0.5 → step 2 at 10 and 1.0
  // → 3.0 moved from 200 to 63; 0.3 at offset 30 → 3.0 kept at 40; events are sorted by time, and
  // at sample 10 id 5 comes before id 9, matching the order of their queues.
  const Want want[] = {{0, 9, 0.0}, {10, 5, 1.0}, {10, 9, 2.0}, {40, 5, 2.0}, {40, 5, 3.0}, {63, 9, 3.0}};
  ASSERT_EQ(SEEN.size(), std::size(want));
  for (std::size_t i = 0; i < SEEN.size(); ++i) {
    EXPECT_EQ(SEEN[i].time, want[i].time) << i;
    EXPECT_EQ(SEEN[i].id, want[i].id) << i;
    EXPECT_DOUBLE_EQ(SEEN[i].value, want[i].value) << i;
  }
  // The plug-in's own change (id 5 = 2.5 at sample 3) reaches the host's
  // output queue as a normalised point.
  ASSERT_EQ(out.used, 1u);
  // Traced: 2.5 on the range 0..10 normalises to 0.25, and the sample offset 3 passes through
  // unchanged.
  EXPECT_EQ(out.queues[0].id, 5u);
  ASSERT_EQ(out.queues[0].count, 1u);
  EXPECT_EQ(out.queues[0].points[0].first, 3);
  EXPECT_DOUBLE_EQ(out.queues[0].points[0].second, 0.25);

  // A flush without audio still hands the events over.
  Changes flush;
  // 1.0 on the stepped 0..3 range should arrive as plain 3.0.
  flush.add(9, 0, 1.0);
  ProcessData empty;
  // Zero samples and no buses: only the parameter events are handed over.
  empty.numSamples = 0;
  empty.inputParameterChanges = &flush;
  EXPECT_EQ(component->process(empty), kResultOk);
  ASSERT_EQ(SEEN.size(), 1u);
  EXPECT_EQ(SEEN[0].value, 3.0);

  // Teardown reverses setup: processing off, then deactivate, terminate and release.
  EXPECT_EQ(component->setProcessing(false), kResultOk);
  EXPECT_EQ(component->setActive(false), kResultOk);
  component->terminate();
  component->release();
}

// A host stream over a byte vector.
class Stream final : public IBStream {
 public:
  tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }
  tresult PLUGIN_API read(void* buffer, int32 n, int32* got) override {
    // Reads at most what is left; at the end it gives 0 bytes and still returns kResultOk.
    const int32 k = std::min<int32>(n, int32(bytes.size() - at));
    std::memcpy(buffer, bytes.data() + at, std::size_t(k));
    at += std::size_t(k);
    if (got) *got = k;
    return kResultOk;
  }
  tresult PLUGIN_API write(void* buffer, int32 n, int32* wrote) override {
    // Each write appends at the end, whatever `at` is.
    bytes.insert(bytes.end(), static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + n);
    if (wrote) *wrote = n;
    return kResultOk;
  }
  // seek and tell report kNotImplemented, so the state round trips below succeed using reads and
  // writes only.
  tresult PLUGIN_API seek(int64, int32, int64*) override { return kNotImplemented; }
  tresult PLUGIN_API tell(int64*) override { return kNotImplemented; }
  std::vector<uint8_t> bytes;
  std::size_t at = 0;
};

// The main thread connects, hands over the processing link, disconnects,
// restores and saves the state (with its bypass) while the audio thread
// processes with bypass points and output events: what crosses between the
// two is atomic (run under ThreadSanitizer by the tsan preset).
TEST(ComponentThreads, HandshakeAndStateOnTheMainThreadWhileProcessing) {
  const auto ids = lattica::vst3::class_ids("test.fake");
  auto* component = new lattica::vst3::Component(&FAKE_ENTRY, reinterpret_cast<const char*>(ids.controller.data()));
  // The controller is built over the same fake entry, so it sees the same two parameters.
  auto* controller = new lattica::vst3::Controller(&FAKE_ENTRY);
  ASSERT_EQ(component->initialize(nullptr), kResultOk);
  ASSERT_EQ(controller->initialize(nullptr), kResultOk);
  ProcessSetup setup{kRealtime, kSample32, 64, 48000.0};
  ASSERT_EQ(component->setupProcessing(setup), kResultOk);
  ASSERT_EQ(component->setActive(true), kResultOk);
  ASSERT_EQ(component->setProcessing(true), kResultOk);

  std::atomic<bool> stop{false};
  std::thread audio([&] {
    float l[64] = {}, r[64] = {};
    float* io[2] = {l, r};
    AudioBusBuffers bus;
    bus.numChannels = 2;
    bus.channelBuffers32 = io;
    // The bypass toggles 0/1 each block, and every third block has no samples and no buses, so
    // flush calls mix with audio calls.
    for (int k = 0; !stop.load(); ++k) {
      Changes in, out;
      in.add(lattica::vst3::BYPASS_ID, 0, double(k % 2));
      ProcessData data;
      data.numSamples = k % 3 == 0 ? 0 : 64;
      data.numInputs = data.numOutputs = data.numSamples ? 1 : 0;
      data.inputs = data.outputs = data.numSamples ? &bus : nullptr;
      data.inputParameterChanges = &in;
      data.outputParameterChanges = &out;
      EXPECT_EQ(component->process(data), kResultOk);
    }
  });
  // 300 rounds on the main thread, each one connecting, saving, restoring, reading the state into
  // the controller and disconnecting while the audio thread runs.
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(component->connect(static_cast<IConnectionPoint*>(controller)), kResultOk);
    Stream saved;
    ASSERT_EQ(component->getState(&saved), kResultOk);
    // The saved state ends with the bypass record, whose last byte is its value, so this
    // alternates the stored bypass between 0 and 1.
    saved.bytes.back() = uint8_t(i % 2);  // the bypass record's value
    ASSERT_EQ(component->setState(&saved), kResultOk);
    // Rewound so the controller reads the same bytes that setState just consumed.
    saved.at = 0;
    ASSERT_EQ(controller->setComponentState(&saved), kResultOk);
    // The controller's bypass parameter must follow the record just written: 0.0 or 1.0.
    EXPECT_EQ(controller->getParamNormalized(lattica::vst3::BYPASS_ID), double(i % 2));
    ASSERT_EQ(component->disconnect(static_cast<IConnectionPoint*>(controller)), kResultOk);
  }
  // The audio thread is stopped and joined before processing is switched off, so no process call
  // overlaps teardown.
  stop.store(true);
  audio.join();
  EXPECT_EQ(component->setProcessing(false), kResultOk);
  EXPECT_EQ(component->setActive(false), kResultOk);
  controller->terminate();
  controller->release();
  component->terminate();
  component->release();
}

}  // namespace
