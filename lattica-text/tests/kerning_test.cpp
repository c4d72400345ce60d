#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>

#include "lattica/text/face.hpp"
#include "lattica/text/jost_medium_data.hpp"
#include "lattica/text/kerning.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace lattica::text {
namespace {

struct KnownPair {
    char32_t left;
    char32_t right;
    std::int32_t units;
};

TEST(PairKerning, KnownJostPairsComeFromGpos) {
    const Face face(JOST_MEDIUM, 0);
    ASSERT_EQ(face.units_per_em(), 1000);
    const KnownPair pairs[] = {
        {'A', 'V', -100}, {'T', 'o', -100}, {'A', 'T', -70}, {'F', 'a', -30},
        {'r', '.', -60},  {'H', 'H', 0},    {'o', 'o', 0},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(testing::Message() << char(p.left) << char(p.right));
        EXPECT_EQ(face.kern(face.glyph_index(p.left), face.glyph_index(p.right)), p.units);
        EXPECT_FLOAT_EQ(face.kern_px(p.left, p.right, 20.0f), float(p.units) * 20.0f / 1000.0f);
    }
}

// stb_truetype reads GPOS pair adjustments independently; every printable
// ASCII pair must agree with it, in both class-based and glyph-pair form.
TEST(PairKerning, AgreesWithAnIndependentReaderOnEveryAsciiPair) {
    stbtt_fontinfo info;
    ASSERT_TRUE(stbtt_InitFont(&info, JOST_MEDIUM.data(), 0));
    const PairKerning kerning(JOST_MEDIUM);
    ASSERT_FALSE(kerning.empty());
    int nonzero = 0;
    for (int a = 32; a < 127; ++a) {
        for (int b = 32; b < 127; ++b) {
            const int ga = stbtt_FindGlyphIndex(&info, a);
            const int gb = stbtt_FindGlyphIndex(&info, b);
            const int expected = stbtt_GetGlyphKernAdvance(&info, ga, gb);
            ASSERT_EQ(kerning.kern(std::uint16_t(ga), std::uint16_t(gb)), expected) << char(a) << char(b);
            nonzero += expected != 0;
        }
    }
    EXPECT_GT(nonzero, 500); // the font really kerns through this table
}

TEST(PairKerning, DamagedFontsGiveNoKerningAndReadNothingOutside) {
    const PairKerning empty;
    EXPECT_EQ(empty.kern(1, 2), 0);

    // Every truncation of the font: the reader must stay inside the bytes
    // (ASan watches) and answer something for the known pair.
    const std::vector<std::uint8_t> font(JOST_MEDIUM.begin(), JOST_MEDIUM.end());
    for (std::size_t cut = 0; cut < 7000; cut += 37) {
        std::vector<std::uint8_t> part(font.begin(), font.begin() + std::ptrdiff_t(cut));
        const PairKerning k(part);
        (void)k.kern(36, 57);
    }
    // A GPOS whose offsets point far away.
    std::vector<std::uint8_t> damaged = font;
    for (std::size_t i = 4648 + 10; i < 4648 + 200 && i < damaged.size(); ++i) damaged[i] = 0xff;
    const PairKerning k(damaged);
    for (std::uint16_t a = 0; a < 80; ++a) (void)k.kern(a, std::uint16_t(a + 1));
}

} // namespace
} // namespace lattica::text
