/*
 * Exercises Compositor on a 100×60 layout with four controls, a uniform faceplate and one page
 * group. The tests cover how damage rectangles are merged, clipped and dropped, and how opaque
 * overlays hide controls or absorb damage. They also check that render redraws only what is
 * pending, blends dimmed controls, replaces every pixel on a whole-frame redraw, and tracks page,
 * badge and scale changes. Fixture::render passes the frame, faceplate and per-control states to
 * the compositor and returns the rectangles it drew.
 */
#include "lattica/core/compositor.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <initializer_list>
#include <string>

namespace lattica::core {
namespace {

constexpr Colour FACE = Colour::rgba8(32, 32, 36);

// A uniform faceplate of the frame's size.
class Face final : public RasterSource {
public:
    std::pair<float, float> size() const override { return {100, 60}; }
    // The pixmap is rebuilt only when the physical size for the requested scale changes, so
    // repeated calls at one scale return the same pixels.
    const Pixmap& faceplate(float scale) override {
        const auto [w, h] = physical_size(100, 60, scale);
        if (pixmap.width() != w || pixmap.height() != h) {
            pixmap = Pixmap(w, h);
            pixmap.as_mut().fill(FACE);
        }
        return pixmap;
    }
    Pixmap pixmap;
};

class Panel final : public Overlay {
public:
    // cover is what opaque() reports; it can differ from the area that draw fills.
    Panel(Rect area, std::optional<Rect> cover) : area_(area), cover_(cover) {}
    Rect rect() const override { return area_; }
    std::optional<Rect> opaque() const override { return cover_; }
    // Fills its own area in opaque red through the given transform, and ignores the clip
    // rectangle.
    void draw(const PixmapMut& target, const Transform& t, const IRect&) override {
        target.fill_rect(area_, Paint::solid(Colour::rgba8(200, 0, 0)), t);
    }

private:
    Rect area_;
    std::optional<Rect> cover_;
};

// Page backgrounds: full-face images, red and blue.
std::vector<std::uint8_t> uniform_png(Colour c) {
    Pixmap p(100, 60);
    p.as_mut().fill(c);
    return encode_png(p.as_ref());
}
// These are built during static initialisation. They come before the source arrays that refer to
// them, and within one file initialisation follows definition order.
const std::vector<std::uint8_t> RED = uniform_png(Colour::rgba8(255, 0, 0));
const std::vector<std::uint8_t> BLUE = uniform_png(Colour::rgba8(0, 0, 255));
const EmbeddedSource RED_SOURCE[] = {{1.0f, RED}};
const EmbeddedSource BLUE_SOURCE[] = {{1.0f, BLUE}};
const EmbeddedPngs PAGE_IMAGES[] = {{RED_SOURCE, 100, 60}, {BLUE_SOURCE, 100, 60}};
// One group, "side", with two pages that both occupy the rectangle {0, 0, 8, 8}.
const PageGroup PAGES[] = {{"side", PAGE_IMAGES, {0, 0, 8, 8}}};

// "edge" spans x 90 to 110 and so crosses the 100-wide frame; "dot" is a single pixel.
constexpr std::array<Control, 4> CONTROLS = {{
    {{10, 10, 20, 20}, "lamp", nullptr, ControlKind::Button, ControlId{0}},
    {{50, 10, 30, 30}, "knob", nullptr, ControlKind::Knob, ControlId{1}},
    {{90, 40, 20, 30}, "edge", nullptr, ControlKind::Button, ControlId{2}},
    {{5, 45, 1, 1}, "dot", nullptr, ControlKind::Button, ControlId{3}},
}};
const Layout LAYOUT{CONTROLS, PAGES, 100, 60};

struct Fixture {
    Compositor c{LAYOUT};
    Face face;
    Pixmap frame{100, 60};
    // One state per control, in the order of CONTROLS; states[0] drives the lamp.
    std::array<WidgetState, 4> states{};

