/*
 * Draws text into pixmaps in two ways. draw_clipped rasterises glyphs of a font face through a
 * glyph cache and blends their coverage straight into 32-bit pixels within an optional clip,
 * returning the advance. draw and width lay out a fixed 3×5 pixel font as filled squares.
 * blend_coverage does the per-pixel compositing for the first path, and pixel_glyph looks up the
 * built-in table for the second.
 */
#include "lattica/core/text.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace lattica::core::text {
namespace {

// Rows of the pixel font from '+' (43) to 'z' (122); all-zero entries are
// blank cells.
constexpr char FIRST = '+';
// Built at compile time. Each row uses three bits, with the 4 bit as the left column; characters
// that are never set stay all zero.
constexpr std::array<std::array<std::uint8_t, 5>, 'z' - '+' + 1> PIXEL_FONT = [] {
    std::array<std::array<std::uint8_t, 5>, 'z' - '+' + 1> t{};
    const auto set = [&](char c, std::array<std::uint8_t, 5> rows) { t[std::size_t(c - FIRST)] = rows; };
    set('+', {0, 2, 7, 2, 0}); set('-', {0, 0, 7, 0, 0}); set('.', {0, 0, 0, 0, 2}); set('/', {1, 1, 2, 4, 4});
    set('0', {7, 5, 5, 5, 7}); set('1', {2, 6, 2, 2, 7}); set('2', {7, 1, 7, 4, 7}); set('3', {7, 1, 3, 1, 7});
    set('4', {5, 5, 7, 1, 1}); set('5', {7, 4, 7, 1, 7}); set('6', {7, 4, 7, 5, 7}); set('7', {7, 1, 2, 2, 2});
    set('8', {7, 5, 7, 5, 7}); set('9', {7, 5, 7, 1, 7}); set(':', {0, 2, 0, 2, 0});
    set('a', {2, 5, 7, 5, 5}); set('b', {6, 5, 6, 5, 6}); set('c', {3, 4, 4, 4, 3}); set('d', {6, 5, 5, 5, 6});
    set('e', {7, 4, 6, 4, 7}); set('f', {7, 4, 6, 4, 4}); set('g', {3, 4, 5, 5, 3}); set('h', {5, 5, 7, 5, 5});
    set('i', {7, 2, 2, 2, 7}); set('j', {1, 1, 1, 5, 2}); set('k', {5, 5, 6, 5, 5}); set('l', {4, 4, 4, 4, 7});
    set('m', {5, 7, 7, 5, 5}); set('n', {6, 5, 5, 5, 5}); set('o', {2, 5, 5, 5, 2}); set('p', {6, 5, 6, 4, 4});
    set('q', {2, 5, 5, 6, 3}); set('r', {6, 5, 6, 5, 5}); set('s', {3, 4, 2, 1, 6}); set('t', {7, 2, 2, 2, 2});
    set('u', {5, 5, 5, 5, 7}); set('v', {5, 5, 5, 5, 2}); set('w', {5, 5, 7, 7, 5}); set('x', {5, 5, 2, 5, 5});
    set('y', {5, 5, 2, 2, 2}); set('z', {7, 1, 2, 4, 7});
    return t;
}();

// Divides by 255 and rounds to the nearest integer: 255·128 = 32640 gives 128.
std::uint32_t div255(std::uint32_t v) { return (v + 127) / 255; }

// round(v) into i32, saturating; NaN gives 0.
std::int64_t round_px(double v) {
    if (!(v == v)) return 0;
    // Clamped to ±1e15 so that the cast to int64 stays in range; v == v is false only for NaN.
    return static_cast<std::int64_t>(std::clamp(std::round(v), -1e15, 1e15));
}

} // namespace

// Composites premultiplied src over dst, scaled by coverage n. With n = 128, opaque red over
// opaque blue gives a = 128, keep = 127 and the result (128, 0, 127, 255).
Rgba8 blend_coverage(Rgba8 dst, Rgba8 src, std::uint8_t n) {
    const std::uint32_t a = div255(std::uint32_t{n} * src.a);
    const std::uint32_t keep = 255 - a;
    const std::uint32_t out_a = std::min<std::uint32_t>(255, a + div255(dst.a * keep));
    const auto channel = [&](std::uint8_t d, std::uint8_t s) {
        const std::uint32_t out = std::min<std::uint32_t>(255, div255(std::uint32_t{n} * s) + div255(d * keep));
        // Each channel is capped at the output alpha so the pixel stays a valid premultiplied
        // value.
        return static_cast<std::uint8_t>(std::min(out, out_a));
    };
    return {channel(dst.r, src.r), channel(dst.g, src.g), channel(dst.b, src.b), static_cast<std::uint8_t>(out_a)};
}

