// Lists, dialogs, the choice menu and the preset field, on a small face.
#include <gtest/gtest.h>

#include "lattica/bridge/native.hpp"
#include "lattica/core/embedded.hpp"
#include "lattica/editor/dialog.hpp"
#include "lattica/editor/dropdown.hpp"
#include "lattica/editor/editor_state.hpp"
#include "lattica/editor/list.hpp"
#include "lattica/editor/table.hpp"
#include "lattica/editor/view.hpp"
#include "lattica/model/command_bindings.hpp"
#include "lattica/model/param_bindings.hpp"

namespace lattica {
namespace {

namespace in = core::input;

// Ten labels give the stepped Count parameter the steps 0 to 9, which the menu and table tests
// use.
constexpr std::string_view LABELS[] = {"one", "two", "three", "four", "five",
                                       "six", "seven", "eight", "nine", "ten"};
constexpr ParamSpec TABLE[] = {stepped("Count", LABELS, 0).id(1)};
// The Count dropdown sits at y = 300 on the 330-high face, so its menu has no room below it.
constexpr Control CONTROLS[] = {
    {{10, 300, 60, 20}, "count", nullptr, ControlKind::Dropdown, ControlId{0}},
    {{200, 10, 200, 20}, "preset", nullptr, ControlKind::Preset, ControlId{1}},
};
constexpr Layout LAYOUT{CONTROLS, {}, 1000.0f, 330.0f};
// A face without an image: the raster's stand-in colour.
constexpr EmbeddedPngs NO_IMAGE{std::span<const EmbeddedSource>{}, 1000.0f, 330.0f};

// One editor state on a bridge, with a dropdown binding and a preset button pushed in the same
// order as CONTROLS.
struct Face {
  std::unique_ptr<EditorState> state;
  Face() {
    BridgeEnds ends = bridge_with_frame(std::vector<float>{0.0f}, 1, 64, 0);
    engine = std::make_unique<EngineEnd>(std::move(ends.engine));
    Bindings b;
    b.push_back(std::make_unique<ParamDropDown>(0));
    b.push_back(std::make_unique<PresetButton>());
    state = std::make_unique<EditorState>(LAYOUT, TABLE, std::move(b), std::make_unique<UiLink>(std::move(ends.ui)));
  }
  std::unique_ptr<EngineEnd> engine;
};

in::RawInput down(float x, float y) { return {0.0, in::PointerDown{{}, {x, y}, {}}}; }
in::RawInput up(float x, float y) { return {0.0, in::PointerUp{{}, {x, y}, {}}}; }
in::RawInput key(NamedKey k) { return {0.0, in::KeyEvent{k, {}, true}}; }

std::vector<std::string> rows(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back("row " + std::to_string(i));
  return out;
}

TEST(List, GeometryScrollbarAndPaging) {
  Face f;
  List list({0, 0, 100, 150}, rows(12), [](std::size_t, EditorState&) { return Reply::close(); });
  // Twelve rows 18 high make 216 of content; the 150-high list shows 144, so max_scroll is 216 -
  // 144 = 72.
  EXPECT_FLOAT_EQ(list.max_scroll(), 72.0f);
  ASSERT_TRUE(list.has_scrollbar());
  const auto [top, bottom] = list.thumb();
  EXPECT_EQ(top, 5.0f);
  // The thumb spans a 140-high track from 5, scaled by the visible fraction 144 / 216.
  EXPECT_EQ(bottom, std::round(5.0f + 140.0f * 144.0f / 216.0f));
  // A press below the thumb pages by 126, clamped to 72.
  EXPECT_EQ(list.input(down(95, 140), *f.state).kind, Reply::Kind::Handled);
  EXPECT_EQ(list.scroll(), 72.0f);
  // with_selected(5) on 20 rows with H = 144 gives scroll 27.
  List twenty({0, 0, 100, 150}, rows(20), [](std::size_t, EditorState&) { return Reply::close(); });
  // 27 puts the centre of row 5, at 5 × 18 + 9 = 99, in the middle of the 144 view: 99 - 72 = 27.
  twenty.with_selected(5);
  EXPECT_EQ(twenty.scroll(), 27.0f);
  // A wheel notch over a list that does not scroll is Ignored.
  List short_list({0, 0, 100, 150}, rows(3), [](std::size_t, EditorState&) { return Reply::close(); });
  EXPECT_EQ(short_list.input({0.0, in::Wheel{{}, {10, 10}, {0, 1}}}, *f.state).kind, Reply::Kind::Ignored);
}

TEST(List, PointerAndKeys) {
  Face f;
  std::vector<std::size_t> chosen;
  List list({0, 0, 100, 150}, rows(12), [&](std::size_t i, EditorState&) {
    chosen.push_back(i);
    return Reply::close();
  });
  // Press on one row, release over another: selects the first, chooses nothing.
  list.input(down(20, 3 + 18 + 9), *f.state);
  // A y of 3 + 18 × row + 9 falls in the middle of that row.
  EXPECT_EQ(list.input(up(20, 3 + 36 + 9), *f.state).kind, Reply::Kind::Ignored);
  EXPECT_EQ(list.selected(), 1u);
  EXPECT_TRUE(chosen.empty());
  list.input(down(20, 3 + 9), *f.state);
  EXPECT_EQ(list.input(up(20, 3 + 9), *f.state).kind, Reply::Kind::Close);
  EXPECT_EQ(chosen, (std::vector<std::size_t>{0}));
  EXPECT_EQ(list.input(key(NamedKey::End), *f.state).kind, Reply::Kind::Handled);
  EXPECT_EQ(list.selected(), 11u);
  EXPECT_EQ(list.input(key(NamedKey::ArrowDown), *f.state).kind, Reply::Kind::Handled);
  // ArrowDown on the last row stays put, and the scroll is already at its maximum of 72.
  EXPECT_EQ(list.selected(), 11u);
  EXPECT_EQ(list.scroll(), 72.0f);
  list.input(key(NamedKey::PageUp), *f.state);
  // PageUp moves up one page of 144 / 18 = 8 rows, from 11 to 3.
  EXPECT_EQ(list.selected(), 3u);
  EXPECT_EQ(list.input(key(NamedKey::Escape), *f.state).kind, Reply::Kind::Ignored);
  list.input(key(NamedKey::Enter), *f.state);
  EXPECT_EQ(chosen, (std::vector<std::size_t>{0, 3}));
  // An empty list ignores keys and never chooses.
  List empty({0, 0, 100, 150}, {}, [&](std::size_t i, EditorState&) {
    chosen.push_back(i);
    return Reply::close();
  });
  EXPECT_EQ(empty.input(key(NamedKey::Enter), *f.state).kind, Reply::Kind::Ignored);
  EXPECT_EQ(empty.input(key(NamedKey::ArrowDown), *f.state).kind, Reply::Kind::Ignored);
}

TEST(Dialogs, PlacementAndButtons) {
  // x = (1000 - 520) / 2 = 240 and y = (330 - 320) / 2 = 5; for width 280, x = (1000 - 280) / 2 =
  // 360.
  EXPECT_EQ(centred_over(520, 320, 1000, 330), (Rect{240, 5, 520, 320}));
  EXPECT_EQ(centred_over(280, 130, 1000, 330).x, 360.0f);
  Face f;
  bool confirmed = false;
  Confirm c({0, 0, 400, 74}, "Sure?", "Delete", [&](EditorState&) {
    confirmed = true;
    return Reply::close();
  });
  EXPECT_EQ(c.cancel_rect().x, 240.0f);
  EXPECT_EQ(c.confirm_rect().x, 318.0f);
  // A press away from both buttons is Handled but confirms nothing; Enter confirms and closes.
  EXPECT_EQ(c.input(down(100, 20), *f.state).kind, Reply::Kind::Handled);
  EXPECT_FALSE(confirmed);
  EXPECT_EQ(c.input(key(NamedKey::Enter), *f.state).kind, Reply::Kind::Close);
  EXPECT_TRUE(confirmed);
}

TEST(ChoiceMenu, OpensAboveWhenThereIsNoRoomBelowAndSetsTheStep) {
  Face f;
  std::unique_ptr<List> m = menu(*f.state, ControlId{0}, 0, 1.0f);
  // The height is 10 rows × 18 + 6 = 186; the control's bottom edge at 320 leaves only 10 of the
  // face below, so the menu opens above at 112.
  EXPECT_EQ(m->rect().h, 186.0f);
  EXPECT_EQ(m->rect().y, 112.0f);
  EXPECT_EQ(m->rect().x, 10.0f);
  EXPECT_EQ(m->selected(), 0u);
  // Choosing the row at index 4 sets the stepped value to 4, and the change can be undone.
  m->input(down(20, 112 + 3 + 18 * 4 + 9), *f.state);
  EXPECT_EQ(m->input(up(20, 112 + 3 + 18 * 4 + 9), *f.state).kind, Reply::Kind::Close);
  EXPECT_EQ(f.state->model().value(0), 4.0f);
  EXPECT_TRUE(f.state->undo());
}

// The view gives a preset control the preset field; it shows the name, "*"
// while modified, and the flash in place of both.
TEST(PresetFieldInView, RedrawsOnNameFlashAndModifiedMark) {
  Face f;
  EditorView view(*f.state, std::make_unique<core::EmbeddedRaster>(NO_IMAGE, core::Colour::rgba8(0, 0, 0)));
  core::Pixmap frame(1000, 330);
  view.tick(*f.state, 0.0);
  view.render(*f.state, frame.as_mut());
  // True if some rect drawn this frame covers the box from 210 to 390 across and 12 to 28 down,
  // inside the preset control at {200, 10, 200, 20}.
  const auto damaged = [&] {
    const auto& drawn = view.render(*f.state, frame.as_mut());
    for (const core::IRect& r : drawn) {
      if (r.x <= 210 && r.x + r.w >= 390 && r.y <= 12 && r.y + r.h >= 28) return true;
    }
    return false;
  };
  // Nothing has changed since the first render, so the field is not redrawn.
  EXPECT_FALSE(damaged());
  f.state->set_preset_name("Warm");
  view.tick(*f.state, 16.0);
  EXPECT_TRUE(damaged());
  f.state->presets().modified = true;
  view.tick(*f.state, 32.0);
  EXPECT_TRUE(damaged());
  f.state->flash_preset("Saved");
  view.tick(*f.state, 48.0);
  EXPECT_TRUE(damaged());
  // A second render with no new tick finds nothing to redraw.
  EXPECT_FALSE(damaged());
}

}  // namespace
}  // namespace lattica

