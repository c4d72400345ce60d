/*
 * Tests the text module: integer coverage blending, face drawing through a shared Text cache with
 * draw_line and draw_clipped, and the pixel font's widths, glyph bits and square fills. Most tests
 * paint onto a canvas filled with BACKGROUND, so any pixel that differs from the fill was written
 * by the text code. The advances that draw_line and draw_clipped return are checked against
 * Text::width at the same size and scale.
 */
#include "lattica/core/text.hpp"

#include <gtest/gtest.h>

namespace lattica::core {
namespace {

using lattica::text::editor_face;
using lattica::text::Text;

constexpr Rgba8 BACKGROUND{20, 30, 40, 255};

// An opaque fill, so every write by the text code shows up as a pixel different from BACKGROUND.
Pixmap canvas() {
    Pixmap p(120, 40);
    p.as_mut().fill(Colour::rgba8(BACKGROUND.r, BACKGROUND.g, BACKGROUND.b));
    return p;
}

// Counts changed pixels only from column from_x rightwards, which lets a test look past a clip
// edge alone.
std::size_t changed(const Pixmap& p, std::uint32_t from_x = 0) {
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < p.height(); ++y)
        for (std::uint32_t x = from_x; x < p.width(); ++x) n += p.pixel(x, y) != BACKGROUND;
    return n;
}

TEST(BlendCoverage, IntegerSourceOverScaledByCoverage) {
    // Each expected value is the source composited over dst with its weight scaled by n/255, e.g.
    // white over black at n = 128 gives 128 in every colour channel.
    const struct { Rgba8 dst, src; std::uint8_t n; Rgba8 expected; } cases[] = {
        {{20, 30, 40, 255}, {255, 255, 255, 255}, 255, {255, 255, 255, 255}},  // full coverage replaces
        {{20, 30, 40, 255}, {200, 100, 0, 255}, 0, {20, 30, 40, 255}},
        {{20, 30, 40, 255}, {0, 0, 0, 0}, 255, {20, 30, 40, 255}},              // transparent colour
        {{0, 0, 0, 255}, {255, 255, 255, 255}, 128, {128, 128, 128, 255}},
        {{0, 0, 0, 0}, {128, 64, 0, 128}, 255, {128, 64, 0, 128}},
        {{0, 0, 0, 0}, {255, 0, 0, 255}, 64, {64, 0, 0, 64}},
        {{250, 250, 250, 250}, {255, 255, 255, 255}, 200, {254, 254, 254, 254}},
        {{255, 0, 0, 100}, {0, 0, 0, 0}, 255, {100, 0, 0, 100}},               // colour capped by alpha
    };
    for (const auto& c : cases) EXPECT_EQ(text::blend_coverage(c.dst, c.src, c.n), c.expected);
}

TEST(DrawLine, AdvancesLikeWidthAndPaintsOnlyWhereAsked) {
    Text cache;
    const auto& face = editor_face();
    // The scale doubles both the glyphs and the origin (2, 15), so the baseline lands on device
    // row 30.
    const Transform t = Transform::scale(2, 2);
    Pixmap p = canvas();
    // An empty string neither advances nor paints.
    EXPECT_EQ(text::draw_line(cache, p.as_mut(), "", face, 10, {1, 1, 1, 1}, t, 2, 15), 0.0f);
    EXPECT_EQ(changed(p), 0u);

    const float advance = text::draw_line(cache, p.as_mut(), "AV7g", face, 10, {1, 1, 1, 1}, t, 2, 15);
    // The drawn advance must equal the measured width at size 10 and scale 2, so layout and
    // painting agree.
    EXPECT_FLOAT_EQ(advance, cache.width(face, "AV7g", 10, 2));
    EXPECT_GT(changed(p), 100u);
    // Glyphs lie between the ascent and descent around baseline row 30.
    for (std::uint32_t x = 0; x < p.width(); ++x) {
        // Rows 5 and 39 sit above the ascent and below the descent, so nothing may touch them.
        EXPECT_EQ(p.pixel(x, 5), BACKGROUND);
        EXPECT_EQ(p.pixel(x, 39), BACKGROUND);
    }
    // Opaque white with full coverage replaces the pixel exactly.
    bool full = false;
    for (const std::uint32_t w : p.words()) full |= unpack(w) == Rgba8{255, 255, 255, 255};
    EXPECT_TRUE(full);

    Pixmap same = canvas();
    // Alpha 0 with a non-zero red checks that a transparent colour writes nothing, whatever its
    // other channels.
    text::draw_line(cache, same.as_mut(), "AV7g", face, 10, {1, 0, 0, 0}, t, 2, 15);
    EXPECT_EQ(changed(same), 0u);   // alpha 0 leaves the target unchanged
}

TEST(DrawLine, ClipsAtTheClipEdgesAndTheTargetBounds) {
    Text cache;
    const auto& face = editor_face();
    // The shift of 4 device pixels to the left moves the clip's right edge at 29 to device column
    // 29 − 4 = 25.
    const Transform t = Transform::translate(-4, 0);
    Pixmap whole = canvas();
    Pixmap clipped = canvas();
    text::draw_line(cache, whole.as_mut(), "HHHH", face, 20, {1, 1, 1, 1}, t, 0, 30);
    const float advance = text::draw_clipped(cache, clipped.as_mut(), "HHHH", face, 20, {1, 1, 1, 1}, t, 0, 30,
                                             text::Clip{0, 0, 29, 40});
    EXPECT_FLOAT_EQ(advance, cache.width(face, "HHHH", 20, 1));
    for (std::uint32_t y = 0; y < 40; ++y) {
        for (std::uint32_t x = 0; x < 120; ++x) {
            if (x < 25) EXPECT_EQ(clipped.pixel(x, y), whole.pixel(x, y)) << x << "," << y;
            else EXPECT_EQ(clipped.pixel(x, y), BACKGROUND) << x << "," << y;
        }
    }
    // Without ink past column 25 in the unclipped drawing, the clip comparison above would prove
    // nothing.
    EXPECT_GT(changed(whole, 25), 0u);   // the glyph really crossed the edge

    // A line wholly above the clip paints nothing but still measures.
    Pixmap above = canvas();
    // With baseline 5 and size 10 the glyphs end above the clip's top at 20, yet the advance is
    // still returned.
    EXPECT_FLOAT_EQ(text::draw_clipped(cache, above.as_mut(), "HH", face, 10, {1, 1, 1, 1}, {}, 0, 5,
                                       text::Clip{0, 20, 120, 40}),
                    cache.width(face, "HH", 10, 1));
    EXPECT_EQ(changed(above), 0u);
    // Far outside the target: nothing written anywhere.
    Pixmap outside = canvas();
    // An origin far to the left must be skipped, not wrapped into the target.
    text::draw_line(cache, outside.as_mut(), "HH", face, 30, {1, 1, 1, 1}, {}, -500, 20);
    // A huge baseline must not overflow the row computation into visible rows.
    text::draw_line(cache, outside.as_mut(), "HH", face, 30, {1, 1, 1, 1}, {}, 110, 1e9f);
    EXPECT_EQ(changed(outside, 0), 0u);
}

TEST(PixelFont, WidthAndGlyphs) {
    const struct { std::string_view text; float size; float width; } cases[] = {
        {"", 1.5f, 0.0f}, {"ab", 1.5f, 10.5f}, {"a", 2.0f, 6.0f}, {"0.3.0", 1.0f, 19.0f},
    };
    // Each glyph is 3 units wide with a 1-unit gap between neighbours, so "ab" at 1.5 is (3 + 1 +
    // 3) × 1.5 = 10.5.
    for (const auto& c : cases) EXPECT_FLOAT_EQ(text::width(c.text, c.size), c.width) << c.text;
    // Letters fold case, so lower and upper case share one glyph.
    EXPECT_EQ(text::pixel_glyph('A'), text::pixel_glyph('a'));
    EXPECT_EQ(text::pixel_glyph('8'), (std::array<std::uint8_t, 5>{7, 5, 7, 5, 7}));
    // Characters without a glyph, non-ASCII included, draw as blank cells.
    for (const char32_t blank : {U'~', U'*', U' ', U'<', U'_', U'\u00e9'})
        EXPECT_EQ(text::pixel_glyph(blank), (std::array<std::uint8_t, 5>{}));
}

TEST(PixelFont, FillsWholeSquaresPerSetBit) {
    Pixmap p(16, 10);
    // At size 1 and scale 1 each set bit fills one pixel, and the cells start at columns 0, 4, 8
    // and 12.
    text::draw(p.as_mut(), "-a~1", {1, 1, 1, 1}, Transform::scale(1, 1), 0, 0, 1);
    // Row by row, the cells of "-", "a", "~" (blank) and "1".
    const char* expected[5] = {
        "     #       #  ",
        "    # #     ##  ",
        "### ###      #  ",
        "    # #      #  ",
        "    # #     ### ",
    };
    for (std::uint32_t y = 0; y < 5; ++y)
        for (std::uint32_t x = 0; x < 16; ++x)
            EXPECT_EQ(p.pixel(x, y).a, expected[y][x] == '#' ? 255 : 0) << x << "," << y;
    // Scaled: a size-2 square at scale 1.5 covers 3 × 3 device pixels, unblended.
    Pixmap q(12, 16);
    // The dot is column 1, row 4: units 2–4 and 8–10 at size 2, times 1.5, give pixels 3–6 and
    // 12–15.
    text::draw(q.as_mut(), ".", {1, 0, 0, 1}, Transform::scale(1.5f, 1.5f), 0, 0, 2);
    std::size_t lit = 0;
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 12; ++x) {
            const bool inside = x >= 3 && x < 6 && y >= 12 && y < 15;
            EXPECT_EQ(q.pixel(x, y), (inside ? Rgba8{255, 0, 0, 255} : Rgba8{})) << x << "," << y;
            lit += inside;
        }
    EXPECT_EQ(lit, 9u);
}

} // namespace
} // namespace lattica::core
