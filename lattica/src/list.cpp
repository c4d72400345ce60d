/*
 * Draws and drives a scrollable single-column list of text rows inside a rounded panel, with
 * optional per-row glyphs, dimmed rows and a scrollbar on the right. Geometry comes from rect_,
 * scroll_ and ROW: the inner area is inset 3 vertically and 1 on the left, and row i starts ROW*i
 * - scroll_ below the inner top. Every scroll change except show_row goes through set_scroll,
 * which keeps it within 0..max_scroll. input turns pointer, wheel and key events into selection,
 * hover and scroll changes, and calls choose_ when a row is activated by click or Enter; draw
 * reads the same state.
 */
#include "lattica/editor/list.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

#include <lattica/text/glyph_cache.hpp>

#include "lattica/core/text.hpp"
#include "lattica/core/widget.hpp"
#include "lattica/editor/dialog.hpp"
#include "lattica/editor/theme.hpp"

namespace lattica {

namespace in = core::input;

List::List(Rect rect, std::vector<std::string> items, Choose choose)
    : rect_(rect), items_(std::move(items)), choose_(std::move(choose)) {}

// An out-of-range index is ignored, leaving selection and scroll unchanged; otherwise the row is
// also centred in view.
List& List::with_selected(std::size_t i) {
  if (i >= items_.size()) return *this;
  selected_ = i;
  centre_on(i);
  return *this;
}

List& List::with_dimmed(std::vector<bool> flags) {
  dimmed_ = std::move(flags);
  return *this;
}

List& List::with_glyph(std::shared_ptr<Glyph> drawer) {
  glyph_ = std::move(drawer);
  return *this;
}

// Re-clamps the current scroll, since a shorter rect lowers max_scroll.
void List::set_rect(Rect r) {
  rect_ = r;
  set_scroll(scroll_);
}

// Every stored index refers to the old items, so selection, hover, press, drag and dimmed flags
// are dropped; scroll is kept but re-clamped to the new content height.
void List::set_items(std::vector<std::string> items) {
  items_ = std::move(items);
  dimmed_.clear();
  selected_.reset();
  hovered_.reset();
  pressed_.reset();
  dragging_ = false;
  set_scroll(scroll_);
}

// The inner max keeps the upper bound at 0 when content is shorter than the view, where max_scroll
// is negative, so scroll_ then becomes 0.
void List::set_scroll(float s) { scroll_ = std::clamp(s, 0.0f, std::max(0.0f, max_scroll())); }

void List::centre_on(std::size_t i) {
  // Puts row i's middle at the middle of the inner height: its top lands (inner_height - ROW)/2
  // below the view top, and set_scroll clamps rows near either end.
  set_scroll(ROW * static_cast<float>(i) - (inner_height() - ROW) / 2.0f);
}

float List::max_scroll() const { return content_height() - inner_height(); }

// Returns a row only for points inside the inner area, left of row_right() so the scrollbar column
// is excluded, and on an existing item. Example: with scroll_ at 2.5 rows, a point half a row
// below the inner top gives floor(3.0), row 3.
std::optional<std::size_t> List::row_at(Point p) const {
  if (p.x < rect_.x + 1.0f || p.x >= row_right() || p.y < rect_.y + 3.0f || p.y >= rect_.y + rect_.h - 3.0f) {
    return std::nullopt;
  }
  const float at = std::floor((p.y - (rect_.y + 3.0f) + scroll_) / ROW);
  if (at < 0.0f || at >= static_cast<float>(items_.size())) return std::nullopt;
  return static_cast<std::size_t>(at);
}

Rect List::row_rect(std::size_t i) const {
  // The y may fall outside the inner area; callers clip it with visible_row or their own limits.
  return {rect_.x + 1.0f, rect_.y + 3.0f + ROW * static_cast<float>(i) - scroll_, row_right() - rect_.x - 1.0f, ROW};
}

// Thumb length scales with the visible share of the content, at least 16 and at most the track;
// its top moves over the free travel t - l in proportion to scroll_/max_scroll. Example: track
// 100, inner 50, content 200 gives length 25, and at full scroll the top is 75 below the track
// start. Both ends are rounded.
std::pair<float, float> List::thumb() const {
  const float s = max_scroll();
  const float t = track_length();
  const float l = std::min(t, std::max(16.0f, inner_height() * t / content_height()));
  const float top = std::round(rect_.y + 5.0f + (s > 0.0f ? scroll_ * (t - l) / s : 0.0f));
  return {top, std::round(top + l)};
}

// Scrolls the least needed to show row i whole: a row above the view is brought to the top, a row
// below it to the bottom, and a row already in view leaves scroll_ alone.
void List::show_row(std::size_t i) {
  const float top = ROW * static_cast<float>(i);
  const float s = std::max(0.0f, max_scroll());
  if (scroll_ > top) {
    scroll_ = std::min(top, s);
  } else if (top + ROW > scroll_ + inner_height()) {
    scroll_ = std::clamp(top + ROW - inner_height(), 0.0f, s);
  }
}

// Clipped to the inner vertical span, so the height is zero or negative for a row scrolled out of
// view.
Rect List::visible_row(std::size_t i) const {
  const Rect r = row_rect(i);
  const float top = std::max(r.y, rect_.y + 3.0f);
  const float bottom = std::min(r.y + r.h, rect_.y + rect_.h - 3.0f);
  // The hover fill spans the whole inner width.
  return {rect_.x + 1.0f, top, rect_.w - 2.0f, bottom - top};
}

// The 3-unit inset keeps clear of the rounded corners; a rect 6 or less across has no such
// interior.
std::optional<Rect> List::opaque() const {
  if (rect_.w > 6.0f && rect_.h > 6.0f) return Rect{rect_.x + 3, rect_.y + 3, rect_.w - 6, rect_.h - 6};
  return std::nullopt;
}

CursorKind List::cursor(float x, float y) const {
  return row_at({x, y}) ? CursorKind::PointingHand : CursorKind::Arrow;
}

void List::draw(const core::PixmapMut& target, const core::Transform& transform, const core::IRect& /*clip*/) {
  const Theme& theme = Theme::current();
  const float px = draw::pixel(transform);
  // Inset by half a pixel so the stroke of width px drawn at the end lies inside rect_.
  const Rect outline{rect_.x + px / 2, rect_.y + px / 2, rect_.w - px, rect_.h - px};
  const core::Path shape = core::rounded_rect(outline, draw::RADIUS);
  target.fill_path(shape, core::Paint::solid(draw::colour(theme.panel())), core::FillRule::Winding, transform);

  text::Face& face = text::editor_face();
  const text::LineMetrics m = face.line_metrics(draw::TEXT_SIZE);
  const float top_limit = rect_.y + 3.0f;
  const float bottom_limit = rect_.y + rect_.h - 3.0f;
  const float right = row_right();
  // Starts at the first row that can reach the view and stops at the first row whose top is at or
  // below the inner bottom.
  const float first = std::max(0.0f, std::floor(scroll_ / ROW));
  for (auto i = static_cast<std::size_t>(first); i < items_.size(); ++i) {
    const float t = rect_.y + 3.0f + ROW * static_cast<float>(i) - scroll_;
    if (t >= bottom_limit) break;
    const float y0 = std::max(t, top_limit);
    const float y1 = std::min(t + ROW, bottom_limit);
    const Rect box{rect_.x + 1.0f, y0, right - rect_.x - 1.0f, y1 - y0};
    // Selection wins over hover on the same row; both fills are clipped to the inner span through
    // y0 and y1.
    if (selected_ == i) {
      target.fill_rect(box, core::Paint::solid(draw::colour(theme.selection())), transform);
    } else if (hovered_ == i) {
      target.fill_rect(box, core::Paint::solid(draw::colour(theme.hover())), transform);
    }
    const bool dim = i < dimmed_.size() && dimmed_[i];
    const core::Colour c = draw::colour(dim ? theme.dimmed_text() : theme.text());
    float tx = rect_.x + 9.0f;
    if (glyph_) {
      // The glyph is not clipped, so it is drawn only when its box lies wholly inside the inner
      // span; the text column still shifts right whenever a glyph drawer is set.
      const Rect g{rect_.x + 9.0f, t + 3.0f, 18.0f, 12.0f};
      if (g.y >= top_limit && g.y + g.h <= bottom_limit) (*glyph_)(target, g, i, c, transform);
      tx = rect_.x + 33.0f;
    }
    const float baseline = t + (ROW + m.ascent + m.descent) / 2.0f;
    core::text::draw_clipped(text::editor_text(), target, items_[i], face, draw::TEXT_SIZE, c, transform, tx,
                             baseline, core::text::Clip{rect_.x + 1.0f, top_limit, right, bottom_limit});
  }
  if (has_scrollbar()) {
    target.fill_rect({rect_.x + rect_.w - 8.0f, rect_.y + 5.0f, 5.0f, rect_.h - 10.0f},
                     core::Paint::solid(draw::colour(theme.scroll_track())), transform);
    const auto [a, b] = thumb();
    target.fill_rect({rect_.x + rect_.w - 8.0f, a, 5.0f, b - a}, core::Paint::solid(draw::colour(theme.scroll_thumb())),
                     transform);
  }
  // Stroked last so the outline lies over the rows and the scrollbar.
  target.stroke_path(shape, core::Paint::solid(draw::colour(theme.outline())),
                     core::Stroke{px, core::LineCap::Butt, core::LineJoin::Miter, 4.0f}, transform);
}

Reply List::input(const in::RawInput& input, EditorState& state) {
  return std::visit(
      [&](const auto& e) -> Reply {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, in::PointerDown>) {
          const Point p = e.position;
          // A hit on the thumb starts a drag, recording the pointer y and scroll at that moment;
          // other hits in the slightly wider bar column page by one view less one row towards the
          // pointer and never select a row.
          if (has_scrollbar()) {
            const auto [a, b] = thumb();
            if (p.x >= rect_.x + rect_.w - 8.0f && p.x < rect_.x + rect_.w - 3.0f && p.y >= a && p.y < b) {
              dragging_ = true;
              drag_y_ = p.y;
              drag_scroll_ = scroll_;
              return Reply::handled();
            }
            if (p.x >= rect_.x + rect_.w - 9.0f && p.x < rect_.x + rect_.w && p.y >= rect_.y + 3.0f &&
                p.y < rect_.y + rect_.h - 3.0f) {
              const float page = inner_height() - ROW;
              set_scroll(p.y < a ? scroll_ - page : scroll_ + page);
              return Reply::handled();
            }
          }
          // A press selects at once, but activation waits for the release; pressed_ stays empty
          // when no row is hit.
          pressed_ = row_at(p);
          if (pressed_) {
            selected_ = pressed_;
            return Reply::handled();
          }
          return Reply::ignored();
        } else if constexpr (std::is_same_v<E, in::PointerUp>) {
          if (dragging_) {
            dragging_ = false;
            return Reply::handled();
          }
          // pressed_ is cleared on every release; choose_ runs only when the release falls on the
          // same row as the press.
          const std::optional<std::size_t> pressed = std::exchange(pressed_, std::nullopt);
          if (pressed && row_at(e.position) == pressed) return choose_(*pressed, state);
          return Reply::ignored();
        } else if constexpr (std::is_same_v<E, in::PointerMove>) {
          if (dragging_) {
            if (!has_scrollbar()) programming_error("dragging implies a bar");
            const auto [a, b] = thumb();
            const float s = max_scroll();
            // Maps thumb travel onto the scroll range: with 75 of free travel and max_scroll 150,
            // a 10-unit move scrolls 20. The max with 1 keeps the divisor positive when the thumb
            // fills the track.
            set_scroll(drag_scroll_ + (e.position.y - drag_y_) * s / std::max(1.0f, track_length() - (b - a)));
            return Reply::handled();
          }
          const std::optional<std::size_t> now = row_at(e.position);
          // A hover change repaints only the old and new rows' visible parts; if neither is
          // visible, the empty list makes repaint return ignored.
          if (now == hovered_) return Reply::ignored();
          std::vector<Rect> rects;
          for (const auto& r : {hovered_, now}) {
            if (!r) continue;
            const Rect v = visible_row(*r);
            if (v.h > 0.0f) rects.push_back(v);
          }
          hovered_ = now;
          return Reply::repaint(std::move(rects));
        } else if constexpr (std::is_same_v<E, in::Wheel>) {
          const float before = scroll_;
          // One wheel unit moves one row, with positive delta scrolling up; the event is handled
          // only if scroll_ actually changed, so a list at its limit passes it on.
          set_scroll(scroll_ - ROW * e.delta.y);
          return scroll_ != before ? Reply::handled() : Reply::ignored();
        } else if constexpr (std::is_same_v<E, in::KeyEvent>) {
          // Releases, non-named keys and keys on an empty list are passed on; past this check n is
          // at least 1, so n - 1 cannot wrap.
          if (!e.pressed || items_.empty()) return Reply::ignored();
          const auto* named = std::get_if<NamedKey>(&e.key);
          if (!named) return Reply::ignored();
          const std::size_t n = items_.size();
          // A page is the number of whole rows that fit, at least one.
          const auto page = static_cast<std::size_t>(std::max(1.0f, std::floor(inner_height() / ROW)));
          std::size_t next = 0;
          // With no selection, the arrow and page keys select row 0; moves clamp at 0 and n - 1
          // instead of wrapping.
          switch (*named) {
            case NamedKey::Enter:
              return selected_ ? choose_(*selected_, state) : Reply::ignored();
            case NamedKey::ArrowUp:
              next = selected_ ? (*selected_ > 0 ? *selected_ - 1 : 0) : 0;
              break;
            case NamedKey::ArrowDown:
              next = selected_ ? std::min(*selected_ + 1, n - 1) : 0;
              break;
            case NamedKey::PageUp:
              next = selected_ ? (*selected_ > page ? *selected_ - page : 0) : 0;
              break;
            case NamedKey::PageDown:
              next = selected_ ? std::min(*selected_ + page, n - 1) : 0;
              break;
            case NamedKey::Home:
              next = 0;
              break;
            case NamedKey::End:
              next = n - 1;
              break;
            default:
              return Reply::ignored();
          }
          // The new selection is brought into view with the least scroll.
          selected_ = next;
          show_row(next);
          return Reply::handled();
        } else {
          return Reply::ignored();
        }
      },
      input.kind);
}

}  // namespace lattica
