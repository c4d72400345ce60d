/*
 * Tests each widget binding by attaching it to a fixture control, feeding it control events
 * through run, and checking the model's values, undo steps, requests and display states
 * afterwards. Gesture cases are tables run against a fresh Model per row, so no history carries
 * between rows. Together they pin down drag travel, shift fine-tuning, wheel steps, resets by
 * double or command click, clamping at the range ends, and that an edit ending where it began
 * leaves no undo step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "lattica/model/command_bindings.hpp"
#include "lattica/model/param_bindings.hpp"

namespace lattica {
namespace {

using namespace fixture;

// Counts groups on the undo list, so a whole drag counts once however many moves it had.
std::size_t undo_steps(const Model& m) { return m.undo_stack().undo().size(); }

// One gesture case: the param and control to bind, the starting value, the events, the expected
// final value and the number of undo steps.
struct KnobCase {
  const char* what;
  std::uint32_t param;
  C control;
  float start;
  std::vector<ControlEvent> events;
  float expected;
  std::size_t steps;
};

// Knobs over 200 units of drag, a tenth with shift, 0.01 of the range per wheel line.
TEST(ParamKnob, GesturesMoveTheValue) {
  // Level's rows imply a 0..100 range with 200 units covering it, and upward drags are negative.
  // drag(-100) moves 25 to 75, or to 30 with shift, and drag(40) moves 25 to 5. A drag past the
  // top clamps at 100, and the later drag(50) counts from there, giving 75. A drag that returns to
  // its start, or moves without drag_start, leaves no step. wheel(3) adds 3, or 0.3 with shift,
  // and a horizontal wheel does nothing.
  const KnobCase cases[] = {
      {"drag 100 units up", Level, LevelKnob, 25, {ev::drag_start(), ev::drag(-100), ev::drag_end()}, 75, 1},
      {"drag 100 up with shift", Level, LevelKnob, 25,
       {ev::drag_start(), ev::drag(-100, true), ev::drag_end()}, 30, 1},
      {"drag in four moves", Level, LevelKnob, 25,
       {ev::drag_start(), ev::drag(-25), ev::drag(-25), ev::drag(-25), ev::drag(-25), ev::drag_end()}, 75, 1},
      {"drag down", Level, LevelKnob, 25, {ev::drag_start(), ev::drag(40), ev::drag_end()}, 5, 1},
      {"far beyond the top, then back", Level, LevelKnob, 25,
       {ev::drag_start(), ev::drag(-5000), ev::drag(50), ev::drag_end()}, 75, 1},
      {"far beyond the bottom", Level, LevelKnob, 25, {ev::drag_start(), ev::drag(5000), ev::drag_end()}, 0, 1},
      {"there and back", Level, LevelKnob, 25, {ev::drag_start(), ev::drag(-60), ev::drag(60), ev::drag_end()}, 25,
       0},
      {"moves without a drag start", Level, LevelKnob, 25, {ev::drag(-100), ev::drag_end()}, 25, 0},
      {"wheel 3 lines", Level, LevelKnob, 25, {ev::wheel(3)}, 28, 1},
      {"wheel 3 lines with shift", Level, LevelKnob, 25, {ev::wheel(3, true)}, 25.3f, 1},
      {"wheel down", Level, LevelKnob, 25, {ev::wheel(-1)}, 24, 1},
      {"horizontal wheel", Level, LevelKnob, 25, {control_event::Wheel{{}, {3, 0}}}, 25, 0},
      {"stepped: wheel 5 lines is one label", Ratio, RatioKnob, 3, {ev::wheel(5)}, 4, 1},
      {"stepped: a tenth of a line is one label", Ratio, RatioKnob, 3, {ev::wheel(0.1f)}, 4, 1},
      {"stepped: wheel down", Ratio, RatioKnob, 3, {ev::wheel(-7)}, 2, 1},
      {"stepped: wheel past the last label", Ratio, RatioKnob, 7, {ev::wheel(1)}, 7, 0},
      {"stepped: a drag lands on whole values", Ratio, RatioKnob, 0,
       {ev::drag_start(), ev::drag(-90), ev::drag_end()}, 3, 1},
      {"single click changes nothing", Level, LevelKnob, 60, {ev::click(1)}, 60, 0},
      {"double click resets", Level, LevelKnob, 60, {ev::click(1), ev::click(2)}, 25, 1},
      {"command click resets", Level, LevelKnob, 60, {ev::click(1, true)}, 25, 1},
      {"double click in the middle of a drag", Level, LevelKnob, 60,
       {ev::drag_start(), ev::drag(-20), ev::click(2), ev::drag(-50), ev::drag_end()}, 25, 1},
      {"wheel during a drag is ignored", Level, LevelKnob, 25,
       {ev::drag_start(), ev::drag(-100), ev::wheel(10), ev::drag_end()}, 75, 1},
  };
  for (const KnobCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The options are travel, shift factor and wheel fraction. Stepped Ratio has positions 0..7:
    // any wheel amount moves one label, and drag(-90) covers 0.45 of the range, 3.15 positions,
    // and lands on 3. Resets return Level to 25. After a double click during a drag, the drag's
    // later moves change nothing, and the wheel is ignored while dragging.
    ParamKnob knob(c.param, {200, 0.1f, 0.01f});
    attach(knob, c.control);
    Model m(TABLE);
    // The start is set through a Host edit, so it adds no undo step to the count.
    m.edit(Origin::Host).set(c.param, c.start);
    run(knob, m, std::span<const ControlEvent>(c.events));
    EXPECT_NEAR(m.value(c.param), c.expected, 1e-4f);
    EXPECT_EQ(undo_steps(m), c.steps);
    // Every sequence, including a drag_end with no drag_start, must leave no gesture open in the
    // model or the knob.
    EXPECT_FALSE(m.any_gesture_open());
    EXPECT_FALSE(knob.dragging());
  }
}

TEST(ParamKnob, DisplaysPositionsAndTheArcOrigin) {
  struct Row {
    std::uint32_t param;
    C control;
    WidgetState expected;
  };
  // The second field is where the arc starts, 0.5 for bipolar Tone; stepped Ratio reports its 8
  // positions and continuous params report 0.
  const Row rows[] = {
      {Level, LevelKnob, {0.25f, 0.0f, 0}},
      {Tone, ToneKnob, {0.5f, 0.5f, 0}},  // bipolar: the arc grows from the centre, empty at 0
      {Ratio, RatioKnob, {0.0f, 0.0f, 8}},
  };
  Model m(TABLE);
  for (const Row& r : rows) {
    ParamKnob knob(r.param);
    attach(knob, r.control);
    EXPECT_EQ(knob.display(m), r.expected) << TABLE[r.param].name;
    EXPECT_EQ(knob.params().size(), 1u);
    EXPECT_EQ(knob.params()[0], r.param);
    EXPECT_EQ(knob.describe(m), std::nullopt);
    EXPECT_EQ(knob.cursor(), std::nullopt);
  }
}

TEST(ParamToggle, EachClickFlipsAndIsOneUndoStep) {
  ParamToggle toggle(Bypass);
  attach(toggle, BypassButton);
  Model m(TABLE);
  // A click sets the toggle, and its display shows value 1 of 2 positions.
  run(toggle, m, {ev::click(1)});
  EXPECT_EQ(m.value(Bypass), 1);
  EXPECT_EQ(toggle.display(m), (WidgetState{1.0f, 0.0f, 2}));
  run(toggle, m, {ev::click(1)});
  EXPECT_EQ(m.value(Bypass), 0);
  EXPECT_EQ(undo_steps(m), 2u);
  // A toggle ignores the wheel and drags, adding no undo step.
  run(toggle, m, {ev::wheel(1), ev::drag_start(), ev::drag(-50), ev::drag_end()});
  EXPECT_EQ(m.value(Bypass), 0);
  EXPECT_EQ(undo_steps(m), 2u);
}

TEST(ParamFader, PressOnTheTrackThenClickJumpsToThePointer) {
  // Track 0..150 at x 0, cap 12 high: value v puts the cap's top at 50 + (1 − v) × 88.
  struct Row {
    const char* what;
    float start;
    std::vector<ControlEvent> events;
    float expected;
    std::size_t steps;
  };
  // A press then a click puts the cap's centre at the pointer. At 25 the cap spans 116..128, so a
  // press at 120 is on it and nothing moves. A press at 56 gives a top of 50, value 100; 144 gives
  // 0, and 100 gives 50. A drag of 88 units is the whole travel, 10 with shift. A click after a
  // drag doesn't jump.
  const Row rows[] = {
      {"press above the cap, click", 25, {ev::press(10, 56), ev::click(1)}, 100, 1},
      {"press below the cap, click", 25, {ev::press(10, 144), ev::click(1)}, 0, 1},
      {"press at the middle of the track", 0, {ev::press(10, 100), ev::click(1)}, 50, 1},
      {"press on the cap: nothing", 25, {ev::press(10, 120), ev::click(1)}, 25, 0},
      {"press, but a drag follows", 25, {ev::press(10, 56), ev::drag_start(), ev::drag(-44), ev::drag_end(),
                                         ev::click(1)}, 75, 1},
      {"drag the whole travel", 0, {ev::drag_start(), ev::drag(-88), ev::drag_end()}, 100, 1},
      {"drag with shift", 0, {ev::drag_start(), ev::drag(-88, true), ev::drag_end()}, 10, 1},
      {"double click resets", 80, {ev::press(10, 140), ev::click(1), ev::press(10, 140), ev::click(2)}, 25, 2},
      {"wheel as on a knob", 25, {ev::wheel(2)}, 27, 1},
  };
  // In the double-click row the first click jumps to about 4.5 and the second resets to 25, hence
  // two undo steps.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ParamFader fader(Level);
    attach(fader, LevelFader);
    Model m(TABLE);
    m.edit(Origin::Host).set(Level, r.start);
    run(fader, m, std::span<const ControlEvent>(r.events));
    EXPECT_NEAR(m.value(Level), r.expected, 1e-3f);
    EXPECT_EQ(undo_steps(m), r.steps);
  }
}

TEST(ParamSelector, JumpsDragsAndWheelsOnePositionAtATime) {
  struct Row {
    const char* what;
    float start;
    std::vector<ControlEvent> events;
    float expected;
  };
  // Choice has three positions and defaults to 1. A click near the track's top picks 2 and near
  // its foot 0. A wheel moves at most one position and stops at the ends. drag(-44), half the
  // 88-unit travel, lands on 1.
  const Row rows[] = {
      {"click on the top of the track", 0, {ev::press(40, 51), ev::click(1)}, 2},
      {"click on the foot of the track", 2, {ev::press(40, 149), ev::click(1)}, 0},
      {"wheel up", 1, {ev::wheel(0.2f)}, 2},
      {"wheel down, far", 1, {ev::wheel(-9)}, 0},
      {"wheel past the end", 2, {ev::wheel(1)}, 2},
      {"drag half the travel", 0, {ev::drag_start(), ev::drag(-44), ev::drag_end()}, 1},
      {"command click resets", 2, {ev::click(1, true)}, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ParamSelector selector(Choice);
    attach(selector, ChoiceSelector);
    Model m(TABLE);
    m.edit(Origin::Host).set(Choice, r.start);
    run(selector, m, std::span<const ControlEvent>(r.events));
    // Compared exactly, since a selector only sets whole positions.
    EXPECT_EQ(m.value(Choice), r.expected);
    EXPECT_EQ(selector.display(m).positions, 3);
  }
}

TEST(ParamDropDown, ClickAsksForTheMenuAndTheWheelStepsTowardsTheFirstLabel) {
  ParamDropDown menu(Choice);
  attach(menu, ChoiceMenu);
  Model m(TABLE);
  // A plain click only asks for the menu; the value stays at its default, 1.
  run(menu, m, {ev::click(1)});
  const std::vector<Request> expected = {request::Menu{ControlId{ChoiceMenu}, Choice}};
  EXPECT_EQ(m.take_requests(), expected);
  EXPECT_EQ(m.value(Choice), 1);
  // Wheel up steps towards label 0 and stops there; three steps down stop at the last label, 2.
  run(menu, m, {ev::wheel(1)});
  EXPECT_EQ(m.value(Choice), 0);
  run(menu, m, {ev::wheel(1)});
  EXPECT_EQ(m.value(Choice), 0);
  run(menu, m, {ev::wheel(-1), ev::wheel(-1), ev::wheel(-1)});
  EXPECT_EQ(m.value(Choice), 2);
  // A command click resets to 1 and, unlike a plain click, raises no menu request.
  run(menu, m, {ev::click(1, true)});
  EXPECT_EQ(m.value(Choice), 1);
  EXPECT_TRUE(m.take_requests().empty());
  EXPECT_EQ(menu.display(m), (WidgetState{0.5f, 0.0f, 3}));
}

TEST(ParamRadio, AClickSelectsTheButtonsPositionAndItsLampFollows) {
  ParamRadio radios[] = {ParamRadio(Choice), ParamRadio(Choice), ParamRadio(Choice)};
  // All three radios share Choice and take their position from the control they attach to, Radio0
  // + i.
  for (int i = 0; i < 3; ++i) attach(radios[i], C(Radio0 + i));
  Model m(TABLE);
  // Lamps read the param on each call, so a host edit shows without any event reaching the radios.
  const auto lamps = [&] {
    return std::vector<float>{radios[0].display(m).value, radios[1].display(m).value, radios[2].display(m).value};
  };
  EXPECT_EQ(lamps(), (std::vector<float>{0, 1, 0}));
  run(radios[2], m, {ev::click(1)});
  EXPECT_EQ(m.value(Choice), 2);
  EXPECT_EQ(lamps(), (std::vector<float>{0, 0, 1}));
  run(radios[2], m, {ev::click(1)});  // already selected: no edit at all
  EXPECT_EQ(undo_steps(m), 1u);
  m.edit(Origin::Host).set(Choice, 0);
  EXPECT_EQ(lamps(), (std::vector<float>{1, 0, 0}));
}

TEST(SyncedKnob, FreeWhileSyncIsOffAndStepsThroughDivisionsWhileOn) {
  SyncedKnob knob(Time, Sync, Division, {500, 250, 125});
  attach(knob, TimeKnob);
  Model m(TABLE);
  EXPECT_FALSE(knob.synced(m));
  EXPECT_EQ(knob.describe(m), std::nullopt);
  // drag(-50) is a quarter of the 200-unit travel, so Time moves +0.25 normalized from 100 while
  // Division stays at 0.
  run(knob, m, {ev::drag_start(), ev::drag(-50), ev::drag_end()});
  EXPECT_NEAR(m.value(Time), TABLE[Time].denormalize(TABLE[Time].normalize(100) + 0.25f), 1e-2f);
  EXPECT_EQ(m.value(Division), 0);

  m.edit(Origin::Host).set(Sync, 1);
  const float time = m.value(Time);
  // With Sync on, the knob drives Division and leaves Time alone. The display, label and length
  // all follow division 1: 0.5 of 3 positions, "1/8", and 250 from the lengths given.
  run(knob, m, {ev::wheel(4)});  // one division per wheel event
  EXPECT_EQ(m.value(Division), 1);
  EXPECT_EQ(m.value(Time), time);
  EXPECT_EQ(knob.display(m), (WidgetState{0.5f, 0.0f, 3}));
  EXPECT_EQ(knob.describe(m), "1/8");
  EXPECT_EQ(knob.synced_length(m), 250);
  const std::uint32_t expected_params[] = {Time, Sync, Division};
  // params lists the free param, the sync switch and the division, in that order.
  EXPECT_TRUE(std::equal(knob.params().begin(), knob.params().end(), std::begin(expected_params)));
}

TEST(SyncedKnob, ADragStaysOnItsKnobWhenSyncChangesUnderIt) {
  SyncedKnob knob(Time, Sync, Division, {500, 250, 125});
  attach(knob, TimeKnob);
  Model m(TABLE);
  // The drag starts with Sync off and continues after the host turns Sync on; it keeps moving
  // Time, Division stays 0, and the whole drag is one undo step.
  run(knob, m, {ev::drag_start(), ev::drag(-20)});
  m.edit(Origin::Host).set(Sync, 1);
  run(knob, m, {ev::drag(-20), ev::drag_end()});
  EXPECT_FALSE(m.any_gesture_open());
  EXPECT_EQ(m.value(Division), 0);
  EXPECT_EQ(undo_steps(m), 1u);
}

TEST(CommandBindings, RaiseTheirRequests) {
  Model m(TABLE);
  struct Row {
    const char* what;
    std::unique_ptr<Binding> binding;
    C control;
    std::vector<ControlEvent> events;
    std::vector<Request> expected;
  };
  std::vector<Row> rows;
  // One Model is shared by all rows; take_requests empties its queue after each row.
  rows.push_back({"tab press", std::make_unique<TabButton>(), Tab1, {ev::press(250, 190)},
                  {request::ShowPage{ControlId{Tab1}}}});
  rows.push_back({"panel click", std::make_unique<PanelButton>(), PanelKey, {ev::click(1)},
                  {request::Panel{ControlId{PanelKey}}}});
  // The preset field is 200 wide: its end zones are min(50, 16) = 16 wide.
  rows.push_back({"preset field, left zone", std::make_unique<PresetButton>(), PresetField,
                  {ev::press(15.9f, 170), ev::click(1)}, {request::PresetStep{false}}});
  // x 16 and 183.9 are the middle's first and last points; 184, which is 200 − 16, is where the
  // right zone begins.
  rows.push_back({"preset field, middle", std::make_unique<PresetButton>(), PresetField,
                  {ev::press(16, 170), ev::click(1), ev::press(183.9f, 170), ev::click(1)},
                  {request::Presets{ControlId{PresetField}}, request::Presets{ControlId{PresetField}}}});
  rows.push_back({"preset field, right zone", std::make_unique<PresetButton>(), PresetField,
                  {ev::press(184, 170), ev::click(1)}, {request::PresetStep{true}}});
  rows.push_back({"level command", std::make_unique<LevelCommand>(2, Gain, -14.0f), MatchAction, {ev::click(1)},
                  {request::MatchLevel{2, Gain, -14.0f}}});
  using A = PresetCommand::Action;
  const std::pair<A, Request> commands[] = {
      {A::Save, request::PresetSave{}},         {A::SaveAs, request::PresetSaveAs{}},
      {A::Init, request::PresetInit{}},         {A::Random, request::PresetRandomise{}},
      {A::Previous, request::PresetStep{false}}, {A::Next, request::PresetStep{true}},
      {A::Browse, request::Presets{ControlId{SaveAction}}},
  };
  for (const auto& [action, expected] : commands) {
    // The press and the wheel before each click raise nothing, so each command yields exactly its
    // own request.
    rows.push_back({"preset command", std::make_unique<PresetCommand>(action), SaveAction,
                    {ev::press(205, 165), ev::wheel(1), ev::click(1)}, {expected}});
  }
  for (Row& r : rows) {
    SCOPED_TRACE(r.what);
    attach(*r.binding, r.control);
    run(*r.binding, m, std::span<const ControlEvent>(r.events));
    EXPECT_EQ(m.take_requests(), r.expected);
    EXPECT_TRUE(r.binding->params().empty());
  }
  EXPECT_EQ(m.values()[Gain], 1);  // the editor adjusts the gain, not the binding
}

TEST(CommandBindings, DescribeThemselves) {
  Model m(TABLE);
  using A = PresetCommand::Action;
  const std::pair<A, const char*> tips[] = {
      {A::Save, "Save preset"},
      {A::SaveAs, "Save preset as…"},
      {A::Init, "Init: every control to its default"},
      {A::Random, "Random: a new sound from scratch"},
      {A::Previous, "Previous preset"},
      {A::Next, "Next preset"},
      {A::Browse, "Browse presets"},
  };
  // The Save-as text ends in a single ellipsis character, and the level target is printed with one
  // decimal.
  for (const auto& [action, tip] : tips) EXPECT_EQ(PresetCommand(action).describe(m), tip);
  EXPECT_EQ(LevelCommand(0, Gain, -14.0f).describe(m), "Match the level to -14.0 dB");
}

TEST(PanelButton, IsLitWhileItsPanelIsOpen) {
  bool open = false;
  // The lit state is read from the callback at each display call; a PanelButton built without one
  // shows 0.
  PanelButton button([&] { return open; });
  attach(button, PanelKey);
  Model m(TABLE);
  EXPECT_EQ(button.display(m).value, 0);
  open = true;
  EXPECT_EQ(button.display(m), (WidgetState{1.0f, 0.0f, 2}));
  EXPECT_EQ(PanelButton().display(m).value, 0);
}

TEST(FnBinding, CallsItsTwoFunctionsAndListsItsParams) {
  int events = 0;
  auto binding = from_fn(
      {Level, Tone}, [&](const ControlEvent&, Edit& e) {
        ++events;
        e.set(Level, 50);
      },
      [](const Model& m) { return WidgetState{m.get_normalized(Level), 0.0f, 0}; });
  Model m(TABLE);
  attach(*binding, PanelKey);  // accepts any control
  // The click and the wheel both reach the event function, and the display function reads Level 50
  // as 0.5.
  run(*binding, m, {ev::click(1), ev::wheel(1)});
  EXPECT_EQ(events, 2);
  EXPECT_EQ(binding->display(m).value, 0.5f);
  EXPECT_EQ(binding->params().size(), 2u);
}

TEST(Unbound, BindsNothingAndShowsNothing) {
  Unbound unbound;
  Model m(TABLE);
  // Every event to Unbound is dropped, so nothing reaches the model's log.
  for (C c : {Scope, Canvas}) attach(unbound, c);
  run(unbound, m, {ev::click(2), ev::wheel(3), ev::drag_start(), ev::drag(-10), ev::drag_end()});
  EXPECT_EQ(unbound.display(m), WidgetState{});
  EXPECT_TRUE(unbound.params().empty());
  EXPECT_EQ(m.log().size(), 0u);
}

TEST(BindingMessages, FillPlaceholdersInOrder) {
  // Placeholders fill left to right; one with no argument stays as {}, and an argument with no
  // placeholder is ignored.
  EXPECT_EQ(fill("a {} b {} c", {"1", "2"}), "a 1 b 2 c");
  EXPECT_EQ(fill("{}{}", {"x"}), "x{}");
  EXPECT_EQ(fill("none", {"x"}), "none");
}

}  // namespace
}  // namespace lattica
