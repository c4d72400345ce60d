// The view's panels that the state asks for: the editor menu on the right
// button, the choice menus, the preset browser and the save-as dialog, and the
// preset flash shown as a toast.
#include <variant>

#include "lattica/editor/browser.hpp"
#include "lattica/editor/dropdown.hpp"
#include "lattica/editor/view.hpp"

namespace lattica {

namespace in = core::input;

namespace {

// The toast as an overlay; the view keeps the toast to change it.
class ToastCell final : public core::Overlay {
 public:
  explicit ToastCell(std::shared_ptr<Toast> toast) : toast_(std::move(toast)) {}
  Rect rect() const override { return toast_->rect(); }
  void draw(const core::PixmapMut& target, const core::Transform& transform, const core::IRect& crop) override {
    toast_->draw(target, transform, crop);
  }

 private:
  std::shared_ptr<Toast> toast_;
};

// Where the toast sits: the top of the face's first canvas, else of the face.
Rect toast_anchor(const EditorState& state) {
  for (const Control& c : state.layout().controls) {
    if (c.kind.tag == ControlKind::Canvas) return c.rect;
  }
  return {0.0f, 0.0f, state.layout().width, state.layout().height};
}

}  // namespace

std::unique_ptr<core::Overlay> EditorView::toast_overlay() const { return std::make_unique<ToastCell>(toast_); }

void EditorView::sync_flash(EditorState& state) {
  const std::optional<std::string>& flash = state.presets().flash;
  if (flash == toast_->text()) return;
  if (toast_->text()) damage_logical(toast_->rect());
  toast_->set(flash, toast_anchor(state), scale());
  if (toast_->text()) damage_logical(toast_->rect());
}

bool EditorView::open_editor_menu(EditorState& state, const in::RawInput& input) {
  const auto* down = std::get_if<in::PointerDown>(&input.kind);
  if (!down || down->button.which != PointerButton::Right || !panels_.empty()) return false;
  // A control under the pointer whose binding takes the right button keeps it.
  if (const std::optional<ControlId> c = recogniser_.hovered()) {
    if (state.controller().binding(*c).takes_button(down->button)) return false;
  }
  open_panel(state, editor_menu(state, down->position));
  return true;
}

void EditorView::act_on_requests(EditorState& state) {
  for (Request& r : state.take_requests()) {
    std::unique_ptr<Panel> panel;
    if (const auto* m = std::get_if<request::Menu>(&r)) {
      if (m->param < state.table().size() && m->control.index() < state.layout().controls.size()) {
        panel = menu(state, m->control, m->param, scale());
      }
    } else if (std::holds_alternative<request::Presets>(r)) {
      panel = browser_for(state);
    } else if (std::holds_alternative<request::PresetSaveAs>(r)) {
      const Rect over = browser_rect(state.layout().width, state.layout().height);
      panel = save_as_dialog(state, over, std::nullopt);
    }
    // Panel requests need a panel factory, which no control registers yet.
    if (panel) open_panel(state, std::move(panel));
  }
}

}  // namespace lattica
