/*
 * Converts logical rects to pixel rects and intersects or unites pixel rects, saturating to the
 * int32 range instead of overflowing.
 */
#include "lattica/core/geometry.hpp"

#include <algorithm>
#include <limits>

namespace lattica::core {
namespace {

// Float to i32, truncating towards zero and saturating; NaN becomes 0.
std::int32_t to_i32(double v) {
    // v == v is false only for NaN.
    if (!(v == v)) return 0;
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(std::trunc(v), lo, hi));
}

// Saturates a 64-bit extent to the int32 range.
std::int32_t clamp_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

} // namespace

IRect to_physical(const Rect& rect, float scale) {
    const auto [x, y, w, h] = rect;
    // Single-precision products, as the layout works in f32; the edge
    // rounding happens on those products.
    const float left = std::floor(x * scale);
    const float top = std::floor(y * scale);
    const float right = std::ceil((x + w) * scale);
    const float bottom = std::ceil((y + h) * scale);
    const std::int32_t x0 = to_i32(left);
    const std::int32_t y0 = to_i32(top);
    // Widths are computed in float then truncated, like the edges, and
    // never negative.
    return {x0, y0, std::max(0, to_i32(double(right) - double(x0))), std::max(0, to_i32(double(bottom) - double(y0)))};
}

// Compares in 64 bits, and rects that only share an edge do not intersect.
bool IRect::intersects(const IRect& other) const {
    return std::max<std::int64_t>(x, other.x) < std::min(right(), other.right()) &&
           std::max<std::int64_t>(y, other.y) < std::min(bottom(), other.bottom());
}

// Gives nullopt when there is no overlap or the rects only share an edge.
std::optional<IRect> IRect::intersect(const IRect& other) const {
    const std::int32_t x0 = std::max(x, other.x);
    const std::int32_t y0 = std::max(y, other.y);
    const std::int64_t w0 = std::min(right(), other.right()) - x0;
    const std::int64_t h0 = std::min(bottom(), other.bottom()) - y0;
    if (w0 <= 0 || h0 <= 0) return std::nullopt;
    return IRect{x0, y0, clamp_i32(w0), clamp_i32(h0)};
}

// An empty operand is ignored, so a union can start from an empty rect.
IRect IRect::union_with(const IRect& other) const {
    if (empty()) return other;
    if (other.empty()) return *this;
    const std::int32_t x0 = std::min(x, other.x);
    const std::int32_t y0 = std::min(y, other.y);
    return {x0, y0, clamp_i32(std::max(right(), other.right()) - x0),
            clamp_i32(std::max(bottom(), other.bottom()) - y0)};
}

} // namespace lattica::core
