/*
 * Checks the faceplate's control table and how it is wired to the parameters. The first tests look
 * only at CONTROLS, LAYOUT and the skins: positions, names, bounds, overlap, hit-testing and
 * sprite sizes. The binding tests compare bindings() with CONTROLS index by index, then build a
 * lattica::Controller from LAYOUT, PARAMS and those bindings. Face wraps a Model and that
 * Controller so that later tests can send clicks, drags, wheel turns and host values, read the
 * lamps back through display, and count undo steps.
 */
#include "ombrel/faceplate.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "lattica/model/controller.hpp"
#include "ombrel/bindings.hpp"
#include "ombrel/params.hpp"

namespace ombrel {
namespace {

using faceplate::CONTROLS;
using faceplate::LAYOUT;
namespace skins = faceplate::skins;

// A control's id must equal its index in CONTROLS. Its name must be unique, it must not be limited
// to a page (LAYOUT has none), and its rectangle must lie inside the faceplate's WIDTH by HEIGHT.
TEST(Faceplate, ControlsAreNumberedByPositionNamedOnceAndInsideTheFace) {
  ASSERT_EQ(CONTROLS.size(), 21u);
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < CONTROLS.size(); ++i) {
    const lattica::Control& c = CONTROLS[i];
    EXPECT_EQ(c.id.index(), i);
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    EXPECT_FALSE(c.shown_on.has_value());
    EXPECT_GE(c.rect.x, 0);
    EXPECT_GE(c.rect.y, 0);
    EXPECT_LE(c.rect.x + c.rect.w, faceplate::WIDTH) << c.name;
    EXPECT_LE(c.rect.y + c.rect.h, faceplate::HEIGHT) << c.name;
  }
  EXPECT_EQ(LAYOUT.width, 1000);
  EXPECT_EQ(LAYOUT.height, 330);
  EXPECT_TRUE(LAYOUT.pages.empty());
  EXPECT_EQ(LAYOUT.controls.data(), CONTROLS.data());
  EXPECT_EQ(LAYOUT, LAYOUT);
  EXPECT_EQ(faceplate::FACEPLATE.width, 1000);
  EXPECT_EQ(faceplate::FACEPLATE.height, 330);
}

TEST(Faceplate, NoTwoControlsOverlapSoEveryHitHasOneAnswer) {
  for (const auto& a : CONTROLS) {
    for (const auto& b : CONTROLS) {
      if (&a == &b) continue;
      // Rectangles count as half-open, so two controls whose edges only touch are still apart. A
      // control at x 100 with width 80 and one starting at x 180 pass.
      const bool apart = a.rect.x + a.rect.w <= b.rect.x || b.rect.x + b.rect.w <= a.rect.x ||
                         a.rect.y + a.rect.h <= b.rect.y || b.rect.y + b.rect.h <= a.rect.y;
      EXPECT_TRUE(apart) << a.name << " overlaps " << b.name;
    }
    // With no overlap, the centre of each rectangle must hit that control alone. The empty
    // argument means no page is selected.
    EXPECT_EQ(LAYOUT.hit_test_shown({}, a.rect.centre()), a.id) << a.name;
  }
  EXPECT_EQ(LAYOUT.hit_test_shown({}, {500, 100}), faceplate::DISPLAY);  // inside the display window
  EXPECT_EQ(LAYOUT.hit_test_shown({}, {10, 10}), std::nullopt);         // bare faceplate
}

TEST(Faceplate, SkinsMatchTheirControls) {
  struct Row {
    const lattica::Skin* skin;
    const char* name;
    std::size_t frames;
    float size, period;
  };
  // Knob sizes go 80, 64 and 48 units and each has 5 frames with a period of 6. The key has 2
  // frames and a period of 0.
  const Row rows[] = {
      {&skins::KNOB, "knob", 5, 80, 6},
      {&skins::KNOB_MEDIUM, "knob_medium", 5, 64, 6},
      {&skins::KNOB_SMALL, "knob_small", 5, 48, 6},
      {&skins::KEY, "key", 2, 30, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.skin->name, r.name);
    EXPECT_EQ(r.skin->frames.size(), r.frames);
    EXPECT_EQ(r.skin->sweep, 270);
    EXPECT_EQ(r.skin->period, r.period);
    for (const auto& f : r.skin->frames) {
      EXPECT_EQ(f.width, r.size);
      EXPECT_EQ(f.height, r.size);
    }
  }
  // A control with no skin must be a Canvas. Otherwise its first frame must match its rectangle,
  // and a control is a Button exactly when its skin is KEY.
  for (const auto& c : CONTROLS) {
    if (c.skin == nullptr) {
      EXPECT_EQ(c.kind.tag, lattica::ControlKind::Canvas) << c.name;
      continue;
    }
    // Sprites are drawn 1:1 at the control's corner: a frame is the control's size.
    EXPECT_EQ(c.skin->frames[0].width, c.rect.w) << c.name;
    EXPECT_EQ(c.skin->frames[0].height, c.rect.h) << c.name;
    EXPECT_EQ(c.kind.tag == lattica::ControlKind::Button, c.skin == &skins::KEY) << c.name;
  }
}

TEST(FaceplateBindings, EveryControlDrivesTheParameterOfItsName) {
  struct Row {
    const char* control;
    std::vector<std::uint32_t> params;
  };
  // The rows follow CONTROLS order and are matched by index, so reordering CONTROLS means
  // reordering these rows. mono and stereo both drive Mode, the three grid keys all drive Grid,
  // and display drives nothing.
  const Row rows[] = {
      {"mix", {Mix}},          {"mono", {Mode}},          {"stereo", {Mode}},   {"dry_cut", {DryCut}},
      {"a_amount", {AAmount}}, {"a_mult", {AMultiplier}}, {"a_div", {ADivisor}}, {"b_amount", {BAmount}},
      {"b_mult", {BMultiplier}}, {"b_div", {BDivisor}},   {"display", {}},      {"grid_lin", {Grid}},
      {"grid_irr", {Grid}},    {"grid_tet", {Grid}},      {"resonance", {Resonance}}, {"focus", {Focus}},
      {"width", {Width}},      {"speed", {Speed}},        {"tone", {Tone}},     {"threshold", {Threshold}},
      {"sidechain", {Source}},
  };
  const lattica::Bindings b = bindings();
  ASSERT_EQ(b.size(), CONTROLS.size());
  for (std::size_t i = 0; i < CONTROLS.size(); ++i) {
    EXPECT_EQ(CONTROLS[i].name, rows[i].control);
    const auto params = b[i]->params();
    EXPECT_EQ(std::vector<std::uint32_t>(params.begin(), params.end()), rows[i].params) << rows[i].control;
  }
}

TEST(FaceplateBindings, BuildAgainstTheTableWithEveryParameterOnAControlOfItsKind) {
  const lattica::Controller controller(LAYOUT, PARAMS, bindings());  // stops the test program on a mismatch
  const lattica::Model model(PARAMS);
  // Every parameter needs at least one control, and the kind of each control limits the parameter
  // kinds it may drive.
  for (std::size_t p = 0; p < PARAM_COUNT; ++p) {
    const auto& row = PARAMS[p];
    const auto controls = controller.controls_of(p);
    ASSERT_FALSE(controls.empty()) << row.name << " has no control";
    for (const lattica::ControlId id : controls) {
      const lattica::Control& c = CONTROLS[id.index()];
      const lattica::WidgetState shown = controller.display(id, model);
      switch (c.kind.tag) {
        case lattica::ControlKind::Knob:
          EXPECT_NE(row.kind.which, lattica::ParamKind::Case::Toggle) << c.name;
          // A stepped parameter on a knob is shown with 8 positions, and a continuous one with 0.
          EXPECT_EQ(shown.positions, row.kind.which == lattica::ParamKind::Case::Stepped ? 8 : 0) << c.name;
          break;
        case lattica::ControlKind::Button:
          // A key is an on/off lamp: a toggle, or one choice of a stepped parameter.
          EXPECT_NE(row.kind.which, lattica::ParamKind::Case::Continuous) << c.name;
          EXPECT_EQ(shown.positions, 2) << c.name;
          break;
        default:
          ADD_FAILURE() << c.name << " should not drive " << row.name;
      }
    }
  }
  // The Mode and Grid keys together offer every label of their parameter once.
  EXPECT_EQ(controller.controls_of(Mode).size(), PARAMS[Mode].label_count());
  EXPECT_EQ(controller.controls_of(Grid).size(), PARAMS[Grid].label_count());
  // The display canvas appears in the layout but drives no parameter.
  EXPECT_TRUE(controller.binding(faceplate::DISPLAY).params().empty());
}

// Drives the product's own controller as the editor does.
struct Face {
  lattica::Model model{PARAMS};
  lattica::Controller controller{LAYOUT, PARAMS, bindings()};

