/*
 * Tests the embedded raster path. preferred_source chooses which source scale serves a requested
 * scale, and physical_size rounds and clamps pixel sizes. EmbeddedRaster decodes the chosen PNG,
 * resamples it to the exact size and keeps the two most recent renderings. For named sources it
 * records wanted asset names, draws provisionally until assets::provide supplies bytes, and
 * re-renders when the assets generation moves on. SkinCache hands out one raster per Skin object,
 * and that raster fetches frames at a shared scale.
 */
#include "lattica/core/embedded.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <tuple>

namespace lattica::core {
namespace {

std::vector<std::uint8_t> solid_png(std::uint32_t w, std::uint32_t h, Rgba8 c) {
    // Every pixel holds pack(c), so the decoded image is exactly c throughout.
    return encode_png(Pixmap(w, h, std::vector<std::uint32_t>(std::size_t{w} * h, pack(c))).as_ref());
}

bool uniform(const Pixmap& p, Rgba8 c) {
    for (const std::uint32_t w : p.words())
        if (unpack(w) != c) return false;
    return true;
}

constexpr Rgba8 ONE{200, 0, 0, 255};
constexpr Rgba8 ONE_HALF{0, 200, 0, 255};
constexpr Rgba8 TWO{0, 0, 200, 255};

// A 10 × 4 logical image with one solid colour per source scale.
struct ThreeScales {
    // Each source scale has its own colour, so the colour of a rendering shows which source
    // produced it.
    std::vector<std::uint8_t> one = solid_png(10, 4, ONE);
    std::vector<std::uint8_t> one_half = solid_png(15, 6, ONE_HALF);
    std::vector<std::uint8_t> two = solid_png(20, 8, TWO);
    std::array<EmbeddedSource, 3> sources{{{1.0f, one}, {1.5f, one_half}, {2.0f, two}}};
    EmbeddedPngs pngs{std::span<const EmbeddedSource>(sources), 10.0f, 4.0f};
};

TEST(PreferredSource, SmallestAtOrAboveElseLargestBelow) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> product{1.0f, 1.5f, 2.0f};
    const std::vector<float> ties{2.0f, 1.0f, 2.0f, 1.0f};
    // The rule is the smallest scale at or above t, otherwise the largest below it, and the first
    // index wins among equals. In {2, 1, 2, 1}, t 1.5 gives index 0, 0.5 gives index 1 and 3.0
    // gives index 0. NaN, and an empty list, give no source.
    const struct { const std::vector<float>* scales; float t; std::optional<std::size_t> expected; } cases[] = {
        {&product, 1.25f, 1}, {&product, 2.5f, 2},  {&product, 1.0f, 0}, {&product, 0.75f, 0},
        {&product, 1.5f, 1},  {&product, 2.0f, 2},  {&product, 0.001f, 0}, {&product, nan, std::nullopt},
        {&ties, 1.5f, 0},     {&ties, 0.5f, 1},     {&ties, 3.0f, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(preferred_source(*c.scales, c.t), c.expected) << c.t;
    EXPECT_EQ(preferred_source({}, 1.0f), std::nullopt);
}

TEST(PhysicalSize, RoundsHalfAwayWithAtLeastOnePixel) {
    using Size = std::pair<std::uint32_t, std::uint32_t>;
    // Rounding is half away from zero: 330 × 1.25 = 412.5 → 413 and 330 × 0.75 = 247.5 → 248.
    // Tiny, negative and NaN scales give 1×1, and huge ones clamp at 32767.
    const struct { float scale; Size expected; } cases[] = {
        {1.0f, {1000, 330}}, {1.25f, {1250, 413}}, {1.5f, {1500, 495}}, {2.0f, {2000, 660}},
        {2.5f, {2500, 825}}, {0.75f, {750, 248}},  {1e-6f, {1, 1}},     {-2.0f, {1, 1}},
        {std::numeric_limits<float>::quiet_NaN(), {1, 1}}, {1e9f, {32767, 32767}},
    };
    for (const auto& c : cases) EXPECT_EQ(physical_size(1000, 330, c.scale), c.expected) << c.scale;
}

TEST(EmbeddedRaster, UsesExactSourcesAndResamplesFromTheBestOne) {
    ThreeScales img;
    EmbeddedRaster raster(img.pngs, Colour::transparent());
    EXPECT_EQ(raster.size(), (std::pair{10.0f, 4.0f}));
    // 1.25 takes the 1.5 source, the smallest at or above it, while 2.5 falls back to 2.0, the
    // largest below. 0.5 and 0.01 take the 1.0 source.
    const struct { float scale; std::uint32_t w, h; Rgba8 colour; } cases[] = {
        {1.0f, 10, 4, ONE}, {1.5f, 15, 6, ONE_HALF}, {2.0f, 20, 8, TWO},
        {1.25f, 13, 5, ONE_HALF},   // 12.5 rounds up; downsampled from 1.5
        {2.5f, 25, 10, TWO},        // upsampled from 2.0
        {0.5f, 5, 2, ONE},
        {0.01f, 1, 1, ONE},
    };
    for (const auto& c : cases) {
        const Pixmap& p = raster.faceplate(c.scale);
        EXPECT_EQ(p.width(), c.w) << c.scale;
        EXPECT_EQ(p.height(), c.h) << c.scale;
        EXPECT_TRUE(uniform(p, c.colour)) << c.scale;  // opaque to the border after resampling
        // Renderings from embedded bytes are never provisional.
        EXPECT_FALSE(raster.is_stand_in(c.scale));
    }
}

TEST(EmbeddedRaster, KeepsTheTwoMostRecentlyUsedScales) {
    ThreeScales img;
    EmbeddedRaster raster(img.pngs, Colour::transparent());
    // The pixel address reveals whether a later call returned the cached rendering or a new one.
    const std::uint32_t* first = raster.faceplate(1.0f).words().data();
    raster.faceplate(1.5f);
    EXPECT_EQ(raster.faceplate(1.0f).words().data(), first);   // hit: nothing decoded
    // The hit on 1.0 made it the most recent, so 1.5 was the oldest entry; the cache lists entries
    // oldest first.
    raster.faceplate(2.0f);                                     // evicts 1.5, the oldest
    ASSERT_EQ(raster.cache().size(), 2u);
    EXPECT_EQ(raster.cache()[0].scale, 1.0f);
    EXPECT_EQ(raster.cache()[1].scale, 2.0f);
    raster.faceplate(1.5f);                                     // decoded again, evicts 1.0
    EXPECT_EQ(raster.cache()[0].scale, 2.0f);
    EXPECT_EQ(raster.cache()[1].scale, 1.5f);
    // Scales are compared bit for bit.
    raster.faceplate(std::nextafter(1.5f, 2.0f));
    EXPECT_EQ(raster.cache().size(), 2u);
    EXPECT_EQ(raster.cache()[0].scale, 1.5f);
    raster.clear_cache();
    EXPECT_TRUE(raster.cache().empty());
}

TEST(EmbeddedRaster, NamedAssetsDrawProvisionallyUntilProvided) {
    // Named sources refer to assets by name, and their bytes arrive later through assets::provide.
    static constexpr NamedSource NAMED[] = {{1.0f, "test.named.1x"}, {2.0f, "test.named.2x"}};
    static constexpr EmbeddedPngs PNGS{std::span<const NamedSource>(NAMED), 10.0f, 4.0f};
    const Colour blank{32 / 255.f, 32 / 255.f, 36 / 255.f, 1.0f};
    EmbeddedRaster raster(PNGS, blank);

    // want records the preferred asset name for each scale once; 1.5 prefers the 2x source.
    // take_wanted returns and clears the list.
    raster.want(1.0f);
    raster.want(1.0f);
    raster.want(1.5f);
    EXPECT_EQ(assets::take_wanted(), (std::vector<std::string_view>{"test.named.1x", "test.named.2x"}));
    EXPECT_TRUE(assets::take_wanted().empty());

    // Nothing provided: a blank in the blank colour, provisional.
    EXPECT_TRUE(uniform(raster.faceplate(1.0f), Rgba8{32, 32, 36, 255}));
    EXPECT_TRUE(raster.is_stand_in(1.0f));
    EXPECT_FALSE(raster.is_stand_in(2.0f));   // never rendered

    // Another resolution arrives: the stand-in is redrawn from it, still provisional.
    const auto two = solid_png(20, 8, TWO);
    // With only the 2x asset present, the 1x rendering is resampled from it, replaces the earlier
    // cache entry and stays provisional.
    assets::provide("test.named.2x", two);
    EXPECT_TRUE(uniform(raster.faceplate(1.0f), TWO));
    EXPECT_TRUE(raster.is_stand_in(1.0f));
    EXPECT_EQ(raster.cache().size(), 1u);      // the stale stand-in was replaced

    // The preferred one arrives: exact and final.
    const auto one = solid_png(10, 4, ONE);
    // The registry keeps its own copy of the name, so a temporary string is enough.
    assets::provide(std::string("test.named.1x"), one);   // a temporary name is copied
    EXPECT_TRUE(uniform(raster.faceplate(1.0f), ONE));
    EXPECT_FALSE(raster.is_stand_in(1.0f));
    // Every provide advances the generation, even for names no raster uses.
    const std::uint64_t g = assets::generation();
    assets::provide("test.unrelated", one);
    EXPECT_EQ(assets::generation(), g + 1);
    const std::uint32_t* kept = raster.cache().back().pixmap.words().data();
    // A final rendering is not redrawn when the generation changes.
    EXPECT_EQ(raster.faceplate(1.0f).words().data(), kept);   // final entries survive new generations
}

// A rendering's trimmed visible part goes with it: the crop of a transparent
// stand-in is empty, and the image that replaces it is trimmed afresh.
TEST(EmbeddedRaster, TrimmedPartBelongsToItsRendering) {
    static constexpr NamedSource NAMED[] = {{1.0f, "test.trimmed.1x"}};
    static constexpr EmbeddedPngs PNGS{std::span<const NamedSource>(NAMED), 10.0f, 4.0f};
    EmbeddedRaster raster(PNGS, Colour::transparent());
    // A transparent provisional rendering trims to an empty crop.
    EXPECT_EQ(raster.trimmed(1.0f).pixels.width(), 0u);

    const auto one = solid_png(10, 4, ONE);
    assets::provide("test.trimmed.1x", one);
    const Trimmed& real = raster.trimmed(1.0f);
    EXPECT_EQ(real.pixels, raster.faceplate(1.0f));
    // A fully opaque image trims to itself, at offset 0, 0 with no margin.
    EXPECT_EQ(std::tie(real.x, real.y, real.margin), std::make_tuple(0u, 0u, 0u));
    (void)assets::take_wanted();
}

TEST(EmbeddedRaster, CorruptEmbeddedPngIsFatal) {
    static constexpr std::uint8_t JUNK[] = {0x89, 'P', 'N', 'G', 0, 0};
    static constexpr EmbeddedSource SOURCES[] = {{1.0f, JUNK}};
    static constexpr EmbeddedPngs PNGS{std::span<const EmbeddedSource>(SOURCES), 10.0f, 4.0f};
    EmbeddedRaster raster(PNGS, Colour::transparent());
    // The 1.25 request has only the 1x source to decode. The process must abort with a message
    // naming the scale and the embedded origin; the parentheses are escaped for the regular
    // expression.
    EXPECT_DEATH(raster.faceplate(1.25f), "faceplate PNG for scale 1.25 \\(embedded\\) is corrupt: ");
}

TEST(SkinRaster, FramesShareScaleChangesAndCacheByIdentity) {
    static constexpr NamedSource A[] = {{1.0f, "test.skin.a1"}, {2.0f, "test.skin.a2"}};
    static constexpr NamedSource B[] = {{1.0f, "test.skin.b1"}, {2.0f, "test.skin.b2"}};
    static constexpr EmbeddedPngs FRAMES[] = {{std::span<const NamedSource>(A), 8, 8},
                                             {std::span<const NamedSource>(B), 8, 8}};
    static constexpr Skin SKIN{"test", FRAMES, 270.0f, 6.0f};
    static constexpr Skin TWIN{"test", FRAMES, 270.0f, 6.0f};
    (void)assets::take_wanted();

    SkinCache cache;
    // Rasters are cached per Skin object, so equal contents in a separate object get a separate
    // raster.
    const auto raster = cache.get(SKIN);
    EXPECT_EQ(cache.get(SKIN), raster);
    EXPECT_NE(cache.get(TWIN), raster);   // equal contents, other record
    EXPECT_EQ(cache.size(), 2u);

    EXPECT_FALSE(raster->last_scale().has_value());
    // 8 × 1.5 = 12 pixels wide, and fully transparent until the frame's asset is provided.
    const Pixmap& f = raster->frame(1, 1.5f);
    EXPECT_EQ(f.width(), 12u);
    EXPECT_TRUE(uniform(f, {0, 0, 0, 0}));   // transparent stand-in
    EXPECT_EQ(raster->last_scale(), 1.5f);
    // One scale change asks for every frame's preferred asset at once.
    EXPECT_EQ(assets::take_wanted(), (std::vector<std::string_view>{"test.skin.a2", "test.skin.b2"}));
    // Changing the scale to 0.5 asks for the 1x asset of every frame.
    raster->frame(0, 0.5f);
    EXPECT_EQ(assets::take_wanted(), (std::vector<std::string_view>{"test.skin.a1", "test.skin.b1"}));
    // Frame indices run from 0 to one less than the frame count; anything beyond aborts with the
    // skin's name.
    EXPECT_DEATH(raster->frame(2, 1.0f), "skin \"test\" has 2 frames; frame 2 asked for");
}

} // namespace
} // namespace lattica::core
