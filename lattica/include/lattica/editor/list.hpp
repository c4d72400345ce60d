#pragma once
// The one scrolling pick-list of the editor: a panel that shows a column of
// text rows, lets the user pick one with the pointer or the keyboard, and hands
// the chosen row's index to a callback. Every menu of the editor is a List.
// Everything is [main-thread].
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lattica/editor/panel.hpp"

namespace lattica {

class List final : public Panel {
 public:
  static constexpr float ROW = 18.0f;
  using Choose = std::function<Reply(std::size_t row, EditorState& state)>;
  // Draws a small picture at a row's start: (target, box, row, colour, transform).
  using Glyph = std::function<void(const core::PixmapMut&, const Rect&, std::size_t, core::Colour,
                                   const core::Transform&)>;

  List(Rect rect, std::vector<std::string> items, Choose choose);

  // Selects row i and centres it in the inner area; past the end changes nothing.
  List& with_selected(std::size_t i);
  List& with_dimmed(std::vector<bool> flags);
  List& with_glyph(std::shared_ptr<Glyph> drawer);

  Rect rect() const override { return rect_; }
  void draw(const core::PixmapMut& target, const core::Transform& transform, const core::IRect& clip) override;
  CursorKind cursor(float x, float y) const override;
  Reply input(const core::input::RawInput& input, EditorState& state) override;
  std::optional<Rect> opaque() const override;

  const std::vector<std::string>& items() const { return items_; }
  std::optional<std::size_t> selected() const { return selected_; }
  std::optional<std::size_t> hovered() const { return hovered_; }
  float scroll() const { return scroll_; }
  void set_rect(Rect r);
  // Replaces the rows, keeping the scroll within range; selection, hover and
  // press are cleared.
  void set_items(std::vector<std::string> items);
  void set_selected(std::optional<std::size_t> i) { selected_ = i; }
  void set_scroll(float s);
  // Scrolls so that row i sits in the middle of the visible rows, within range.
  void centre_on(std::size_t i);

  float max_scroll() const;  // S = C − H (may be negative)
  bool has_scrollbar() const { return max_scroll() > 0.0f; }
  // The row under a logical point inside the row area.
  std::optional<std::size_t> row_at(Point p) const;
  // The row's rectangle (unclipped), x across the row area.
  Rect row_rect(std::size_t i) const;
  // (top, bottom) of the scrollbar thumb.
  std::pair<float, float> thumb() const;

 private:
  float inner_height() const { return rect_.h - 6.0f; }
  float content_height() const { return ROW * static_cast<float>(items_.size()); }
  float row_right() const { return rect_.x + rect_.w - (has_scrollbar() ? 9.0f : 1.0f); }
  float track_length() const { return inner_height() - 4.0f; }
  void show_row(std::size_t i);
  Rect visible_row(std::size_t i) const;

  Rect rect_;
  std::vector<std::string> items_;
  std::vector<bool> dimmed_;
  Choose choose_;
  std::shared_ptr<Glyph> glyph_;
  std::optional<std::size_t> selected_;
  std::optional<std::size_t> hovered_;
  std::optional<std::size_t> pressed_;
  bool dragging_ = false;
  float drag_y_ = 0.0f;
  float drag_scroll_ = 0.0f;
  float scroll_ = 0.0f;
};

}  // namespace lattica
