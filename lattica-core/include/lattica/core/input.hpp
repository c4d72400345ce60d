#pragma once

#include "lattica/model/control_event.hpp"
#include "lattica/model/geometry.hpp"

#include <string_view>
#include <variant>

namespace lattica::core::input {

// Raw input as the window delivers it, translated from the platform's events
// and stamped with the editor clock. Positions are logical units; wheel
// deltas are lines (dy > 0 upwards); times are milliseconds.

using lattica::DropPayload;
using lattica::Key;
using lattica::Modifiers;
using lattica::NamedKey;
using lattica::PointerButton;

/// Files (or text) dropped at `position`.
struct Drop {
    DropPayload payload;
    Point position;
};
struct PointerDown {
    Modifiers mods;
    Point position;
    PointerButton button;
};
struct PointerUp {
    Modifiers mods;
    Point position;
    PointerButton button;
};
struct PointerMove {
    Modifiers mods;
    Point position;
};
/// The pointer left the window.
struct PointerLeft {};
struct Wheel {
    Modifiers mods;
    Point position;
    Vec2 delta;
};
struct KeyEvent {
    Key key;
    Modifiers mods;
    bool pressed = true;
};
/// The window lost the keyboard focus (or the pointer grab).
struct FocusLost {};

using RawKind = std::variant<Drop, PointerDown, PointerUp, PointerMove, PointerLeft, Wheel, KeyEvent, FocusLost>;

/// One raw event at `time_ms` on the editor clock.
struct RawInput {
    double time_ms = 0.0;
    RawKind kind;
};

/// The answer for a modifier key's own name: the translator drops it.
struct ModifierOnly {
    bool operator==(const ModifierOnly&) const = default;
};

/// The key of a W3C key name: the thirteen named keys ("Enter" … "PageDown"),
/// the character of a one-character name (one UTF-8 scalar), `ModifierOnly`
/// for "Shift", "Control", "Alt", "AltGraph", "Meta", "Fn" and "CapsLock",
/// and `NamedKey::Unidentified` for anything else, the empty name included.
/// [any-thread]
[[nodiscard]] std::variant<Key, ModifierOnly> key_from_name(std::string_view name);

} // namespace lattica::core::input
