/*
 * Tests the host side of input: a Translator turns platform events into core input events in
 * logical units, keeping the last pointer position for button events, and file_paths reads a
 * text/uri-list into local paths. Each test builds its own Translator, so no state passes between
 * tests. Its scale is set first because positions and pixel wheel deltas depend on it.
 */
#include "lattica/host/translate.hpp"

#include <gtest/gtest.h>

#include "lattica/host/uri_list.hpp"

namespace lattica::host {
namespace {

namespace in = core::input;

TEST(Translator, PointerIsLogicalAndButtonsUseTheLastPosition) {
  Translator t;
  // The first argument, 1.5 × 2.0 = 3.0, is the divisor this test checks for positions: 300 / 3 =
  // 100 and 120 / 3 = 40.
  t.set_scale(1.5 * 2.0, 2.0);
  // Before any movement a press lies outside every control.
  auto down = t.translate(platform::Button{{}, 1, true});
  ASSERT_TRUE(down);
  EXPECT_EQ(std::get<in::PointerDown>(down->kind).position.x, -1.0f);
  auto moved = t.translate(platform::Moved{{}, 300.0, 120.0});
  ASSERT_TRUE(moved);
  const Point p = std::get<in::PointerMove>(moved->kind).position;
  EXPECT_FLOAT_EQ(p.x, 100.0f);
  EXPECT_FLOAT_EQ(p.y, 40.0f);
  // A release of button 3 is expected as the right button, placed at the last Moved position (x =
  // 100) since Button carries no coordinates.
  auto up = t.translate(platform::Button{{}, 3, false});
  EXPECT_EQ(std::get<in::PointerUp>(up->kind).button, (PointerButton{PointerButton::Right, 0}));
  EXPECT_FLOAT_EQ(std::get<in::PointerUp>(up->kind).position.x, 100.0f);
  // A new scale forgets the position.
  t.set_scale(1.0, 1.0);
  // After set_scale the old position would be in the wrong units, so it returns to -1.
  EXPECT_EQ(t.last_position().x, -1.0f);
}

TEST(Translator, ButtonsAndWheels) {
  Translator t;
  t.set_scale(2.0, 2.0);
  const struct {
    unsigned number;
    PointerButton button;
  } cases[] = {{1, {PointerButton::Left, 0}},  {2, {PointerButton::Middle, 0}}, {3, {PointerButton::Right, 0}},
               {8, {PointerButton::Other, 3}}, {9, {PointerButton::Other, 4}},  {12, {PointerButton::Other, 12}}};
  for (const auto& c : cases) {
    auto r = t.translate(platform::Button{{}, c.number, true});
    EXPECT_EQ(std::get<in::PointerDown>(r->kind).button, c.button) << c.number;
  }
  // At this scale 32 pixels of vertical scrolling are expected to become exactly one line, while
  // line deltas pass through unchanged (-1 stays -1).
  auto pixels = t.translate(platform::WheelPixels{{}, 0.0, 32.0});
  EXPECT_FLOAT_EQ(std::get<in::Wheel>(pixels->kind).delta.y, 1.0f);
  auto lines = t.translate(platform::WheelLines{{}, -1.0, 0.0});
  EXPECT_FLOAT_EQ(std::get<in::Wheel>(lines->kind).delta.x, -1.0f);
}

TEST(Translator, KeysAndModifiers) {
  Translator t;
  Modifiers control;
  control.control = control.command = true;
  // Presses of modifier keys alone yield no event; their state only travels with later keys.
  EXPECT_FALSE(t.translate(platform::Key{control, "Control", true}));
  EXPECT_FALSE(t.translate(platform::Key{{}, "Shift", true}));
  auto v = t.translate(platform::Key{control, "v", true});
  ASSERT_TRUE(v);
  const auto& key = std::get<in::KeyEvent>(v->kind);
  EXPECT_EQ(key.key, Key{U'v'});
  EXPECT_TRUE(key.mods.control && key.mods.command);
  auto enter = t.translate(platform::Key{{}, "Enter", false});
  EXPECT_EQ(std::get<in::KeyEvent>(enter->kind).key, Key{NamedKey::Enter});
  EXPECT_FALSE(std::get<in::KeyEvent>(enter->kind).pressed);
  // Losing focus and the pointer leaving the window translate to events that carry no data.
  EXPECT_TRUE(std::holds_alternative<in::FocusLost>(t.translate(platform::FocusOut{})->kind));
  EXPECT_TRUE(std::holds_alternative<in::PointerLeft>(t.translate(platform::Left{})->kind));
}

TEST(Translator, DropsCarryPathsAndLogicalPosition) {
  Translator t;
  t.set_scale(2.0, 1.0);
  // Dropped paths pass through unchanged, and the drop position is divided like pointer positions:
  // 200 / 2 = 100.
  auto d = t.translate(platform::FilesDropped{{"/a.preset"}, 200.0, 100.0});
  const auto& drop = std::get<in::Drop>(d->kind);
  EXPECT_EQ(std::get<DroppedFiles>(drop.payload).paths, std::vector<std::string>{"/a.preset"});
  EXPECT_FLOAT_EQ(drop.position.x, 100.0f);
}

TEST(UriList, FileUrisOnlyPercentDecoded) {
  const struct {
    const char* text;
    std::vector<std::string> paths;
  } cases[] = {
      {"file:///home/u/My%20Sound.preset\r\n", {"/home/u/My Sound.preset"}},
      {"# comment\nfile://localhost/tmp/a.presetbank\nhttp://example.com/x.preset\n", {"/tmp/a.presetbank"}},
      {"file://otherhost/tmp/a.preset", {}},
      {"file:///tmp/bad%2", {}},
      {"file:///tmp/nul%00.preset", {}},
      {"file:///tmp/%zz", {}},
      {"", {}},
      {"file:///a\nfile:///b", {"/a", "/b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(file_paths(c.text), c.paths) << c.text;
}

}  // namespace
}  // namespace lattica::host
