// Saved state and host parameter values of the built module, through the
// published interface as a host uses them.
#include <gtest/gtest.h>

#include <clap/ext/params.h>
#include <clap/ext/state.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ombrel/engine.hpp"
#include "test_support/alloc_counter.hpp"
#include "testhost/memory_streams.hpp"
#include "instance_fixture.hpp"
#include "testhost/test_host.hpp"

namespace {

using Out = testhost::MemoryOut;
using In = testhost::MemoryIn;

// Refusal messages on stderr begin with this id followed by ": ", so it must match the plug-in's
// own id.
constexpr const char* ID = "labs.tarnwick.ombrel";
constexpr clap_id MIX = 10, A_AMOUNT = 1, WIDTH = 7, GRID = 14;

// Builds a state blob by hand: the magic, then version, record count and each record's id and
// float bits as little-endian 32-bit words, with no zoom or trailing data. For example, blob(1,
// {{10, 40}}) gives 4 + 4 + 4 + 8 = 20 bytes.
std::vector<std::uint8_t> blob(std::uint32_t version, std::vector<std::pair<std::uint32_t, float>> records,
                               std::uint32_t claimed = 0xFFFFFFFF) {
  std::vector<std::uint8_t> b = {'W', 'E', 'F', 'T'};
  // Writes the least significant byte first, so version 3 becomes 03 00 00 00; that is why the
  // layout test can read bytes[4] and bytes[8] directly.
  const auto u32 = [&b](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  u32(version);
  // The all-ones default means "the real count". Any other value lets a case claim more records
  // than follow, as the truncation case does with 15 records claiming 16.
  u32(claimed == 0xFFFFFFFF ? static_cast<std::uint32_t>(records.size()) : claimed);
  for (auto [id, value] : records) {
    u32(id);
    u32(std::bit_cast<std::uint32_t>(value));
  }
  return b;
}

class ModuleState : public OmbrelInstanceTest {
 protected:
  // Each test gets the params and state extensions of one fresh instance, and the test stops at
  // once if either is absent.
  void SetUp() override {
    OmbrelInstanceTest::SetUp();
    // If the base setup failed, the plugin may not exist, so nothing below may touch it.
    if (HasFatalFailure()) return;
    params = plugin->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    state = plugin->extension<clap_plugin_state>(CLAP_EXT_STATE);
    ASSERT_TRUE(params && state);
  }
  double value(clap_id id) {
    // A failed get_value leaves -1 and also fails the test through the EXPECT.
    double v = -1;
    EXPECT_TRUE(params->get_value(plugin->get(), id, &v));
    return v;
  }
  std::vector<std::uint8_t> save() {
    Out out;
    // Five-byte writes never line up with the 4-byte fields, so every save in these tests depends
    // on the plug-in looping over short writes.
    out.max_chunk = 5;
    EXPECT_TRUE(state->save(plugin->get(), &out.stream));
    return out.bytes;
  }
  // Takes the bytes by value because the input stream takes ownership of them.
  bool load(std::vector<std::uint8_t> bytes) {
    In in(std::move(bytes), 7);  // a host that hands over seven bytes a read
    return state->load(plugin->get(), &in.stream);
  }
  // Sends one value at time 0 as a main-thread flush, the way a host applies a knob change while
  // stopped. Any events the plug-in sends back are discarded.
  void host_sets(clap_id id, double v) {
    testhost::InputEvents events;
    events.param_value(0, id, v);
    testhost::OutputEvents out;
    params->flush(plugin->get(), events.get(), out.get());
  }

  const clap_plugin_params* params = nullptr;
  const clap_plugin_state* state = nullptr;
};

TEST_F(ModuleState, DefaultBlobLayoutAndRoundTrip) {
  const auto bytes = save();
  constexpr std::size_t RECORDS = 17;
  // 12 header bytes, 17 records of 8 bytes, the 4-byte zoom and at least 4 more: 12 + 136 + 4 + 4
  // = 156.
  ASSERT_GE(bytes.size(), 12u + RECORDS * 8 + 4 + 4);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "WEFT");
  EXPECT_EQ(bytes[4], 3);
  EXPECT_EQ(bytes[8], RECORDS);
  // The first record is A Amount (id 1) at its default 25; the zoom is 1.0.
  std::uint32_t id = 0;
  float first = 0, zoom = 0;
  std::memcpy(&id, bytes.data() + 12, 4);
  std::memcpy(&first, bytes.data() + 16, 4);
  // The zoom follows the last record: 12 + 17 * 8 = offset 148.
  std::memcpy(&zoom, bytes.data() + 12 + RECORDS * 8, 4);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(first, 25.0f);
  EXPECT_EQ(zoom, 1.0f);

  host_sets(WIDTH, 120);
  const auto changed = save();
  ASSERT_TRUE(load(changed));
  EXPECT_EQ(save(), changed) << "a save after a load reproduces the same bytes";
  EXPECT_TRUE(host.rescans.empty()) << "a load that changes no value asks the host to read none again";
  // Moving Width away first proves that the next load overwrites a value the host set, and does
  // not merely leave an equal one alone.
  host_sets(WIDTH, 60);
  ASSERT_TRUE(load(changed));
  EXPECT_EQ(value(WIDTH), 120.0);
  EXPECT_TRUE(host.rescans.empty()) << "the host asked for the load and reads the values back itself";
}

TEST_F(ModuleState, SaveWritesEveryByteThroughShortWritesAndStopsOnFailure) {
  host_sets(WIDTH, 120);
  Out whole;
  ASSERT_TRUE(state->save(plugin->get(), &whole.stream));
  Out seven;
  seven.max_chunk = 7;
  ASSERT_TRUE(state->save(plugin->get(), &seven.stream));
  EXPECT_EQ(seven.bytes, whole.bytes) << "a stream taking 7 bytes a call gets the whole blob";
  // Successful saves must leave nothing in the host's log, even when they took several short
  // writes.
  EXPECT_TRUE(host.log.empty());

  struct Case {
    const char* name;
    std::size_t stop_at;
    int64_t answer;
  };
  // stop_at is the number of bytes the stream accepts before answering stop_answer. A write
  // answering 0 counts as a failure, just like -1, so a stream that stops taking bytes cannot make
  // the save loop forever.
  const Case cases[] = {{"fails at once", 0, -1}, {"fails after 21 bytes", 21, -1}, {"takes nothing", 21, 0}};
  for (const Case& c : cases) {
    Out failing;
    failing.max_chunk = 7;
    failing.stop_at = c.stop_at;
    failing.stop_answer = c.answer;
    EXPECT_FALSE(state->save(plugin->get(), &failing.stream)) << c.name;
    ASSERT_FALSE(host.log.empty()) << c.name;
    EXPECT_EQ(host.log.back().message, "could not write state") << c.name;
    // After the failure nothing more is written: the stream holds exactly the bytes accepted
    // before it.
    EXPECT_EQ(failing.bytes.size(), c.stop_at) << c.name;
  }
}

TEST_F(ModuleState, OlderVersionsAndUnknownIds) {
  host_sets(MIX, 40);
  ASSERT_TRUE(load(blob(1, {{A_AMOUNT, 70}, {WIDTH, 100}})));
  EXPECT_EQ(value(A_AMOUNT), 70);
  EXPECT_EQ(value(WIDTH), 100);
  // Mix was 40 before the load, and the blob has no Mix record, so the load resets Mix to 100
  // rather than keeping 40.
  EXPECT_EQ(value(MIX), 100) << "a parameter missing from the blob returns to its default";
  ASSERT_TRUE(load(blob(1, {{11, 5}, {GRID, 9}})));
  // Grid 9 is stored as 2, the top of its range.
  EXPECT_EQ(value(GRID), 2) << "clamped; the unknown id 11 is ignored";
  EXPECT_TRUE(host.rescans.empty()) << "a load that changes values asks the host for no rescan either";
}

TEST_F(ModuleState, RefusedBlobsChangeNothing) {
  host_sets(MIX, 40);
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* detail;
  };
  // Truncated: sixteen records claimed and fifteen present. Too new: version 4 against the
  // supported 3. Bad magic: only two bytes.
  const Case cases[] = {
      {blob(1, std::vector<std::pair<std::uint32_t, float>>(15, {A_AMOUNT, 1}), 16), "state is truncated"},
      {blob(4, {}), "state version 4 is newer than this build supports (3)"},
      {{'n', 'o'}, "not lattica state (bad magic)"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load(c.bytes));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(ID) + ": " + c.detail + "\n");
    // The host log gets a fixed short message, while the reason goes to stderr.
    EXPECT_EQ(host.log.back().message, "invalid state (details on stderr)");
    EXPECT_EQ(value(MIX), 40);
    // The truncated blob carries fifteen A Amount records of 1, so A Amount staying at 25 shows
    // that the records read before the shortfall were not applied either.
    EXPECT_EQ(value(A_AMOUNT), 25);
  }
  EXPECT_TRUE(host.rescans.empty());
}

