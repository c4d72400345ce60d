#include "lattica/core/telemetry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace lattica::core {
namespace {

constexpr float SILENT = Ballistics::SILENT;

TEST(MeterStyle, ColourRampBlendsBetweenStops) {
    const MeterStyle style;
    const struct { float db; float r, g, b; } cases[] = {
        {-40.0f, 47, 196, 75},        // below the first stop
        {-18.0f, 47, 196, 75},
        {-12.0f, 144.5f, 180.5f, 50.5f}, // midway between green and amber
        {-6.0f, 242, 165, 26},
        {-3.0f, 234, 101.5f, 36},
        {3.0f, 226, 38, 46},          // above the last stop
    };
    for (const auto& c : cases) {
        const Colour got = style.colour_at(c.db);
        EXPECT_NEAR(got.r * 255.0f, c.r, 1e-3f) << c.db;
        EXPECT_NEAR(got.g * 255.0f, c.g, 1e-3f) << c.db;
        EXPECT_NEAR(got.b * 255.0f, c.b, 1e-3f) << c.db;
        EXPECT_EQ(got.a, 1.0f);
    }
    // Unlit: 18 % of the way from the background to the ramp colour.
    const Colour unlit = style.unlit_at(-30.0f);
    EXPECT_NEAR(unlit.g * 255.0f, 18 + (196 - 18) * 0.18f, 1e-3f);
}

// Feeds `level` to both channels every `step` ms from `from` to `to` inclusive.
void feed(Ballistics& b, const MeterStyle& style, float level, double from, double to, double step) {
    for (double t = from; t <= to + 1e-9; t += step) b.update(2, {level, level}, style, t);
}

TEST(Ballistics, PeakHoldsThenFalls) {
    const MeterStyle style;
    Ballistics b;
    EXPECT_TRUE(b.update(1, {0.5011872f, 0.0f}, style, 0.0)); // −6 dB; a first channel was seen
    EXPECT_NEAR(b.channel[0].peak, -6.0f, 1e-4f);
    feed(b, style, 0.0f, 100.0, 1500.0, 100.0);
    EXPECT_NEAR(b.channel[0].peak, -6.0f, 1e-4f); // held for 1.5 s
    EXPECT_NEAR(b.channel[0].level, -42.0f, 1e-3f);
    feed(b, style, 0.0f, 1600.0, 2000.0, 100.0);
    EXPECT_NEAR(b.channel[0].peak, -18.0f, 1e-3f); // then 24 dB/s
    EXPECT_EQ(b.channels_seen, 2);
}

TEST(Ballistics, LevelFallsLinearlyAndGoesDarkBelowTheFloor) {
    const MeterStyle style;
    Ballistics b;
    b.update(2, {1.0f, 1.0f}, style, 0.0);
    feed(b, style, 0.0f, 20.0, 2040.0, 20.0);
    EXPECT_NEAR(b.channel[0].level, -48.96f, 1e-2f); // still just above −49
    EXPECT_TRUE(b.update(2, {0.0f, 0.0f}, style, 2060.0));
    EXPECT_EQ(b.channel[0].level, SILENT);
    EXPECT_EQ(b.channel[1].level, SILENT);
    // Once the held peak has fallen dark too, silence changes nothing.
    feed(b, style, 0.0f, 2080.0, 3600.0, 20.0);
    EXPECT_EQ(b.channel[0].peak, SILENT);
    EXPECT_FALSE(b.update(2, {0.0f, 0.0f}, style, 3620.0));
    // NaN keeps the decayed level.
    b.update(1, {0.1f, 0.0f}, style, 3000.0);
    EXPECT_FALSE(b.update(1, {std::nanf(""), 0.0f}, style, 3001.0));
    EXPECT_NEAR(b.channel[0].level, -20.024f, 1e-3f);
    EXPECT_EQ(b.channels_seen, 2); // never decreases
}

// The rasteriser may round a channel either way.
bool close(Rgba8 a, Rgba8 b) {
    const auto near = [](std::uint8_t x, std::uint8_t y) { return std::abs(int(x) - int(y)) <= 1; };
    return near(a.r, b.r) && near(a.g, b.g) && near(a.b, b.b) && a.a == b.a;
}

// Meter segments are read back from a render where each segment is 3 px.
std::vector<bool> lit_segments(Meter& m, std::size_t column) {
    const MeterStyle& st = m.style();
    Pixmap p(21, 26 + 27 * 3);
    m.draw(p.as_mut(), {0, 0, 21, float(p.height())}, Transform::identity(), {});
    std::vector<bool> lit;
    for (int i = 0; i < 27; ++i) {
        const float centre = st.floor + (float(i) + 0.5f) * 2.0f;
        const Rgba8 px = p.pixel(std::uint32_t(column * 11 + 5), std::uint32_t(int(p.height()) - 2 - 4 * i));
        lit.push_back(close(px, premultiply(st.colour_at(centre))));
        if (!lit.back()) {
            EXPECT_TRUE(close(px, premultiply(st.unlit_at(centre)))) << i;
        }
    }
    return lit;
}

TEST(Meter, ZeroDecibelsLightsTwentyFourOfTwentySevenSegments) {
    auto levels = std::make_shared<Ballistics>();
    Meter meter(levels);
    const std::vector<bool> dark = lit_segments(meter, 0);
    EXPECT_EQ(std::count(dark.begin(), dark.end(), true), 0);
    levels->update(1, {1.0f, 0.0f}, meter.style(), 0.0);
    for (const std::size_t column : {0u, 1u}) { // one channel shows in both columns
        const std::vector<bool> lit = lit_segments(meter, column);
        EXPECT_EQ(std::count(lit.begin(), lit.end(), true), 24);
        EXPECT_TRUE(lit[23]);
        EXPECT_FALSE(lit[24]);
    }
    // A held peak lights its own segment above a lower level.
    levels->update(1, {0.0f, 0.0f}, meter.style(), 1000.0); // level −24, peak 0
    const std::vector<bool> lit = lit_segments(meter, 0);
    EXPECT_EQ(std::count(lit.begin(), lit.end(), true), 13);
    EXPECT_TRUE(lit[23]); // the segment (−2, 0] holds the 0 dB peak
}

TEST(Trigger, FindsTheLastRisingCrossingOrTheNewestWindow) {
    std::vector<float> sine(1000);
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = float(std::sin(2.0 * std::numbers::pi * (double(i) + 0.5) / 100.0));
    EXPECT_EQ(trigger(sine, 500, 0.01f), 500u); // last crossing of the first half
    EXPECT_EQ(trigger(sine, 550, 0.01f), 400u);
    EXPECT_EQ(trigger(sine, 1001, 0.01f), 0u);
    const std::vector<float> flat(64, 0.5f);
    EXPECT_EQ(trigger(flat, 16, 0.01f), 48u);
    // Crossings that never dipped below the hysteresis do not arm.
    std::vector<float> shallow(64);
    for (std::size_t i = 0; i < shallow.size(); ++i) shallow[i] = i % 8 < 4 ? -0.005f : 0.5f;
    EXPECT_EQ(trigger(shallow, 16, 0.01f), 48u);
    // An empty window walks the whole list without reading past its end.
    EXPECT_EQ(trigger(sine, 0, 0.01f), 900u);
    EXPECT_EQ(trigger(std::span<const float>(), 0, 0.01f), 0u);
}

TEST(Scope, TwoSamplesDrawOneSegmentAcrossTheWidth) {
    ScopeStyle style;
    style.line_width = 2.0f;
    Scope scope(std::make_shared<std::vector<float>>(std::vector<float>{0.5f, 0.5f}), style);
    Pixmap p(40, 22);
    scope.draw(p.as_mut(), {0, 0, 40, 22}, Transform::identity(), {});
    // k = (11 − 2) / 1 (the line width is the inset), so the 2-unit line is
    // centred 4.5 above the centre line and covers row 6 fully.
    const Rgba8 trace = premultiply(style.trace);
    EXPECT_EQ(p.pixel(1, 6), trace);
    EXPECT_EQ(p.pixel(38, 6), trace);
    EXPECT_EQ(p.pixel(20, 11).a, 0);
    // A zero range puts every sample on the centre line instead of NaN points.
    style.range = 0.0f;
    Pixmap q(40, 22);
    Scope(scope.samples(), style).draw(q.as_mut(), {0, 0, 40, 22}, Transform::identity(), {});
    EXPECT_GT(q.pixel(20, 10).a, 100);
}

} // namespace
} // namespace lattica::core
