#include "lattica/core/raster.hpp"
#include "pixel_difference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace lattica::core {
namespace {

TEST(Premultiply, ClampsRoundsHalfUpAndZeroesNonFinite) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    const struct { Colour c; Rgba8 expected; } cases[] = {
        {{1, 1, 1, 1}, {255, 255, 255, 255}},
        {{1, 0.5f, 0, 0.5f}, {128, 64, 0, 128}},      // 127.5 and 63.75 round up
        {{32 / 255.f, 32 / 255.f, 36 / 255.f, 1}, {32, 32, 36, 255}},
        {{0.7f, 0.2f, 0.9f, 0}, {0, 0, 0, 0}},
        {{2, -1, nan, 1}, {255, 0, 0, 255}},
        {{1, inf, 0.5f, nan}, {0, 0, 0, 0}},
        {{1, 1, 1, 3}, {255, 255, 255, 255}},
    };
    for (const auto& c : cases) EXPECT_EQ(premultiply(c.c), c.expected);
    EXPECT_EQ(unpack(pack({1, 2, 3, 4})), (Rgba8{1, 2, 3, 4}));
}

TEST(Path, QuadraticsBecomeTheirExactCubics) {
    Path p;
    p.move_to(0, 0).quad_to(3, 6, 6, 0).line_to(9, 9).close().line_to(1, 1);
    using V = Path::Verb;
    EXPECT_EQ(p.verbs(), (std::vector<V>{V::Move, V::Cubic, V::Line, V::Close, V::Move, V::Line}));
    const auto& pts = p.points();
    EXPECT_EQ(pts[1], (Point{2, 4}));   // p0 + 2/3 (c − p0)
    EXPECT_EQ(pts[2], (Point{4, 4}));   // p + 2/3 (c − p)
    EXPECT_EQ(pts[3], (Point{6, 0}));
    EXPECT_EQ(pts[5], (Point{0, 0}));   // a segment after close starts at the subpath start
}

TEST(Transform, ComposesAndRotatesClockwise) {
    const Transform t = Transform::scale(2, 2).then_after(Transform::translate(3, 4));
    EXPECT_EQ(t.map({1, 1}), (Point{8, 10}));
    const Point p = Transform::rotate_about(90, 10, 10).map({10, 0}); // 12 o'clock to 3 o'clock
    EXPECT_NEAR(p.x, 20, 1e-4);
    EXPECT_NEAR(p.y, 10, 1e-4);
    EXPECT_FLOAT_EQ(Transform::scale(1.5f, 1.5f).horizontal_scale(), 1.5f);
}

TEST(PixmapMut, FillsStaysInsideClipAndHonoursBlendModes) {
    Pixmap p(8, 8);
    p.as_mut().fill(Colour::rgba8(0, 0, 255));
    const Paint red = Paint::solid(Colour::rgba8(255, 0, 0, 128));
    // Scaled 2×: logical (1, 1, 2, 2) covers pixels 2..5, clipped to x < 4.
    p.as_mut().fill_rect({1, 1, 2, 2}, red, Transform::scale(2, 2), IRect{0, 0, 4, 8});
    EXPECT_EQ(p.pixel(1, 3), (Rgba8{0, 0, 255, 255}));
    EXPECT_EQ(p.pixel(5, 3), (Rgba8{0, 0, 255, 255}));  // outside the clip
    const Rgba8 over = p.pixel(3, 3);
    EXPECT_NEAR(over.r, 128, 1);
    EXPECT_NEAR(over.b, 127, 1);
    EXPECT_EQ(over.a, 255);

    Paint replace = red;
    replace.blend = BlendMode::Source;
    p.as_mut().fill_rect({0, 0, 1, 1}, replace, Transform::identity());
    EXPECT_EQ(p.pixel(0, 0), (Rgba8{128, 0, 0, 128}));
    // A degenerate transform draws nothing.
    p.as_mut().fill_rect({0, 0, 8, 8}, Paint::solid({1, 1, 1, 1}), Transform::scale(0, 0));
    EXPECT_EQ(p.pixel(7, 7), (Rgba8{0, 0, 255, 255}));
}

