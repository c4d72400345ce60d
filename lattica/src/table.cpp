/*
 * Implements a panel that shows a scrollable grid of cells, where a cell either holds fixed text
 * or is bound to a parameter in the editor's table. Every piece of geometry, whether for drawing,
 * hit testing, cursors or repaint rectangles, comes from cell_rect, so all of them share the same
 * column widths and scroll offset. The constructor snapshots the values of bound parameters into
 * seen_. update later compares the model against that snapshot and returns only the rectangles of
 * cells whose values changed. Pointer input can flip toggles, open a List menu for choices or run
 * a cell's action. The wheel scrolls the rows.
 */
#include "lattica/editor/table.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

#include "lattica/editor/dialog.hpp"
#include "lattica/editor/editor_state.hpp"
#include "lattica/editor/list.hpp"

namespace lattica {

namespace in = core::input;

Table::Table(Rect rect, std::vector<Column> columns, std::vector<Row> rows, const EditorState& state)
    : rect_(rect), columns_(std::move(columns)), rows_(std::move(rows)), state_(&state) {
  for (const Row& r : rows_) {
    for (const Cell& c : r.cells) {
      // Only cells bound to a valid parameter index are snapshotted, so update never reads past
      // the table.
      if (c.bound() && c.param < state.table().size()) seen_.emplace_back(c.param, state.model().value(c.param));
    }
  }
}

float Table::normalized(const EditorState& state, std::uint32_t i) const {
  return state.table()[i].normalize(state.model().value(i));
}

// x starts 4 px inside the panel and adds the widths of earlier columns. With widths 100 and 60,
// column 2 starts at rect_.x + 164. Row 3 sits at rect_.y + HEADER + 3 * ROW - scroll_. A column
// past the end gets zero width.
Rect Table::cell_rect(std::size_t row, std::size_t column) const {
  float x = rect_.x + 4.0f;
  for (std::size_t k = 0; k < column && k < columns_.size(); ++k) x += columns_[k].width;
  const float w = column < columns_.size() ? columns_[column].width : 0.0f;
  return {x, rect_.y + HEADER + ROW * static_cast<float>(row) - scroll_, w, ROW};
}

std::optional<Rect> Table::opaque() const {
  // The opaque area is the panel inset by 3 px on each side. A panel 6 px or less in either
  // dimension reports none.
  if (rect_.w > 6.0f && rect_.h > 6.0f) return Rect{rect_.x + 3, rect_.y + 3, rect_.w - 6, rect_.h - 6};
  return std::nullopt;
}

std::optional<std::pair<std::size_t, std::size_t>> Table::cell_at(Point p) const {
  // The header and the 3 px bottom margin never hit a cell, even when a scrolled row's box extends
  // under them.
  if (p.y < rect_.y + HEADER || p.y >= rect_.y + rect_.h - 3.0f) return std::nullopt;
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    for (std::size_t c = 0; c < rows_[r].cells.size() && c < columns_.size(); ++c) {
      if (cell_rect(r, c).contains(p)) return std::pair{r, c};
    }
  }
  return std::nullopt;
}

std::string Table::cell_text(const Cell& c) const {
  // Unbound cells show their fixed text. A bound cell with an out-of-range parameter shows nothing
  // rather than indexing the table.
  if (!c.bound()) return c.text;
  if (c.param >= state_->table().size()) return {};
  const ParamSpec& spec = state_->table()[c.param];
  return spec.format(state_->model().value(c.param));
}

CursorKind Table::cursor(float x, float y) const {
  if (close_rect().contains({x, y})) return CursorKind::PointingHand;
  const auto at = cell_at({x, y});
  if (!at) return CursorKind::Arrow;
  const Cell& c = rows_[at->first].cells[at->second];
  // Labels and flags do not react to clicks, so they keep the arrow cursor.
  return c.kind == Cell::Kind::Label || c.kind == Cell::Kind::Flag ? CursorKind::Arrow : CursorKind::PointingHand;
}

void Table::draw(const core::PixmapMut& target, const core::Transform& transform, const core::IRect& /*clip*/) {
  const Theme& theme = Theme::current();
  draw::fill_rounded(target, rect_, draw::colour(theme.panel()), transform);
  draw::outline_in(target, rect_, draw::colour(theme.outline()), transform, draw::pixel(transform));
  const core::Colour text = draw::colour(theme.text());
  const core::Colour dim = draw::colour(theme.dimmed_text());
  float x = rect_.x + 4.0f;
  for (const Column& c : columns_) {
    // Header titles use the column x positions but ignore scroll_, so they stay fixed while rows
    // scroll.
    draw::label(target, c.title, {x, rect_.y + 2, c.width, HEADER - 4}, x + 4, dim, transform);
    x += c.width;
  }
  const Rect close = close_rect();
  core::Path cross;
  const Point m = close.centre();
  cross.move_to(m.x - 4, m.y - 4).line_to(m.x + 4, m.y + 4).move_to(m.x + 4, m.y - 4).line_to(m.x - 4, m.y + 4);
  target.stroke_path(cross, core::Paint::solid(draw::colour(theme.close_glyph())),
                     core::Stroke{1.2f, core::LineCap::Round, core::LineJoin::Round, 4.0f}, transform);
  const float top = rect_.y + HEADER;
  const float bottom = rect_.y + rect_.h - 3.0f;
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    for (std::size_t c = 0; c < rows_[r].cells.size() && c < columns_.size(); ++c) {
      Rect box = cell_rect(r, c);
      // Rows wholly above the header or below the bottom margin are skipped. Partly visible text
      // cells are clipped to the band between them. Buttons and flag dots use the unclipped box.
      if (box.y + box.h <= top || box.y >= bottom) continue;
      const float y0 = std::max(box.y, top);
      const float y1 = std::min(box.y + box.h, bottom);
      const Cell& cell = rows_[r].cells[c];
      const Rect clipped{box.x, y0, box.w, y1 - y0};
      switch (cell.kind) {
        case Cell::Kind::Action:
          draw::button(target, cell.text, {box.x + 1, box.y + 1, box.w - 2, box.h - 2}, false, false, transform);
          break;
        case Cell::Kind::Flag:
          if (cell.flag) draw::dots(target, text, transform, box.x + box.w / 2, box.y + box.h / 2);
          break;
        default:
          draw::label(target, cell_text(cell), clipped, box.x + 4, text, transform);
          break;
      }
    }
  }
}

