/*
 * Checks the committed artwork. Every faceplate and skin frame must exist at 1x, 1.5x and 2x as an
 * 8-bit RGBA PNG, with the pixel size that physical_size gives. Knob frames must differ only at
 * the rim, and the pointer layer must be clear away from its indicator. Finally the 1x faceplate
 * and skins are composed into one frame, and the result is written out as a PNG.
 */
#include "lattica/core/embedded.hpp"
#include "lattica/core/test_artwork.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

namespace lattica::core {
namespace {

// A file that cannot be opened yields an empty vector, which the size assertion in the loop then
// rejects.
std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every committed image at every scale: file name stem, logical size, frames.
struct Image {
    const char* stem;
    int logical;
    int frames;
};

TEST(Artwork, EveryImageExistsAtEachScaleWithItsExactPixelSize) {
    const double scales[] = {1.0, 1.5, 2.0};
    std::vector<std::pair<std::string, std::pair<std::uint32_t, std::uint32_t>>> expected;
    for (const double s : scales) {
        // The file suffix follows the scale exactly; comparing the literal scales with == is exact
        // here.
        const std::string suffix = s == 1.0 ? "1x" : s == 1.5 ? "1_5x" : "2x";
        // The faceplate is 1000×330 logical pixels, so for example 1.5 expects 1500×495.
        expected.push_back({"faceplate_" + suffix + ".png", physical_size(1000, 330, float(s))});
    }
    // Skin frames are stored by pixel size, so knob_medium at 1.5x and
    // knob_small at 2x (both 96 pixels) share one set of files.
    const Image skins[] = {{"knob", 80, 5}, {"knob", 64, 5}, {"knob", 48, 5}, {"key", 30, 2}};
    for (const Image& skin : skins)
        for (const double s : scales)
            for (int f = 0; f < skin.frames; ++f) {
                // Skin files are named by physical width. Knob 64 at 1.5 and knob 48 at 2 both
                // give knob_96_<frame>.png, so those names appear twice in the list and are
                // checked twice.
                const auto size = physical_size(float(skin.logical), float(skin.logical), float(s));
                expected.push_back({std::string(skin.stem) + "_" + std::to_string(size.first) + "_" +
                                        std::to_string(f) + ".png",
                                    size});
            }
    // 3 faceplates plus 3 scales × 17 skin frames gives 54 entries, duplicates included.
    ASSERT_EQ(expected.size(), 3u + 3 * (5 + 5 + 5 + 2));
    for (const auto& [name, size] : expected) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> png = read_file(std::string(LATTICA_ARTWORK_DIR) + "/" + name);
        // The 8-byte signature and the IHDR chunk take 33 bytes. Within that chunk, byte 24 is the
        // bit depth, 25 the colour type and 28 the interlace method, so this size guard keeps the
        // indexing below in bounds.
        ASSERT_GT(png.size(), 33u);
        // IHDR: 8 bits per channel, colour type 6 (RGBA), not interlaced.
        EXPECT_EQ(png[24], 8);
        EXPECT_EQ(png[25], 6);
        EXPECT_EQ(png[28], 0);
        std::string error;
        // Decoding must succeed before the decoded size is compared; the error text is printed on
        // failure.
        const std::optional<Pixmap> decoded = decode_png(png, error);
        ASSERT_TRUE(decoded.has_value()) << error;
        EXPECT_EQ(decoded->width(), size.first);
        EXPECT_EQ(decoded->height(), size.second);
    }
}

// The body frames differ only by the rim's phase; the pointer layer is
// transparent away from its indicator.
TEST(Artwork, KnobFramesAreRimPhasesAndAPointerLayer) {
    std::string error;
    // Frame 0 of the 80-pixel knob is the pointer layer; frames 1 and 3 are two rim phases of the
    // body.
    const auto body1 = decode_png(test_artwork::KNOB_80_1, error);
    const auto body3 = decode_png(test_artwork::KNOB_80_3, error);
    const auto pointer = decode_png(test_artwork::KNOB_80_0, error);
    ASSERT_TRUE(body1 && body3 && pointer);
    std::size_t differ_cap = 0;
    std::size_t differ_rim = 0;
    for (std::uint32_t y = 0; y < 80; ++y)
        for (std::uint32_t x = 0; x < 80; ++x) {
            // Distance from the image centre to each pixel centre. Pixels nearer than 26 count as
            // cap, and the rest as rim.
            const double r = std::hypot(x + 0.5 - 40.0, y + 0.5 - 40.0);
            const bool differs = body1->pixel(x, y) != body3->pixel(x, y);
            (r < 26 ? differ_cap : differ_rim) += differs;
        }
    EXPECT_EQ(differ_cap, 0u);
    EXPECT_GT(differ_rim, 100u);
    EXPECT_EQ(pointer->pixel(40, 70).a, 0);   // below the centre: nothing
    EXPECT_EQ(pointer->pixel(5, 5).a, 0);
    // (40, 20) lies 20 pixels straight above the centre, where the indicator must be opaque and
    // clearly red rather than blue.
    const Rgba8 tip = pointer->pixel(40, 20);  // the indicator, straight up
    EXPECT_EQ(tip.a, 255);
    EXPECT_GT(tip.r, 200);
    EXPECT_GT(tip.r, tip.b + 100);
}

struct Sprite {
    const EmbeddedPngs* frames;
    float x, y, size;
    float value;
    bool knob;
};

// Composes the 1x faceplate with its skins at the layout's positions, as the
// editor will, and writes faceplate_composed.png into the build tree for a
// person to look at.
TEST(Artwork, ComposesTheFaceplateOffscreen) {
    static constexpr EmbeddedSource FACE_SOURCES[] = {{1.0f, test_artwork::FACEPLATE_1X}};
    static constexpr EmbeddedPngs FACE{std::span<const EmbeddedSource>(FACE_SOURCES), 1000, 330};
    // A single 1x source of 1000×330, with an opaque dark colour given as the raster's blank
    // colour.
    EmbeddedRaster face(FACE, {32 / 255.f, 32 / 255.f, 36 / 255.f, 1});
    Pixmap frame(1000, 330);
    const Pixmap& background = face.faceplate(1.0f);
    ASSERT_EQ(background.width(), 1000u);
    frame.as_mut().draw_pixmap(0, 0, background.as_ref(), {}, Transform::identity());
    // The frame starts empty, so full alpha in every word shows that the faceplate covers every
    // pixel.
    for (const std::uint32_t w : frame.words()) ASSERT_EQ(unpack(w).a, 255);   // the faceplate is opaque

    std::string error;
    // Every decode shares one error string.
    const auto load = [&](std::span<const std::uint8_t> png) { return *decode_png(png, error); };
    const Pixmap big_body = load(test_artwork::KNOB_80_1), big_ptr = load(test_artwork::KNOB_80_0);
    const Pixmap mid_body = load(test_artwork::KNOB_64_2), mid_ptr = load(test_artwork::KNOB_64_0);
    const Pixmap small_body = load(test_artwork::KNOB_48_1), small_body4 = load(test_artwork::KNOB_48_4);
    const Pixmap small_ptr = load(test_artwork::KNOB_48_0);
    const Pixmap key_off = load(test_artwork::KEY_30_0), key_on = load(test_artwork::KEY_30_1);

    struct Place {
        const Pixmap* body;
        const Pixmap* pointer;
        float x, y, value;
    };
    // Each entry gives a top-left position in 1x logical pixels and a value from 0 to 1. Keys have
    // no pointer layer.
    const Place places[] = {
        {&big_body, &big_ptr, 72, 98, 0.7f},       {&big_body, &big_ptr, 204, 60, 0.35f},
        {&small_body, &small_ptr, 220, 170, 0.0f}, {&small_body4, &small_ptr, 220, 248, 3 / 7.f},
        {&big_body, &big_ptr, 316, 60, 0.5f},      {&small_body, &small_ptr, 332, 170, 1 / 7.f},
        {&small_body, &small_ptr, 332, 248, 0.0f}, {&mid_body, &mid_ptr, 786, 68, 0.62f},
        {&mid_body, &mid_ptr, 876, 68, 0.8f},      {&small_body, &small_ptr, 794, 170, 0.4f},
        {&small_body4, &small_ptr, 884, 170, 0.5f}, {&small_body, &small_ptr, 794, 248, 0.5f},
        {&small_body, &small_ptr, 884, 248, 0.25f},
        {&key_off, nullptr, 47, 243, 0},           {&key_on, nullptr, 93, 243, 0},
        {&key_off, nullptr, 147, 243, 0},          {&key_off, nullptr, 519, 243, 0},
        {&key_off, nullptr, 575, 243, 0},          {&key_on, nullptr, 631, 243, 0},
    };
    const PixmapPaint bilinear{1.0f, BlendMode::SourceOver, FilterQuality::Bilinear};
    for (const Place& p : places) {
        frame.as_mut().draw_pixmap(p.x, p.y, p.body->as_ref(), bilinear, Transform::identity());
        if (!p.pointer) continue;
        const float half = float(p.body->width()) / 2;
        // The pointer turns (value − 0.5) × 270 degrees about the body's centre: 0 gives −135, 0.5
        // leaves it upright, 1 gives +135, and 0.7 gives 54. Half is taken from the width, so the
        // body is treated as square.
        const Transform turn = Transform::rotate_about((p.value - 0.5f) * 270.0f, p.x + half, p.y + half);
        frame.as_mut().draw_pixmap(p.x, p.y, p.pointer->as_ref(), bilinear, turn);
    }
    // The lit key's lamp is amber; the unlit one's is not.
    const Rgba8 lit = frame.pixel(108, 258);
    const Rgba8 unlit = frame.pixel(62, 258);
    EXPECT_GT(lit.r, 200);
    EXPECT_LT(unlit.r, 120);

    // The file is written only for viewing; the result of the write is not checked.
    const std::vector<std::uint8_t> png = encode_png(frame.as_ref());
    std::ofstream(std::string(LATTICA_TEST_OUTPUT_DIR) + "/faceplate_composed.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

} // namespace
} // namespace lattica::core
