// Drives the generic shell through the published C interface, with a product
// whose engine records every call, so batching and event handling are seen
// exactly as a host causes them.
#include <gtest/gtest.h>

#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>

#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testhost/test_host.hpp"
#include "lattica/clap/entry.hpp"
#include "test_support/alloc_counter.hpp"

namespace lattica {
namespace {

// One recorded engine call. Set uses index and value, Process uses channels and frames, and Reset
// uses neither. The defaulted == lets tests compare whole call sequences.
struct Call {
  enum Kind { Set, Process, Reset } kind;
  ParamIndex index = 0;
  float value = 0;
  std::size_t channels = 0, frames = 0;
  bool operator==(const Call&) const = default;
};

// Calls recorded by every RecordingEngine, in order; reserved up front so that
// recording never allocates on the audio path.
std::vector<Call>& calls() {
  static std::vector<Call> all = [] {
    std::vector<Call> v;
    v.reserve(100000);
    return v;
  }();
  return all;
}

// Builders for expected calls: set(index, value) and run(channels, frames).
Call set(ParamIndex i, float v) { return {Call::Set, i, v, 0, 0}; }
Call run(std::size_t channels, std::size_t frames) { return {Call::Process, 0, 0, channels, frames}; }

// Records every call into calls(), so a test sees the exact order of parameter changes and block
// sizes the shell produced.
class RecordingEngine final : public Engine {
 public:
  void set_param(ParamIndex index, float value) override { calls().push_back(set(index, value)); }
  void process(std::span<float* const> channels, std::size_t frames) override {
    calls().push_back(run(channels.size(), frames));
    // Halve channel 0 so tests can see that the engine ran on the output buffer.
    if (!channels.empty()) {
      // With inputs filled with 1.0, channel 0 reads 0.5 after processing, and every other channel
      // keeps what it held.
      for (std::size_t i = 0; i < frames; ++i) channels[0][i] *= 0.5f;
    }
  }
  void reset() override { calls().push_back({Call::Reset}); }
  void frame(FrameSink&) override {}
};

constexpr std::string_view FEATURES[] = {"audio-effect", "filter"};
// Table order gives ids 10, 3 and 7 the indices 0, 1 and 2. So an event for id 10 shows up as
// set(0, ...) and one for id 3 as set(1, ...).
const ParamSpec TEST_PARAMS[] = {
    continuous("Mix", 0, 100, 100).unit("%").id(10),
    continuous("Gain", -6, 6, 0).id(3),
    toggle("Bypass", false).id(7),
};

class TestProduct : public LatticaPlugin {
 public:
  std::string_view id() const override { return "labs.tarnwick.test"; }
  std::string_view name() const override { return "Test"; }
  std::string_view vendor() const override { return "Tarnwick Labs"; }
  std::string_view version() const override { return "1.0.0"; }
  std::span<const std::string_view> features() const override { return FEATURES; }
  std::span<const ParamSpec> params() const override { return TEST_PARAMS; }
  std::unique_ptr<Engine> engine(float) const override { return std::make_unique<RecordingEngine>(); }
};

// Two entries with the same id, 5; init must refuse this table.
const ParamSpec DUPLICATE_PARAMS[] = {
    continuous("A", 0, 1, 0).id(5),
    continuous("B", 0, 1, 0).id(5),
};
class DuplicateProduct : public TestProduct {
 public:
  std::span<const ParamSpec> params() const override { return DUPLICATE_PARAMS; }
};

// The second entry has no .id(), so init must refuse this table too.
const ParamSpec MISSING_ID_PARAMS[] = {
    continuous("A", 0, 1, 0).id(1),
    continuous("Nameless", 0, 1, 0),
};
class MissingIdProduct : public TestProduct {
 public:
  std::span<const ParamSpec> params() const override { return MISSING_ID_PARAMS; }
};

// One entry shared by the Shell fixture and the flush test.
const clap_plugin_entry TEST_ENTRY = clap_entry_for<TestProduct>();

class Shell : public ::testing::Test {
 protected:
  // Brings the plugin to the active state at 48000 Hz. calls() is cleared last, so activation's
  // seeding calls do not show up in the tests.
  void SetUp() override {
    std::string error;
    module = testhost::Module::from_entry(&TEST_ENTRY, error);
    ASSERT_TRUE(module) << error;
    plugin = testhost::Plugin::create(*module, host, "labs.tarnwick.test");
    ASSERT_TRUE(plugin);
    ASSERT_TRUE(plugin->init());
    ASSERT_TRUE(plugin->activate(48000));
    calls().clear();
  }