  // An unknown name records a test failure and returns a default ControlId, so the test goes on
  // instead of stopping.
  lattica::ControlId id(std::string_view name) const {
    for (const auto& c : CONTROLS) {
      if (c.name == name) return c.id;
    }
    ADD_FAILURE() << "no control " << name;
    return {};
  }
  void send(std::string_view name, const lattica::ControlEvent& e) { controller.handle_control(id(name), e, model); }
  void click(std::string_view name) { send(name, lattica::control_event::Click{{}, 1}); }
  // A lamp's value is whatever the controller displays for that control, so it follows the model
  // whether an edit or the host set it.
  float lamp(std::string_view name) const { return controller.display(id(name), model).value; }
  std::vector<float> grid_lamps() const { return {lamp("grid_lin"), lamp("grid_irr"), lamp("grid_tet")}; }
};

TEST(FaceplateBindings, GridKeysActAsRadioButtons) {
  Face f;
  EXPECT_EQ(f.grid_lamps(), (std::vector<float>{0, 1, 0}));  // Grid starts on IRR
  f.click("grid_tet");
  // The three keys pick Grid values 0, 1 and 2 in the order lin, irr, tet.
  EXPECT_EQ(f.model.value(Grid), 2);
  EXPECT_EQ(f.grid_lamps(), (std::vector<float>{0, 0, 1}));
  EXPECT_EQ(f.model.undo_stack().undo().size(), 1u);
  f.click("grid_tet");  // already lit: an edit that changes nothing leaves no undo step
  EXPECT_EQ(f.model.undo_stack().undo().size(), 1u);
  // Undoing the single step restores Grid 1, and the lamps follow the model.
  ASSERT_TRUE(f.model.undo());
  EXPECT_EQ(f.model.value(Grid), 1);
  EXPECT_EQ(f.grid_lamps(), (std::vector<float>{0, 1, 0}));
}

TEST(FaceplateBindings, HostAutomationOfModeMovesTheLampWithoutAClick) {
  Face f;
  EXPECT_EQ(f.lamp("mono"), 1);
  EXPECT_EQ(f.lamp("stereo"), 0);
  // handle_host is static and works on the model alone, so a host change leaves the undo stack
  // empty.
  lattica::Controller::handle_host(lattica::HostValue{Mode, 1}, f.model);
  EXPECT_EQ(f.lamp("mono"), 0);
  EXPECT_EQ(f.lamp("stereo"), 1);
  EXPECT_TRUE(f.model.undo_stack().undo().empty());
}

// The sidechain key is one switch for Source: each click flips it as one undo
// step, the lamp shows Sidechain, and host automation moves the lamp alone.
TEST(FaceplateBindings, SidechainKeySwitchesSourceBothWays) {
  Face f;
  struct Step {
    const char* what;
    float source;  // Source after the step
    std::size_t undo_steps;
  };
  // Each step is traced from Source 0. Three clicks go 1, 0, 1 with 1, 2 and 3 undo steps, and
  // undo returns to 0 with 2 steps. The host then sets 1 without adding a step, and the next click
  // flips it back to 0 as the third step.
  const Step steps[] = {{"click", 1, 1}, {"click", 0, 2}, {"click", 1, 3}, {"undo", 0, 2}, {"host", 1, 2},
                        {"click", 0, 3}};
  for (const Step& s : steps) {
    const std::string what = s.what;
    if (what == "click") {
      f.click("sidechain");
    } else if (what == "undo") {
      ASSERT_TRUE(f.model.undo());
    } else {
      lattica::Controller::handle_host(lattica::HostValue{Source, 1}, f.model);
    }
    EXPECT_EQ(f.model.value(Source), s.source) << what;
    EXPECT_EQ(f.lamp("sidechain"), s.source) << what;
    EXPECT_EQ(f.model.undo_stack().undo().size(), s.undo_steps) << what;
    // After each step no gesture is left open, whether it came from a click, an undo or the host.
    EXPECT_FALSE(f.model.any_gesture_open());
  }
}

TEST(FaceplateBindings, KnobsAndKeysMoveTheirParameters) {
  Face f;
  const lattica::Modifiers none{};
  struct Row {
    const char* control;
    std::vector<lattica::ControlEvent> events;
    Param param;
    float expected;
  };
  // All rows run on the same Face, so state carries from one row to the next. The second mix row
  // starts at the 50 the first one left, and its click followed by a double-click brings Mix to
  // 100.
  const Row rows[] = {
      {"a_amount", {lattica::control_event::DragStart{}, lattica::control_event::Drag{none, {0, -100}, {}},
                    lattica::control_event::DragEnd{}}, AAmount, 75},
      {"a_mult", {lattica::control_event::Wheel{none, {0, 3}}}, AMultiplier, 2},  // one label per event
      {"b_div", {lattica::control_event::DragStart{}, lattica::control_event::Drag{none, {0, -90}, {}},
                 lattica::control_event::DragEnd{}}, BDivisor, 4},  // 1 + 0.45 × 7 lands on a whole value
      {"tone", {lattica::control_event::Wheel{none, {0, -10}}}, Tone, -1.2f},
      {"dry_cut", {lattica::control_event::Click{none, 1}}, DryCut, 1},
      {"stereo", {lattica::control_event::Click{none, 1}}, Mode, 1},
      {"mix", {lattica::control_event::DragStart{}, lattica::control_event::Drag{none, {0, 100}, {}},
               lattica::control_event::DragEnd{}}, Mix, 50},
      {"mix", {lattica::control_event::Click{none, 1}, lattica::control_event::Click{none, 2}}, Mix, 100},
  };
  for (const Row& r : rows) {
    for (const auto& e : r.events) f.send(r.control, e);
    EXPECT_NEAR(f.model.value(r.param), r.expected, 1e-4f) << r.control;
  }
  // Every DragStart has its DragEnd, so no gesture is left open after all the rows.
  EXPECT_FALSE(f.model.any_gesture_open());
}

TEST(FaceplateBindings, ToneDrawsFromTheCentreSoItsArcIsEmptyAtZero) {
  Face f;
  const lattica::WidgetState tone = f.controller.display(f.id("tone"), f.model);
  // Tone is 0 at start, which shows as 0.5, the middle of the knob's sweep. Its origin is also
  // 0.5, so the arc between value and origin is empty, while mix draws from the start of its sweep
  // at 0.
  EXPECT_EQ(tone.value, 0.5f);
  EXPECT_EQ(tone.origin, 0.5f);
  EXPECT_EQ(f.controller.display(f.id("mix"), f.model).origin, 0.0f);
}

}  // namespace
}  // namespace ombrel