float draw_clipped(lattica::text::Text& cache, const PixmapMut& target, std::string_view line,
                   const lattica::text::Face& face, float size, Colour colour, const Transform& transform, float x,
                   float y, std::optional<Clip> clip) {
    // Only the horizontal scale is used, for both axes, together with the translation, to map
    // logical units to device pixels.
    const float s = transform.sx;
    const float px = size * s;
    const Rgba8 src = premultiply(colour);
    const std::int64_t baseline = round_px(double(y) * s + transform.ty);
    const float start = x * s + transform.tx;

    std::int64_t left = 0;
    std::int64_t top = 0;
    // Without pixel data the bounds are empty, so nothing gets written.
    std::int64_t right = target.data ? target.width : 0;
    std::int64_t bottom = target.data ? target.height : 0;
    if (clip) {
        left = std::max(left, round_px(double(clip->left) * s + transform.tx));
        top = std::max(top, round_px(double(clip->top) * s + transform.ty));
        right = std::min(right, round_px(double(clip->right) * s + transform.tx));
        bottom = std::min(bottom, round_px(double(clip->bottom) * s + transform.ty));
    }
    // reach bounds how far a glyph can extend from the baseline. A line whose band misses the
    // clip, or whose colour is fully transparent, is not drawn but is still measured.
    const auto reach = static_cast<std::int64_t>(std::ceil(std::isfinite(px) ? std::fabs(px) : 0.0f));
    const bool visible = left < right && top < bottom && baseline - reach < bottom && top < baseline + reach &&
                         (src.a != 0 || src.r != 0 || src.g != 0 || src.b != 0);

    float pen = start;
    char32_t previous = 0;
    bool first = true;
    for (std::size_t pos = 0; pos < line.size();) {
        const char32_t c = lattica::text::next_utf8(line, pos);
        // Kerning is added between each pair of code points, never before the first one.
        if (!first) pen += face.kern_px(previous, c, px);
        const lattica::text::Glyph& glyph = cache.glyph(face, c, px);
        if (visible && glyph.width > 0) {
            const std::int64_t gx = round_px(pen) + glyph.xmin;
            // gy is the glyph's top row in device pixels; x0..x1 and y0..y1 are the glyph's box
            // cut to the clip.
            const std::int64_t gy = baseline - glyph.ymin - std::int64_t{glyph.height};
            const std::int64_t x0 = std::max(left, gx);
            const std::int64_t x1 = std::min(right, gx + std::int64_t{glyph.width});
            const std::int64_t y0 = std::max(top, gy);
            const std::int64_t y1 = std::min(bottom, gy + std::int64_t{glyph.height});
            for (std::int64_t row = y0; row < y1; ++row) {
                const std::uint8_t* cov = glyph.coverage.data() + std::size_t(row - gy) * glyph.width;
                std::uint32_t* out = target.data + std::size_t(row) * target.width;
                for (std::int64_t col = x0; col < x1; ++col) {
                    const std::uint8_t n = cov[col - gx];
                    // Zero coverage leaves the destination pixel untouched.
                    if (n == 0) continue;
                    out[col] = pack(blend_coverage(unpack(out[col]), src, n));
                }
            }
        }
        pen += glyph.advance;
        previous = c;
        first = false;
    }
    // The advance is returned in logical units, and a zero scale gives 0.
    return s != 0.0f ? (pen - start) / s : 0.0f;
}

std::array<std::uint8_t, 5> pixel_glyph(char32_t c) {
    // Upper case folds to lower case. Code points outside '+' to 'z' get an all-zero, blank glyph.
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c < char32_t(FIRST) || c > char32_t('z')) return {};
    return PIXEL_FONT[std::size_t(c - char32_t(FIRST))];
}

void draw(const PixmapMut& target, std::string_view line, Colour colour, const Transform& transform, float x,
          float y, float size) {
    Path squares;
    std::size_t k = 0;
    // Each code point takes a 4-unit cell, three columns plus a gap, even when it is blank; k
    // counts these cells.
    for (std::size_t pos = 0; pos < line.size(); ++k) {
        const auto rows = pixel_glyph(lattica::text::next_utf8(line, pos));
        for (std::size_t r = 0; r < 5; ++r)
            for (std::size_t col = 0; col < 3; ++col)
                if (rows[r] & (4u >> col))
                    squares.rect({x + float(4 * k + col) * size, y + float(r) * size, size, size});
    }
    Paint paint = Paint::solid(colour);
    // Anti-aliasing is off so the squares keep hard edges. All squares share one path and one
    // fill.
    paint.anti_alias = false;
    target.fill_path(squares, paint, FillRule::Winding, transform);
}

float width(std::string_view line, float size) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < line.size(); ++n) (void)lattica::text::next_utf8(line, pos);
    // n cells minus the trailing gap: "ab" at size 2 gives 2·7 = 14.
    return n == 0 ? 0.0f : size * float(4 * n - 1);
}

} // namespace lattica::core::text