TEST_F(ModuleState, HostValuesReachTheEditorClamped) {
  host_sets(MIX, 150);
  EXPECT_EQ(value(MIX), 100);
  ASSERT_TRUE(plugin->activate(48000));
  ASSERT_TRUE(plugin->start_processing());
  testhost::AudioPort in(2, 256), out(2, 256);
  testhost::InputEvents events;
  // Sent at frame 10 of the block, not at frame 0; -20 must clamp to 0.
  events.param_value(10, A_AMOUNT, -20);
  testhost::OutputEvents out_events;
  EXPECT_NO_ALLOC(plugin->process(&in, &out, 256, events, out_events));
  EXPECT_EQ(value(A_AMOUNT), 0) << "pumped from the audio side before answering";
  // The audio-thread flush applies events too and never allocates.
  testhost::InputEvents more;
  more.param_value(0, WIDTH, 400);
  // Runs the flush on a thread other than the test's, as a host calling it from audio processing
  // would. 400 is stored as 200.
  std::thread audio([&] { EXPECT_NO_ALLOC(params->flush(plugin->get(), more.get(), out_events.get())); });
  audio.join();
  EXPECT_EQ(value(WIDTH), 200);
  plugin->stop_processing();
}

TEST_F(ModuleState, LoadWhileInactiveSeedsTheEngineAtActivation) {
  ASSERT_TRUE(load(blob(1, {{MIX, 0}})));
  ASSERT_TRUE(plugin->activate(48000));
  // Mix 0 % passes the input through untouched from the first sample, the
  // limiter's latency later.
  const uint32_t latency = ombrel::OmbrelEngine::LATENCY;
  testhost::AudioPort in(2, 512), out(2, 512);
  for (uint32_t i = 0; i < 512; ++i) in.channel(0)[i] = in.channel(1)[i] = 0.25f * std::sin(0.07f * i);
  testhost::InputEvents none;
  testhost::OutputEvents out_events;
  plugin->process(&in, &out, 512, none, out_events);
  // At Mix 0 the first LATENCY output samples are zero, because the delay starts empty.
  for (uint32_t i = 0; i < latency; ++i) ASSERT_EQ(out.channel(0)[i], 0.0f) << i;
  // Exact equality: after the delay, the input comes through with no gain change or filtering.
  for (uint32_t i = 0; i + latency < 512; ++i) ASSERT_EQ(out.channel(0)[i + latency], in.channel(0)[i]) << i;
}

