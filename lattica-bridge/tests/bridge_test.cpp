/*
 * Checks how editor traffic crosses the bridge to the host and the engine. Each test builds an
 * Instance and sends EngineEvents, loads or host values through the editor end. It then runs
 * block(), which is one ui_to_host call, and compares what RecordingHost and RecordingEngine
 * recorded, or what the link reports. Together the tests cover queue overflow and the single
 * resync it triggers, loads that replace pending events, and seeding an engine that was not
 * running. They also cover the rules that keep gestures paired per parameter, events a full host
 * queue refuses, and host values flowing back to the editor.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <vector>

#include "bridge_fakes.hpp"
#include "lattica/bridge/link.hpp"
#include "lattica/bridge/native.hpp"
#include "lattica/bridge/side.hpp"
#include "test_support/alloc_counter.hpp"

namespace lattica {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::begin_event;
using testing::end_event;
using testing::HostEvent;
using testing::ParamSet;
using testing::RecordingEngine;
using testing::RecordingHost;
using testing::value_event;

constexpr std::size_t PARAMS = 16;

// Parameter i defaults to 100 + i, so a default (102 for parameter 2) is easy to tell apart from
// any sent or loaded value.
std::vector<float> defaults(std::size_t count = PARAMS) {
  std::vector<float> d(count);
  std::iota(d.begin(), d.end(), 100.0f);  // 100, 101, ...
  return d;
}

// One instance's bridge as the plug-in builds it: the editor end, the shell's
// link around the engine end, an engine and the host's output queue.
struct Instance {
  // The defaults give 16 parameters, an editor queue of 1024 events and a 326-word telemetry
  // frame.
  explicit Instance(std::size_t count = PARAMS, std::size_t capacity = 1024)
      : Instance(bridge_with_frame(defaults(count), count, capacity, 326)) {}
  // The editor end goes to the UiLink and the engine end to the Link; both come from the same
  // BridgeEnds, so they share one bridge.
  explicit Instance(BridgeEnds ends) : ui(std::move(ends.ui)), link(std::move(ends.engine)) {}

  // One process call's editor traffic, checked for allocation.
  void block() { EXPECT_NO_ALLOC(link.ui_to_host(host, &engine)); }

  UiLink ui;
  Link link;
  RecordingEngine engine;
  RecordingHost host;
};

// Collects host_value callbacks in the order the editor end delivers them.
class HostValues final : public HostValueSink {
 public:
  void host_value(ParamIndex index, float value) override { seen.push_back({index, value}); }
  std::vector<ParamSet> seen;
};

TEST(BridgeOverflow, DroppedEventsAreRecoveredByOneResyncThatClosesGestures) {
  Instance in;
  in.ui.send(EngineEvent::begin_gesture(3));
  in.ui.send(EngineEvent::begin_gesture(5));
  in.block();
  ASSERT_THAT(in.host.events, ElementsAre(begin_event(3), begin_event(5)));
  in.host.events.clear();
  in.engine.sets.clear();

  // 1100 values between two blocks, ending the gesture on 5 among the dropped.
  std::array<float, PARAMS> latest{};
  // 1100 values plus one gesture end make 1101 events for a queue of 1024, so 1101 - 1024 = 77
  // overflow. The last value for parameter i comes from k = 1084 + i.
  for (int k = 0; k < 1100; ++k) {
    const auto i = static_cast<ParamIndex>(k % PARAMS);
    latest[i] = static_cast<float>(k);
    in.ui.send(EngineEvent::set_param(i, latest[i]));
  }
  in.ui.send(EngineEvent::end_gesture(5));
  EXPECT_EQ(in.ui.overflow_count(), 77u);  // 76 values and the gesture end

  // After the overflow, the block sends each parameter once with its latest value, in index order.
  // It then ends both open gestures, including 3, whose end was never sent.
  in.block();
  std::vector<HostEvent> expected_host;
  std::vector<ParamSet> expected_engine;
  for (ParamIndex i = 0; i < PARAMS; ++i) {
    expected_host.push_back(value_event(i, latest[i]));
    expected_engine.push_back({i, latest[i]});
  }
  expected_host.push_back(end_event(3));
  expected_host.push_back(end_event(5));
  EXPECT_EQ(in.host.events, expected_host);
  EXPECT_EQ(in.engine.sets, expected_engine);
  for (ParamIndex i = 0; i < PARAMS; ++i) EXPECT_EQ(in.link.last_value(i), latest[i]);

  // The resync is consumed once; the next block has nothing to say.
  in.host.events.clear();
  in.engine.sets.clear();
  // With the resync and the queue both drained, a second block sends nothing.
  in.block();
  EXPECT_THAT(in.host.events, IsEmpty());
  EXPECT_THAT(in.engine.sets, IsEmpty());
}

TEST(BridgeOverflow, ResyncLeavesHostAutomatedParametersAlone) {
  Instance in;
  in.ui.send(EngineEvent::set_param(9, 1.5f));  // delivered before the host moves it
  in.block();
  in.link.publish_host(9, 0.75f);  // host automation; the editor's word still says 1.5
  in.host.events.clear();
  in.engine.sets.clear();

  // The 1100 sends overflow the queue and force a resync, in which only parameters 0 and 1 differ
  // from what was delivered.
  for (int k = 0; k < 1100; ++k) in.ui.send(EngineEvent::set_param(k % 2, float(k)));
  in.block();
  // Parameters 0 and 1 carry their last even and odd k, 1098 and 1099.
  EXPECT_THAT(in.host.events, ElementsAre(value_event(0, 1098.0f), value_event(1, 1099.0f)));
  EXPECT_THAT(in.engine.sets, ElementsAre(ParamSet{0, 1098.0f}, ParamSet{1, 1099.0f}));
  // Parameter 9's editor word (1.5) differs from the host's 0.75, yet the resync leaves the host
  // value in place.
  EXPECT_EQ(in.link.last_value(9), 0.75f);
}

TEST(BridgeOverflow, FullQueueIsHandledWithinOneCall) {
  Instance in(PARAMS, 1024);
  // Exactly 1024 sends fill the queue without overflow, and one block delivers all of them. The
  // last send, k = 1023, is for parameter 15.
  for (int k = 0; k < 1024; ++k) in.ui.send(EngineEvent::set_param(k % PARAMS, float(k)));
  EXPECT_EQ(in.ui.overflow_count(), 0u);
  in.block();
  EXPECT_EQ(in.host.events.size(), 1024u);
  EXPECT_EQ(in.host.events.back(), value_event(1023 % PARAMS, 1023.0f));
}

TEST(BridgeLoad, LoadAdoptsValuesSilentlyAndKeepsALaterSend) {
  Instance in;
  in.ui.send(EngineEvent::begin_gesture(4));
  in.block();
  in.host.events.clear();

  std::vector<float> loaded(PARAMS);
  std::iota(loaded.begin(), loaded.end(), 0.5f);
  in.ui.send(EngineEvent::set_param(7, -1.0f));  // made stale by the load
  in.ui.load(loaded);
  in.ui.send(EngineEvent::set_param(2, 42.0f));  // queued after the load, then discarded
  // The send after the load is discarded as an event, but its value still arrives. The load adopts
  // the editor's words, and these now read 42 for parameter 2.
  loaded[2] = 42.0f;

  in.block();
  // Only the gesture the discarded events might have ended is closed.
  EXPECT_THAT(in.host.events, ElementsAre(end_event(4)));
  std::vector<ParamSet> expected;
  for (ParamIndex i = 0; i < PARAMS; ++i) expected.push_back({i, loaded[i]});
  // The engine gets every parameter once, in index order, while the host hears no value events:
  // the load is adopted silently.
  EXPECT_EQ(in.engine.sets, expected);
  for (ParamIndex i = 0; i < PARAMS; ++i) EXPECT_EQ(in.link.last_value(i), loaded[i]);
}

TEST(BridgeLoad, ShortLoadKeepsTheRest) {
  Instance in;
  const std::vector<float> some = {7.0f, 8.0f};
  // A load of two values replaces parameters 0 and 1 only; parameter 2 keeps its default of 102.
  in.ui.load(some);
  in.block();
  EXPECT_EQ(in.link.last_value(0), 7.0f);
  EXPECT_EQ(in.link.last_value(1), 8.0f);
  EXPECT_EQ(in.link.last_value(2), 102.0f);
}

TEST(BridgeSeed, SeedFollowsPublishedValuesUntilALoadIsPending) {
  Instance in;
  EXPECT_EQ(in.link.seed(3), 103.0f);  // defaults at first
  EXPECT_NO_ALLOC(in.link.publish_host(3, 0.25f));
  EXPECT_EQ(in.link.seed(3), 0.25f);

  std::vector<float> loaded(PARAMS, 9.0f);
  in.ui.load(loaded);
  // An activation between the load and the next ui_to_host seeds the loaded set.
  RecordingEngine fresh;
  // While the load is pending, seeding resets the fresh engine once and sets every parameter to
  // its loaded 9.0, not to the published 0.25.
  in.link.seed_engine(fresh);
  std::vector<ParamSet> expected;
  for (ParamIndex i = 0; i < PARAMS; ++i) expected.push_back({i, 9.0f});
  EXPECT_EQ(fresh.sets, expected);
  EXPECT_EQ(fresh.resets, 1);

  // The load is still adopted (queue discarded) at the first block.
  in.block();
  EXPECT_EQ(in.engine.sets.size(), PARAMS);
  // Once the block adopts the load, seed follows the loaded value.
  EXPECT_EQ(in.link.seed(3), 9.0f);
}

TEST(BridgeSeed, EditWhileInactiveReachesHostAtFlushAndEngineAtActivation) {
  Instance in;
  in.ui.send(EngineEvent::begin_gesture(1));
  in.ui.send(EngineEvent::set_param(1, 0.5f));
  in.ui.send(EngineEvent::end_gesture(1));
  // The main-thread flush: no engine exists.
  EXPECT_NO_ALLOC(in.link.ui_to_host(in.host, nullptr));
  // Without an engine, the host still hears the full gesture in order.
  EXPECT_THAT(in.host.events, ElementsAre(begin_event(1), value_event(1, 0.5f), end_event(1)));

  // Seeding sends every parameter, so parameter 1 carries the edit while parameter 0 still has its
  // default of 100.
  EngineSide(in.link.engine_end()).seed_engine(in.engine);
  ASSERT_EQ(in.engine.sets.size(), PARAMS);
  EXPECT_EQ(in.engine.sets[1], (ParamSet{1, 0.5f}));
  EXPECT_EQ(in.engine.sets[0], (ParamSet{0, 100.0f}));
  EXPECT_EQ(in.engine.resets, 1);
}

struct EventCase {
  const char* name;
  std::vector<EngineEvent> sent;
  std::vector<HostEvent> host;
};

class BridgeEventTable : public ::testing::TestWithParam<EventCase> {};

// Each row sends its events, runs one block, and expects exactly its listed host events.
TEST_P(BridgeEventTable, HostHearsEachGestureOnce) {
  Instance in;
  for (const EngineEvent& e : GetParam().sent) in.ui.send(e);
  in.block();
  EXPECT_EQ(in.host.events, GetParam().host);
}

using E = EngineEvent;
// Rows cover swallowed duplicate begins and ends, an end without a begin, gestures kept per
// parameter, and page and preset events that never reach the host. They also cover indices at or
// past PARAMS, which produce no host event at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeEventTable,
    ::testing::Values(
        EventCase{"DragIsBeginValuesEnd",
                  {E::begin_gesture(2), E::set_param(2, 1.0f), E::set_param(2, 2.0f), E::end_gesture(2)},
                  {begin_event(2), value_event(2, 1.0f), value_event(2, 2.0f), end_event(2)}},
        EventCase{"SecondBeginIsSwallowed",
                  {E::begin_gesture(2), E::begin_gesture(2), E::end_gesture(2)},
                  {begin_event(2), end_event(2)}},
        EventCase{"EndWithoutBeginIsSwallowed", {E::end_gesture(6), E::set_param(6, 3.0f)},
                  {value_event(6, 3.0f)}},
        EventCase{"SecondEndIsSwallowed",
                  {E::begin_gesture(0), E::end_gesture(0), E::end_gesture(0)},
                  {begin_event(0), end_event(0)}},
        EventCase{"GesturesArePerParameter",
                  {E::begin_gesture(1), E::begin_gesture(9), E::end_gesture(1), E::end_gesture(9)},
                  {begin_event(1), begin_event(9), end_event(1), end_event(9)}},
        EventCase{"PagesAndPresetsReachNoHost",
                  {E::preset_changed(), E::page_shown(2, 5), E::set_param(0, 4.0f)},
                  {value_event(0, 4.0f)}},
        EventCase{"OutOfRangeIndicesAreRefused",
                  {E::set_param(PARAMS, 1.0f), E::begin_gesture(PARAMS), E::end_gesture(1000)},
                  {}}),
    [](const auto& row) { return std::string(row.param.name); });

// A host whose output queue refuses events: what it took always reads as a
// consistent story (no end without a begin, the editor's last value seen),
// delivered at the next block.
TEST(BridgeRefusedEvents, RefusedEventsAreOwedAndDeliveredInOrderNextBlock) {
  // For each block: the events it sends, how many the host takes in it, and what the host should
  // record in it.
  struct Block {
    std::vector<EngineEvent> sent;
    std::size_t room;  // events the host takes in this block
    std::vector<HostEvent> host;
  };
  struct Case {
    const char* name;
    std::vector<Block> blocks;
  };
  using E = EngineEvent;
  const std::vector<EngineEvent> drag = {E::begin_gesture(3), E::set_param(3, 1.0f), E::set_param(3, 2.0f),
                                         E::end_gesture(3)};
  // A parameter owes only its latest refused value: in the first case both 1.0 and 2.0 are
  // refused, and only 2.0 follows. A value owed outside a gesture arrives late wrapped in begin
  // and end. A gesture opened and closed while refused sends nothing.
  const Case cases[] = {
      {"only the begin is taken",
       {{drag, 1, {begin_event(3)}}, {{}, SIZE_MAX, {value_event(3, 2.0f), end_event(3)}}}},
      {"nothing is taken for two blocks",
       {{drag, 0, {}}, {{}, 0, {}}, {{}, SIZE_MAX, {begin_event(3), value_event(3, 2.0f), end_event(3)}}}},
      {"only the end is refused",
       {{drag, 3, {begin_event(3), value_event(3, 1.0f), value_event(3, 2.0f)}}, {{}, SIZE_MAX, {end_event(3)}}}},
      {"later events wait behind what is owed",
       {{{E::begin_gesture(3), E::set_param(3, 1.0f)}, 0, {}},
        {{E::set_param(3, 2.0f), E::end_gesture(3), E::set_param(5, 7.0f)},
         SIZE_MAX,
         {begin_event(3), value_event(3, 1.0f), value_event(3, 2.0f), end_event(3), value_event(5, 7.0f)}}}},
      {"a value outside a gesture is bracketed when it comes late",
       {{{E::set_param(5, 7.0f)}, 0, {}}, {{}, SIZE_MAX, {begin_event(5), value_event(5, 7.0f), end_event(5)}}}},
      {"a gesture begun and ended while refused leaves no trace",
       {{{E::begin_gesture(3), E::end_gesture(3)}, 0, {}}, {{}, SIZE_MAX, {}}}},
  };
  // Every case runs on a fresh Instance, and host events are cleared before each block so that
  // each block is checked on its own.
  for (const Case& c : cases) {
    Instance in;
    for (std::size_t b = 0; b < c.blocks.size(); ++b) {
      for (const EngineEvent& e : c.blocks[b].sent) in.ui.send(e);
      in.host.events.clear();
      in.host.room = c.blocks[b].room;
      in.block();
      EXPECT_EQ(in.host.events, c.blocks[b].host) << c.name << ", block " << b;
    }
    // Whatever was refused, gesture 3 ends closed.
    EXPECT_FALSE(in.link.gesture_open(3)) << c.name;
  }
}

TEST(BridgeRefusedEvents, AHostValueSupersedesAnOwedEditorValue) {
  Instance in;
  in.ui.send(EngineEvent::set_param(5, 7.0f));
  in.host.room = 0;
  in.block();
  EXPECT_EQ(in.engine.sets, (std::vector<ParamSet>{{5, 7.0f}})) << "the engine is never kept waiting";
  in.link.publish_host(5, 9.0f);
  in.host.room = SIZE_MAX;
  in.block();
  EXPECT_THAT(in.host.events, IsEmpty()) << "the host's own newer value stands";
}

TEST(BridgeRefusedEvents, ResyncEndsOnlyGesturesTheHostTook) {
  // A queue of only 4 events, so a handful of sends overflows it.
  Instance in(PARAMS, 4);
  in.ui.send(EngineEvent::begin_gesture(1));
  in.ui.send(EngineEvent::begin_gesture(2));
  in.host.room = 1;  // begin(1) is taken, begin(2) refused
  in.block();
  // Six values into a queue of 4 overflow it and force a resync.
  for (int i = 0; i < 6; ++i) in.ui.send(EngineEvent::set_param(2, float(i)));  // overflows: resync
  in.host.events.clear();
  in.host.room = SIZE_MAX;
  in.block();
  // begin(2) was refused earlier and is owed, so it comes first; end(1) is sent because the host
  // took begin(1).
  EXPECT_THAT(in.host.events, ElementsAre(begin_event(2), value_event(2, 5.0f), end_event(1), end_event(2)))
      << "the owed begin comes before anything else of parameter 2";
}

TEST(BridgeEvents, OutOfRangeSetParamLeavesEveryValueAlone) {
  Instance in;
  in.ui.send(EngineEvent::set_param(PARAMS, 1.0f));
  in.ui.load(std::vector<float>{});  // adopt the editor values as they are
  in.block();
  // Every value stays at its default of 100 + i, and the refused index counts as no overflow.
  for (ParamIndex i = 0; i < PARAMS; ++i) EXPECT_EQ(in.link.last_value(i), 100.0f + float(i));
  EXPECT_EQ(in.ui.overflow_count(), 0u);
}

TEST(BridgeEvents, ShownPagesAreRecordedForGroupsZeroToSeven) {
  Instance in;
  // Groups 0 to 7 each have a slot; the latest page per group is kept, and taking it clears the
  // slot.
  in.ui.send(EngineEvent::page_shown(7, 3));
  in.ui.send(EngineEvent::page_shown(0, 1));
  in.ui.send(EngineEvent::page_shown(0, 2));  // the latest page wins
  in.ui.send(EngineEvent::page_shown(8, 9));  // no such slot
  in.block();
  EXPECT_EQ(in.link.take_shown_page(0), 2);
  EXPECT_EQ(in.link.take_shown_page(0), std::nullopt);  // taken
  EXPECT_EQ(in.link.take_shown_page(7), 3);
  EXPECT_EQ(in.link.take_shown_page(1), std::nullopt);
  EXPECT_EQ(in.link.take_shown_page(8), std::nullopt);
}

TEST(BridgeHostValues, EditorSeesEachChangeOnceWithTheLatestValue) {
  Instance in(70);
  EXPECT_NO_ALLOC(in.link.publish_host(65, 1.0f));
  EXPECT_NO_ALLOC(in.link.publish_host(3, 2.0f));
  EXPECT_NO_ALLOC(in.link.publish_host(65, 3.0f));
  EXPECT_NO_ALLOC(in.link.publish_host(70, 4.0f));  // beyond the table: ignored

  HostValues first;
  in.ui.poll_host(first);
  // 3 is reported before 65 although 65 was published first, and 65 appears once with its latest
  // value, 3.0.
  EXPECT_THAT(first.seen, ElementsAre(ParamSet{3, 2.0f}, ParamSet{65, 3.0f}));
  HostValues second;
  in.ui.poll_host(second);
  EXPECT_THAT(second.seen, IsEmpty());
  // last_value follows the host's publishes too.
  EXPECT_EQ(in.link.last_value(65), 3.0f);
}

TEST(BridgeHostValues, HostValuesAreNotEchoedToTheHost) {
  Instance in;
  in.link.publish_host(2, 5.0f);
  in.block();
  // A host value changes neither the host's events nor the engine's sets.
  EXPECT_THAT(in.host.events, IsEmpty());
  EXPECT_THAT(in.engine.sets, IsEmpty());
}

}  // namespace
}  // namespace lattica
