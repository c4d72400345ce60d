#pragma once
// Turns the window platform's events into the toolkit's raw input: physical
// pixels to logical units, platform buttons, wheels, keys and modifiers to the
// toolkit's. Pure logic, so it is tested without a display. [main-thread]
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lattica/core/input.hpp"

namespace lattica::host {

// The platform's events, already decoded from the wire but still physical.
namespace platform {

struct Moved {
  Modifiers mods;
  double x = 0.0, y = 0.0;  // physical pixels
};
// A button other than a wheel step: 1 left, 2 middle, 3 right, 8 back,
// 9 forward, anything else by its number.
struct Button {
  Modifiers mods;
  unsigned number = 1;
  bool pressed = true;
};
struct WheelLines {
  Modifiers mods;
  double dx = 0.0, dy = 0.0;  // lines, dy > 0 upwards
};
struct WheelPixels {
  Modifiers mods;
  double dx = 0.0, dy = 0.0;  // physical pixels, dy > 0 upwards
};
struct Left {};
struct FilesDropped {
  std::vector<std::string> paths;
  double x = 0.0, y = 0.0;  // physical pixels
};
// A key with its W3C name ("Enter", "ArrowUp", or the typed character);
// modifier keys carry their own names ("Shift", "Control", ...).
struct Key {
  Modifiers mods;
  std::string name;
  bool pressed = true;
};
struct FocusOut {};

using Event = std::variant<Moved, Button, WheelLines, WheelPixels, Left, FilesDropped, Key, FocusOut>;

}  // namespace platform

class Translator {
 public:
  // A new scale (zoom × host scale) forgets the pointer position.
  void set_scale(double scale, double host_scale);
  double scale() const { return scale_; }
  double host_scale() const { return host_scale_; }
  Point last_position() const { return last_; }

  // The raw input (time 0; the window stamps it) or nothing.
  std::optional<core::input::RawInput> translate(const platform::Event& event);

 private:
  double scale_ = 1.0;
  double host_scale_ = 1.0;
  Point last_{-1.0f, -1.0f};
};

}  // namespace lattica::host
