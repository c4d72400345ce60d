/*
 * Builds the pop-up list for a control bound to a stepped parameter, and draws that control's
 * closed field. `menu` makes one label per step by formatting `spec.min + i`, sizes and places the
 * list beside the control, and preselects the current step. Picking a row sets the parameter to
 * that row's index as one begin/set/end gesture through `EditorState::edit`. `DropDownField::draw`
 * maps the normalised value back to a label index.
 */
#include "lattica/editor/dropdown.hpp"

#include <algorithm>
#include <cmath>

#include "lattica/editor/dialog.hpp"
#include "lattica/editor/editor_state.hpp"

namespace lattica {

std::unique_ptr<List> menu(EditorState& state, ControlId control, std::uint32_t param, float scale) {
  const Layout& layout = state.layout();
  const Rect c = layout.controls[control.index()].rect;
  const ParamSpec& spec = state.table()[param];
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < spec.label_count(); ++i) labels.emplace_back(spec.format(spec.min + static_cast<float>(i)));
  const float W = layout.width;
  const float H = layout.height;
  float width = 26.0f;
  // Width is the widest label plus 26 px of padding, and never below 26.
  for (const std::string& l : labels) width = std::max(width, draw::text_width(l, scale) + 26.0f);
  // The list is at least as wide as the control and at most the layout width less a 4 px margin.
  // For example, a 100 px label gives 126, and a 150 px control raises that to 150.
  width = std::min(std::max(width, c.w), W - 4.0f);
  const std::size_t n = labels.size();
  // At most 12 rows show at once; with no labels there is still one row.
  const std::size_t r = std::max<std::size_t>(1, std::min<std::size_t>(n, 12));
  const float room_below = H - 2.0f - (c.y + c.h + 2.0f);
  const float room_above = c.y - 4.0f;
  // Rows that fit in `room` after 6 px of padding, clamped to 1..r. For example, room for 3.7 rows
  // gives 3.
  const auto rows_in = [&](float room) {
    const float k = std::floor((room - 6.0f) / List::ROW);
    return static_cast<std::size_t>(std::clamp(k, 1.0f, static_cast<float>(r)));
  };
  const std::size_t b = rows_in(room_below);
  Rect rect;
  const float x = std::max(2.0f, std::min(c.x, W - 2.0f - width));
  // Opens below when there is at least as much room below, or when at least min(r, 4) rows fit
  // below. With r = 12 and 5 rows below, it opens below even if there is more room above.
  if (room_above <= room_below || b >= std::min<std::size_t>(r, 4)) {
    rect = {x, c.y + c.h + 2.0f, width, List::ROW * static_cast<float>(b) + 6.0f};
  } else {
    const float h = List::ROW * static_cast<float>(rows_in(room_above)) + 6.0f;
    rect = {x, c.y - 2.0f - h, width, h};
  }
  auto list = std::make_unique<List>(rect, std::move(labels), [param](std::size_t row, EditorState& s) {
    s.edit([&](Edit& e) {
      e.begin(param);
      e.set(param, static_cast<float>(row));
      e.end(param);
    });
    return Reply::close();
  });
  const float current = std::round(state.model().value(param));
  // A value outside the label range leaves no row selected.
  if (current >= 0.0f && current < static_cast<float>(n)) list->with_selected(static_cast<std::size_t>(current));
  return list;
}

void DropDownField::draw(const core::PixmapMut& target, const Rect& rect, const core::Transform& transform,
                         const WidgetState& state) {
  const Theme& theme = Theme::current();
  draw::fill_rounded(target, rect, draw::colour(theme.panel()), transform);
  if (state.hovered) draw::fill_rounded(target, rect, draw::colour(theme.hover()), transform);
  draw::outline_in(target, rect, draw::colour(theme.outline()), transform, draw::pixel(transform));
  const float positions = std::max(1.0f, static_cast<float>(state.positions));
  // With 5 positions and a value of 0.6, this gives round(4 × 0.6) = 2, the third label.
  const auto at = static_cast<std::size_t>(std::round((positions - 1.0f) * std::clamp(state.value, 0.0f, 1.0f)));
  if (at < labels_.size()) {
    // Keeps the label out of a right-hand strip min(h, 16) px wide.
    const Rect clip{rect.x, rect.y, rect.w - std::min(rect.h, 16.0f), rect.h};
    draw::label(target, labels_[at], clip, rect.x + 6.0f, draw::colour(theme.text()), transform);
  }
}

}  // namespace lattica
