#include "lattica/core/widget.hpp"

#include "lattica/core/telemetry.hpp"
#include "lattica/core/test_artwork.hpp"
#include "pixel_difference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

namespace lattica::core {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// A value whose knob angle is `degrees` off the top.
float at_angle(float degrees) { return 0.5f + degrees / 270.0f; }

TEST(SpriteFrames, KnobBodyFollowsThePatternPhase) {
    const struct { float value; std::size_t body; } cases[] = {
        {0.5f, 1},            // angle 0, phase 0
        {1.0f, 3},            // fmod(135, 6) = 3: k = round(3 / 6 × 4) = 2
        {0.0f, 3},            // −135 → phase 3 after adding the period
        {at_angle(1.5f), 2},  // one quarter period per body frame
        {at_angle(4.5f), 4},
        {at_angle(5.5f), 1},  // k = round(3.67) = 4 wraps to frame 1
        {at_angle(-0.5f), 1}, // phase 5.5 as well, from below
        {NaN, 3},             // an undefined value shows the start of the sweep
    };
    for (const auto& c : cases) EXPECT_EQ(knob_body_frame(5, c.value, 270.0f, 6.0f), c.body) << c.value;
}

TEST(SpriteFrames, SwitchTabAndFilmstripFrames) {
    EXPECT_EQ(switch_frame(2, 0.49f), 0u);
    EXPECT_EQ(switch_frame(2, 0.5f), 1u);
    EXPECT_EQ(switch_frame(1, 0.0f), 0u);
    EXPECT_EQ(switch_frame(5, 0.6f), 2u);
    EXPECT_EQ(switch_frame(5, 7.0f), 4u);
    for (const float v : {0.0f, 0.5f, 1.0f, 3.0f, NaN}) {
        EXPECT_EQ(filmstrip_frame(1, v), 0u);
        EXPECT_EQ(filmstrip_frame(0, v), 0u);
    }
    EXPECT_EQ(filmstrip_frame(9, 0.5f), 4u);
    EXPECT_EQ(filmstrip_frame(9, -1.0f), 0u);
    EXPECT_EQ(filmstrip_frame(9, 2.0f), 8u);
    const struct { std::size_t frames; float value; bool selected; std::size_t frame; } tabs[] = {
        {2, 1.0f, false, 0}, {2, 0.0f, true, 1}, {4, 0.0f, false, 0},
        {4, 0.5f, false, 1}, {4, 0.0f, true, 2}, {4, 1.0f, true, 3},
    };
    for (const auto& c : tabs) EXPECT_EQ(tab_frame(c.frames, c.value, c.selected), c.frame);
}

TEST(RoundedRect, RadiusIsClampedToHalfTheShorterSide) {
    const Rect r{10, 20, 40, 10};
    const struct { float radius; float used; } cases[] = {
        {2.0f, 2.0f}, {8.0f, 5.0f}, {100.0f, 5.0f}, {NaN, 5.0f}, {-3.0f, 0.0f},
    };
    for (const auto& c : cases) {
        const Path p = rounded_rect(r, c.radius);
        ASSERT_EQ(p.verbs().size(), 10u);
        const auto& pts = p.points();
        EXPECT_EQ(pts.front(), (Point{10 + c.used, 20})) << c.radius;
        // The first corner ends r below the top-right corner.
        EXPECT_EQ(pts[4], (Point{50, 20 + c.used})) << c.radius;
        EXPECT_EQ(pts.back(), (Point{10 + c.used, 20})) << c.radius;
    }
}

TEST(KnobArc, OneSegmentPerThreeDevicePixelsWithinBounds) {
    const struct { float radius, from, to, scale; std::size_t segments; } cases[] = {
        {10, -135, 135, 1, 16},   // 270° of r 10 is 47.1 px
        {10, -135, 135, 2, 32},
        {10, 0, 0.5f, 1, 2},      // at least two
        {1e5f, -135, 135, 4, 512},
    };
    for (const auto& c : cases) {
        const Path p = Knob::arc(0, 0, c.radius, c.from, c.to, c.scale);
        EXPECT_EQ(p.points().size(), c.segments + 1) << c.radius << " @" << c.scale;
    }
    const Path top = Knob::arc(5, 5, 2, 0, 90, 1);
    EXPECT_NEAR(top.points().front().x, 5.0f, 1e-6f);
    EXPECT_NEAR(top.points().front().y, 3.0f, 1e-6f); // 12 o'clock
    EXPECT_NEAR(top.points().back().x, 7.0f, 1e-6f);  // clockwise to 3 o'clock
    EXPECT_NEAR(top.points().back().y, 5.0f, 1e-6f);
}

TEST(VectorWidgets, ValueArcAndCentreDotConditions) {
    EXPECT_FALSE(Knob::draws_value_arc({.value = 0.3f, .origin = 0.3f}));
    EXPECT_TRUE(Knob::draws_value_arc({.value = 0.3f, .origin = 0.5f}));
    const struct { std::uint16_t positions; float value; bool dot; } bats[] = {
        {3, 0.5f, true}, {3, 0.74f, true}, {3, 0.75f, false}, {3, 0.25f, false}, {2, 0.5f, false},
    };
    for (const auto& c : bats) EXPECT_EQ(Bat::shows_centre({.value = c.value, .positions = c.positions}), c.dot);
    EXPECT_EQ(Selector::ticks(0), 2u);
    EXPECT_EQ(Selector::ticks(2), 2u);
    EXPECT_EQ(Selector::ticks(5), 5u);
}

void write_png(const Pixmap& p, const std::string& name) {
    const std::vector<std::uint8_t> png = encode_png(p.as_ref());
    std::ofstream(std::string(LATTICA_TEST_OUTPUT_DIR) + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

constexpr EmbeddedSource KNOB_0[] = {{1.0f, test_artwork::KNOB_80_0}};
constexpr EmbeddedSource KNOB_1[] = {{1.0f, test_artwork::KNOB_80_1}};
constexpr EmbeddedSource KNOB_2[] = {{1.0f, test_artwork::KNOB_80_2}};
constexpr EmbeddedSource KNOB_3[] = {{1.0f, test_artwork::KNOB_80_3}};
constexpr EmbeddedSource KNOB_4[] = {{1.0f, test_artwork::KNOB_80_4}};
constexpr EmbeddedPngs KNOB_FRAMES[] = {{KNOB_0, 80, 80}, {KNOB_1, 80, 80}, {KNOB_2, 80, 80},
                                        {KNOB_3, 80, 80}, {KNOB_4, 80, 80}};
constexpr Skin KNOB{"knob", KNOB_FRAMES, 270.0f, 6.0f};
constexpr EmbeddedSource KEY_0[] = {{1.0f, test_artwork::KEY_30_0}};
constexpr EmbeddedSource KEY_1[] = {{1.0f, test_artwork::KEY_30_1}};
constexpr EmbeddedPngs KEY_FRAMES[] = {{KEY_0, 30, 30}, {KEY_1, 30, 30}};
constexpr Skin KEY{"key", KEY_FRAMES, 270.0f, 0.0f};

// The sprite knob at value 0.5 is body frame 1 with the pointer layer drawn
// upright, pixel for pixel; away from the pointer, value 1 shows body frame 3.
TEST(SpriteKnob, ComposesBodyFrameAndPointerLayer) {
    SkinCache skins;
    SpriteKnob knob(skins.get(KNOB));
    SkinRaster& frames = *skins.get(KNOB);
    const Transform t = Transform::translate(10, 10);
    Pixmap centred(100, 100);
    knob.draw(centred.as_mut(), {0, 0, 80, 80}, t, {.value = 0.5f});
    Pixmap expected(100, 100);
    const PixmapPaint over{1.0f, BlendMode::SourceOver, FilterQuality::Nearest, false};
    expected.as_mut().draw_pixmap(10, 10, frames.frame(1, 1.0f).as_ref(), over, Transform::identity());
    expected.as_mut().draw_pixmap(10, 10, frames.frame(0, 1.0f).as_ref(), over, Transform::identity());
    EXPECT_TRUE(centred == expected);
    write_png(centred, "sprite_knob_0_5.png");

    Pixmap full(100, 100);
    knob.draw(full.as_mut(), {0, 0, 80, 80}, t, {.value = 1.0f});
    write_png(full, "sprite_knob_1_0.png");
    // The left half is far from a pointer turned 135° to the lower right.
    const Pixmap& body3 = frames.frame(3, 1.0f);
    for (std::uint32_t y = 0; y < 80; y += 7)
        for (std::uint32_t x = 0; x < 30; x += 5) ASSERT_EQ(full.pixel(10 + x, 10 + y), body3.pixel(x, y)) << x << "," << y;
}

// The turned pointer layer is drawn from its trimmed visible part; that must
// leave the pixels the whole layer leaves at any angle, scale and sub-pixel
// position, and under a squashing map that the margin does not cover (the
// whole layer is drawn then). The resampler steps its fixed-point source
// position from the first pixel it composites, so a different start may
// round a bilinear weight the other way: one step in a channel, no more.
TEST(SpriteKnob, TrimmedPointerDrawsTheWholeLayersPixels) {
    const struct {
        float value;
        Transform transform;
    } cases[] = {
        {0.5f, Transform::translate(10, 10)},
        {0.0f, Transform::translate(10, 10)},
        {at_angle(37.0f), Transform::translate(10.5f, 9.25f)},
        {at_angle(-90.0f), Transform{1.5f, 0, 0, 1.5f, -20.0f, 5.0f}},
        {1.0f, Transform{2.0f, 0, 0, 2.0f, 3.0f, -7.0f}},
        {at_angle(111.3f), Transform{1.25f, 0, 0, 1.25f, 0.4f, 0.6f}},
        {at_angle(60.0f), Transform{1.0f, 0, 0, 0.25f, 10.0f, 60.0f}},
    };
    for (const auto& c : cases) {
        SkinCache skins;
        SkinRaster& frames = *skins.get(KNOB);
        SpriteKnob knob(skins.get(KNOB));
        const Rect r{0, 0, 80, 80};
        Pixmap drawn(200, 200);
        knob.draw(drawn.as_mut(), r, c.transform, {.value = c.value});

        const float s = c.transform.horizontal_scale();
        const Transform turned =
            c.transform.then_after(Transform::rotate_about((c.value - 0.5f) * 270.0f, r.x + r.w / 2, r.y + r.h / 2));
        Pixmap expected(200, 200);
        draw_one_to_one(expected.as_mut(), frames.frame(knob_body_frame(5, c.value, 270.0f, 6.0f), s), c.transform,
                        r.x, r.y, s);
        draw_one_to_one(expected.as_mut(), frames.frame(0, s), turned, r.x, r.y, s);
        EXPECT_LE(largest_difference(drawn, expected), 1) << c.value << " at scale " << s;

        const Trimmed& pointer = frames.trimmed(0, s);
        const Pixmap& layer = frames.frame(0, s);
        EXPECT_LT(pointer.pixels.width() * pointer.pixels.height() * 4, layer.width() * layer.height());
    }
}

TEST(SpriteSwitch, ShowsTheLitFrameFromHalfway) {
    SkinCache skins;
    SpriteSwitch key(skins.get(KEY));
    const Pixmap& lit = skins.get(KEY)->frame(1, 2.0f);
    Pixmap at2x(60, 60);
    key.draw(at2x.as_mut(), {0, 0, 30, 30}, Transform::scale(2, 2), {.value = 0.5f});
    EXPECT_TRUE(at2x == lit); // drawn 1:1 from the resampled frame
    Pixmap unlit(60, 60);
    key.draw(unlit.as_mut(), {0, 0, 30, 30}, Transform::scale(2, 2), {.value = 0.49f});
    EXPECT_FALSE(unlit == lit);
    write_png(at2x, "sprite_key_lit_2x.png");
}

// Every vector widget side by side at 2x, for a human to look at; a few
// pixels pin the colours that carry meaning.
TEST(VectorWidgets, GalleryDrawsTheirPalettes) {
    const float s = 2.0f;
    Pixmap sheet(std::uint32_t(10 * 60 * s), std::uint32_t(70 * s));
    sheet.as_mut().fill(Colour::rgba8(30, 30, 34));
    const Transform t = Transform::scale(s, s);
    const struct { ControlKind kind; WidgetState state; } row[] = {
        {ControlKind::Knob, {.value = 0.8f, .origin = 0.5f, .hovered = true}},
        {ControlKind::Fader, {.value = 0.6f}},
        {ControlKind::Selector, {.value = 0.5f, .positions = 5, .active = true}},
        {ControlKind::Toggle, {.value = 1.0f}},
        {ControlKind::Toggle, {.value = 0.5f, .positions = 3}},
        {ControlKind::Button, {.value = 1.0f}},
        {ControlKind::Action, {.value = 0.0f, .hovered = true}},
        {ControlKind::Dropdown, {}},
        {ControlKind::tab("pages", 0), {.value = 1.0f, .selected = true}},
        {ControlKind::Meter, {}},
    };
    float x = 5;
    for (const auto& c : row) {
        const Rect r = c.kind.tag == ControlKind::Dropdown || c.kind.tag == ControlKind::Tab ? Rect{x, 20, 50, 20}
                                                                                             : Rect{x, 5, 50, 60};
        default_widget(c.kind)->draw(sheet.as_mut(), r, t, c.state);
        x += 60;
    }
    write_png(sheet, "vector_widgets_2x.png");
    const Rgba8 accent = premultiply(ACCENT);
    // Lamp (6th): its centre is lit.
    EXPECT_EQ(sheet.pixel(std::uint32_t((5 + 300 + 25) * s), std::uint32_t(35 * s)), accent);
    // Bat (4th) at 1: the handle points up, so above the centre is handle colour.
    EXPECT_EQ(sheet.pixel(std::uint32_t((5 + 180 + 25) * s), std::uint32_t((35 - 15) * s)),
              premultiply(Bat::PALETTE[1]));
    // Knob: the body is lit while hovered.
    EXPECT_EQ(sheet.pixel(std::uint32_t((5 + 25 - 8) * s), std::uint32_t((35 + 8) * s)), premultiply(Knob::PALETTE[3]));
}

TEST(VectorWidgets, PushDrawsNothingAtRest) {
    Pixmap p(20, 20);
    Push().draw(p.as_mut(), {0, 0, 20, 20}, Transform::identity(), {.value = 1.0f});
    EXPECT_TRUE(p == Pixmap(20, 20));
    Push().draw(p.as_mut(), {0, 0, 20, 20}, Transform::identity(), {.active = true});
    EXPECT_EQ(p.pixel(10, 10), premultiply(Push::PALETTE[1]));
}

} // namespace
} // namespace lattica::core