TEST(PixmapMut, GradientsAndStrokesAreTransformed) {
    Pixmap p(100, 10);
    Paint g;
    g.gradient = LinearGradient{{0, 0}, {50, 0}, {{0, {0, 0, 0, 1}}, {1, {1, 1, 1, 1}}}};
    p.as_mut().fill_rect({0, 0, 50, 5}, g, Transform::scale(2, 2));
    EXPECT_LT(p.pixel(1, 2).r, 8);
    EXPECT_NEAR(p.pixel(50, 2).r, 128, 4);
    EXPECT_GT(p.pixel(98, 2).r, 247);

    Pixmap s(20, 20);
    Path line;
    line.move_to(2, 5).line_to(8, 5);
    s.as_mut().stroke_path(line, Paint::solid({1, 1, 1, 1}), Stroke{2, LineCap::Butt}, Transform::scale(2, 2));
    EXPECT_EQ(s.pixel(10, 8).a, 255);   // 4 px wide at scale 2: rows 8..11
    EXPECT_EQ(s.pixel(10, 11).a, 255);
    EXPECT_EQ(s.pixel(10, 12).a, 0);
    EXPECT_EQ(s.pixel(2, 10).a, 0);     // butt cap ends at x = 4
}

TEST(PixmapMut, DrawsPixmapsOneToOneAndResampled) {
    Pixmap src(2, 2, {pack({255, 0, 0, 255}), pack({0, 255, 0, 255}), pack({0, 0, 255, 255}), pack({10, 10, 10, 128})});
    Pixmap dst(6, 6);
    dst.as_mut().fill({1, 1, 1, 1});
    dst.as_mut().draw_pixmap(1, 2, src.as_ref(), {}, Transform::translate(2, 0));
    EXPECT_EQ(dst.pixel(3, 2), (Rgba8{255, 0, 0, 255}));
    EXPECT_EQ(dst.pixel(4, 3), (Rgba8{137, 137, 137, 255}));   // 10 + 255 × (255 − 128)/255 over white
    EXPECT_EQ(dst.pixel(2, 2), (Rgba8{255, 255, 255, 255}));   // outside the image: untouched

    // Source mode replaces only inside the image's rectangle.
    PixmapPaint replace;
    replace.blend = BlendMode::Source;
    dst.as_mut().draw_pixmap(0, 0, src.as_ref(), replace, Transform::identity());
    EXPECT_EQ(dst.pixel(1, 1), (Rgba8{10, 10, 10, 128}));
    EXPECT_EQ(dst.pixel(2, 0), (Rgba8{255, 255, 255, 255}));

    // Upscaled with padded edges an opaque image stays opaque to the border.
    Pixmap opaque(2, 2, std::vector<std::uint32_t>(4, pack({50, 60, 70, 255})));
    Pixmap big(7, 7);
    big.as_mut().draw_pixmap(0, 0, opaque.as_ref(), {1.0f, BlendMode::Source, FilterQuality::Bicubic, true},
                             Transform::scale(3.5f, 3.5f));
    for (std::uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(big.pixel(i, 0), (Rgba8{50, 60, 70, 255}));
        EXPECT_EQ(big.pixel(6, i), (Rgba8{50, 60, 70, 255}));
    }
}

// A trimmed image keeps its visible pixels where they were, with the margin
// asked for or as much of it as the image's edges leave.
TEST(Trim, KeepsTheVisiblePixelsAndTheMarginTheEdgesAllow) {
    const Rgba8 dot{90, 40, 10, 128};
    const struct {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> dots; // (x, y) in a 20 × 12 image
        std::uint32_t margin;
        std::uint32_t x, y, width, height, kept;
    } cases[] = {
        {{{8, 4}, {10, 6}}, 2, 6, 2, 7, 7, 2},      // inside: grown on every side
        {{{9, 5}}, 0, 9, 5, 1, 1, 0},               // one pixel, no margin
        {{{1, 5}, {18, 5}}, 3, 0, 2, 20, 7, 1},     // the left and right edges come first
        {{{5, 0}, {5, 11}}, 1, 4, 0, 3, 12, 0},     // touches the top and bottom
        {{}, 3, 0, 0, 0, 0, 3},                     // nothing visible
    };
    for (const auto& c : cases) {
        Pixmap image(20, 12);
        for (const auto& [x, y] : c.dots) image.words()[y * 20 + x] = pack(dot);
        const Trimmed t = trim(image.as_ref(), c.margin);
        EXPECT_EQ(std::tie(t.x, t.y, t.margin), std::tie(c.x, c.y, c.kept)) << c.dots.size() << " " << c.margin;
        ASSERT_EQ(t.pixels.width(), c.width);
        ASSERT_EQ(t.pixels.height(), c.height);
        for (std::uint32_t y = 0; y < t.pixels.height(); ++y)
            for (std::uint32_t x = 0; x < t.pixels.width(); ++x)
                ASSERT_EQ(t.pixels.pixel(x, y), image.pixel(t.x + x, t.y + y)) << x << "," << y;
    }
}