namespace lattica {
namespace {

TEST(TableOutline, ReadsValuesAsksForChangedCellsAndOpensChoiceMenus) {
  Face f;
  Table table({100, 50, 300, 120}, {Column::make("Param", 150), Column::make("Value", 100)},
              {Row{{Cell::label("Count"), Cell::choice(0)}}}, *f.state);
  // No value has changed since construction, so update asks for nothing.
  EXPECT_EQ(table.update(*f.state).kind, PanelRedraw::Kind::Nothing);
  f.state->edit([](Edit& e) {
    e.begin(0);
    e.set(0, 2.0f);
    e.end(0);
  });
  // Only the changed value cell, column 1 of row 0, needs redrawing.
  const PanelRedraw r = table.update(*f.state);
  ASSERT_EQ(r.kind, PanelRedraw::Kind::Rects);
  EXPECT_EQ(r.rects, (std::vector<Rect>{table.cell_rect(0, 1)}));
  // Step 2 of the steps 0 to 9 normalises to 2 / 9.
  EXPECT_FLOAT_EQ(table.normalized(*f.state, 0), 2.0f / 9.0f);
  // x = 260 falls in the Value column, which starts at 100 + 150 = 250; the y falls in the middle
  // of the first row below the header.
  Reply opened = table.input(down(260, 50 + Table::HEADER + 9), *f.state);
  ASSERT_EQ(opened.kind, Reply::Kind::Open);
  auto* menu_list = dynamic_cast<List*>(opened.panel.get());
  ASSERT_NE(menu_list, nullptr);
  // The menu opens with the current step, 2, selected.
  EXPECT_EQ(menu_list->selected(), 2u);
  EXPECT_EQ(menu_list->input(key(NamedKey::Enter), *f.state).kind, Reply::Kind::Close);
  // A press at the centre of the close box closes the table.
  EXPECT_EQ(table.input(down(table.close_rect().centre().x, table.close_rect().centre().y), *f.state).kind,
            Reply::Kind::Close);
}

}  // namespace
}  // namespace lattica
