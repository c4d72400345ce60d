#pragma once
// A panel of parameter rows: columns with titles, rows of cells (labels,
// toggles, choices, values, action buttons, flags), a close button and a
// scroll offset. It keeps the last value seen for each parameter it shows and
// asks for the cells whose parameter changed. The product's editor does not
// open one. Everything is [main-thread].
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lattica/editor/panel.hpp"

namespace lattica {

struct Column {
  std::string title;
  float width = 0.0f;
  static Column make(std::string title, float width) { return {std::move(title), width}; }
};

struct Cell {
  enum class Kind : std::uint8_t { Label, Toggle, Choice, GlyphChoice, Value, Action, Flag };
  Kind kind = Kind::Label;
  std::string text;         // Label, Action
  std::uint32_t param = 0;  // Toggle, Choice, GlyphChoice, Value
  bool flag = false;        // Flag
  std::function<Reply(EditorState&)> action;  // Action

  static Cell label(std::string t) { return {Kind::Label, std::move(t), 0, false, {}}; }
  static Cell toggle(std::uint32_t p) { return {Kind::Toggle, {}, p, false, {}}; }
  static Cell choice(std::uint32_t p) { return {Kind::Choice, {}, p, false, {}}; }
  static Cell value(std::uint32_t p) { return {Kind::Value, {}, p, false, {}}; }
  static Cell button(std::string t, std::function<Reply(EditorState&)> a) {
    return {Kind::Action, std::move(t), 0, false, std::move(a)};
  }
  static Cell marker(bool f) { return {Kind::Flag, {}, 0, f, {}}; }
  bool bound() const { return kind == Kind::Toggle || kind == Kind::Choice || kind == Kind::GlyphChoice || kind == Kind::Value; }
};

struct Row {
  std::vector<Cell> cells;
};

class Table final : public Panel {
 public:
  static constexpr float ROW = 18.0f;
  static constexpr float HEADER = 22.0f;

  // Reads the current values of every parameter shown.
  Table(Rect rect, std::vector<Column> columns, std::vector<Row> rows, const EditorState& state);

  // The normalised value of parameter i (its ParamSpec applied to its value).
  float normalized(const EditorState& state, std::uint32_t i) const;
  // The rectangle of cell (row, column), before scrolling is clipped.
  Rect cell_rect(std::size_t row, std::size_t column) const;
  Rect close_rect() const { return {rect_.x + rect_.w - 22, rect_.y + 2, 18, 18}; }
  float scroll() const { return scroll_; }

  Rect rect() const override { return rect_; }
  void draw(const core::PixmapMut& target, const core::Transform& transform, const core::IRect& clip) override;
  CursorKind cursor(float x, float y) const override;
  Reply input(const core::input::RawInput& input, EditorState& state) override;
  std::optional<Rect> opaque() const override;
  PanelRedraw update(const EditorState& state) override;

 private:
  std::optional<std::pair<std::size_t, std::size_t>> cell_at(Point p) const;
  std::string cell_text(const Cell& c) const;

  Rect rect_;
  std::vector<Column> columns_;
  std::vector<Row> rows_;
  std::vector<std::pair<std::uint32_t, float>> seen_;  // (param, value) as last drawn
  const EditorState* state_ = nullptr;                 // for the texts of values; outlives the panel
  float scroll_ = 0.0f;
};

}  // namespace lattica