  // Runs one stereo block of `frames` and answers the engine calls it caused.
  std::vector<Call> block(uint32_t frames, const testhost::InputEvents& events,
                          uint32_t in_channels = 2, uint32_t out_channels = 2) {
    // Inputs are filled with 1.0. Outputs are left as the port creates them, so any value a test
    // checks comes from the engine or the shell.
    testhost::AudioPort in(in_channels, frames), out(out_channels, frames);
    for (uint32_t c = 0; c < in_channels; ++c) std::fill_n(in.channel(c), frames, 1.0f);
    testhost::OutputEvents out_events;
    calls().clear();
    clap_process_status status = 0;
    // The process call is expected not to allocate, and to ask for continuing only while not
    // quiet.
    EXPECT_NO_ALLOC(status = plugin->process(&in, &out, frames, events, out_events));
    EXPECT_EQ(status, CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
    last_out.assign(out.channel(0), out.channel(0) + frames);
    if (out_channels > 1) last_right.assign(out.channel(1), out.channel(1) + frames);
    return calls();
  }

  testhost::Host host;
  std::unique_ptr<testhost::Module> module;
  std::unique_ptr<testhost::Plugin> plugin;
  std::vector<float> last_out, last_right;
};

TEST_F(Shell, BlocksAreCutAtEventTimes) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, double>> mix_events;  // (time, value)
    std::vector<Call> expected;
  };
  // Traced for the first case, a 256-frame block: two sets at time 0, then 100 frames up to the
  // event at 100. Its set is followed by the remaining 156 frames. The event at 300 lies past the
  // block and is applied after the last run. A Mix value of 150 is clamped to its maximum of 100.
  // An event at 50 after one at 100 is applied at 100 without running frames again.
  const Case cases[] = {
      {"events at 0, 0, 100 and 300",
       {{0, 10}, {0, 20}, {100, 30}, {300, 40}},
       {set(0, 10), set(0, 20), run(2, 100), set(0, 30), run(2, 156), set(0, 40)}},
      {"first event at 64", {{64, 50}}, {run(2, 64), set(0, 50), run(2, 192)}},
      {"no events", {}, {run(2, 256)}},
      {"a value above the maximum is applied as the maximum", {{0, 150}}, {set(0, 100), run(2, 256)}},
      {"events out of time order never run samples twice",
       {{100, 1}, {50, 2}},
       {run(2, 100), set(0, 1), set(0, 2), run(2, 156)}},
  };
  for (const Case& c : cases) {
    testhost::InputEvents events;
    // Id 10 is Mix, so every case expects sets on index 0.
    for (auto [time, value] : c.mix_events) events.param_value(time, 10, value);
    EXPECT_EQ(block(256, events), c.expected) << c.name;
  }
}

// Out of all the events, only two reach the engine. The toggle's 0.6 arrives as 1, and Gain's -6
// is its minimum. The unknown id, the invalid id, the modulation event, the event from space 77
// and the header-only event of value type produce nothing.
TEST_F(Shell, OnlyKnownParameterValueEventsReachTheEngine) {
  testhost::InputEvents events;
  events.param_value(0, 11, 5);              // no parameter has id 11
  events.param_value(0, CLAP_INVALID_ID, 5);  // never a parameter
  events.param_value(0, 7, 0.6);              // toggle: rounded
  events.param_value(0, 3, -9);               // clamped to the minimum
  clap_event_param_mod mod{};
  mod.header = {sizeof mod, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_MOD, 0};
  mod.param_id = 10;
  mod.amount = 0.5;
  events.add(&mod.header);
  clap_event_param_value other_space{};
  other_space.header = {sizeof other_space, 0, 77, CLAP_EVENT_PARAM_VALUE, 0};
  other_space.param_id = 10;
  events.add(&other_space.header);
  clap_event_header truncated = {sizeof truncated, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
  events.add(&truncated);
  EXPECT_EQ(block(32, events), (std::vector<Call>{set(2, 1), set(1, -6), run(2, 32)}));
}

TEST_F(Shell, ChannelLayouts) {
  testhost::InputEvents none;
  // Mono in and out: one channel runs, and 1.0 input halved gives 0.5 in every frame.
  EXPECT_EQ(block(16, none, 1, 1), (std::vector<Call>{run(1, 16)})) << "mono";
  EXPECT_EQ(last_out, std::vector<float>(16, 0.5f));
  // One input and two outputs: the engine still gets two channels, and the right one starts as
  // silence.
  EXPECT_EQ(block(16, none, 1, 2), (std::vector<Call>{run(2, 16)})) << "fewer inputs";
  EXPECT_EQ(last_right, std::vector<float>(16, 0.0f)) << "a missing input channel enters as silence";

  // The same buffers in and out: processed in place, no copy.
  testhost::AudioPort io(2, 64);
  for (uint32_t c = 0; c < 2; ++c) std::fill_n(io.channel(c), 64, 1.0f);
  testhost::OutputEvents out_events;
  // The same buffer passed as input and output. Channel 0 is halved in place, and channel 1 keeps
  // its 1.0.
  EXPECT_EQ(plugin->process(io.buffer(), 1, io.buffer(), 1, 64, none, out_events),
            CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
  EXPECT_EQ(io.channel(0)[63], 0.5f);
  EXPECT_EQ(io.channel(1)[63], 1.0f);
}

TEST_F(Shell, RefusesBlocksItCannotProcess) {
  testhost::InputEvents events;
  events.param_value(0, 10, 42);
  testhost::OutputEvents out_events;
  // The third argument marks the input as 64-bit. The block is refused with an error and a log
  // line, and even the pending Mix event is not applied.
  testhost::AudioPort in64(2, 32, true), out(2, 32);
  EXPECT_EQ(plugin->process(&in64, &out, 32, events, out_events), CLAP_PROCESS_ERROR);
  ASSERT_FALSE(host.log.empty());
  EXPECT_EQ(host.log.back().message, "expected f32 audio");
  EXPECT_TRUE(calls().empty()) << "nothing is processed or applied";

  // No ports at all: events are applied, no audio runs.
  calls().clear();
  // With no audio ports, the block only applies events: set(0, 42) happens and CONTINUE is
  // returned.
  EXPECT_EQ(plugin->process(nullptr, 0, nullptr, 0, 32, events, out_events), CLAP_PROCESS_CONTINUE);
  EXPECT_EQ(calls(), (std::vector<Call>{set(0, 42)}));
}

TEST_F(Shell, ProcessRestoresTheFloatingPointMode) {
  // The SSE control/status register before processing. It must read the same after a normal block
  // and after a refused 64-bit block, whatever mode the shell sets while running.
  const unsigned before = _mm_getcsr();
  testhost::InputEvents none;
  block(8, none);
  EXPECT_EQ(_mm_getcsr(), before);
  testhost::AudioPort in64(2, 8, true), out(2, 8);
  testhost::OutputEvents out_events;
  plugin->process(&in64, &out, 8, none, out_events);
  EXPECT_EQ(_mm_getcsr(), before);
}

TEST_F(Shell, LifecycleRefusals) {
  // SetUp already activated, so a second activate is refused and logged.
  EXPECT_FALSE(plugin->activate(44100)) << "activated twice";
  EXPECT_EQ(host.log.back().message, "activated twice");
  plugin->deactivate();
  calls().clear();
  ASSERT_TRUE(plugin->activate(44100));
  // Reactivation seeds every parameter (defaults here) and resets the engine.
  EXPECT_EQ(calls(), (std::vector<Call>{set(0, 100), set(1, 0), set(2, 0), {Call::Reset}}));
  plugin->deactivate();
  testhost::InputEvents none;
  testhost::OutputEvents out_events;
  testhost::AudioPort out(2, 8);
  // After deactivation, process is an error and the reason is logged.
  EXPECT_EQ(plugin->process(nullptr, 0, out.buffer(), 1, 8, none, out_events), CLAP_PROCESS_ERROR);
  EXPECT_EQ(host.log.back().message, "process called while inactive");
}

// Without a host log, a refusal goes to stderr as one line: the plugin id, a colon, then the
// message.
TEST_F(Shell, RefusalsGoToStandardErrorWithoutAHostLog) {
  testhost::Host quiet;
  quiet.offer_log = false;
  auto p = testhost::Plugin::create(*module, quiet, "labs.tarnwick.test");
  ASSERT_TRUE(p && p->init());
  ASSERT_TRUE(p->activate(48000));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(p->activate(48000));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "labs.tarnwick.test: activated twice\n");
}

// One main stereo port each way, with id 0 and its in-place partner 0. Index 1 is refused for both
// directions.
TEST_F(Shell, Extensions) {
  const auto* ports = plugin->extension<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
  ASSERT_TRUE(ports);
  for (bool input : {true, false}) {
    EXPECT_EQ(ports->count(plugin->get(), input), 1u);
    clap_audio_port_info info;
    ASSERT_TRUE(ports->get(plugin->get(), 0, input, &info));
    EXPECT_EQ(info.id, 0u);
    EXPECT_STREQ(info.name, "main");
    EXPECT_EQ(info.flags, CLAP_AUDIO_PORT_IS_MAIN);
    EXPECT_EQ(info.channel_count, 2u);
    EXPECT_STREQ(info.port_type, "stereo");
    EXPECT_EQ(info.in_place_pair, 0u);
    EXPECT_FALSE(ports->get(plugin->get(), 1, input, &info));
  }
  // No note input, so no note ports: hosts and validators take an empty
  // note-ports extension for an instrument's.
  EXPECT_EQ(plugin->extension<clap_plugin_note_ports>(CLAP_EXT_NOTE_PORTS), nullptr);
  const auto* latency = plugin->extension<clap_plugin_latency>(CLAP_EXT_LATENCY);
  ASSERT_TRUE(latency);
  // The test product reports no latency.
  EXPECT_EQ(latency->get(plugin->get()), 0u);
  // An extension the shell lacks, and a null id, both give null.
  EXPECT_EQ(plugin->get()->get_extension(plugin->get(), "clap.preset-load"), nullptr);
  EXPECT_EQ(plugin->get()->get_extension(plugin->get(), nullptr), nullptr);
}

// Set by EditingProduct::state, so tests can reach the editor state the shell created.
EditorState* g_editor = nullptr;  // the editing product's editor state

// The test product with its editor state reachable, so tests can edit as the
// editor window would.
class EditingProduct : public TestProduct {
 public:
  // Keeps the default editor state, only recording its address in g_editor before handing it back.
  std::unique_ptr<EditorState> state(std::unique_ptr<EngineLink> link) const override {
    auto s = LatticaPlugin::state(std::move(link));
    g_editor = s.get();
    return s;
  }
  // This product offers no preset store.
  std::unique_ptr<PresetStore> preset_store() const override { return nullptr; }
};

TEST(ShellOutput, EventsTheHostRefusesAreSentAtTheNextBlock) {
  const clap_plugin_entry entry = clap_entry_for<EditingProduct>();
  std::string error;
  auto module = testhost::Module::from_entry(&entry, error);
  ASSERT_TRUE(module) << error;
  testhost::Host host;
  auto plugin = testhost::Plugin::create(*module, host, "labs.tarnwick.test");
  ASSERT_TRUE(plugin && plugin->init() && g_editor);
  ASSERT_TRUE(plugin->activate(48000));
  using P = testhost::OutputEvents::Param;
  const auto run_block = [&](std::size_t capacity) {
    testhost::AudioPort in(2, 32), out(2, 32);
    testhost::InputEvents none;
    testhost::OutputEvents out_events;
    out_events.capacity = capacity;
    EXPECT_NO_ALLOC(plugin->process(&in, &out, 32, none, out_events));
    std::vector<std::pair<uint16_t, double>> seen;
    for (const P& e : out_events.params()) {
      // Gesture events carry no value, so -1 marks them in the comparison.
      seen.emplace_back(e.type, e.type == CLAP_EVENT_PARAM_VALUE ? e.value : -1.0);
    }
    return seen;
  };
  using Seen = std::vector<std::pair<uint16_t, double>>;
  constexpr uint16_t BEGIN = CLAP_EVENT_PARAM_GESTURE_BEGIN, VALUE = CLAP_EVENT_PARAM_VALUE,
                     END = CLAP_EVENT_PARAM_GESTURE_END;

  // A drag on "Gain" (id 3) while the host's queue has room for one event.
  g_editor->edit([](Edit& e) {
    e.begin(1);
    e.set(1, 2.0f);
    e.set(1, 4.0f);
  });
  // With room for one event, only the gesture begin goes out. The value waits.
  EXPECT_EQ(run_block(1), (Seen{{BEGIN, -1}}));
  g_editor->edit([](Edit& e) { e.end(1); });
  // Capacity 0 sends nothing and loses nothing.
  EXPECT_EQ(run_block(0), Seen{}) << "a full queue takes nothing";
  // Only the last value, 4.0, is sent; 2.0 is superseded. The end follows it, and the next block
  // has nothing left to send.
  EXPECT_EQ(run_block(SIZE_MAX), (Seen{{VALUE, 4.0}, {END, -1}})) << "the last value, then the end";
  EXPECT_EQ(run_block(SIZE_MAX), Seen{});
  plugin->deactivate();
}

// Whether a flush while processing comes from the main thread is the host's
// "clap.thread-check" answer when it offers one, not a guess from the thread.
TEST(ShellFlush, TheHostsThreadCheckDecidesWhereAFlushComesFrom) {
  std::string error;
  auto module = testhost::Module::from_entry(&TEST_ENTRY, error);
  ASSERT_TRUE(module) << error;
  testhost::Host host;
  host.offer_thread_check = true;
  auto plugin = testhost::Plugin::create(*module, host, "labs.tarnwick.test");
  ASSERT_TRUE(plugin && plugin->init());
  ASSERT_TRUE(plugin->activate(48000));
  ASSERT_TRUE(plugin->start_processing());
  const auto* params = plugin->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
  ASSERT_TRUE(params);
  testhost::InputEvents events;
  events.param_value(0, 3, 5);
  testhost::OutputEvents out;

  // The host answers no, so this flush counts as the audio thread's. It reaches the engine without
  // allocating or logging.
  host.main_thread_answer = false;  // the audio thread's flush between blocks
  calls().clear();
  EXPECT_NO_ALLOC(params->flush(plugin->get(), events.get(), out.get()));
  EXPECT_EQ(calls(), (std::vector<Call>{set(1, 5)}));
  EXPECT_TRUE(host.log.empty());

  // The host answers yes while processing is started, so the flush is ignored and logged once.
  host.main_thread_answer = true;  // the main thread, while the host processes
  calls().clear();
  params->flush(plugin->get(), events.get(), out.get());
  EXPECT_TRUE(calls().empty()) << "the engine is left alone";
  ASSERT_EQ(host.log.size(), 1u);
  EXPECT_EQ(host.log.back().message, "parameter flush while processing; its events are ignored");

  // Once processing has stopped, a main-thread flush is applied.
  plugin->stop_processing();
  calls().clear();
  params->flush(plugin->get(), events.get(), out.get());
  EXPECT_EQ(calls(), (std::vector<Call>{set(1, 5)})) << "the main thread while not processing";
  plugin->deactivate();
}

// An engine whose set_param waits until a block has been asked for on another
// thread, so a flush is still inside the engine when process comes.
std::atomic<bool> g_block_done{false};
std::atomic<bool> g_in_set_param{false};
std::atomic<int> g_engine_blocks{0};
class WaitingEngine final : public Engine {
 public:
  // Waits up to about 2000 ms, in 1 ms sleeps, for g_block_done. g_in_set_param tells the audio
  // thread the flush is inside the engine.
  void set_param(ParamIndex, float) override {
    g_in_set_param = true;
    for (int spins = 0; !g_block_done && spins < 2000; ++spins) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void process(std::span<float* const>, std::size_t) override { ++g_engine_blocks; }
  void reset() override {}
  void frame(FrameSink&) override {}
};
class WaitingProduct : public TestProduct {
 public:
  std::unique_ptr<Engine> engine(float) const override { return std::make_unique<WaitingEngine>(); }
};

TEST(ShellFlush, ABlockThatComesDuringAFlushIsSilentAndLeavesTheEngineAlone) {
  const clap_plugin_entry entry = clap_entry_for<WaitingProduct>();
  std::string error;
  auto module = testhost::Module::from_entry(&entry, error);
  ASSERT_TRUE(module) << error;
  testhost::Host host;
  auto plugin = testhost::Plugin::create(*module, host, "labs.tarnwick.test");
  ASSERT_TRUE(plugin && plugin->init());
  // Activation seeds every parameter through set_param, so the wait is switched off until
  // activation finishes.
  g_block_done = true;  // activation seeds the engine without waiting
  ASSERT_TRUE(plugin->activate(48000));
  g_block_done = false;
  g_in_set_param = false;
  const auto* params = plugin->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
  ASSERT_TRUE(params);

  testhost::AudioPort in(2, 64), out(2, 64);
  for (uint32_t c = 0; c < 2; ++c) std::fill_n(in.channel(c), 64, 1.0f);
  // The output is prefilled with 7.0, so a silenced block shows up as zeros.
  std::fill_n(out.channel(0), 64, 7.0f);
  clap_process_status status = 0;
  std::thread audio([&] {
    testhost::InputEvents none;
    testhost::OutputEvents out_events;
    while (!g_in_set_param) std::this_thread::yield();  // the flush is inside the engine
    EXPECT_NO_ALLOC(status = plugin->process(&in, &out, 64, none, out_events));
    g_block_done = true;
  });
  testhost::InputEvents events;
  events.param_value(0, 3, 5);
  testhost::OutputEvents out_events;
  // This flush enters set_param and stays there until the audio thread's block has returned and
  // set g_block_done.
  params->flush(plugin->get(), events.get(), out_events.get());  // main thread, not processing
  audio.join();
  // The block still continues, but the engine did not run, and the output was written as silence.
  EXPECT_EQ(status, CLAP_PROCESS_CONTINUE);
  EXPECT_EQ(g_engine_blocks, 0) << "the engine never ran while the flush had it";
  EXPECT_EQ(std::vector<float>(out.channel(0), out.channel(0) + 64), std::vector<float>(64, 0.0f));
  plugin->deactivate();
}

// Each invalid table makes init fail. The details go to stderr as one line, and the host log gets
// a general message pointing there. The missing id is reported by table index (1) and name.
TEST(ShellTable, InvalidTablesFailInitWithTheirMessage) {
  struct Case {
    clap_plugin_entry entry;
    const char* stderr_line;
  };
  const Case cases[] = {
      {clap_entry_for<DuplicateProduct>(),
       "labs.tarnwick.test: params \"A\" and \"B\" share id 5. Param ids must be unique\n"},
      {clap_entry_for<MissingIdProduct>(),
       "labs.tarnwick.test: param 1 (\"Nameless\") has no id. Give every ParamSpec a stable `.id(n)`; "
       "hosts save automation and projects against it\n"},
  };
  for (const Case& c : cases) {
    std::string error;
    auto module = testhost::Module::from_entry(&c.entry, error);
    ASSERT_TRUE(module) << error;
    testhost::Host host;
    auto plugin = testhost::Plugin::create(*module, host, "labs.tarnwick.test");
    ASSERT_TRUE(plugin);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(plugin->init());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_line);
    ASSERT_FALSE(host.log.empty());
    EXPECT_EQ(host.log.back().message, "invalid parameter table (details on stderr)");
  }
}

}  // namespace
}  // namespace lattica
