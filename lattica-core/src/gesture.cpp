/*
 * Turns raw pointer, wheel, key, focus and drop input into events addressed to controls,
 * hit-tested against the layout's controls on the shown pages. handle() dispatches each input
 * kind, and pointer buttons drive a small state machine (Idle, LeftPressed, Dragging, OtherHeld)
 * through down(), move() and up(), which share pressed_, button_ and the press position. Hover is
 * tracked by set_hover() while Idle, and HoverHold is emitted only from tick(), so tick() has to
 * be called with the current time. set_shown_pages() also drops hover and focus from controls that
 * are no longer shown.
 */
#include "lattica/core/gesture.hpp"

#include <algorithm>

namespace lattica::core {
namespace ev = lattica::control_event;

namespace {

bool same_button(PointerButton a, PointerButton b) {
    // Buttons match by kind; Other buttons must also match by number, so releasing a different
    // extra button does not end an OtherHeld press.
    return a.which == b.which && (a.which != PointerButton::Other || a.number == b.number);
}

} // namespace

std::optional<ControlId> GestureRecognizer::hit(const Layout& layout, Point p) const {
    return layout.hit_test_shown(shown_pages_, p);
}

void GestureRecognizer::handle(const Layout& layout, const input::RawInput& raw, ControlEvents& out) {
    const double now = raw.time_ms;
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, input::PointerDown>) {
                down(layout, e, now, out);
            } else if constexpr (std::is_same_v<E, input::PointerUp>) {
                up(layout, e, now, out);
            } else if constexpr (std::is_same_v<E, input::PointerMove>) {
                move(layout, e, now, out);
            } else if constexpr (std::is_same_v<E, input::PointerLeft>) {
                // Leave is reported only while no button is held; during a press the hover is kept
                // and re-resolved on release.
                if (state_ == State::Idle && hovered_) {
                    out.emplace_back(*hovered_, ev::HoverLeave{});
                    hovered_.reset();
                    hover_timer_ = false;
                }
            } else if constexpr (std::is_same_v<E, input::Wheel>) {
                if (const auto id = hit(layout, e.position)) out.emplace_back(*id, ev::Wheel{e.mods, e.delta});
            } else if constexpr (std::is_same_v<E, input::KeyEvent>) {
                if (focus_) out.emplace_back(*focus_, ev::KeyInput{e.key, e.mods, e.pressed});
            } else if constexpr (std::is_same_v<E, input::FocusLost>) {
                focus_.reset();
                // Losing focus ends any press, emitting a DragEnd with no target if a drag was
                // under way.
                cancel(out);
            } else if constexpr (std::is_same_v<E, input::Drop>) {
                if (const auto id = hit(layout, e.position)) out.emplace_back(*id, ev::Drop{e.payload});
            }
        },
        raw.kind);
}

void GestureRecognizer::down(const Layout& layout, const input::PointerDown& e, double now, ControlEvents& out) {
    // A second button pressed during a press is ignored.
    if (state_ != State::Idle) return;
    const std::optional<ControlId> id = hit(layout, e.position);
    pressed_ = id;
    button_ = e.button;
    // A press on empty space clears focus yet still enters OtherHeld, so the matching release
    // returns to Idle without emitting Release.
    if (!id) {
        focus_.reset();
        state_ = State::OtherHeld;
        return;
    }
    focus_ = id;
    out.emplace_back(*id, ev::Press{e.mods, e.position, e.button});
    // Only the left button can become a click or a drag; other buttons get just Press and Release.
    if (e.button.which == PointerButton::Left) {
        state_ = State::LeftPressed;
        press_at_ = e.position;
        press_ms_ = now;
    } else {
        state_ = State::OtherHeld;
    }
}

