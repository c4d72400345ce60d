/*
 * Builds a nine-parameter table indexed by enum P and a 400 by 300 face of 21 controls indexed by
 * enum C, plus helpers that push pointer events through a Binding. The enumerators double as array
 * positions, so each enum must list its entries in the same order as TABLE or CONTROLS, with
 * P_COUNT and C_COUNT sizing the arrays. A test attaches controls with attach(), builds events
 * with the ev:: functions and feeds them to run(), which opens one Ui-origin Edit per event.
 */
#pragma once
// A small parameter table and a face with one control of every kind, shared by the
// model, binding and controller tests.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "lattica/model/binding.hpp"
#include "lattica/model/control_event.hpp"
#include "lattica/model/layout.hpp"
#include "lattica/model/model.hpp"
#include "lattica/model/param.hpp"

namespace lattica::fixture {

// Label lists for the stepped parameters; a stepped default such as Choice's 1 is an index into
// its list, since the model stores stepped values as whole numbers.
inline constexpr std::string_view EIGHT[] = {"1", "2", "3", "4", "5", "6", "7", "8"};
inline constexpr std::string_view THREE[] = {"Low", "Mid", "High"};
inline constexpr std::string_view DIVISIONS[] = {"1/4", "1/8", "1/16"};

// Each enumerator is the parameter's position in TABLE and in the model; the .id() values in TABLE
// are separate and here run one above the position.
enum P : std::uint32_t { Level, Tone, Ratio, Bypass, Choice, Gain, Sync, Division, Time, P_COUNT };

// Level spans 0 to 100 with default 25, so its normalized default is 0.25, as model_test checks.
inline const std::array<ParamSpec, P_COUNT> TABLE = {{
    continuous("Level", 0, 100, 25).unit("%").id(1),
    continuous("Tone", -6, 6, 0).unit("dB").taper(Taper::bipolar()).decimals(1).id(2),
    stepped("Ratio", EIGHT, 0).id(3),
    toggle("Bypass", false).id(4),
    stepped("Choice", THREE, 1).id(5),
    continuous("Gain", 0, 2, 1).id(6),
    toggle("Sync", false).id(7),
    stepped("Division", DIVISIONS, 0).id(8),
    continuous("Time", 1, 1000, 100).unit("ms").taper(Taper::exp(31.6227766f)).id(9),
}};

// Two 200 by 100 pages with empty image data make the one page group "pages", which sits at index
// 0; Tab0 and Tab1 select its pages 0 and 1.
inline constexpr EmbeddedPngs BLANK_PAGE{{}, 200, 100};
inline constexpr EmbeddedPngs PAGE_IMAGES[] = {BLANK_PAGE, BLANK_PAGE};
inline constexpr PageGroup PAGE_GROUPS[] = {{"pages", PAGE_IMAGES, {0, 200, 200, 100}}};

// Frame lists for the two skinned toggles: two frames for "switch" and three for "three_way".
inline constexpr EmbeddedPngs TWO_FRAMES[] = {{{}, 20, 20}, {{}, 20, 20}};
inline constexpr EmbeddedPngs THREE_FRAMES[] = {{{}, 20, 20}, {{}, 20, 20}, {{}, 20, 20}};
inline constexpr Skin SWITCH{"switch", TWO_FRAMES, 270, 0};
inline constexpr Skin THREE_WAY{"three_way", THREE_FRAMES, 270, 0};

// control() turns each enumerator into the control's ControlId, so ControlId{n} is always the
// control at CONTROLS[n].
enum C : std::uint16_t {
  LevelKnob,
  RatioKnob,
  BypassButton,
  LevelFader,
  ChoiceSelector,
  ChoiceMenu,
  Radio0,
  Radio1,
  Radio2,
  PresetField,
  SaveAction,
  MatchAction,
  TimeKnob,
  Tab0,
  Tab1,
  Scope,
  Canvas,
  PanelKey,
  ToneKnob,
  SwitchToggle,
  ThreeWayToggle,
  C_COUNT
};

// Reorders the arguments into Control's member order (rect, name, skin, kind, id) and leaves
// shown_on at its default, so no fixture control is tied to a page.
constexpr Control control(C id, std::string_view name, ControlKind kind, Rect rect, const Skin* skin = nullptr) {
  return {rect, name, skin, kind, ControlId{id}};
}

inline constexpr std::array<Control, C_COUNT> CONTROLS = {{
    control(LevelKnob, "level", ControlKind::Knob, {0, 0, 40, 40}),
    control(RatioKnob, "ratio", ControlKind::Knob, {40, 0, 40, 40}),
    control(BypassButton, "bypass", ControlKind::Button, {80, 0, 20, 20}),
    // Cap height min(0.6 × 20, 0.25 × 100) = 12, so 88 units of travel.
    control(LevelFader, "fade", ControlKind::Fader, {0, 50, 20, 100}),
    control(ChoiceSelector, "pick", ControlKind::Selector, {30, 50, 20, 100}),
    control(ChoiceMenu, "menu", ControlKind::Dropdown, {60, 50, 80, 20}),
    control(Radio0, "low", ControlKind::radio("choice", 0), {60, 80, 20, 20}),
    control(Radio1, "mid", ControlKind::radio("choice", 1), {80, 80, 20, 20}),
    control(Radio2, "high", ControlKind::radio("choice", 2), {100, 80, 20, 20}),
    control(PresetField, "preset", ControlKind::Preset, {0, 160, 200, 20}),
    control(SaveAction, "save", ControlKind::Action, {200, 160, 20, 20}),
    control(MatchAction, "match", ControlKind::Action, {220, 160, 20, 20}),
    control(TimeKnob, "time", ControlKind::Knob, {240, 0, 40, 40}),
    control(Tab0, "first", ControlKind::tab("pages", 0), {200, 180, 40, 20}),
    control(Tab1, "second", ControlKind::tab("pages", 1), {240, 180, 40, 20}),
    control(Scope, "scope", ControlKind::Scope, {0, 200, 100, 50}),
    control(Canvas, "canvas", ControlKind::Canvas, {100, 200, 100, 50}),
    control(PanelKey, "panel", ControlKind::Button, {280, 0, 20, 20}),
    control(ToneKnob, "tone", ControlKind::Knob, {300, 0, 40, 40}),
    control(SwitchToggle, "switch", ControlKind::Toggle, {340, 0, 20, 20}, &SWITCH),
    control(ThreeWayToggle, "three_way", ControlKind::Toggle, {360, 0, 20, 20}, &THREE_WAY),
}};

// The layout keeps views of CONTROLS and PAGE_GROUPS, and layout_test compares other layouts
// against it.
inline constexpr Layout LAYOUT{CONTROLS, PAGE_GROUPS, 400, 300};

// Runs the events through `binding` with one edit of origin Ui each, as the
// controller does.
inline void run(Binding& binding, Model& model, std::span<const ControlEvent> events) {
  // Each event gets a new Edit that goes out of scope before the next event is handled.
  for (const ControlEvent& e : events) {
    Edit edit = model.edit(Origin::Ui);
    binding.on_event(e, edit);
  }
}
// Lets a test pass a braced list of events; the span is a view of the list's array, which stays
// alive for the whole call.
inline void run(Binding& binding, Model& model, std::initializer_list<ControlEvent> events) {
  run(binding, model, std::span<const ControlEvent>(events.begin(), events.size()));
}

// Attaches as the controller would and fails the test on a refusal.
inline void attach(Binding& binding, C control) {
  // attach() gives std::nullopt on success; on any other result the control's name is streamed so
  // the failure shows which control was refused.
  EXPECT_EQ(binding.attach(CONTROLS[control], TABLE, LAYOUT), std::nullopt) << CONTROLS[control].name;
}

namespace ev {
inline ControlEvent drag_start() { return control_event::DragStart{}; }
// Only the vertical delta is set; shift fills the first Modifiers field.
inline ControlEvent drag(float dy, bool shift = false) {
  return control_event::Drag{Modifiers{shift, false, false, false}, Vec2{0, dy}, Point{}};
}
inline ControlEvent drag_end() { return control_event::DragEnd{}; }
// command sets the third and fourth Modifiers fields together; count is the click count, so 2
// makes a double click.
inline ControlEvent click(std::uint8_t count = 1, bool command = false) {
  return control_event::Click{Modifiers{false, false, command, command}, count};
}
inline ControlEvent wheel(float dy, bool shift = false) {
  return control_event::Wheel{Modifiers{shift, false, false, false}, Vec2{0, dy}};
}
// Presses at an absolute point with no modifiers and the default PointerButton.
inline ControlEvent press(float x, float y) { return control_event::Press{Modifiers{}, Point{x, y}, PointerButton{}}; }
}  // namespace ev

}  // namespace lattica::fixture
