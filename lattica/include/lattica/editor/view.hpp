#pragma once
// The editor view: exists while the editor window is open and works on the
// editor state, which every operation receives. It owns the compositor with one
// widget per control, the gesture recogniser, the stack of open panels and the
// tooltip; it turns raw input into the bindings' control events, keeps the frame
// in step with the state (log, marks, pages, theme, live widgets) and answers
// the pointer shape. Everything here is [main-thread].
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lattica/core/compositor.hpp"
#include "lattica/core/embedded.hpp"
#include "lattica/core/gesture.hpp"
#include "lattica/core/input.hpp"
#include "lattica/editor/editor_state.hpp"
#include "lattica/editor/exclusive.hpp"
#include "lattica/editor/panel.hpp"
#include "lattica/editor/theme.hpp"
#include "lattica/editor/tooltip.hpp"

namespace lattica {

namespace widget {

// An editor widget as a toolkit widget: draws through the shared cell (a
// widget already in use further up the call chain draws nothing).
class Drawn final : public core::Widget {
 public:
  explicit Drawn(std::shared_ptr<EditorWidget> widget) : widget_(std::move(widget)) {}
  void draw(const core::PixmapMut& target, const Rect& rect, const core::Transform& transform,
            const WidgetState& state) override;

 private:
  std::shared_ptr<EditorWidget> widget_;
  bool in_use_ = false;
};

}  // namespace widget

class EditorView {
 public:
  // The message for a canvas without a widget factory; "{}" is its id text.
  static constexpr std::string_view CANVAS_WITHOUT_WIDGET =
      "control \"{}\" has nothing to paint it: give it a widget with EditorState::set_widget";

  // Skips the log events that came before the view (it draws the current
  // values), makes one widget per control (the state's factory when one is
  // registered, else the toolkit's widget for the control's kind and skin) and
  // starts at scale 1 with the whole frame damaged. A canvas without a factory
  // stops the program with CANVAS_WITHOUT_WIDGET.
  EditorView(EditorState& state, std::unique_ptr<core::RasterSource> faceplate);

  // One raw input (stamped with the editor clock).
  void handle(EditorState& state, const core::input::RawInput& input);
  // The window host's timer: hover holds, the top panel's poll, host values,
  // live telemetry, then synchronisation.
  void tick(EditorState& state, double now_ms);
  // Recomposes what is damaged into `target` (exactly `frame_size()`) and
  // answers the rectangles updated (valid until the next call).
  const std::vector<core::IRect>& render(EditorState& state, const core::PixmapMut& target);

  void open_panel(EditorState& state, std::unique_ptr<Panel> panel);
  void close_panel();
  // Rebuilds the compositor's overlays from the panel stack.
  void show_panels();
  std::optional<Rect> top_panel_rect() const;
  bool takes_text() const;
  std::size_t panel_count() const { return panels_.size(); }

  // Applies the tooltip rule now.
  void show_tip(EditorState& state);
  // The tooltip shown, if any.
  const Tip* tip() const { return tip_; }
  CursorKind cursor(const EditorState& state) const;
  // The logical→physical scale; the frame is resized and wholly damaged, and a
  // shown tooltip is laid out again.
  void set_scale(float scale);
  float scale() const { return compositor_.scale(); }
  std::pair<std::uint32_t, std::uint32_t> frame_size() const { return compositor_.frame_size(); }
  void set_badge(std::optional<std::string> text);
  // Ends a running gesture (the window is closing).
  void cancel(EditorState& state);

  const core::Compositor& compositor() const { return compositor_; }
  const core::GestureRecognizer& recogniser() const { return recogniser_; }

 private:
  struct Marks {
    std::optional<ControlId> hovered;
    std::optional<ControlId> active;
    std::optional<ControlId> focused;
  };

  void dispatch(EditorState& state);
  void sync(EditorState& state);
  void apply(EditorState& state, Reply reply, const Rect& before);
  void push_panel(std::unique_ptr<Panel> panel);
  void pop_panel();
  void remove_tip();
  void damage_logical(const Rect& rect);
  void damage_control(std::optional<ControlId> control);
  std::optional<ControlId> active_control() const;
  void tooltips(EditorState& state, bool relayout);

  core::GestureRecognizer recogniser_;
  // Filled while the compositor is built, so declared before it.
  std::vector<std::pair<ControlId, std::shared_ptr<EditorWidget>>> editor_widgets_;
  core::Compositor compositor_;
  std::unique_ptr<core::RasterSource> faceplate_;
  std::vector<Exclusive<Panel>> panels_;
  core::ControlEvents events_;
  std::vector<WidgetState> states_;
  const Tip* tip_ = nullptr;  // owned by the compositor as its top overlay
  std::optional<ControlId> pressed_;  // the control of the recogniser's gesture
  std::optional<ControlId> hold_tip_;
  std::optional<ControlId> drag_tip_;
  Marks drawn_;
  Theme theme_;
  double clock_ms_ = 0.0;
  bool ticked_ = false;  // the first tick seeds the preset randomiser
};

}  // namespace lattica