Reply Table::input(const in::RawInput& input, EditorState& state) {
  return std::visit(
      [&](const auto& e) -> Reply {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, in::PointerDown>) {
          if (close_rect().contains(e.position)) return Reply::close();
          const auto at = cell_at(e.position);
          if (!at) return Reply::handled();
          const Cell& cell = rows_[at->first].cells[at->second];
          const Rect box = cell_rect(at->first, at->second);
          switch (cell.kind) {
            case Cell::Kind::Toggle: {
              const std::uint32_t p = cell.param;
              const ParamSpec& spec = state.table()[p];
              // Any value at or above max flips to min, and any other value flips to max. For
              // example, with min 0 and max 1, a value of 0.5 becomes 1.
              const float next = state.model().value(p) >= spec.max ? spec.min : spec.max;
              // The set is bracketed by begin and end on the same parameter within a single edit
              // call.
              state.edit([&](Edit& edit) {
                edit.begin(p);
                edit.set(p, next);
                edit.end(p);
              });
              return Reply::repaint({box});
            }
            case Cell::Kind::Choice:
            case Cell::Kind::GlyphChoice: {
              // A menu of the parameter's labels under the cell, as a choice menu.
              const std::uint32_t p = cell.param;
              const ParamSpec& spec = state.table()[p];
              std::vector<std::string> labels;
              for (std::size_t i = 0; i < spec.label_count(); ++i) {
                // Label i stands for the value min + i. With min 2 and three labels, the entries
                // format the values 2, 3 and 4.
                labels.push_back(spec.format(spec.min + static_cast<float>(i)));
              }
              // The menu is at least one row tall and shows at most 12 rows. Its height is the
              // number of shown rows times List::ROW, plus 6 px.
              const std::size_t shown = std::max<std::size_t>(1, std::min<std::size_t>(labels.size(), 12));
              const float h = static_cast<float>(shown) * List::ROW + 6.0f;
              const float H = state.layout().height;
              float y = box.y + box.h + 2.0f;
              // If the menu would run past 2 px above the layout's bottom, it is placed above the
              // cell instead, but never above y = 2.
              if (y + h > H - 2.0f) y = std::max(2.0f, box.y - 2.0f - h);
              const std::size_t n = labels.size();
              auto list = std::make_unique<List>(Rect{box.x, y, std::max(box.w, 80.0f), h}, std::move(labels),
                                                 [p](std::size_t row, EditorState& s) {
                                                   s.edit([&](Edit& edit) {
                                                     edit.begin(p);
                                                     // The chosen row maps back to a value the same way
                                                     // the labels were built: min + row.
                                                     edit.set(p, s.table()[p].min + static_cast<float>(row));
                                                     edit.end(p);
                                                   });
                                                   return Reply::close();
                                                 });
              // The current value is rounded to the nearest label index. A value outside the label
              // range leaves no row selected.
              const float current = std::round(state.model().value(p) - spec.min);
              if (current >= 0.0f && current < static_cast<float>(n)) list->with_selected(static_cast<std::size_t>(current));
              return Reply::open(std::move(list));
            }
            case Cell::Kind::Action:
              return cell.action ? cell.action(state) : Reply::handled();
            default:
              return Reply::handled();
          }
        } else if constexpr (std::is_same_v<E, in::Wheel>) {
          const float content = ROW * static_cast<float>(rows_.size());
          const float visible = rect_.h - HEADER - 3.0f;
          const float before = scroll_;
          // A wheel delta of +1 scrolls up by one ROW. The offset is clamped to [0, content -
          // visible]. For example, 10 rows of 20 px give content 200; with 150 px visible, the
          // scroll stops at 50.
          scroll_ = std::clamp(scroll_ - ROW * e.delta.y, 0.0f, std::max(0.0f, content - visible));
          // Reporting ignored when the offset did not move lets the caller treat the wheel event
          // as unused.
          return scroll_ != before ? Reply::handled() : Reply::ignored();
        } else {
          return Reply::ignored();
        }
      },
      input.kind);
}

PanelRedraw Table::update(const EditorState& state) {
  PanelRedraw redraw;
  // Each entry whose parameter changed is updated in place, so the same change is not reported by
  // the next update.
  for (auto& [param, value] : seen_) {
    const float now = state.model().value(param);
    if (now == value) continue;
    value = now;
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      for (std::size_t c = 0; c < rows_[r].cells.size() && c < columns_.size(); ++c) {
        const Cell& cell = rows_[r].cells[c];
        if (cell.bound() && cell.param == param) redraw.rects.push_back(cell_rect(r, c));
      }
    }
  }
  // The kind is switched to Rects only when something changed, so the default kind is returned
  // otherwise.
  if (!redraw.rects.empty()) redraw.kind = PanelRedraw::Kind::Rects;
  return redraw;
}

}  // namespace lattica
