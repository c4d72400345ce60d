#pragma once
// Logical geometry of an editor face: positions, displacements and rectangles in
// logical units (the faceplate's own units; physical pixels = logical × scale).
// Plain values, copied freely. They live here, below the toolkit, because layouts
// and bindings are pure data that must build without any raster or window code.
#include <algorithm>
#include <cmath>

namespace lattica {

// A position in logical units.
struct Point {
  float x = 0.0f;
  float y = 0.0f;

  float distance(Point other) const { return std::hypot(other.x - x, other.y - y); }
  bool operator==(const Point&) const = default;
};

// A displacement in logical units.
struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;

  float length() const { return std::hypot(x, y); }
  bool operator==(const Vec2&) const = default;
};

// A rectangle in logical units, origin top-left, y downwards.
struct Rect {
  float x = 0.0f;
  float y = 0.0f;
  float w = 0.0f;
  float h = 0.0f;

  // Half-open: the left and top edges are inside, the right and bottom edges outside.
  constexpr bool contains(Point p) const { return p.x >= x && p.x < x + w && p.y >= y && p.y < y + h; }
  constexpr Point centre() const { return {x + w / 2.0f, y + h / 2.0f}; }
  bool operator==(const Rect&) const = default;
};

// The mapping between a fader's value and its cap position within the control's
// rectangle; fader widgets draw with it and fader bindings drag with it, so the
// cap stays under the pointer.
struct FaderGeometry {
  Rect rect;
  float cap_height = 0.0f;

  // The cap of a fader or selector control: min(0.6 w, 0.25 h) high.
  static constexpr FaderGeometry of(Rect r) { return {r, std::min(0.6f * r.w, 0.25f * r.h)}; }
  // Logical units of travel for the whole range (at least 1).
  constexpr float travel() const { return std::max(1.0f, rect.h - cap_height); }
  Rect cap(float value) const {
    return {rect.x, rect.y + (1.0f - std::clamp(value, 0.0f, 1.0f)) * travel(), rect.w, cap_height};
  }
  // The value whose cap centre sits at the height `py`.
  float value_at(float py) const {
    return std::clamp(1.0f - (py - (rect.y + cap_height / 2.0f)) / travel(), 0.0f, 1.0f);
  }
};

}  // namespace lattica
