/*
 * Connects raw input, EditorState and the compositor. With no panels open, input goes to the
 * gesture recogniser, and the control events it yields are dispatched to the state. With panels
 * open, input goes to the top panel, and its Reply is applied as damage or as panel pushes and
 * pops. handle, tick and render each end in sync, which pulls state changes into the view: theme,
 * logged parameter changes, shown pages, hover, active and focus marks, custom widget updates, and
 * then either panel updates or the tooltip. Panels live in Exclusive cells shared with their
 * overlays, and try_use fails while a panel is already in use, so calls that reach the view during
 * a panel's own input or drawing skip that panel.
 */
#include "lattica/editor/view.hpp"

#include <type_traits>
#include <variant>

#include "lattica/core/geometry.hpp"
#include "lattica/core/widget.hpp"
#include "lattica/editor/dropdown.hpp"
#include "lattica/editor/preset_field.hpp"
#include "lattica/model/param.hpp"

namespace lattica {

namespace ev = control_event;
namespace in = core::input;

namespace widget {

void Drawn::draw(const core::PixmapMut& target, const Rect& rect, const core::Transform& transform,
                 const WidgetState& /*state*/) {
  // While a draw of this widget is running, a nested draw of the same widget is skipped.
  if (in_use_) return;
  in_use_ = true;
  widget_->draw(target, rect, transform);
  in_use_ = false;
}

}  // namespace widget

namespace {

// The labels a drop-down shows: its binding's first parameter's, "Off" and "On"
// for a toggle without labels, none for a continuous one.
std::vector<std::string> dropdown_labels(const EditorState& state, ControlId control) {
  std::vector<std::string> labels;
  const auto params = state.controller().binding(control).params();
  // Returns no labels when the binding has no parameters or its first parameter is outside the
  // table.
  if (params.empty() || params[0] >= state.table().size()) return labels;
  const ParamSpec& spec = state.table()[params[0]];
  for (std::size_t i = 0; i < spec.label_count(); ++i) labels.push_back(spec.format(spec.min + static_cast<float>(i)));
  return labels;
}

std::vector<std::unique_ptr<core::Widget>> make_widgets(
    EditorState& state, std::vector<std::pair<ControlId, std::shared_ptr<EditorWidget>>>& editor_widgets) {
  // The decoded skins are the process's while any editor holds them.
  core::SkinCache skins(core::SkinCache::PROCESS);
  std::vector<std::unique_ptr<core::Widget>> widgets;
  widgets.reserve(state.layout().controls.size());
  for (const Control& control : state.layout().controls) {
    // A registered factory takes precedence over every kind, then presets and drop-downs get
    // built-in editor widgets. A canvas must have a factory, and all other kinds get the generic
    // widget.
    if (const WidgetFactory* factory = state.widget_factory(control.id)) {
      std::shared_ptr<EditorWidget> w = (*factory)(state);
      // Editor widgets are recorded so sync can call update on them and damage their controls.
      editor_widgets.emplace_back(control.id, w);
      widgets.push_back(std::make_unique<widget::Drawn>(std::move(w)));
    } else if (control.kind.tag == ControlKind::Preset) {
      auto w = std::make_shared<PresetField>();
      editor_widgets.emplace_back(control.id, w);
      widgets.push_back(std::make_unique<widget::Drawn>(std::move(w)));
    } else if (control.kind.tag == ControlKind::Dropdown) {
      widgets.push_back(std::make_unique<DropDownField>(dropdown_labels(state, control.id)));
    } else if (control.kind.tag == ControlKind::Canvas) {
      programming_error(fill(EditorView::CANVAS_WITHOUT_WIDGET, {svg_id(control)}));
    } else {
      widgets.push_back(core::widget_for(control, skins));
    }
  }
  return widgets;
}

}  // namespace

EditorView::EditorView(EditorState& state, std::unique_ptr<core::RasterSource> faceplate)
    : compositor_(state.layout(), [&] {
        // Moves the view's log reading to the end before widgets are built, so sync does not
        // replay entries from before the view existed.
        state.skip_view_to_end();
        return make_widgets(state, editor_widgets_);
      }()),
      faceplate_(std::move(faceplate)),
      theme_(state.theme()),
      clock_ms_(state.clock()) {
  recogniser_.set_shown_pages(state.layout(), state.shown_pages());
  const auto pages = state.shown_pages();
  for (std::size_t g = 0; g < pages.size(); ++g) compositor_.show_page(static_cast<std::uint16_t>(g), pages[g]);
  // The pages were just applied, so clearing the flag keeps the first sync from applying them
  // again.
  state.clear_pages_changed();
  compositor_.push_overlay(toast_overlay());
}

void EditorView::handle(EditorState& state, const in::RawInput& input) {
  clock_ms_ = input.time_ms;
  state.set_clock(input.time_ms);
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, in::PointerDown> || std::is_same_v<E, in::PointerUp> ||
                      std::is_same_v<E, in::PointerMove>) {
          state.set_pointer(e.position);
        } else if constexpr (std::is_same_v<E, in::PointerLeft>) {
          state.set_pointer(std::nullopt);
        }
      },
      input.kind);
  // Dropped preset and library files are imported wherever they land.
  if (const auto* drop = std::get_if<in::Drop>(&input.kind); drop && state.import_drop(drop->payload)) {
    sync(state);
    return;
  }

  if (panels_.empty()) {
    // A pointer release or key keeps a hover-hold tip. Any other input clears it.
    const bool keeps_tip =
        std::holds_alternative<in::PointerUp>(input.kind) || std::holds_alternative<in::KeyEvent>(input.kind);
    if (!keeps_tip) hold_tip_.reset();
    recogniser_.handle(state.layout(), input, events_);
    dispatch(state);
    open_editor_menu(state, input);
    sync(state);
    return;
  }

  Exclusive<Panel> top = panels_.back();
  const std::optional<Rect> before = top_panel_rect();
  if (!before) return;  // the panel is in use further up the call chain
  const auto inside = [&](Point p) { return before->contains(p); };
  const auto ask = [&]() -> Reply {
    auto use = top.try_use();
    return use ? (*use)->input(input, state) : Reply::ignored();
  };
  std::optional<Reply> reply;
  bool closed = false;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, in::PointerDown>) {
          if (inside(e.position)) {
            reply = ask();
          } else {
            // A press outside the top panel closes it and is not passed to the controls
            // underneath.
            closed = true;
          }
        } else if constexpr (std::is_same_v<E, in::Wheel>) {
          if (inside(e.position)) reply = ask();
        } else if constexpr (std::is_same_v<E, in::KeyEvent>) {
          const auto* named = std::get_if<NamedKey>(&e.key);
          // Escape closes the top panel. Every other key event, including releases, goes to the
          // panel.
          if (e.pressed && named && *named == NamedKey::Escape) {
            closed = true;
          } else {
            reply = ask();
          }
        } else if constexpr (std::is_same_v<E, in::PointerUp> || std::is_same_v<E, in::PointerMove>) {
          // Releases and moves reach the panel even outside its rectangle, so a drag that leaves
          // the panel still ends there.
          reply = ask();
        }
      },
      input.kind);
  // The panel is closed before any reply is applied. The same event never sets both closed and
  // reply.
  if (closed) close_panel();
  if (reply) apply(state, std::move(*reply), *before);
  act_on_requests(state);
  sync(state);
}