    const std::vector<IRect>& render() { return c.render(frame.as_mut(), face, states); }
};

TEST(Compositor, DamageKeepsNoContainedRectangles) {
    Fixture f;
    // A new compositor starts with the whole frame pending.
    EXPECT_EQ(f.c.pending(), (std::vector<IRect>{{0, 0, 100, 60}}));
    f.render();
    EXPECT_TRUE(f.c.pending().empty());
    f.c.damage({10, 10, 5, 5});
    f.c.damage({20, 20, 5, 5});
    f.c.damage({11, 11, 2, 2}); // inside a pending one
    EXPECT_EQ(f.c.pending().size(), 2u);
    f.c.damage({0, 0, 40, 40}); // contains both
    EXPECT_EQ(f.c.pending(), (std::vector<IRect>{{0, 0, 40, 40}}));
    f.c.damage({200, 200, 5, 5});       // off the frame
    // Control 2 covers x 90 to 110 and y 40 to 70; clipped to 100×60, it becomes {90, 40, 10, 20}.
    f.c.damage_control(ControlId{2});   // crosses the frame edge: clipped
    EXPECT_EQ(f.c.pending(), (std::vector<IRect>{{0, 0, 40, 40}, {90, 40, 10, 20}}));
    // The first part of the mark is the number of pending rectangles.
    EXPECT_EQ(f.c.damage_mark().first, 2u);
    f.c.damage_all();
    // << binds tighter than ^, so this is 100 placed at bit 32 combined with 60 placed at bit 48.
    const std::uint64_t whole = std::uint64_t{100} << 32 ^ std::uint64_t{60} << 48;
    EXPECT_EQ(f.c.damage_mark(), (std::pair<std::size_t, std::uint64_t>{1, whole}));
}

TEST(Compositor, OpaqueOverlaysHideOnlyControlsWhollyInsideTheirInnerArea) {
    // A control is hidden only when it lies inside the cover shrunk by 1 pixel on each side. {49,
    // 9, 32, 32} shrinks to the knob exactly, so it hides the knob. {50, 10, 30, 30} shrinks to
    // {51, 11, 28, 28}, which does not. A 2×2 cover shrinks to nothing, while {4, 44, 3, 3}
    // shrinks to the dot itself.
    const struct { Rect cover; ControlId control; bool damaged; } cases[] = {
        {{45, 5, 40, 40}, ControlId{1}, false},
        {{49, 9, 32, 32}, ControlId{1}, false}, // 1 pixel in from its edges is the knob exactly
        {{50, 10, 30, 30}, ControlId{1}, true},  // the knob's own edges are still redrawn
        {{5, 45, 2, 2}, ControlId{3}, true},     // 2 pixels across never hides anything
        {{4, 44, 3, 3}, ControlId{3}, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.render();
        // Only the opaque cover varies between cases. The second render clears the overlay's own
        // damage, so whatever is pending afterwards comes from damage_control alone.
        f.c.push_overlay(std::make_unique<Panel>(Rect{0, 0, 1, 1}, c.cover));
        f.render();
        f.c.damage_control(c.control);
        EXPECT_EQ(!f.c.pending().empty(), c.damaged) << c.cover.x << "," << c.cover.w;
    }
}

TEST(Compositor, DamageUnderAnOverlayMergesIntoOneRectangle) {
    Fixture f;
    f.render();
    f.c.damage({45, 5, 5, 5});
    f.c.damage({70, 30, 5, 5});
    f.c.damage({0, 50, 5, 5});
    // prepare is where pending damage is merged; a plain damage call adds rectangles without
    // merging them.
    f.c.prepare();
    EXPECT_EQ(f.c.pending().size(), 3u); // no overlay: nothing merges
    f.c.set_top(std::make_unique<Panel>(Rect{40, 0, 50, 50}, std::nullopt));
    f.c.prepare();
    // (45, 5) and (70, 30) fall under the overlay at 40..90 × 0..50 and are absorbed into its
    // rectangle. (0, 50) lies outside it and stays separate.
    EXPECT_EQ(f.c.pending(), (std::vector<IRect>{{0, 50, 5, 5}, {40, 0, 50, 50}}));
    // The overlay's own damage absorbed both; it is drawn over the controls.
    f.render();
    EXPECT_EQ(f.frame.pixel(65, 25), premultiply(Colour::rgba8(200, 0, 0)));
}

TEST(Compositor, RendersOnlyDamageAndDimsAt102Over256) {
    Fixture f;
    f.states[0].value = 1.0f; // the lamp is lit
    f.render();
    const Rgba8 lit = f.frame.pixel(20, 20);
    EXPECT_EQ(lit, premultiply(ACCENT));
    // Painting the frame green makes any pixel that a partial render leaves alone easy to spot.
    f.frame.as_mut().fill_rect({0, 0, 100, 60}, Paint::solid(Colour::rgba8(0, 255, 0)), Transform::identity());
    f.c.damage_control(ControlId{0});
    f.c.prepare();
    EXPECT_TRUE(f.c.will_draw(ControlId{0}));
    EXPECT_FALSE(f.c.will_draw(ControlId{1}));
    f.states[0].dimmed = true;
    EXPECT_EQ(f.render(), (std::vector<IRect>{{10, 10, 20, 20}}));
    const Rgba8 face = premultiply(FACE);
    const auto mix = [](std::uint8_t top, std::uint8_t below) {
        // The dimmed colour is 102/256 of the lit colour plus 154/256 of the faceplate, with +128
        // for rounding. For a top of 200 over a faceplate of 32: (20400 + 4928 + 128) / 256 = 99.
        return std::uint8_t((top * 102u + below * 154u + 128u) / 256u);
    };
    EXPECT_EQ(f.frame.pixel(20, 20), (Rgba8{mix(lit.r, face.r), mix(lit.g, face.g), mix(lit.b, face.b), 255}));
    // The lamp does not paint its outermost pixel, so its corner shows the faceplate.
    EXPECT_EQ(f.frame.pixel(10, 10), face);                                // the lamp's inset is faceplate
    EXPECT_EQ(f.frame.pixel(9, 9), premultiply(Colour::rgba8(0, 255, 0))); // outside the damage: untouched
    // The previous render consumed all damage, so this one draws nothing.
    EXPECT_TRUE(f.render().empty());
}

// A faceplate that covers only the frame's top-left quarter.
class QuarterFace final : public RasterSource {
public:
    std::pair<float, float> size() const override { return {100, 60}; }
    // The same 50×30 pixmap is returned whatever the scale.
    const Pixmap& faceplate(float) override { return pixmap; }
    Pixmap pixmap = [] {
        Pixmap p(50, 30);
        p.as_mut().fill(FACE);
        return p;
    }();
};

// A whole-frame redraw is composed in the frame itself: nothing the frame
// held before survives, not even where the faceplate does not reach.
TEST(Compositor, WholeFrameRedrawReplacesEveryPixel) {
    Face whole;
    QuarterFace quarter;
    // Each face is tried twice: once into an empty frame and once into a frame prefilled with
    // green.
    for (RasterSource* face : std::initializer_list<RasterSource*>{&whole, &quarter}) {
        Fixture clean;
        Fixture stale;
        stale.frame.as_mut().fill(Colour::rgba8(0, 255, 0));
        for (Fixture* f : {&clean, &stale}) {
            f->states[1] = {.value = 0.7f, .origin = 0.0f};
            EXPECT_EQ(f->c.render(f->frame.as_mut(), *face, f->states), (std::vector<IRect>{{0, 0, 100, 60}}));
        }
        EXPECT_TRUE(stale.frame == clean.frame);
        // (60, 50) lies beyond the quarter face, where a whole-frame redraw leaves fully
        // transparent pixels instead of the green.
        EXPECT_EQ(stale.frame.pixel(60, 50), (face == &whole ? premultiply(FACE) : Rgba8{}));
    }
}

TEST(Compositor, PagesBadgeAndScale) {
    Fixture f;
    f.c.set_badge("0.3.0");
    f.render();
    EXPECT_EQ(f.frame.pixel(2, 2), premultiply(Colour::rgba8(255, 0, 0))); // page 0 of the group
    f.c.show_page(0, 1);
    // Switching the group's page damages only the group's rectangle.
    EXPECT_EQ(f.c.pending(), (std::vector<IRect>{{0, 0, 8, 8}}));
    f.render();
    EXPECT_EQ(f.frame.pixel(2, 2), premultiply(Colour::rgba8(0, 0, 255)));
    // (9, 2) lies just outside the page's 8×8 rectangle.
    EXPECT_EQ(f.frame.pixel(9, 2), premultiply(FACE));
    // The badge box: 6 + (4 × 5 − 1) × 1.5 = 34.5 wide, 13.5 high, 4 from the corner.
    const Rect badge = Compositor::badge_rect("0.3.0", 60);
    // Placed 4 from the left and 4 from the bottom: 60 − 4 − 13.5 = 42.5.
    EXPECT_EQ(badge, (Rect{4, 42.5f, 34.5f, 13.5f}));
    EXPECT_LT(f.frame.pixel(5, 55).r, 10);
    f.c.set_badge("0.3.0");
    // Setting the badge to the text it already shows adds no damage.
    EXPECT_TRUE(f.c.pending().empty());
    f.c.set_badge(std::nullopt);
    EXPECT_EQ(f.c.pending(), (std::vector<IRect>{to_physical(badge, 1.0f)}));

    f.c.set_scale(2.0f);
    // The frame size follows the scale; the caller has to replace the frame with a pixmap of that
    // size before rendering.
    EXPECT_EQ(f.c.frame_size(), (std::pair<std::uint32_t, std::uint32_t>{200, 120}));
    f.frame = Pixmap(200, 120);
    f.c.set_badge("0.3.0");
    f.states[1] = {.value = 0.7f, .origin = 0.0f, .hovered = true};
    f.render();
    // (4, 4) at 2x is logical (2, 2), and it still shows page 1, so the page choice survives the
    // scale change.
    EXPECT_EQ(f.frame.pixel(4, 4), premultiply(Colour::rgba8(0, 0, 255)));
    const std::vector<std::uint8_t> png = encode_png(f.frame.as_ref());
    std::ofstream(std::string(LATTICA_TEST_OUTPUT_DIR) + "/compositor_2x.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

} // namespace
} // namespace lattica::core
