#include "lattica/text/face.hpp"
#include "lattica/text/glyph_cache.hpp"
#include "lattica/text/jost_medium_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace lattica::text {
namespace {

TEST(JostMedium, IsTheEmbeddedTrueTypeFile) {
    ASSERT_EQ(JOST_MEDIUM.size(), 61652u);
    // sfnt version 1.0 (TrueType outlines).
    EXPECT_EQ(JOST_MEDIUM[0], 0x00);
    EXPECT_EQ(JOST_MEDIUM[1], 0x01);
    EXPECT_EQ(JOST_MEDIUM[2], 0x00);
    EXPECT_EQ(JOST_MEDIUM[3], 0x00);
    EXPECT_EQ(editor_face().id(), 0u);
    EXPECT_EQ(editor_face().debug(), "Face { id: 0 }");
}

TEST(Face, LineMetricsScaleTheHorizontalHeader) {
    const Face& face = editor_face();
    const struct { float px, ascent, descent; } cases[] = {
        {10.0f, 10.70f, -3.75f}, {20.0f, 21.40f, -7.50f}, {0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        const LineMetrics m = face.line_metrics(c.px);
        EXPECT_NEAR(m.ascent, c.ascent, 1e-4f) << c.px;
        EXPECT_NEAR(m.descent, c.descent, 1e-4f) << c.px;
    }
}

TEST(Face, RefusesBytesThatAreNotAFont) {
    const std::uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::string error;
    EXPECT_FALSE(Face::parse(junk, 7, error).has_value());
    EXPECT_FALSE(error.empty());
    EXPECT_DEATH(Face(junk, 7), "embedded font 7 won't parse: ");
}

TEST(Face, RasterisesUnhintedCoverageWithBaselineOffsets) {
    const Face& face = editor_face();
    const Glyph h = face.rasterise(face.glyph_index('H'), 40.0f);
    // Jost's capitals are 700 units tall: 28 px at 40 px/em, sitting on the
    // baseline (unhinted, so the edge rows may be partial).
    EXPECT_EQ(h.ymin, 0);
    EXPECT_NEAR(double(h.height), 28.0, 1.0);
    EXPECT_GT(h.xmin, 0);
    EXPECT_EQ(h.coverage.size(), std::size_t{h.width} * h.height);
    EXPECT_EQ(*std::max_element(h.coverage.begin(), h.coverage.end()), 255);

    // A descender reaches below the baseline.
    const Glyph p = face.rasterise(face.glyph_index('p'), 40.0f);
    EXPECT_LT(p.ymin, -5);

    // Advances are the font's own metrics, scaled exactly.
    EXPECT_FLOAT_EQ(face.rasterise(face.glyph_index('H'), 80.0f).advance, 2.0f * h.advance);

    // A space has an advance and no coverage; a nonsense size only an advance.
    const Glyph space = face.rasterise(face.glyph_index(' '), 40.0f);
    EXPECT_GT(space.advance, 0.0f);
    EXPECT_TRUE(space.coverage.empty());
    const Glyph huge = face.rasterise(face.glyph_index('H'), 1e9f);
    EXPECT_TRUE(huge.coverage.empty());
    EXPECT_GT(huge.advance, 1e8f);
}

TEST(SizeKey, QuarterPixelBucketsRoundHalfAwayAndSaturate) {
    const struct { float px; std::uint32_t key; } cases[] = {
        {12.1f, 48},  {12.2f, 49},   {12.125f, 49}, {12.0f, 48}, {0.125f, 1}, {0.1f, 0},
        {0.0f, 0},    {-3.0f, 0},    {std::numeric_limits<float>::quiet_NaN(), 0},
        {1e12f, std::numeric_limits<std::uint32_t>::max()},
        {std::numeric_limits<float>::infinity(), std::numeric_limits<std::uint32_t>::max()},
    };
    for (const auto& c : cases) EXPECT_EQ(size_key(c.px), c.key) << c.px;
}

TEST(Utf8, DecodesAndReplacesMalformedSequences) {
    const struct { std::string_view text; std::u32string chars; } cases[] = {
        {"", U""},
        {"Ab", U"Ab"},
        {"\xe2\x88\x92" "6", U"\u22126"},           // minus sign
        {"\xf0\x9f\x8e\xb5", U"\U0001F3B5"},
        {"\xc3", U"\ufffd"},                         // truncated
        {"\xc3" "A", U"\ufffdA"},                    // bad continuation
        {"\xc0\xaf", U"\ufffd\ufffd"},               // overlong
        {"\xed\xa0\x80", U"\ufffd\ufffd\ufffd"},     // surrogate
        {"\xff", U"\ufffd"},
    };
    for (const auto& c : cases) {
        std::u32string out;
        for (std::size_t pos = 0; pos < c.text.size();) out += next_utf8(c.text, pos);
        EXPECT_EQ(out, c.chars);
    }
}

TEST(Text, CachesOneGlyphPerCharacterFaceAndSizeBucket) {
    const Face& face = editor_face();
    const Face other(JOST_MEDIUM, 3);
    Text text;
    EXPECT_EQ(text.debug(), "Text { cached: 0 }");
    const Glyph& a = text.glyph(face, 'a', 12.1f);
    EXPECT_EQ(&text.glyph(face, 'a', 12.0f), &a);     // same bucket, key 48
    EXPECT_NE(&text.glyph(face, 'a', 12.2f), &a);     // key 49
    EXPECT_NE(&text.glyph(other, 'a', 12.0f), &a);    // other face id
    EXPECT_EQ(text.cached(), 3u);
    EXPECT_EQ(text.debug(), "Text { cached: 3 }");
    // Rasterised at key / 4 pixels, not at the requested size.
    EXPECT_FLOAT_EQ(a.advance, face.rasterise(face.glyph_index('a'), 12.0f).advance);
    // A character the font lacks draws the missing-glyph shape.
    EXPECT_EQ(face.glyph_index(U'\U0001F3B5'), 0);
    EXPECT_EQ(text.glyph(face, U'\U0001F3B5', 20.0f).coverage,
              face.rasterise(0, 20.0f).coverage);
}

TEST(Text, LineWidthIsAdvancesPlusKerningInLogicalUnits) {
    const Face& face = editor_face();
    Text text;
    EXPECT_EQ(text.width(face, "", 10.0f, 1.0f), 0.0f);
    const float a = text.width(face, "A", 10.0f, 1.0f);
    const float v = text.width(face, "V", 10.0f, 1.0f);
    EXPECT_NEAR(text.width(face, "AV", 10.0f, 1.0f), a + v - 1.0f, 1e-4f); // −100 units at 10 px
    EXPECT_NEAR(text.width(face, "AH", 10.0f, 1.0f), a + text.width(face, "H", 10.0f, 1.0f), 1e-4f);
    // Sizes on quarter pixels measure the same at every zoom step.
    const float base = text.width(face, "RESONANCE 30 dB", 8.0f, 1.0f);
    for (const float scale : {0.75f, 1.25f, 1.5f, 2.0f})
        EXPECT_NEAR(text.width(face, "RESONANCE 30 dB", 8.0f, scale), base, 1e-3f) << scale;
}

} // namespace
} // namespace lattica::text