void EditorView::tick(EditorState& state, double now_ms) {
  if (!ticked_) {
    ticked_ = true;
    // The preset mix clock is seeded only on the first tick.
    state.presets().mix_clock(now_ms);
  }
  clock_ms_ = now_ms;
  state.set_clock(now_ms);
  recogniser_.tick(now_ms, events_);
  dispatch(state);
  state.take_preset_io_events();
  if (!panels_.empty()) {
    Exclusive<Panel> top = panels_.back();
    if (const std::optional<Rect> before = top_panel_rect()) {
      Reply reply = [&] {
        auto use = top.try_use();
        return use ? (*use)->poll(state) : Reply::ignored();
      }();
      apply(state, std::move(reply), *before);
      act_on_requests(state);
    }
  }
  state.presets().age_flash(now_ms);
  state.pump();
  state.refresh_live(now_ms);
  sync(state);
}

void EditorView::dispatch(EditorState& state) {
  // Events are moved out before the loop, and the emptied buffer is put back afterwards so its
  // capacity is reused.
  core::ControlEvents events = std::exchange(events_, {});
  for (const auto& [control, event] : events) {
    if (std::holds_alternative<ev::Press>(event)) {
      pressed_ = control;
      hold_tip_.reset();
    } else if (std::holds_alternative<ev::HoverLeave>(event)) {
      hold_tip_.reset();
    } else if (std::holds_alternative<ev::HoverHold>(event)) {
      hold_tip_ = control;
    } else if (std::holds_alternative<ev::DragStart>(event)) {
      drag_tip_ = control;
    } else if (std::holds_alternative<ev::DragEnd>(event)) {
      drag_tip_.reset();
    }
    state.handle_control(control, event);
  }
  events.clear();
  events_ = std::move(events);  // keep the capacity
  // pressed_ is cleared once the recogniser returns to idle, which is also when active_control
  // reports none.
  if (recogniser_.state() == core::GestureRecognizer::State::Idle) pressed_.reset();
  act_on_requests(state);
}