// Whether draw_pixmap can leave out the clip to the image's rectangle, and
// the transparent border that needs.
TEST(UnclippedBorder, GrowsWithTheSourcePixelsPerTargetPixel) {
    const PixmapPaint over{1.0f, BlendMode::SourceOver, FilterQuality::Bilinear, false};
    const struct {
        PixmapPaint paint;
        Transform transform;
        std::optional<std::uint32_t> border;
    } cases[] = {
        {over, Transform::identity(), 2},
        {over, Transform::rotate(90.0f), 2},
        {over, Transform::scale(4, 4), 2},        // enlarging reaches no further
        {over, Transform::scale(0.5f, 0.5f), 3},  // each target pixel spans two source pixels
        {over, Transform::scale(1, 0.25f), 4},
        {over, Transform::scale(0.01f, 0.01f), std::nullopt},
        {over, Transform::scale(0, 1), std::nullopt},
        {{1.0f, BlendMode::Source, FilterQuality::Bilinear, false}, Transform::identity(), std::nullopt},
        {{1.0f, BlendMode::SourceOver, FilterQuality::Bicubic, false}, Transform::identity(), std::nullopt},
        {{1.0f, BlendMode::SourceOver, FilterQuality::Nearest, true}, Transform::identity(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unclipped_border(c.paint, c.transform), c.border) << c.transform.sx << " " << c.transform.sy;
}

// Columns rasterised directly leave the pixels of one gradient fill each, to
// a step of rounding: at whole and fractional edges and scales, over a
// backdrop and over each other; a column without height draws nothing; a
// turned transform goes through the fills themselves.
TEST(PixmapMut, FillColumnsAgreesWithOneGradientFillEach) {
    const Colour boost = Colour::rgba8(242, 163, 58);
    const Colour faint = Colour::rgba8(242, 163, 58, 51);
    const Colour cut = Colour::rgba8(138, 36, 28, 102);
    const Colour cut_faint = Colour::rgba8(138, 36, 28, 13);
    const ShadedColumn columns[] = {
        {{2, 3, 1, 20}, boost, faint},
        {{3, 7.3f, 1, 12.4f}, boost, faint},
        {{4, 1.6f, 0.7f, 0.4f}, cut, cut_faint},       // within one pixel
        {{4.7f, 10, 1.3f, 9}, cut, cut_faint},         // shares a pixel column with the one before
        {{6, 2.5f, 1, 12}, cut_faint, cut_faint},      // flat
        {{7, 5, 2, 20}, Colour::rgba8(20, 200, 90, 200), Colour::rgba8(200, 20, 90, 30)},
        {{10, 5, 1, 0}, boost, boost},                 // no height
        {{11, 5, 0, 8}, boost, boost},                 // no width
        {{-2, 30, 4, 20}, boost, faint},               // partly outside the target
        {{27.5f, 40, 5.2f, 6}, boost, faint},          // past the right edge
        {{44.3f, 4, 3, 6}, cut, cut_faint},            // wholly beyond it
    };
    const Transform transforms[] = {
        Transform::identity(), Transform::scale(2, 2), {1.25f, 0, 0, 1.25f, 0.3f, -0.6f},
        {0.75f, 0, 0, 1.5f, 1.0f, 2.0f}, Transform::rotate_about(20.0f, 10, 10)};
    for (const Transform& t : transforms) {
        Pixmap direct(30, 50);
        direct.as_mut().fill(Colour::rgba8(11, 13, 16));
        Pixmap filled = direct;
        direct.as_mut().fill_columns(columns, t);
        for (const ShadedColumn& c : columns) {
            if (!(c.rect.h > 0.0f) || !(c.rect.w > 0.0f)) continue; // drawn by neither
            Paint paint;
            paint.gradient =
                LinearGradient{{c.rect.x, c.rect.y}, {c.rect.x, c.rect.y + c.rect.h}, {{0, c.top}, {1, c.bottom}}};
            filled.as_mut().fill_rect(c.rect, paint, t);
        }
        EXPECT_LE(largest_difference(direct, filled), t.kx == 0.0f ? 2 : 0) << t.sx << " " << t.sy;
    }
}

TEST(Png, RoundTripsPremultipliedPixelsAndReportsCorruption) {
    Pixmap p(3, 1, {pack({255, 128, 0, 255}), pack({64, 32, 0, 128}), pack({0, 0, 0, 0})});
    std::string error;
    const std::optional<Pixmap> back = decode_png(encode_png(p.as_ref()), error);
    ASSERT_TRUE(back.has_value()) << error;
    EXPECT_EQ(*back, p);

    std::vector<std::uint8_t> bytes = encode_png(p.as_ref());
    bytes.resize(bytes.size() / 2);
    EXPECT_FALSE(decode_png(bytes, error).has_value());
    EXPECT_FALSE(error.empty());
    const std::uint8_t junk[] = {1, 2, 3};
    EXPECT_FALSE(decode_png(junk, error).has_value());
}

} // namespace
} // namespace lattica::core
