#pragma once
// The input vocabulary of controls: what the gesture recogniser makes of raw
// pointer and key input for one control (press, click with its count, drag with
// deltas, wheel, hover, key, drop), and what bindings react to. Positions are in
// logical units; wheel deltas in lines, positive upwards.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lattica/model/geometry.hpp"
#include "lattica/model/layout.hpp"

namespace lattica {

// Command is the platform's shortcut modifier; on Linux the same key as control.
struct Modifiers {
  bool shift = false;
  bool alt = false;
  bool control = false;
  bool command = false;
  bool operator==(const Modifiers&) const = default;
};

struct PointerButton {
  enum Which : std::uint8_t { Left, Right, Middle, Other };
  Which which = Left;
  std::uint16_t number = 0;  // Other: the platform's button number
  bool operator==(const PointerButton&) const = default;
};

enum class NamedKey : std::uint8_t {
  Enter,
  Escape,
  Backspace,
  Delete,
  Tab,
  ArrowUp,
  ArrowDown,
  ArrowLeft,
  ArrowRight,
  Home,
  End,
  PageUp,
  PageDown,
  Unidentified,
};
// A character (any Unicode scalar) or a named key.
using Key = std::variant<char32_t, NamedKey>;

// Files dropped on the editor, by path.
struct DroppedFiles {
  std::vector<std::string> paths;
  bool operator==(const DroppedFiles&) const = default;
};
// Text dropped on the editor.
struct DroppedText {
  std::string text;
  bool operator==(const DroppedText&) const = default;
};
using DropPayload = std::variant<DroppedFiles, DroppedText>;

namespace control_event {

struct Drop {
  DropPayload payload;
};
struct Press {
  Modifiers mods;
  Point position;
  PointerButton button;
};
struct Release {
  Modifiers mods;
  Point position;
  PointerButton button;
};
// A press and release of the left button without a drag; `count` is 2 for a
// double click, and so on (at most 255).
struct Click {
  Modifiers mods;
  std::uint8_t count = 1;
};
struct DragStart {
  Modifiers mods;
  Point press;  // where the button went down
};
// `delta` runs from the previous drag event (the first from the press point).
struct Drag {
  Modifiers mods;
  Vec2 delta;
  Point position;
};
struct DragEnd {
  std::optional<ControlId> target;  // the control under the release; none when cancelled
  Modifiers mods;
};
struct Wheel {
  Modifiers mods;
  Vec2 delta;  // lines; dy > 0 is a turn upwards
};
struct HoverEnter {};
struct HoverMove {
  Point position;
};
struct HoverLeave {};
// The pointer rested on the control (the editor shows its tooltip).
struct HoverHold {};
struct KeyInput {
  Key key;
  Modifiers mods;
  bool pressed = true;
};

}  // namespace control_event

// One event for one control, in the order the recogniser emits them.
using ControlEvent =
    std::variant<control_event::Drop, control_event::Press, control_event::Release, control_event::Click,
                 control_event::DragStart, control_event::Drag, control_event::DragEnd, control_event::Wheel,
                 control_event::HoverEnter, control_event::HoverMove, control_event::HoverLeave,
                 control_event::HoverHold, control_event::KeyInput>;

}  // namespace lattica
