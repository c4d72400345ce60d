#pragma once

#include "lattica/core/input.hpp"
#include "lattica/model/control_event.hpp"
#include "lattica/model/layout.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace lattica::core {

using lattica::ControlEvent;
using lattica::ControlId;
using lattica::Layout;

/// Control events in emission order, each for one control.
using ControlEvents = std::vector<std::pair<ControlId, ControlEvent>>;

/// Turns raw pointer and key input into control events: press and release,
/// clicks with a click count, drags with deltas, wheel, hover enter, move,
/// leave and hold, keys to the focused control, drops. Hit tests use the
/// layout's rule (scopes and meters never take the pointer; hidden pages'
/// controls neither). Input that does not fit the current gesture is
/// ignored; nothing here fails. Everything is [main-thread].
class GestureRecognizer {
public:
    /// Releases at most this long before the next press count as one
    /// multiple click.
    static constexpr double DOUBLE_CLICK_MS = 400.0;
    /// Rest before a hover hold (the tooltip).
    static constexpr double HOVER_HOLD_MS = 500.0;
    /// Logical units a left press must move beyond before it drags.
    static constexpr float DRAG_THRESHOLD = 3.0f;

    enum class State : std::uint8_t { Idle, OtherHeld, LeftPressed, Dragging };

    /// Takes one raw event and appends the resulting events to `out`.
    /// [main-thread]
    void handle(const Layout& layout, const input::RawInput& raw, ControlEvents& out);
    /// Emits the hover hold once the pointer has rested `HOVER_HOLD_MS` on a
    /// control while idle; once per rest. [main-thread]
    void tick(double now_ms, ControlEvents& out);
    /// Abandons the gesture: a drag ends without a target. [main-thread]
    void cancel(ControlEvents& out);
    /// Moves the hover to `id` (none: no control), emitting leave and enter
    /// as needed and restarting the hold timer on a new control.
    /// [main-thread]
    void set_hover(std::optional<ControlId> id, double now_ms, ControlEvents& out);
    /// Replaces the shown pages; a hovered control that is no longer shown
    /// is forgotten silently, a focused one loses the focus. [main-thread]
    void set_shown_pages(const Layout& layout, std::span<const std::uint16_t> pages);

    [[nodiscard]] State state() const { return state_; }
    [[nodiscard]] std::optional<ControlId> hovered() const { return hovered_; }
    [[nodiscard]] std::optional<ControlId> focus() const { return focus_; }
    [[nodiscard]] std::span<const std::uint16_t> shown_pages() const { return shown_pages_; }

private:
    struct LastClick {
        bool valid = false;
        double time_ms = 0.0;
        ControlId control;
        std::uint8_t count = 0;
    };

    void down(const Layout& layout, const input::PointerDown& e, double now, ControlEvents& out);
    void up(const Layout& layout, const input::PointerUp& e, double now, ControlEvents& out);
    void move(const Layout& layout, const input::PointerMove& e, double now, ControlEvents& out);
    [[nodiscard]] std::optional<ControlId> hit(const Layout& layout, Point p) const;

    State state_ = State::Idle;
    std::optional<ControlId> pressed_;
    PointerButton button_;
    Point press_at_;
    double press_ms_ = 0.0;
    Point last_drag_;
    LastClick last_click_;
    std::optional<ControlId> hovered_;
    bool hover_timer_ = false;
    double hover_start_ms_ = 0.0;
    std::optional<ControlId> focus_;
    std::vector<std::uint16_t> shown_pages_;
};

} // namespace lattica::core
