/*
 * Builds the editor's main context menu and its zoom submenu as `List` pop-ups, and the `Toast`
 * that shows short messages. Each menu row's position is a `Row` value, so the strings from
 * `editor_menu_rows` must stay in enum order. Choosing a row sends undo and redo to the menu
 * request queue and queues preset commands through `EditorState::edit`. File import and export go
 * through `presets().io`, with a flashed message when there is none. The zoom row replaces the
 * menu with the zoom submenu, anchored at that row.
 */
#include "lattica/editor/editor_menu.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <lattica/text/glyph_cache.hpp>

#include "lattica/core/menu_queue.hpp"
#include "lattica/core/text.hpp"
#include "lattica/core/widget.hpp"
#include "lattica/core/zoom.hpp"
#include "lattica/editor/dialog.hpp"
#include "lattica/editor/editor_state.hpp"

namespace lattica {

namespace {

constexpr float MENU_W = 190.0f;

// Row indices into the menu; `ROWS` is their count.
enum Row : std::size_t {
  Heading,
  Undo,
  Redo,
  Browse,
  Save,
  SaveAs,
  Previous,
  Next,
  Init,
  Random,
  Import,
  ExportPreset,
  ExportAll,
  Zoom,
  ROWS
};

// For example, 1.25 gives "125 %"; the zoom is rounded to a whole percent.
std::string percent(float zoom) {
  char text[16];
  std::snprintf(text, sizeof text, "%d %%", static_cast<int>(std::lround(zoom * 100.0f)));
  return text;
}

// Keeps the box 2 px inside the layout horizontally. It moves the box up when it would pass the
// bottom, but never above y = 2. With H = 400, h = 300 and at.y = 200, y becomes 98.
Rect placed(Point at, float w, float h, const EditorState& state) {
  const float W = state.layout().width;
  const float H = state.layout().height;
  const float x = std::max(2.0f, std::min(at.x, W - 2.0f - w));
  float y = at.y;
  if (y + h > H - 2.0f) y = std::max(2.0f, H - 2.0f - h);
  return {x, y, w, h};
}

// The request a preset binding of the same command would queue.
void queue(EditorState& state, Request r) {
  // Going through `edit` means `handle_requests` runs afterwards, so the request is dispatched or
  // kept in `requests_`.
  state.edit([&](Edit& e) { e.request(std::move(r)); });
}

void no_dialog(EditorState& state) { state.flash_preset("No file dialog is available"); }

// Undo and Redo answer `ignored` instead of closing when there is nothing to undo or redo. Both
// are pushed to the menu request queue rather than applied to the model here.
Reply choose(std::size_t row, EditorState& state, Point at) {
  switch (row) {
    case Undo:
      if (!state.model().can_undo()) return Reply::ignored();
      state.menu_requests().push(core::menu::Request::Undo);
      return Reply::close();
    case Redo:
      if (!state.model().can_redo()) return Reply::ignored();
      state.menu_requests().push(core::menu::Request::Redo);
      return Reply::close();
    case Browse:
      queue(state, request::Presets{ControlId{}});
      return Reply::close();
    case Save:
      queue(state, request::PresetSave{});
      return Reply::close();
    case SaveAs:
      queue(state, request::PresetSaveAs{});
      return Reply::close();
    case Previous:
    case Next:
      // One request serves both rows; its flag is true for Next.
      queue(state, request::PresetStep{row == Next});
      return Reply::close();
    case Init:
      queue(state, request::PresetInit{});
      return Reply::close();
    case Random:
      queue(state, request::PresetRandomise{});
      return Reply::close();
    case Import:
      if (state.presets().io) state.presets().io->import_file();
      else no_dialog(state);
      return Reply::close();
    case ExportPreset: {
      if (!state.presets().io) {
        no_dialog(state);
        return Reply::close();
      }
      // The export file takes the current preset's name plus ".preset".
      const auto [name, text] = state.current_preset_text();
      state.presets().io->export_file(name + ".preset", text);
      return Reply::close();
    }
    case ExportAll: {
      const std::optional<LibraryExport> lib = state.export_library_text();
      // An empty or missing library is reported before the dialog check, so a missing dialog is
      // only mentioned when there is something to export.
      if (!lib || lib->count == 0) {
        state.flash_preset("No user presets to export");
      } else if (!state.presets().io) {
        no_dialog(state);
      } else {
        state.presets().io->export_file("User presets.presetbank", lib->text);
      }
      return Reply::close();
    }
    case Zoom:
      return Reply::replace(zoom_menu(state, at));
    default:
      return Reply::ignored();
  }
}

}  // namespace

// The heading is the preset name, or "Init" when there is none, with " *" added when the preset is
// modified.
std::vector<std::string> editor_menu_rows(const EditorState& state) {
  const PresetSession& s = state.presets();
  std::string heading = s.name.value_or("Init");
  if (s.modified) heading += " *";
  return {heading,
          "Undo",
          "Redo",
          "Browse presets\u2026",
          "Save preset",
          "Save preset as\u2026",
          "Previous preset",
          "Next preset",
          "Init",
          "Random",
          "Import preset or library\u2026",
          "Export preset\u2026",
          "Export all user presets\u2026",
          "Zoom  " + percent(state.zoom()) + "  \u203A"};
}

std::unique_ptr<List> editor_menu(EditorState& state, Point at) {
  std::vector<std::string> rows = editor_menu_rows(state);
  std::vector<bool> dimmed(rows.size(), false);
  // The heading is always dimmed; Undo and Redo follow availability; Browse and Export all are
  // dimmed when there is no preset setup.
  dimmed[Heading] = true;
  dimmed[Undo] = !state.model().can_undo();
  dimmed[Redo] = !state.model().can_redo();
  const bool store = state.preset_setup().has_value();
  dimmed[Browse] = dimmed[ExportAll] = !store;
  const float h = static_cast<float>(rows.size()) * List::ROW + 6.0f;
  const Rect r = placed(at, MENU_W, h, state);
  // The submenu anchor is 8 px inside the menu's right edge, at the Zoom row's offset from the
  // menu top.
  auto list = std::make_unique<List>(r, std::move(rows), [at = Point{r.x + r.w - 8.0f, r.y + List::ROW * static_cast<float>(Zoom)}](
                                                             std::size_t row, EditorState& s) { return choose(row, s, at); });
  list->with_dimmed(std::move(dimmed));
  return list;
}

std::unique_ptr<List> zoom_menu(EditorState& state, Point at) {
  std::vector<std::string> rows;
  std::size_t current = 0;
  for (std::size_t i = 0; i < core::ZOOMS.size(); ++i) {
    rows.push_back(percent(core::ZOOMS[i]));
    // `current` is the step equal to the nearest zoom, or 0 if no step matches.
    if (core::ZOOMS[i] == core::nearest_zoom(state.zoom())) current = i;
  }
  const float h = static_cast<float>(rows.size()) * List::ROW + 6.0f;
  auto list = std::make_unique<List>(placed(at, 96.0f, h, state), std::move(rows), [](std::size_t row, EditorState& s) {
    // A row outside the steps, or the zoom already in use, closes without a request.
    if (row < core::ZOOMS.size() && core::ZOOMS[row] != s.zoom()) s.request_zoom(core::ZOOMS[row]);
    return Reply::close();
  });
  // The current step carries a dot; keyboard selection starts there too.
  list->with_glyph(std::make_shared<List::Glyph>(
      [current](const core::PixmapMut& target, const Rect& box, std::size_t row, core::Colour colour,
                const core::Transform& transform) {
        if (row != current) return;
        core::Path dot;
        dot.circle(box.x + 4.0f, box.y + box.h / 2, 2.5f);
        target.fill_path(dot, core::Paint::solid(colour), core::FillRule::Winding, transform);
      }));
  list->with_selected(current);
  return list;
}

// `nullopt` hides the toast. Otherwise the box is the text width plus 16, capped at the anchor
// width less 8. It is centred on the anchor on a whole-pixel x, 8 px below the anchor's top, with
// the line height plus 10 as its height.
void Toast::set(std::optional<std::string> text, const Rect& anchor, float scale) {
  text_ = std::move(text);
  if (!text_) return;
  const text::LineMetrics m = text::editor_face().line_metrics(TEXT_SIZE);
  const float w = std::min(anchor.w - 8.0f, draw::text_width(*text_, scale) + 16.0f);
  const float h = m.ascent - m.descent + 10.0f;
  box_ = {std::round(anchor.x + anchor.w / 2 - w / 2), anchor.y + 8.0f, w, h};
}

void Toast::draw(const core::PixmapMut& target, const core::Transform& transform, const core::IRect& /*crop*/) {
  if (!text_) return;
  const Theme& theme = Theme::current();
  draw::fill_rounded(target, box_, draw::colour(theme.panel()), transform);
  draw::outline_in(target, box_, draw::colour(theme.outline()), transform, draw::pixel(transform));
  const float w = draw::text_width(*text_, transform.horizontal_scale());
  // The text is centred, but starts no closer than 8 px to the box's left edge when it is too
  // wide.
  const float x = std::max(box_.x + 8.0f, box_.x + box_.w / 2 - w / 2);
  draw::label(target, *text_, {box_.x + 4, box_.y, box_.w - 8, box_.h}, x, draw::colour(theme.text()), transform);
}

}  // namespace lattica