std::optional<ControlId> EditorView::active_control() const {
  if (recogniser_.state() == core::GestureRecognizer::State::Idle) return std::nullopt;
  return pressed_;
}

void EditorView::damage_logical(const Rect& rect) { compositor_.damage(core::to_physical(rect, scale())); }

void EditorView::damage_control(std::optional<ControlId> control) {
  if (control) compositor_.damage_control(*control);
}

void EditorView::sync(EditorState& state) {
  sync_flash(state);
  // A theme change rebuilds the overlays and repaints everything.
  if (!(state.theme() == theme_)) {
    theme_ = state.theme();
    show_panels();
    compositor_.damage_all();
  }

  // After a log overrun, individual changes cannot be traced, so the whole frame is damaged.
  if (state.take_view_overrun()) compositor_.damage_all();
  for (const LogEvent& e : state.read_for_view()) {
    // Each logged parameter change damages every control bound to that parameter.
    if (e.param < state.table().size()) {
      for (ControlId c : state.controller().controls_of(e.param)) compositor_.damage_control(c);
    }
  }

  if (state.pages_changed()) {
    state.clear_pages_changed();
    const auto pages = state.shown_pages();
    recogniser_.set_shown_pages(state.layout(), pages);
    for (std::size_t g = 0; g < pages.size(); ++g) compositor_.show_page(static_cast<std::uint16_t>(g), pages[g]);
  }

  const Marks now{recogniser_.hovered(), active_control(), recogniser_.focus()};
  // When a mark moves, both the old and the new control are damaged. For example, hover moving
  // from A to B repaints A and B.
  const auto mark = [&](std::optional<ControlId>& drawn, std::optional<ControlId> current) {
    if (drawn == current) return;
    damage_control(drawn);
    damage_control(current);
    drawn = current;
  };
  mark(drawn_.hovered, now.hovered);
  mark(drawn_.active, now.active);
  mark(drawn_.focused, now.focused);

  bool relayout = false;
  for (const auto& [control, w] : editor_widgets_) {
    if (w->update(state)) {
      compositor_.damage_control(control);
      // A tip showing a control whose widget changed is laid out again even if its text is
      // unchanged.
      if (tip_ && tip_->control() == control) relayout = true;
    }
  }

  if (!panels_.empty()) {
    for (const Exclusive<Panel>& cell : panels_) {
      auto use = cell.try_use();
      if (!use) continue;
      PanelRedraw redraw = (*use)->update(state);
      if (redraw.kind == PanelRedraw::Kind::Whole) damage_logical((*use)->rect());
      for (const Rect& r : redraw.rects) damage_logical(r);
    }
    // Tooltips are removed while any panel is open.
    remove_tip();
  } else {
    tooltips(state, relayout);
  }
}

