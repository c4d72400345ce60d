/*
 * Tests the parameter model and its event log. Changes go through an Edit opened with an origin;
 * begin, set and end form a gesture, and a Ui-origin gesture that ends on a value other than its
 * start becomes an undo group. Undo and redo replay groups as Undo-origin gestures, and the log
 * records every change for readers that each keep their own cursor. Each test builds a new Model
 * from the fixture table or from its own table.
 */
#include "lattica/model/model.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "fixture.hpp"

namespace lattica {
namespace {

using fixture::TABLE;

// A drag as the knob makes it: press, moves, release.
void drag(Model& m, std::uint32_t p, std::initializer_list<float> values) {
  // One Edit covers the whole gesture, as one drag of a knob would.
  Edit e = m.edit(Origin::Ui);
  e.begin(p);
  for (float v : values) e.set(p, v);
  e.end(p);
}

// read also moves the cursor past what it returned; the events are copied into a vector so they
// compare against an expected list.
std::vector<LogEvent> read_all(const Model& m, LogCursor& cursor) {
  const auto events = m.log().read(cursor);
  return {events.begin(), events.end()};
}

// The undo depth starts at 100, and Level's default 25 on 0 to 100 normalizes to 0.25.
TEST(Model, StartsAtDefaultsWithNothingOpenOrLogged) {
  Model m(TABLE);
  for (std::size_t i = 0; i < TABLE.size(); ++i) {
    EXPECT_EQ(m.value(i), TABLE[i].default_value);
    EXPECT_FALSE(m.gesture(i).has_value());
  }
  EXPECT_EQ(m.log().base(), 0u);
  EXPECT_EQ(m.log().size(), 0u);
  EXPECT_EQ(m.undo_stack().depth(), 100u);
  EXPECT_FALSE(m.undo());
  EXPECT_FALSE(m.redo());
  EXPECT_TRUE(m.requests().empty());
  EXPECT_FLOAT_EQ(m.get_normalized(fixture::Level), 0.25f);
}

// Every set is logged, and begin and end carry a value of 0. The drag ends at 25, where it began,
// so no undo group is made.
TEST(Model, DragBackToItsStartLogsEverythingButLeavesNoUndoStep) {
  Model m(TABLE);
  LogCursor cursor = 0;
  drag(m, fixture::Level, {40, 60, 25});
  const std::vector<LogEvent> expected = {
      {LogKind::GestureBegin, Origin::Ui, fixture::Level, 0},  {LogKind::ParamChanged, Origin::Ui, fixture::Level, 40},
      {LogKind::ParamChanged, Origin::Ui, fixture::Level, 60}, {LogKind::ParamChanged, Origin::Ui, fixture::Level, 25},
      {LogKind::GestureEnd, Origin::Ui, fixture::Level, 0},
  };
  EXPECT_EQ(read_all(m, cursor), expected);
  EXPECT_TRUE(m.undo_stack().undo().empty());
  EXPECT_FALSE(m.undo());
}

TEST(Model, TwoDragsUndoInReverseAndRedoInOrder) {
  Model m(TABLE);
  drag(m, fixture::Level, {30, 70});
  drag(m, fixture::Tone, {2.5f});
  ASSERT_EQ(m.undo_stack().undo().size(), 2u);

  struct Step {
    bool (Model::*op)();
    float level, tone;
  };
  // The first drag takes Level from 25 to 70, its last value, and the second takes Tone from 0 to
  // 2.5; undo reverts Tone and then Level, redo reapplies Level and then Tone.
  const Step steps[] = {
      {&Model::undo, 70, 0},    // the second drag first
      {&Model::undo, 25, 0},    // then the first
      {&Model::redo, 70, 0},    // redo in the order of the drags
      {&Model::redo, 70, 2.5f},
  };
  for (const Step& s : steps) {
    EXPECT_TRUE((m.*s.op)());
    EXPECT_EQ(m.value(fixture::Level), s.level);
    EXPECT_EQ(m.value(fixture::Tone), s.tone);
  }
  EXPECT_FALSE(m.redo());
}

TEST(Model, UndoReplaysAsAGestureOfOriginUndoWithoutNewEntries) {
  Model m(TABLE);
  drag(m, fixture::Level, {80});
  // The cursor starts at the log's end so only the replay is read; the group moves to the undone
  // list and adds nothing to the undo list.
  LogCursor cursor = m.log().end();
  ASSERT_TRUE(m.undo());
  const std::vector<LogEvent> expected = {
      {LogKind::GestureBegin, Origin::Undo, fixture::Level, 0},
      {LogKind::ParamChanged, Origin::Undo, fixture::Level, 25},
      {LogKind::GestureEnd, Origin::Undo, fixture::Level, 0},
  };
  EXPECT_EQ(read_all(m, cursor), expected);
  EXPECT_TRUE(m.undo_stack().undo().empty());
  EXPECT_EQ(m.undo_stack().undone().size(), 1u);
}

TEST(Model, ANewDragAfterAnUndoClearsTheRedoHistory) {
  Model m(TABLE);
  drag(m, fixture::Level, {30});
  drag(m, fixture::Level, {40});
  ASSERT_TRUE(m.undo());
  // The earlier undo took Level back to 30; the new Ui gesture on Tone clears the undone list, so
  // redo fails and Level stays at 30.
  drag(m, fixture::Tone, {1});
  EXPECT_FALSE(m.redo());
  EXPECT_EQ(m.value(fixture::Level), 30);
}

TEST(Model, UndoDepthIsOneHundredGroups) {
  Model m(TABLE);
  // Values alternate 50, 60, 50, …, so each of the 101 drags changes Level and makes a group; only
  // the newest 100 are kept.
  for (int i = 1; i <= 101; ++i) drag(m, fixture::Level, {static_cast<float>(i % 2 == 1 ? 50 : 60)});
  int undone = 0;
  while (m.undo()) ++undone;
  EXPECT_EQ(undone, 100);
  // The first drag (25 → 50) is out of reach: undo stops at its result.
  EXPECT_EQ(m.value(fixture::Level), 50);
}

TEST(Model, LoweringTheDepthDropsTheOldestGroups) {
  Model m(TABLE);
  drag(m, fixture::Level, {30});
  drag(m, fixture::Level, {40});
  drag(m, fixture::Level, {50});
  // Groups are 25→30, 30→40 and 40→50; depth 2 drops 25→30, so two undos end at 30.
  m.set_undo_depth(2);
  EXPECT_TRUE(m.undo());
  EXPECT_TRUE(m.undo());
  EXPECT_FALSE(m.undo());
  EXPECT_EQ(m.value(fixture::Level), 30);
}

TEST(Model, UndoAndRedoAreRefusedWhileAKnobIsHeld) {
  Model m(TABLE);
  drag(m, fixture::Level, {30});
  // While the Tone gesture is open, undo and can_undo refuse. Once it ends, undo reverts that
  // newest group, Tone 0 to 3, and reopening a gesture blocks redo in the same way.
  Edit e = m.edit(Origin::Ui);
  e.begin(fixture::Tone);
  e.set(fixture::Tone, 3);
  EXPECT_FALSE(m.undo());
  EXPECT_FALSE(m.can_undo());
  EXPECT_EQ(m.value(fixture::Level), 30);
  e.end(fixture::Tone);
  EXPECT_TRUE(m.undo());
  EXPECT_EQ(m.value(fixture::Tone), 0);
  e.begin(fixture::Tone);
  EXPECT_FALSE(m.redo());
}

TEST(Model, APresetThatChangesFiveOfSixteenIsOneUndoStep) {
  std::array<ParamSpec, 16> sixteen{};
  // Sixteen parameters from 0 to 10, each with default 1.
  for (std::size_t i = 0; i < sixteen.size(); ++i) sixteen[i] = continuous("P", 0, 10, 1).id(std::uint32_t(i + 1));
  Model m(sixteen);
  std::array<float, 16> preset{};
  preset.fill(1);
  // Positions 0, 3, 7, 8 and 15 get i % 9 + 2, that is 2, 5, 9, 10 and 8, all in range and all off
  // the default; the rest stay at 1.
  for (std::size_t i : {0u, 3u, 7u, 8u, 15u}) preset[i] = float(i % 9 + 2);
  LogCursor cursor = m.log().end();
  // group() logs begin, change and end only for the five changed parameters, 15 events, and stores
  // them as one undo group of five entries.
  m.edit(Origin::Ui).group(preset);
  EXPECT_EQ(read_all(m, cursor).size(), 5u * 3u);  // begin, change, end for each changed one
  ASSERT_EQ(m.undo_stack().undo().size(), 1u);
  EXPECT_EQ(m.undo_stack().undo().back().size(), 5u);
  ASSERT_TRUE(m.undo());
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(m.value(i), 1) << i;
  EXPECT_FALSE(m.undo());
  ASSERT_TRUE(m.redo());
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(m.value(i), preset[i]) << i;
}

TEST(Model, GroupedEditsAreOneStepAndAnEmptyGroupIsNone) {
  Model m(TABLE);
  // Every gesture inside grouped() lands in one undo group of {param, before, after} entries;
  // resetting Tone, already at its default, adds no entry, and an empty grouped() adds no group.
  m.edit(Origin::Ui).grouped([](Edit& e) {
    e.begin(fixture::Level);
    e.set(fixture::Level, 10);
    e.end(fixture::Level);
    e.reset(fixture::Tone);  // already at its default: no entry
    e.begin(fixture::Ratio);
    e.set(fixture::Ratio, 3);
    e.end(fixture::Ratio);
  });
  m.edit(Origin::Ui).grouped([](Edit&) {});
  ASSERT_EQ(m.undo_stack().undo().size(), 1u);
  const UndoGroup expected = {{fixture::Level, 25, 10}, {fixture::Ratio, 0, 3}};
  EXPECT_EQ(m.undo_stack().undo().back(), expected);
}

TEST(Model, HostAutomationDuringADragIsHostOriginAndTheDragKeepsItsPressValue) {
  Model m(TABLE);
  Edit ui = m.edit(Origin::Ui);
  ui.begin(fixture::Level);
  ui.set(fixture::Level, 40);
  LogCursor cursor = m.log().end();
  // The host's set is logged with Host origin while the Ui gesture stays open. The undo group
  // keeps the press value 25 as before and the value at end, 90, as after.
  m.edit(Origin::Host).set(fixture::Level, 90);
  const std::vector<LogEvent> host = {{LogKind::ParamChanged, Origin::Host, fixture::Level, 90}};
  EXPECT_EQ(read_all(m, cursor), host);
  ui.end(fixture::Level);
  const UndoGroup expected = {{fixture::Level, 25, 90}};
  ASSERT_EQ(m.undo_stack().undo().size(), 1u);
  EXPECT_EQ(m.undo_stack().undo().back(), expected);
  ASSERT_TRUE(m.undo());
  EXPECT_EQ(m.value(fixture::Level), 25);
}

TEST(Model, HostAndUndoGesturesMakeNoUndoEntries) {
  Model m(TABLE);
  // A gesture of Host or Undo origin changes the value but never makes an undo group.
  for (Origin o : {Origin::Host, Origin::Undo}) {
    Edit e = m.edit(o);
    e.begin(fixture::Level);
    e.set(fixture::Level, m.value(fixture::Level) + 5);
    e.end(fixture::Level);
  }
  EXPECT_TRUE(m.undo_stack().undo().empty());
}

TEST(Model, SetClampsAndComparesBitPatterns) {
  struct Row {
    std::uint32_t param;
    float from, set, stored;
    bool logged;
  };
  // Values are compared as bit patterns, so −0.0 after +0.0 counts as a change; stores clamp to
  // the range, and stepped parameters round halves away from zero, 2.5 giving 3.
  const Row rows[] = {
      {fixture::Level, 25, 25, 25, false},   // the same value logs nothing
      {fixture::Level, 25, 150, 100, true},  // clamped to max
      {fixture::Level, 100, 150, 100, false},
      {fixture::Tone, 0.0f, -0.0f, -0.0f, true},  // -0.0 after +0.0 is a change
      {fixture::Tone, -0.0f, -0.0f, -0.0f, false},
      {fixture::Ratio, 0, 2.4f, 2, true},  // discrete kinds round
      {fixture::Ratio, 2, 2.4f, 2, false},
      {fixture::Ratio, 2, 2.5f, 3, true},  // halves away from zero
  };
  for (const Row& r : rows) {
    // Each row starts from a new model, and the host set puts the parameter at its start value
    // without logging inside the read range.
    Model m(TABLE);
    m.edit(Origin::Host).set(r.param, r.from);
    LogCursor cursor = m.log().end();
    m.edit(Origin::Ui).set(r.param, r.set);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(m.value(r.param)), std::bit_cast<std::uint32_t>(r.stored)) << r.set;
    EXPECT_EQ(read_all(m, cursor).size(), r.logged ? 1u : 0u) << r.from << " -> " << r.set;
    EXPECT_TRUE(m.undo_stack().undo().empty());  // a set outside a gesture is never undoable
  }
}

TEST(Model, ResetDuringADragEndsItWithOneUndoStep) {
  Model m(TABLE);
  Edit e = m.edit(Origin::Ui);
  e.begin(fixture::Level);
  e.set(fixture::Level, 70);
  // A reset sets the default and ends the open gesture; Level is back at 25, where it began, so no
  // group is made.
  e.reset(fixture::Level);
  EXPECT_FALSE(m.gesture(fixture::Level).has_value());
  EXPECT_EQ(m.value(fixture::Level), 25);
  EXPECT_TRUE(m.undo_stack().undo().empty());  // back where the drag began
  // With no gesture open this set makes no group, but the reset that follows is recorded as one
  // group from 60 to 25.
  e.set(fixture::Level, 60);
  e.reset(fixture::Level);
  ASSERT_EQ(m.undo_stack().undo().size(), 1u);
  const UndoGroup expected = {{fixture::Level, 60, 25}};
  EXPECT_EQ(m.undo_stack().undo().back(), expected);
}

TEST(Model, ClearHistoryForgetsUndoAndRestartsOpenGestures) {
  Model m(TABLE);
  drag(m, fixture::Level, {30});
  ASSERT_TRUE(m.undo());
  drag(m, fixture::Level, {35});
  Edit e = m.edit(Origin::Ui);
  e.begin(fixture::Tone);
  e.set(fixture::Tone, 2);
  // Both the undo and undone lists are emptied, and the open Tone gesture restarts from the
  // current value, so its before becomes 2 and ending at 3 records 2→3.
  m.clear_history();
  EXPECT_TRUE(m.undo_stack().undo().empty());
  EXPECT_TRUE(m.undo_stack().undone().empty());
  EXPECT_EQ(m.gesture(fixture::Tone)->before, 2);
  e.set(fixture::Tone, 3);
  e.end(fixture::Tone);
  const UndoGroup expected = {{fixture::Tone, 2, 3}};
  ASSERT_EQ(m.undo_stack().undo().size(), 1u);
  EXPECT_EQ(m.undo_stack().undo().back(), expected);
}

TEST(Model, RequestsAreHandedOverInOrderOnce) {
  Model m(TABLE);
  Edit e = m.edit(Origin::Ui);
  e.request(request::PresetStep{true});
  e.request(request::Menu{ControlId{4}, 2});
  const std::vector<Request> expected = {request::PresetStep{true}, request::Menu{ControlId{4}, 2}};
  // take_requests hands the requests over in the order they were made and leaves the queue empty.
  EXPECT_EQ(m.take_requests(), expected);
  EXPECT_TRUE(m.take_requests().empty());
}

TEST(EventLog, RecordsAreTwelveBytes) { EXPECT_EQ(sizeof(LogEvent), 12u); }

TEST(EventLog, ReadersKeepTheirOwnPlaceAndCompactionKeepsWhatTheSlowestNeeds) {
  EventLog log;
  // Cursors are absolute positions, and base() counts events already dropped.
  for (std::uint32_t i = 0; i < 5; ++i) log.push({LogKind::ParamChanged, Origin::Ui, i, float(i)});
  LogCursor fast = 0, slow = 0;
  EXPECT_EQ(log.read(fast).size(), 5u);
  EXPECT_EQ(fast, 5u);
  log.push({LogKind::GestureBegin, Origin::Ui, 9, 0});
  EXPECT_EQ(log.read(fast).size(), 1u);

  const LogCursor cursors[] = {fast, slow};
  log.compact(cursors);  // the slow reader has read nothing: nothing goes
  EXPECT_EQ(log.base(), 0u);
  EXPECT_EQ(log.read(slow).size(), 6u);

  const LogCursor both[] = {fast, slow};
  // Compaction drops the events before the smallest cursor, here 6, so base becomes 6 and nothing
  // is held.
  log.compact(both);
  EXPECT_EQ(log.base(), 6u);
  EXPECT_EQ(log.size(), 0u);

  log.push({LogKind::GestureEnd, Origin::Ui, 9, 0});
  LogCursor stale = 2;  // behind the base: reads from the oldest held event
  // The new event sits at position 6; a cursor behind the base is moved to it, reads one event and
  // ends at 7.
  const auto events = log.read(stale);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events.begin()->kind, LogKind::GestureEnd);
  EXPECT_EQ(stale, 7u);

  log.compact({});  // no readers: nothing is dropped
  EXPECT_EQ(log.size(), 1u);
}

}  // namespace
}  // namespace lattica
