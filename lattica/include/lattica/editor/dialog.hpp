#pragma once
// Small modal panels over the faceplate: a confirmation with a message and two
// buttons, and the save-as dialog with a name field and a folder chooser; and
// the drawing helpers every panel shares (rounded box, outline, label, button,
// three dots) with the placement rule `centred_over`. Everything is
// [main-thread].
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lattica/core/raster.hpp"
#include "lattica/editor/panel.hpp"
#include "lattica/editor/textfield.hpp"
#include "lattica/editor/theme.hpp"
#include "lattica/model/preset_store.hpp"

namespace lattica {

namespace draw {

inline constexpr float TEXT_SIZE = 11.0f;
inline constexpr float RADIUS = 3.0f;
inline constexpr float MARGIN = 10.0f;
inline constexpr float BUTTON_W = 72.0f;
inline constexpr float BUTTON_H = 22.0f;
inline constexpr float BUTTON_GAP = 6.0f;

core::Colour colour(const Theme::Rgba& c);
// One physical pixel in logical units under `transform`.
float pixel(const core::Transform& transform);
// The width of `text` at the label size, measured at `scale`.
float text_width(std::string_view text, float scale);

// `rect` rounded with radius 3, filled.
void fill_rounded(const core::PixmapMut& target, const Rect& rect, core::Colour colour,
                  const core::Transform& transform);
// `rect` inset by width/2, rounded with radius 3, stroked `width` wide.
void outline_in(const core::PixmapMut& target, const Rect& rect, core::Colour colour,
                const core::Transform& transform, float width);
// One line at size 11 from `x`, its baseline placed from the line metrics in
// the middle of `rect`, clipped to `rect`.
void label(const core::PixmapMut& target, std::string_view text, const Rect& rect, float x, core::Colour colour,
           const core::Transform& transform);
// A push button: default fill or hover fill, outline, the label centred.
void button(const core::PixmapMut& target, std::string_view text, const Rect& rect, bool hovered,
            bool is_default, const core::Transform& transform);
// Three dots of radius 1.2 centred on (cx, cy), 4 apart.
void dots(const core::PixmapMut& target, core::Colour colour, const core::Transform& transform, float cx,
          float cy);

}  // namespace draw

// A rectangle of (w, h) centred over an area (W, H), kept 2 units inside it on
// each axis when it fits (at 2 otherwise), rounded to whole units.
Rect centred_over(float w, float h, float area_w, float area_h);

// Asks before something is done: a message, Cancel and a confirming button.
class Confirm final : public Panel {
 public:
  using Action = std::function<Reply(EditorState&)>;
  Confirm(Rect rect, std::string message, std::string confirm_label, Action action);

  Rect rect() const override { return rect_; }
  void draw(const core::PixmapMut& target, const core::Transform& transform, const core::IRect& clip) override;
  CursorKind cursor(float x, float y) const override;
  Reply input(const core::input::RawInput& input, EditorState& state) override;
  std::optional<Rect> opaque() const override;

  const std::string& message() const { return message_; }
  Rect cancel_rect() const;
  Rect confirm_rect() const;

 private:
  Rect rect_;
  std::string message_;
  std::string confirm_label_;
  Action action_;
  std::optional<int> hover_;  // 0 = Cancel, 1 = the confirming button
};

// Names and places a preset: a name field, a folder box opening the folder
// chooser, an error line, Cancel and Save.
class SaveAs final : public Panel {
 public:
  // Answers an error message (the dialog stays open) or the reply.
  using Action = std::function<Result<Reply>(std::string name, std::optional<std::string> folder, EditorState&)>;

  SaveAs(Rect rect, std::string name, std::vector<std::string> folders, std::optional<std::string> folder,
         Action action);

  Rect rect() const override { return rect_; }
  void draw(const core::PixmapMut& target, const core::Transform& transform, const core::IRect& clip) override;
  CursorKind cursor(float x, float y) const override;
  Reply input(const core::input::RawInput& input, EditorState& state) override;
  std::optional<Rect> opaque() const override;
  bool takes_text() const override { return !field_->asking(); }

  TextField& field() { return *field_; }
  const std::optional<std::string>& folder() const { return folder_; }
  const std::optional<std::string>& error() const { return error_; }
  Rect folder_rect() const;
  Rect cancel_rect() const;
  Rect save_rect() const;
  // Runs the save action with the field's text and the chosen folder.
  Reply save(EditorState& state);
  // The folder chooser's choice (index 0 = the root).
  void choose_folder(std::size_t row);
  // A flag that, once raised (by a confirmation above the dialog that saved),
  // closes the dialog on its next poll.
  void set_done_flag(std::shared_ptr<bool> done) { done_ = std::move(done); }
  // Closes once a confirmation above saved; otherwise asks the editor's text
  // prompt provider for the name, saving as soon as it answers.
  Reply poll(EditorState& state) override;

 private:
  Rect rect_;
  std::unique_ptr<TextField> field_;
  std::vector<std::string> folders_;
  std::optional<std::string> folder_;
  Action action_;
  std::optional<std::string> error_;
  std::optional<int> hover_;
  std::shared_ptr<bool> done_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // the chooser's link back
};

}  // namespace lattica
