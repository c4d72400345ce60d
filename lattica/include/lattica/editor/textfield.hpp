#pragma once
// The editor's single-line text entry: a panel used on its own as an inline
// field (renaming a preset or a folder in the browser) and inside the save-as
// dialog. It edits in place with the pointer and the keyboard; Control+V pastes
// the editor's clipboard. Everything is [main-thread].
#include <functional>
#include <string>
#include <string_view>

#include "lattica/editor/panel.hpp"
#include "lattica/editor/prompt.hpp"

namespace lattica {

class TextField final : public Panel {
 public:
  static constexpr std::size_t MAX_CHARS = 64;
  static constexpr float TEXT_SIZE = 11.0f;
  using Enter = std::function<Reply(std::string text, EditorState& state)>;

  // The text as given, all of it selected (caret at the end, anchor 0).
  TextField(Rect rect, std::string text, Enter enter);

  TextField& with_title(std::string title);
  const std::string& title() const { return title_; }
  // Shown in the field's colour for dimmed text while the text is empty.
  TextField& with_placeholder(std::string text);

  const std::string& text() const { return text_; }
  std::size_t len() const { return chars_.size(); }
  std::size_t caret() const { return caret_; }
  std::size_t anchor() const { return anchor_; }
  float scroll() const { return scroll_; }
  std::pair<std::size_t, std::size_t> selection() const;
  // Width of the first i characters at size 11, measured at the field's scale.
  float x_of(std::size_t i) const;

  void insert(char32_t c);
  bool delete_selection();
  void paste(std::string_view text);
  // The first 64 characters; all selected; scroll 0.
  void set_text(std::string_view text);
  void set_scale(float scale);
  void set_rect(Rect r) { rect_ = r; }

  // Asks the editor's text prompt provider for the text (opening a prompt when
  // none is open); answers whether there is a provider.
  bool ask(EditorState& state);
  bool asking() const { return asking_; }
  // The prompt's answer once it has arrived (a text is taken into the field).
  std::optional<PromptAnswer> answered();

  Rect rect() const override { return rect_; }
  void draw(const core::PixmapMut& target, const core::Transform& transform, const core::IRect& clip) override;
  CursorKind cursor(float, float) const override { return CursorKind::TextBeam; }
  Reply input(const core::input::RawInput& input, EditorState& state) override;
  bool takes_text() const override { return !asking_; }
  Reply poll(EditorState& state) override;

 private:
  void rebuild_text();
  void keep_caret_visible();
  std::size_t position_at(float px) const;
  void erase(std::size_t from, std::size_t to);
  Reply key(const core::input::KeyEvent& e, EditorState& state);

  Rect rect_;
  std::u32string chars_;
  std::string text_;
  std::string title_ = "Name";
  std::string placeholder_;
  Enter enter_;
  std::size_t caret_ = 0;
  std::size_t anchor_ = 0;
  float scroll_ = 0.0f;
  float scale_ = 1.0f;
  bool dragging_ = false;
  bool asking_ = false;
  std::optional<Prompt> prompt_;
};

}  // namespace lattica