// A project saved by 0.3.0 before the source switch existed: sixteen records
// (Mix 40, Mode Stereo, Grid TET, Width 120, the rest at their defaults),
// zoom 100 %, no editor entries.
constexpr std::uint8_t BEFORE_SOURCE[] = {
    0x57, 0x45, 0x46, 0x54, 0x03, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x00, 0xc8, 0x41, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f, 0x03, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0xc8, 0x41, 0x05, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x40, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f, 0x07, 0x00, 0x00, 0x00,
    0x00, 0x00, 0xf0, 0x42, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x42, 0x0c, 0x00, 0x00, 0x00,
    0x00, 0x00, 0xc0, 0x40, 0x0d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0e, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x40, 0x0f, 0x00, 0x00, 0x00, 0x00, 0x00, 0xa0, 0x42, 0x10, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x80, 0x3f,
    0x00, 0x00, 0x00, 0x00};

// Whatever the source switch stands at, such a project opens with the
// analysis on the input, as it was made, and saves again with the switch.
TEST_F(ModuleState, AProjectSavedBeforeTheSourceSwitchOpensWithInput) {
  constexpr clap_id MODE = 17, SOURCE = 18;
  // Source is set to 1 first, so the load has to actively set it back to 0 instead of leaving an
  // untouched default in place.
  host_sets(SOURCE, 1);
  ASSERT_EQ(value(SOURCE), 1);
  ASSERT_TRUE(load(std::vector<std::uint8_t>(std::begin(BEFORE_SOURCE), std::end(BEFORE_SOURCE))));
  EXPECT_EQ(value(SOURCE), 0);
  EXPECT_EQ(value(MIX), 40);
  EXPECT_EQ(value(MODE), 1);
  EXPECT_EQ(value(GRID), 2);
  EXPECT_EQ(value(WIDTH), 120);
  // Saved again: seventeen records, the switch's last, then the same zoom and entries.
  const auto again = save();
  // The end of the sixteen old records: 12 + 128 = 140. The resave inserts the eight-byte Source
  // record there and shifts everything after it by 8.
  const std::size_t records_end = 12 + 16 * 8;
  ASSERT_EQ(again.size(), sizeof BEFORE_SOURCE + 8);
  EXPECT_EQ(again[8], 17);
  EXPECT_TRUE(std::equal(again.begin() + 12, again.begin() + records_end, std::begin(BEFORE_SOURCE) + 12));
  std::uint32_t id = 0;
  float source = -1;
  std::memcpy(&id, again.data() + records_end, 4);
  std::memcpy(&source, again.data() + records_end + 4, 4);
  EXPECT_EQ(id, SOURCE);
  EXPECT_EQ(source, 0.0f);
  // The zoom and everything after it come back byte for byte, just eight bytes later.
  EXPECT_TRUE(std::equal(again.begin() + records_end + 8, again.end(), std::begin(BEFORE_SOURCE) + records_end));
}

}  // namespace
