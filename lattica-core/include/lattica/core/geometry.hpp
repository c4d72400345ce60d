#pragma once

#include "lattica/model/geometry.hpp"

#include <cmath>
#include <cstdint>
#include <optional>

namespace lattica::core {

// Layout is done in logical units (the faceplate is 1000 × 330); physical
// pixels = logical units × scale, where scale = zoom × host content scale.
// The logical types are the layout model's own, so layouts, bindings and the
// toolkit speak about the same rectangles; only the physical side lives here.
using lattica::Point;
using lattica::Rect;
using lattica::Vec2;

/// A rectangle in physical pixels; empty when `w` or `h` is 0 (or negative).
struct IRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t w = 0;
    std::int32_t h = 0;

    [[nodiscard]] bool empty() const { return w <= 0 || h <= 0; }
    [[nodiscard]] std::int64_t right() const { return std::int64_t{x} + w; }
    [[nodiscard]] std::int64_t bottom() const { return std::int64_t{y} + h; }

    /// Whether the two share at least one pixel.
    [[nodiscard]] bool intersects(const IRect& other) const;
    /// The shared pixels, or nothing when they share none (rectangles that
    /// only touch share none).
    [[nodiscard]] std::optional<IRect> intersect(const IRect& other) const;
    /// The bounding box; an empty rectangle contributes nothing, so the other
    /// one is returned unchanged.
    [[nodiscard]] IRect union_with(const IRect& other) const;

    bool operator==(const IRect&) const = default;
};

/// The physical pixels `rect` touches at `scale`: the left and top edges are
/// floored and the right and bottom edges ceiled, so the result always covers
/// every touched pixel. Values beyond the i32 range saturate (NaN gives 0).
/// [any-thread]
[[nodiscard]] IRect to_physical(const Rect& rect, float scale);

/// `union` is a keyword, hence the free-function spelling as well.
[[nodiscard]] inline IRect union_of(const IRect& a, const IRect& b) { return a.union_with(b); }

} // namespace lattica::core