void GestureRecognizer::up(const Layout& layout, const input::PointerUp& e, double now, ControlEvents& out) {
    const bool left = e.button.which == PointerButton::Left;
    switch (state_) {
    case State::Idle: return;
    case State::OtherHeld:
        if (!same_button(e.button, button_)) return;
        if (pressed_) out.emplace_back(*pressed_, ev::Release{e.mods, e.position, e.button});
        break;
    case State::LeftPressed: {
        if (!left) return;
        out.emplace_back(*pressed_, ev::Release{e.mods, e.position, e.button});
        // The gap is measured from the previous click's release to this press: a click released at
        // 1000 ms and a press at 1200 ms repeat when DOUBLE_CLICK_MS is at least 200.
        const bool repeat = last_click_.valid && last_click_.control == *pressed_ &&
                            press_ms_ - last_click_.time_ms <= DOUBLE_CLICK_MS;
        // The count saturates at 255 to fit the uint8_t.
        const auto count = static_cast<std::uint8_t>(repeat ? std::min(255, last_click_.count + 1) : 1);
        out.emplace_back(*pressed_, ev::Click{e.mods, count});
        last_click_ = {true, now, *pressed_, count};
        break;
    }
    case State::Dragging:
        if (!left) return;
        out.emplace_back(*pressed_, ev::Release{e.mods, e.position, e.button});
        out.emplace_back(*pressed_, ev::DragEnd{hit(layout, e.position), e.mods});
        last_click_.valid = false; // a drag breaks a double click
        break;
    }
    // Every handled release returns to Idle and re-resolves hover at the release point, emitting
    // Leave and Enter if the pointer ended over another control.
    state_ = State::Idle;
    pressed_.reset();
    set_hover(hit(layout, e.position), now, out);
}

void GestureRecognizer::move(const Layout& layout, const input::PointerMove& e, double now, ControlEvents& out) {
    switch (state_) {
    case State::Idle: {
        const std::optional<ControlId> id = hit(layout, e.position);
        set_hover(id, now, out);
        // Each move over a control restarts the hold timer, so HoverHold needs the pointer to rest
        // for HOVER_HOLD_MS.
        if (id) {
            out.emplace_back(*id, ev::HoverMove{e.position});
            hover_timer_ = true;
            hover_start_ms_ = now;
        }
        return;
    }
    case State::LeftPressed:
        // The negated comparison also returns on a NaN distance. The first Drag's delta is
        // measured from the press point, later ones from the previous move.
        if (!(press_at_.distance(e.position) > DRAG_THRESHOLD)) return;
        out.emplace_back(*pressed_, ev::DragStart{e.mods, press_at_});
        out.emplace_back(*pressed_,
                         ev::Drag{e.mods, {e.position.x - press_at_.x, e.position.y - press_at_.y}, e.position});
        last_drag_ = e.position;
        state_ = State::Dragging;
        return;
    case State::Dragging:
        out.emplace_back(*pressed_,
                         ev::Drag{e.mods, {e.position.x - last_drag_.x, e.position.y - last_drag_.y}, e.position});
        last_drag_ = e.position;
        return;
    case State::OtherHeld: return;
    }
}

void GestureRecognizer::tick(double now_ms, ControlEvents& out) {
    // Fires at most once per hover: clearing hover_timer_ stops repeats until a move or a new
    // hover restarts it.
    if (state_ != State::Idle || !hovered_ || !hover_timer_ || now_ms - hover_start_ms_ < HOVER_HOLD_MS) return;
    hover_timer_ = false;
    out.emplace_back(*hovered_, ev::HoverHold{});
}

void GestureRecognizer::cancel(ControlEvents& out) {
    // Hover and the last click are left as they are.
    if (state_ == State::Dragging) out.emplace_back(*pressed_, ev::DragEnd{std::nullopt, {}});
    state_ = State::Idle;
    pressed_.reset();
}

void GestureRecognizer::set_hover(std::optional<ControlId> id, double now_ms, ControlEvents& out) {
    // An unchanged hover emits nothing.
    if (id == hovered_) return;
    if (hovered_) out.emplace_back(*hovered_, ev::HoverLeave{});
    hovered_ = id;
    hover_timer_ = id.has_value();
    hover_start_ms_ = now_ms;
    if (id) out.emplace_back(*id, ev::HoverEnter{});
}

void GestureRecognizer::set_shown_pages(const Layout& layout, std::span<const std::uint16_t> pages) {
    // Kept for hit(), so later hit tests only see controls on these pages.
    shown_pages_.assign(pages.begin(), pages.end());
    const auto hidden = [&](std::optional<ControlId> id) {
        // An id beyond the layout's controls also counts as hidden.
        return id && (id->index() >= layout.controls.size() || !layout.controls[id->index()].shown(shown_pages_));
    };
    if (hidden(hovered_)) {
        hovered_.reset();
        hover_timer_ = false;
    }
    if (hidden(focus_)) focus_.reset();
}

} // namespace lattica::core