void EditorView::tooltips(EditorState& state, bool relayout) {
  std::optional<ControlId> control = drag_tip_;
  // A drag tip wins over a hover-hold tip. A hold tip shows only while the pointer still hovers
  // that same control.
  if (!control && hold_tip_ && hold_tip_ == recogniser_.hovered()) control = hold_tip_;
  const std::optional<std::string> text = control ? state.describe(*control) : std::nullopt;
  if (!text) {
    remove_tip();
    return;
  }
  // An existing tip is kept when the control, text and scale all match and no relayout was
  // requested.
  if (tip_ && tip_->control() == *control && tip_->text() == *text && tip_->scale() == scale() && !relayout) return;
  const Layout& layout = state.layout();
  auto tip = std::make_unique<Tip>(*control, layout.controls[control->index()].rect, *text, scale(), layout.width,
                                   layout.height);
  tip_ = tip.get();
  compositor_.set_top(std::move(tip));
}

void EditorView::show_tip(EditorState& state) {
  if (panels_.empty()) tooltips(state, false);
}

void EditorView::remove_tip() {
  if (!tip_) return;
  tip_ = nullptr;
  compositor_.set_top(nullptr);
}

const std::vector<core::IRect>& EditorView::render(EditorState& state, const core::PixmapMut& target) {
  // Host values and loads reach the log without the view, so render always
  // synchronises; with nothing new that costs a few comparisons.
  sync(state);
  compositor_.prepare();
  const Layout& layout = state.layout();
  // states_ is indexed by control index. Entries for controls the compositor will not draw keep
  // their previous values.
  states_.resize(layout.controls.size());
  for (const Control& control : layout.controls) {
    WidgetState& s = states_[control.id.index()];
    if (!compositor_.will_draw(control.id)) continue;
    s = state.controller().display(control.id, state.model());
    s.hovered = drawn_.hovered == control.id;
    s.active = drawn_.active == control.id;
    s.marked = drawn_.focused == control.id;
    s.dimmed = false;
    if (control.kind.tag == ControlKind::Tab) {
      const auto pages = state.shown_pages();
      for (std::size_t g = 0; g < layout.pages.size() && g < pages.size(); ++g) {
        if (layout.pages[g].name == control.kind.group) s.selected = pages[g] == control.kind.position;
      }
    }
  }
  // The state's theme is current for the rest of render and is restored when the With goes out of
  // scope.
  const Theme::With theme(state.theme());
  return compositor_.render(target, *faceplate_, states_);
}

void EditorView::push_panel(std::unique_ptr<Panel> panel) {
  // The same cell is shared by the overlay that draws the panel and by panels_, which routes input
  // to it.
  Exclusive<Panel> cell(std::move(panel));
  compositor_.push_overlay(std::make_unique<panel::Drawn>(cell));
  panels_.push_back(std::move(cell));
  remove_tip();
}

void EditorView::pop_panel() {
  if (panels_.empty()) return;
  compositor_.pop_overlay();
  panels_.pop_back();
  remove_tip();
}

void EditorView::open_panel(EditorState& state, std::unique_ptr<Panel> panel) {
  if (panels_.empty()) {
    // Opening the first panel cancels any gesture and sends a synthetic PointerLeft so hover ends.
    // It then clears the drawn marks and both tips.
    recogniser_.cancel(events_);
    recogniser_.handle(state.layout(), in::RawInput{clock_ms_, in::PointerLeft{}}, events_);
    dispatch(state);
    damage_control(drawn_.hovered);
    damage_control(drawn_.active);
    drawn_.hovered.reset();
    drawn_.active.reset();
    hold_tip_.reset();
    drag_tip_.reset();
  }
  push_panel(std::move(panel));
}

