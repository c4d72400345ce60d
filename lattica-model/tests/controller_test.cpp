/*
 * Tests a Controller built from the fixture layout, the param table and one binding per control.
 * It must index controls by parameter, route control events as UI edits, and apply host values and
 * loads as host edits. A host value gives way to a parameter the editor is dragging, and a host
 * load resets every parameter along with the undo history. Death tests check that each mismatch
 * between a control and its binding, and each layout error, stops construction with its exact
 * message.
 */
#include "lattica/model/controller.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "lattica/model/command_bindings.hpp"
#include "lattica/model/param_bindings.hpp"

namespace lattica {
namespace {

using namespace fixture;

// A binding for every control of the fixture face that fits it.
Bindings valid_bindings() {
  // Bindings are indexed by control id, so each must sit at its control's position; ThreeWayToggle
  // takes a selector because its skin has three frames.
  Bindings b(C_COUNT);
  b[LevelKnob] = std::make_unique<ParamKnob>(Level);
  b[RatioKnob] = std::make_unique<ParamKnob>(Ratio);
  b[BypassButton] = std::make_unique<ParamToggle>(Bypass);
  b[LevelFader] = std::make_unique<ParamFader>(Level);
  b[ChoiceSelector] = std::make_unique<ParamSelector>(Choice);
  b[ChoiceMenu] = std::make_unique<ParamDropDown>(Choice);
  for (C r : {Radio0, Radio1, Radio2}) b[r] = std::make_unique<ParamRadio>(Choice);
  b[PresetField] = std::make_unique<PresetButton>();
  b[SaveAction] = std::make_unique<PresetCommand>(PresetCommand::Action::Save);
  b[MatchAction] = std::make_unique<LevelCommand>(0, Gain, -14.0f);
  b[TimeKnob] = std::make_unique<SyncedKnob>(Time, Sync, Division, std::vector<float>{500, 250, 125});
  b[Tab0] = std::make_unique<TabButton>();
  b[Tab1] = std::make_unique<TabButton>();
  b[Scope] = std::make_unique<Unbound>();
  b[Canvas] = std::make_unique<Unbound>();
  b[PanelKey] = std::make_unique<PanelButton>();
  b[ToneKnob] = std::make_unique<ParamKnob>(Tone);
  b[SwitchToggle] = std::make_unique<ParamToggle>(Sync);
  b[ThreeWayToggle] = std::make_unique<ParamSelector>(Choice);
  return b;
}

// Starts from the valid set and swaps one binding, so each death test exercises exactly one
// mismatch.
Bindings with(C control, std::unique_ptr<Binding> binding) {
  Bindings b = valid_bindings();
  b[control] = std::move(binding);
  return b;
}

// Death tests match a regular expression; the messages are literal text.
std::string literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\.^$|()[]{}*+?").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Converts fixture controls into ControlIds so they compare directly with controls_of.
std::vector<ControlId> ids(std::initializer_list<C> controls) {
  std::vector<ControlId> out;
  for (C c : controls) out.push_back(ControlId{c});
  return out;
}

TEST(Controller, BuildsAndListsTheControlsOfEachParameter) {
  Controller controller(LAYOUT, TABLE, valid_bindings());
  EXPECT_EQ(controller.size(), std::size_t{C_COUNT});
  EXPECT_EQ(controller.page_groups(), 1u);
  const auto of = [&](P p) {
    const auto span = controller.controls_of(p);
    return std::vector<ControlId>(span.begin(), span.end());
  };
  // A param's controls come in id order. TimeKnob is listed for Sync as well as Time because a
  // SyncedKnob names Time, Sync and Division, and Gain has none because LevelCommand lists no
  // params.
  EXPECT_EQ(of(Level), ids({LevelKnob, LevelFader}));
  EXPECT_EQ(of(Choice), ids({ChoiceSelector, ChoiceMenu, Radio0, Radio1, Radio2, ThreeWayToggle}));
  EXPECT_EQ(of(Sync), ids({TimeKnob, SwitchToggle}));
  EXPECT_EQ(of(Time), ids({TimeKnob}));
  EXPECT_TRUE(of(Gain).empty());  // matched by the editor's measurement, never written by the binding
}

TEST(Controller, RoutesControlEventsWithOriginUi) {
  Controller controller(LAYOUT, TABLE, valid_bindings());
  Model m(TABLE);
  LogCursor cursor = m.log().end();
  // The two calls together log three events, all tagged Ui; C_COUNT is one past the last control.
  controller.handle_control(ControlId{BypassButton}, ev::click(1), m);
  controller.handle_control(ControlId{C_COUNT}, ev::click(1), m);  // no such control: ignored
  const auto events = m.log().read(cursor);
  ASSERT_EQ(events.size(), 3u);
  for (const LogEvent& e : events) EXPECT_EQ(e.origin, Origin::Ui);
  EXPECT_EQ(m.value(Bypass), 1);
  EXPECT_EQ(controller.display(ControlId{BypassButton}, m).value, 1);
}

TEST(Controller, HostValuesAreSetWithoutGestureOrUndo) {
  Model m(TABLE);
  LogCursor cursor = m.log().end();
  // handle_host is static and needs only the model; a value logs a single ParamChanged and creates
  // no undo group.
  Controller::handle_host(HostValue{Level, 60}, m);
  Controller::handle_host(HostValue{P_COUNT, 1}, m);  // outside the table: ignored
  const std::vector<LogEvent> expected = {{LogKind::ParamChanged, Origin::Host, Level, 60}};
  const auto events = m.log().read(cursor);
  EXPECT_EQ(std::vector<LogEvent>(events.begin(), events.end()), expected);
  EXPECT_TRUE(m.undo_stack().undo().empty());
}

// A host echoing the editor's values back during a drag (as VST3 hosts do)
// neither moves the control nor splits the drag's undo step; once the drag
// ends, host values apply again.
TEST(Controller, AHostValueLeavesAParameterTheEditorDragsAlone) {
  Model m(TABLE);
  {
    Edit ui = m.edit(Origin::Ui);
    ui.begin(Level);
    ui.set(Level, 40);
    ui.set(Level, 50);
  }
  Controller::handle_host(HostValue{Level, 40}, m);  // the echo of an earlier value
  Controller::handle_host(HostValue{Ratio, 3}, m);   // another parameter: applied
  EXPECT_EQ(m.value(Level), 50);
  EXPECT_EQ(m.value(Ratio), 3);
  m.edit(Origin::Ui).end(Level);
  ASSERT_EQ(m.undo_stack().undo().size(), 1u);
  Controller::handle_host(HostValue{Level, 20}, m);
  EXPECT_EQ(m.value(Level), 20);
  // The one undo step is the drag's, and undoing it must not land on its end value, 50.
  ASSERT_TRUE(m.undo());
  EXPECT_NE(m.value(Level), 50);
}

TEST(Controller, AHostLoadSetsEveryParameterAndClearsTheHistory) {
  Model m(TABLE);
  // Two UI edits build undo history for the load to clear; this Edit stays alive across the load.
  Edit ui = m.edit(Origin::Ui);
  for (P p : {Level, Ratio}) {
    ui.begin(p);
    ui.set(p, 5);
    ui.end(p);
  }
  // Five values for nine params: nullopt, NaN and every param past the list all take their
  // defaults.
  Controller::handle_host(HostLoad{{70.0f, std::nullopt, 6.0f, NAN, std::nullopt}}, m);
  const float expected[P_COUNT] = {70, 0, 6, 0, 1, 1, 0, 0, 100};  // absent, NaN and missing: defaults
  for (std::size_t i = 0; i < P_COUNT; ++i) EXPECT_EQ(m.value(i), expected[i]) << TABLE[i].name;
  EXPECT_FALSE(m.undo());
  EXPECT_FALSE(m.redo());
}

TEST(ControllerDeathTest, TableErrorsStopTheBuildWithTheirMessage) {
  struct Row {
    const char* what;
    std::function<Bindings()> bindings;
    std::string message;
  };
  // Bindings hold unique_ptrs and can't be copied out of a const row, so each row keeps a factory;
  // one(c, make) builds the valid set with control c rebound.
  const auto one = [](C c, auto make) { return [c, make] { return with(c, make()); }; };
  // Messages name the control by its layout name and the param by its table name; the out-of-table
  // row relies on the table having 9 entries.
  const Row rows[] = {
      {"no bindings", [] { return Bindings{}; }, "one binding per control is required"},
      {"a missing binding", one(LevelKnob, [] { return nullptr; }), "one binding per control is required"},
      {"param outside the table", one(LevelKnob, [] { return std::make_unique<ParamKnob>(42); }),
       R"(control "knob.level" is bound to param 42 but the param table has only 9 entries)"},
      {"knob binding on a button", one(BypassButton, [] { return std::make_unique<ParamKnob>(Level); }),
       R"(control "button.bypass" is a button but is bound with ParamKnob, which drives knobs. )"
       R"(Use the button's own binding)"},
      {"toggle param on a knob", one(LevelKnob, [] { return std::make_unique<ParamKnob>(Bypass); }),
       R"(control "knob.level" uses ParamKnob on param "Bypass", which is discrete (a toggle). ParamKnob needs a )"
       R"(continuous param; use a selector, toggle or radio control for discrete ones)"},
      {"toggle param on a fader", one(LevelFader, [] { return std::make_unique<ParamFader>(Bypass); }),
       R"(control "fader.fade" uses ParamFader on param "Bypass", which is discrete (a toggle). ParamFader needs a )"
       R"(continuous param; use a selector, toggle or radio control for discrete ones)"},
      {"three-frame skin with ParamToggle", one(ThreeWayToggle, [] { return std::make_unique<ParamToggle>(Sync); }),
       R"(control "toggle.three_way" has skin "three_way" of 3 frames, a 3-way switch, but is bound with )"
       R"(ParamToggle, which flips between two. Bind it with ParamSelector to a stepped param)"},
      {"ParamToggle on a continuous param", one(BypassButton, [] { return std::make_unique<ParamToggle>(Level); }),
       R"(control "button.bypass" uses ParamToggle on param "Level", which is not a toggle. )"
       R"(Make it ParamSpec::toggle(..))"},
      {"ParamToggle on a knob", one(LevelKnob, [] { return std::make_unique<ParamToggle>(Bypass); }),
       R"(control "knob.level" is a knob but is bound with ParamToggle, which drives toggles and buttons. )"
       R"(Use the knob's own binding)"},
      {"Unbound on a knob", one(LevelKnob, [] { return std::make_unique<Unbound>(); }),
       R"(control "knob.level" is a knob but is bound with Unbound, which binds only display controls )"
       R"((scope, meter, canvas). Use the knob's own binding)"},
      {"selector on a continuous param", one(ChoiceSelector, [] { return std::make_unique<ParamSelector>(Level); }),
       R"(control "selector.pick" uses ParamSelector on param "Level", which is not stepped. )"
       R"(Make it ParamSpec::stepped(..), or use a fader for a continuous param)"},
      {"selector skin of the wrong size", one(SwitchToggle, [] { return std::make_unique<ParamSelector>(Choice); }),
       R"(control "toggle.switch" is a toggle with skin "switch" of 2 frames, but param "Choice" has 3 positions. )"
       R"(Give the skin one frame per position, foot first (down, middle, up))"},
      {"drop-down on a toggle", one(ChoiceMenu, [] { return std::make_unique<ParamDropDown>(Bypass); }),
       R"(control "dropdown.menu" uses ParamDropDown on param "Bypass", which is not stepped. )"
       R"(Make it ParamSpec::stepped(..) with a label per choice)"},
      {"radio group of the wrong size", one(Radio0, [] { return std::make_unique<ParamRadio>(Ratio); }),
       R"(control "radio.choice.0" is in radio group "choice", which has 3 buttons, but param "Ratio" has 8 )"
       R"(positions. Give the param one label per button)"},
      {"radio on a continuous param", one(Radio1, [] { return std::make_unique<ParamRadio>(Level); }),
       R"(control "radio.choice.1" uses ParamRadio on param "Level", which is not stepped. )"
       R"(Make it ParamSpec::stepped(..) with one label per button of group "choice")"},
      {"ParamRadio on a knob", one(LevelKnob, [] { return std::make_unique<ParamRadio>(Choice); }),
       R"(control "knob.level" is a knob but is bound with ParamRadio, which drives radio buttons )"
       R"((radio.<group>.<position>). Use the knob's own binding)"},
      {"synced knob over a continuous division",
       one(TimeKnob, [] { return std::make_unique<SyncedKnob>(Time, Sync, Level, std::vector<float>{1}); }),
       R"(control "knob.time" is bound with SyncedKnob over Level, which must be a stepped param with at least )"
       R"(one division, given one length each)"},
      {"synced knob with too few lengths",
       one(TimeKnob, [] { return std::make_unique<SyncedKnob>(Time, Sync, Division, std::vector<float>{1, 2}); }),
       R"(control "knob.time" is bound with SyncedKnob over Division, which has 3 positions but 2 lengths were )"
       R"(given. Give one length per division)"},
      {"TabButton on a knob", one(LevelKnob, [] { return std::make_unique<TabButton>(); }),
       R"(control "knob.level" is a knob but is bound with TabButton, which drives tabs. Use the knob's own binding)"},
      {"PanelButton on a knob", one(LevelKnob, [] { return std::make_unique<PanelButton>(); }),
       R"(control "knob.level" is a knob but is bound with PanelButton, which opens a panel from a button or )"
       R"(action. Make it button.<name> or action.<name>)"},
      {"level command on a bipolar param",
       one(MatchAction, [] { return std::make_unique<LevelCommand>(0, Tone, -14.0f); }),
       R"(control "action.match" sets Tone, which isn't a linear gain (continuous, from 0 up). )"
       R"(Give LevelCommand a gain param)"},
      {"level command outside the table",
       one(MatchAction, [] { return std::make_unique<LevelCommand>(0, 99, -14.0f); }),
       R"(control "action.match" sets param 99, which isn't in the table. Give LevelCommand a param of this )"
       R"(plugin's)"},
      {"preset button on an action", one(SaveAction, [] { return std::make_unique<PresetButton>(); }),
       R"(control "action.save" is a action but is bound with PresetButton, which drives presets. )"
       R"(Use the action's own binding)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Bindings are built inside the death statement, and the trailing newline makes the match fail
    // if the message runs on past the expected text.
    EXPECT_DEATH(Controller(LAYOUT, TABLE, r.bindings()), literal(r.message) + "\n");
  }
}

TEST(ControllerDeathTest, LayoutErrorsStopTheBuild) {
  // Two real controls, with the first renumbered to 1, so ids no longer equal list positions.
  std::array<Control, 2> swapped = {CONTROLS[LevelKnob], CONTROLS[RatioKnob]};
  swapped[0].id = ControlId{1};
  const Layout misnumbered{swapped, {}, 100, 100};
  const auto knobs = [] {
    // One ParamKnob per control of the two-control layouts below.
    Bindings b;
    b.push_back(std::make_unique<ParamKnob>(Level));
    b.push_back(std::make_unique<ParamKnob>(Ratio));
    return b;
  };
  EXPECT_DEATH(Controller(misnumbered, TABLE, knobs()),
               literal(R"(control "knob.level" has id 1 but is at position 0; ids are list positions)"));

  // 65537 page groups are refused and 65536 accepted, the largest count whose indices, 0 to 65535,
  // fit in 16 bits.
  const std::vector<PageGroup> groups(65537, PageGroup{"g", {}, {0, 0, 1, 1}});
  const Layout too_many{std::span(CONTROLS).first(2), groups, 100, 100};
  EXPECT_DEATH(Controller(too_many, TABLE, knobs()), "page groups fit u16");
  const std::vector<PageGroup> most(65536, PageGroup{"g", {}, {0, 0, 1, 1}});
  EXPECT_EQ(Controller(Layout{std::span(CONTROLS).first(2), most, 100, 100}, TABLE, knobs()).page_groups(), 65536u);
}

}  // namespace
}  // namespace lattica
