#pragma once
// The editor menu that a right-button press on the faceplate opens at the
// pointer (where no control takes the right button): the current preset heads
// it; undo and redo go through the menu request queue that the editor window
// drains; the preset entries queue the same editor commands as the preset
// command bindings; "Zoom" opens the zoom steps, the current one marked.
// Everything is [main-thread].
#include <memory>
#include <string>
#include <vector>

#include "lattica/editor/list.hpp"

namespace lattica {

// The rows of the menu, in order (row 0 is the heading).
std::vector<std::string> editor_menu_rows(const EditorState& state);
// The menu at logical point `at`, kept 2 units inside the face.
std::unique_ptr<List> editor_menu(EditorState& state, Point at);
// The zoom steps as a menu beside `at`; choosing one asks the window to resize.
std::unique_ptr<List> zoom_menu(EditorState& state, Point at);

// The preset flash as a toast at the top of the face's first canvas (the
// product's display), or of the face: a rounded box with one line of text in
// the theme's panel colours.
class Toast final : public core::Overlay {
 public:
  static constexpr float TEXT_SIZE = 11.0f;
  // Lays out `text` over `anchor` at `scale`.
  void set(std::optional<std::string> text, const Rect& anchor, float scale);
  const std::optional<std::string>& text() const { return text_; }
  Rect rect() const override { return text_ ? box_ : Rect{}; }
  void draw(const core::PixmapMut& target, const core::Transform& transform, const core::IRect& crop) override;

 private:
  std::optional<std::string> text_;
  Rect box_;
};

}  // namespace lattica
