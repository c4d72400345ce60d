#pragma once

#include "lattica/core/raster.hpp"

#include <lattica/text/face.hpp>
#include <lattica/text/glyph_cache.hpp>

#include <array>
#include <optional>
#include <string_view>

namespace lattica::core::text {

/// A clip in logical units (left, top, right, bottom).
struct Clip {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
};

/// Draws one line of UTF-8 `line` with its baseline at logical (x, y), at
/// `size` logical units, through `transform` (its sx is the pixel scale for
/// both axes). Glyph coverage from `cache` is blended straight into the
/// target in integer arithmetic; only pixels inside the target (and the
/// clip, when given) are written, and a line wholly outside is only
/// measured. Returns the advance in logical units, equal to
/// `Text::width` of the line. [main-thread]
float draw_clipped(lattica::text::Text& cache, const PixmapMut& target, std::string_view line,
                   const lattica::text::Face& face, float size, Colour colour, const Transform& transform,
                   float x, float y, std::optional<Clip> clip);

/// `draw_clipped` without a clip. [main-thread]
inline float draw_line(lattica::text::Text& cache, const PixmapMut& target, std::string_view line,
                       const lattica::text::Face& face, float size, Colour colour, const Transform& transform,
                       float x, float y) {
    return draw_clipped(cache, target, line, face, size, colour, transform, x, y, std::nullopt);
}

/// Blends one coverage value `n` of the premultiplied source colour `src`
/// over the premultiplied destination pixel, in 8-bit integer arithmetic.
[[nodiscard]] Rgba8 blend_coverage(Rgba8 dst, Rgba8 src, std::uint8_t n);

/// The 3 × 5 pixel font: the rows of `c` (top first; 4 = left column,
/// 2 = middle, 1 = right). 'A'–'Z' fold to 'a'–'z'; characters without a
/// glyph are blank.
[[nodiscard]] std::array<std::uint8_t, 5> pixel_glyph(char32_t c);

/// Draws `line` in the pixel font: character k occupies the cell from
/// x + 4k × size, each set bit a `size` × `size` square filled without
/// anti-aliasing. [main-thread]
void draw(const PixmapMut& target, std::string_view line, Colour colour, const Transform& transform, float x,
          float y, float size);

/// Width of `line` in the pixel font: size × (4n − 1) for n characters, 0
/// when empty. [any-thread]
[[nodiscard]] float width(std::string_view line, float size);

} // namespace lattica::core::text