void EditorView::close_panel() { pop_panel(); }

void EditorView::apply(EditorState& /*state*/, Reply reply, const Rect& before) {
  switch (reply.kind) {
    case Reply::Kind::Ignored:
      return;
    case Reply::Kind::Handled:
      damage_logical(before);
      // Handled damages both the old and the new rectangle, in case the panel moved or resized.
      if (const auto now = top_panel_rect()) damage_logical(*now);
      return;
    case Reply::Kind::Repaint:
      for (const Rect& r : reply.rects) damage_logical(r);
      return;
    case Reply::Kind::Close:
      pop_panel();
      return;
    case Reply::Kind::Open:
      damage_logical(before);
      if (reply.panel) push_panel(std::move(reply.panel));
      return;
    case Reply::Kind::Replace:
      // Replace pops the top panel first. If the reply carries no new panel, the replace acts like
      // a close.
      pop_panel();
      if (reply.panel) push_panel(std::move(reply.panel));
      return;
  }
}

void EditorView::show_panels() {
  std::vector<std::unique_ptr<core::Overlay>> overlays;
  overlays.reserve(panels_.size() + 1);
  // Rebuilds the overlay stack with the toast at the bottom and the panels above it in their
  // current order.
  overlays.push_back(toast_overlay());
  for (const Exclusive<Panel>& cell : panels_) overlays.push_back(std::make_unique<panel::Drawn>(cell));
  compositor_.set_overlays(std::move(overlays));
}

std::optional<Rect> EditorView::top_panel_rect() const {
  if (panels_.empty()) return std::nullopt;
  auto use = panels_.back().try_use();
  if (!use) return std::nullopt;
  return (*use)->rect();
}

bool EditorView::takes_text() const {
  if (panels_.empty()) return false;
  auto use = panels_.back().try_use();
  return use && (*use)->takes_text();
}

CursorKind EditorView::cursor(const EditorState& state) const {
  if (!panels_.empty()) {
    const std::optional<Point> p = state.pointer();
    const std::optional<Rect> r = top_panel_rect();
    // Outside the top panel's rectangle, or with no known pointer, the cursor is the arrow.
    if (!p || !r || !r->contains(*p)) return CursorKind::Arrow;
    auto use = panels_.back().try_use();
    return use ? (*use)->cursor(p->x, p->y) : CursorKind::Arrow;
  }
  std::optional<ControlId> control = active_control();
  if (!control) control = recogniser_.hovered();
  if (!control) return CursorKind::Arrow;
  // A binding's own cursor overrides the default for its control kind.
  if (const auto own = state.controller().binding(*control).cursor()) return *own;
  switch (state.layout().controls[control->index()].kind.tag) {
    case ControlKind::Knob:
    case ControlKind::Fader:
    case ControlKind::Selector:
      return CursorKind::VerticalResize;
    case ControlKind::Scope:
    case ControlKind::Meter:
    case ControlKind::Canvas:
      return CursorKind::Arrow;
    default:
      return CursorKind::PointingHand;
  }
}

void EditorView::set_scale(float scale) {
  compositor_.set_scale(scale);
  toast_->set(std::nullopt, {}, scale);  // laid out again at the new scale by the next synchronisation
  // The whole frame is damaged; the tip is laid out again at the next
  // synchronisation because its scale no longer matches.
}

void EditorView::set_badge(std::optional<std::string> text) { compositor_.set_badge(std::move(text)); }

void EditorView::cancel(EditorState& state) {
  // Events that the cancel produces are dispatched and synced like those from ordinary input.
  recogniser_.cancel(events_);
  dispatch(state);
  sync(state);
}

}  // namespace lattica
