#include "ombrel/display.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "golden.hpp"
#include "lattica/core/raster.hpp"
#include "ombrel/faceplate.hpp"
#include "ombrel/offscreen.hpp"
#include "ombrel/params.hpp"

namespace ombrel {
namespace {

constexpr float RATE = 48000.0f;
constexpr std::uint64_t RANGE = ScopeDisplay::TIME_RANGE;

Observation flat(std::uint64_t time, float db) {
  Observation o;
  o.time = time;
  o.sample_rate = RATE;
  o.spectrum.fill(db);
  o.dry_gain = 1.0f;
  return o;
}

TEST(ScopeDisplayHold, FallsSixtyDecibelsPerSecondAndRestartsOrWrapsByTheFrameClock) {
  struct Step {
    std::uint64_t time;
    float db;
    float held;  // every held point afterwards
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Row> rows = {
      {"steady input holds its level", {{0, -20, -20}, {4800, -20, -20}, {9600, -20, -20}}},
      {"a 30 dB drop falls 6 dB in 0.1 s", {{0, -20, -20}, {4800, -50, -26}}},
      {"the fall stops at the new level", {{0, -20, -20}, {48000, -50, -50}}},
      {"a louder input lifts the hold at once", {{0, -50, -50}, {480, -20, -20}}},
      {"a restart replaces the hold", {{96000, -20, -20}, {0, -70, -70}}},
      {"a step back of half the range is a restart", {{RANGE / 2, -20, -20}, {0, -70, -70}}},
      {"across the wrap 0.2 s elapse", {{RANGE - 4800, -20, -20}, {4800, -50, -32}}},
      // After a wrap the reference must stay in frame time, or the restart that
      // follows would read as a wrap with negative elapsed time.
      {"a restart after a wrap", {{RANGE - 100, -20, -20}, {100, -60, -20.25f}, {0, -70, -70}}},
  };
  for (const Row& row : rows) {
    ScopeDisplay d;
    for (const Step& s : row.steps) {
      d.push(flat(s.time, s.db));
      ASSERT_EQ(d.held().size(), SPECTRUM_POINTS) << row.name;
      EXPECT_NEAR(d.held().front(), s.held, 1e-3) << row.name << " at " << s.time;
      EXPECT_NEAR(d.held().back(), s.held, 1e-3) << row.name << " at " << s.time;
    }
  }
}

TEST(ScopeDisplayHold, ANanPointOnlyFalls) {
  ScopeDisplay d;
  d.push(flat(0, -20));
  Observation next = flat(4800, -20);
  next.spectrum[7] = std::nanf("");
  d.push(next);
  EXPECT_NEAR(d.held()[7], -26.0f, 1e-3);
  EXPECT_NEAR(d.held()[8], -20.0f, 1e-3);
}

// A frame of the engine as it travels: one block through the real link.
struct FrameEngine final : lattica::Engine {
  std::array<float, FRAME_WORDS> words{};
  void set_param(lattica::ParamIndex, float) override {}
  void process(std::span<float* const>, std::size_t) override {}
  void reset() override {}
  void frame(lattica::FrameSink& sink) override {
    std::array<std::uint32_t, FRAME_WORDS> raw{};
    for (std::size_t i = 0; i < FRAME_WORDS; ++i) raw[i] = std::bit_cast<std::uint32_t>(words[i]);
    sink.frame(raw);
  }
};

void send(Offscreen& editor, const Observation& o) {
  FrameEngine engine;
  o.to_frame(engine.words);
  std::array<float, 16> silence{};
  float* channels[] = {silence.data()};  // the telemetry takes frames with blocks only
  editor.process(engine, channels, silence.size());
}

TEST(ScopeDisplay, RedrawsOnNewFramesAndWhenItGoesStale) {
  Offscreen editor;
  ScopeDisplay d;
  editor.state().refresh_live(0.0);
  EXPECT_FALSE(d.update(editor.state())) << "no telemetry yet";
  EXPECT_FALSE(d.observation());

  send(editor, flat(0, -30));
  editor.state().refresh_live(10.0);
  EXPECT_TRUE(d.update(editor.state()));
  EXPECT_TRUE(d.live());
  EXPECT_FALSE(d.update(editor.state())) << "same frame";

  editor.state().refresh_live(259.0);
  EXPECT_FALSE(d.update(editor.state())) << "still live just before 250 ms";
  editor.state().refresh_live(260.0);
  EXPECT_TRUE(d.update(editor.state())) << "dims 250 ms after the last frame";
  EXPECT_FALSE(d.live());

  send(editor, flat(4800, -30));
  editor.state().refresh_live(300.0);
  EXPECT_TRUE(d.update(editor.state()));
  EXPECT_TRUE(d.live());
}

// Frames arriving faster than the eye needs are folded into the hold as they
// come but shown at most every FRAME_MS; the last one is never lost, and dimming
// is shown at once.
TEST(ScopeDisplay, ShowsNewFramesAtMostEveryFrameInterval) {
  Offscreen editor;
  ScopeDisplay d;
  struct Step {
    double at_ms;
    bool frame;   // a new frame arrives just before
    bool redraw;  // update asks for a redraw
  };
  const Step steps[] = {
      {0.0, true, true},    {10.0, true, false},  {20.0, true, false}, {29.0, false, false},
      {30.0, false, true},  {40.0, false, false}, {46.0, true, false}, {60.0, false, true},
      {89.0, true, false},  {90.0, false, true},  {120.0, false, false},
      {338.0, false, false}, {339.0, false, true},  // dims 250 ms after the last frame, at once
      {345.0, true, true},                          // and brightens at once
  };
  std::uint64_t time = 0;
  for (const Step& step : steps) {
    if (step.frame) {
      time += 480;
      send(editor, flat(time, -30));
    }
    editor.state().refresh_live(step.at_ms);
    EXPECT_EQ(d.update(editor.state()), step.redraw) << "at " << step.at_ms << " ms";
    if (step.frame) {
      EXPECT_EQ(d.observation()->time, time) << "every frame is taken as it comes";
    }
  }
}

// A fixed scene: a sloping spectrum, three peaks, voices of every kind, the
// dry path and a wet path that boosts around the voices.
Observation scene(std::uint64_t time) {
  Observation o;
  o.time = time;
  o.sample_rate = RATE;
  for (std::size_t k = 0; k < SPECTRUM_POINTS; ++k) {
    const double f = spectrum_point_frequency(k);
    o.spectrum[k] = float(-24.0 - 9.0 * std::log2(f / 200.0) * (f > 200 ? 1.0 : -0.5) +
                          8.0 * std::sin(double(k) * 0.35));
  }
  o.peaks[0] = {220.0f, 0.9f};
  o.peaks[1] = {440.0f, 0.6f};
  o.peaks[2] = {16001.0f, 1.0f};  // beyond the axis: not drawn
  o.peak_count = 3;
  o.voices[0] = {330.0f, 0.8f, 0.02f, VoiceKind::Playing};
  o.voices[1] = {660.0f, 1.0f, 0.02f, VoiceKind::Singing};
  o.voices[2] = {1320.0f, 0.4f, 0.02f, VoiceKind::Fading};
  o.voices[3] = {30.0f, 1.0f, 0.02f, VoiceKind::Playing};  // below the axis: no dot
  o.width = 0.02f;
  o.dry_gain = 0.7f;
  o.wet_gain = 0.7f;
  return o;
}

lattica::core::Pixmap draw_scope(ScopeDisplay& d, float scale) {
  const lattica::Rect r = faceplate::CONTROLS[faceplate::DISPLAY.index()].rect;
  lattica::core::Pixmap out(std::uint32_t(std::lround(r.w * scale)), std::uint32_t(std::lround(r.h * scale)));
  d.draw(out.as_mut(), r, lattica::core::Transform::scale(scale, scale).pre_translate(-r.x, -r.y));
  return out;
}

// The background and grid come from a layer drawn once per scale: a display
// drawn at one scale or position and then at another draws exactly what a new
// display draws there (the golden images pin the layer to the direct drawing).
TEST(ScopeDisplay, AfterAnotherScaleOrPositionDrawsWhatANewDisplayDraws) {
  Offscreen editor;
  send(editor, scene(0));
  editor.state().refresh_live(0.0);
  ScopeDisplay reused;
  reused.update(editor.state());
  const lattica::Rect r = faceplate::CONTROLS[faceplate::DISPLAY.index()].rect;
  struct Place {
    float scale;
    float dx, dy;  // where the rectangle's corner falls in the target, in pixels
  };
  const Place places[] = {{1.0f, 0, 0},  {1.25f, 0, 0},    {1.25f, 3, 2}, {1.25f, 3.5f, 2},
                          {2.0f, -5, 7}, {0.75f, 0.5f, 0}, {1.0f, 0, 0},  {1.5f, 0, 0.25f}, {2.0f, 0, 0}};
  for (const Place& place : places) {
    ScopeDisplay fresh;
    fresh.update(editor.state());
    const auto draw = [&](ScopeDisplay& d) {
      // A target larger than the scope, over a pattern, so partly covered
      // pixels and pixels outside the rectangle show any difference.
      lattica::core::Pixmap out(std::uint32_t(std::lround(r.w * place.scale)) + 16,
                                std::uint32_t(std::lround(r.h * place.scale)) + 16);
      for (std::size_t i = 0; i < out.words().size(); ++i) out.words()[i] = 0xff000000u | std::uint32_t(i * 2654435761u);
      d.draw(out.as_mut(), r,
             lattica::core::Transform::translate(place.dx, place.dy)
                 .then_after(lattica::core::Transform::scale(place.scale, place.scale))
                 .pre_translate(-r.x, -r.y));
      return out;
    };
    const lattica::core::Pixmap a = draw(reused), b = draw(fresh);
    EXPECT_TRUE(std::equal(a.words().begin(), a.words().end(), b.words().begin()))
        << "scale " << place.scale << " at " << place.dx << ", " << place.dy;
  }
}

TEST(ScopeDisplayGolden, EmptyLiveAndStale) {
  Offscreen editor;
  ScopeDisplay d;
  golden::expect_matches(draw_scope(d, 1.0f), "scope_empty");

  send(editor, scene(0));
  editor.state().refresh_live(0.0);
  d.update(editor.state());
  golden::expect_matches(draw_scope(d, 1.0f), "scope_live");
  golden::expect_matches(draw_scope(d, 2.0f), "scope_live_2x");

  editor.state().refresh_live(1000.0);
  d.update(editor.state());
  golden::expect_matches(draw_scope(d, 1.0f), "scope_stale");
}

// The marks a golden image's tolerance cannot see for sure: every voice dot and
// every peak line must be where the plot puts it, in its colour. The scene keeps
// them on a plain background: a flat input at -30 dB and no wet path, so the output
// coincides with the input and draws no curve or columns.
TEST(ScopeDisplay, DrawsEveryVoiceDotAndPeakLineWhereThePlotPutsThem) {
  constexpr float SCALE = 2.0f;
  constexpr float INPUT_DB = -30.0f;
  Observation o = flat(0, INPUT_DB);
  o.width = 0.02f;
  o.wet_gain = 0.0f;
  o.peaks[0] = {220.0f, 0.9f};
  o.peaks[1] = {3000.0f, 0.1f};
  o.peaks[2] = {16000.0f, 0.5f};  // the axis' end is still drawn
  o.peak_count = 3;
  struct Dot {
    VoiceView voice;
    lattica::core::Rgba8 colour;
    float alpha;
    float radius;
  };
  const Dot dots[] = {
      {{330.0f, 1.0f, 0.02f, VoiceKind::Playing}, {242, 163, 58}, 1.0f, 2.5f},
      {{700.0f, 0.5f, 0.02f, VoiceKind::Singing}, {255, 236, 200}, 0.85f, 3.0f},
      {{7000.0f, 0.0f, 0.02f, VoiceKind::Fading}, {242, 163, 58}, 0.2f, 1.5f},
      {{1400.0f, 1.0f, 0.02f, VoiceKind::Playing}, {242, 163, 58}, 1.0f, 2.5f},
  };
  for (std::size_t i = 0; i < std::size(dots); ++i) o.voices[i] = dots[i].voice;

  Offscreen editor;
  ScopeDisplay d;
  send(editor, o);
  editor.state().refresh_live(0.0);
  d.update(editor.state());
  ASSERT_TRUE(d.live());
  const lattica::core::Pixmap image = draw_scope(d, SCALE);

  const lattica::Rect r = faceplate::CONTROLS[faceplate::DISPLAY.index()].rect;
  const lattica::Rect p{r.x + 4, r.y + 4, r.w - 8, r.h - 8};
  const auto x_of = [&](float f) { return (p.x - r.x + ScopeDisplay::across(f) * p.w) * SCALE; };
  const float input_y = (p.y - r.y + p.h - ScopeDisplay::up(INPUT_DB) * p.h) * SCALE;
  constexpr lattica::core::Rgba8 BACKGROUND{11, 13, 16, 255};
  const auto over_background = [&](lattica::core::Rgba8 c, float alpha) {
    const auto mix = [&](std::uint8_t a, std::uint8_t b) { return int(std::lround(alpha * a + (1 - alpha) * b)); };
    return std::array<int, 3>{mix(c.r, BACKGROUND.r), mix(c.g, BACKGROUND.g), mix(c.b, BACKGROUND.b)};
  };
  // The distance (largest channel difference) from `want` of the closest pixel in
  // the row `y` within one pixel of `x`.
  const auto closest = [&](float x, float y, std::array<int, 3> want) {
    int best = 255;
    const auto row = std::uint32_t(y);
    for (int dx = -1; dx <= 1; ++dx) {
      const auto px = image.pixel(std::uint32_t(int(x) + dx), row);
      best = std::min(best, std::max({std::abs(px.r - want[0]), std::abs(px.g - want[1]), std::abs(px.b - want[2])}));
    }
    return best;
  };

  for (const Dot& dot : dots) {
    // Inside the disc, clear of the input line: the dot over the background.
    const float y = input_y - (0.5f * dot.radius + 0.5f) * SCALE;
    EXPECT_LE(closest(x_of(dot.voice.frequency), y, over_background(dot.colour, dot.alpha)), 10)
        << "dot at " << dot.voice.frequency << " Hz";
  }
  for (std::size_t k = 0; k < o.peak_count; ++k) {
    const float alpha = 0.45f * o.peaks[k].confidence + 0.15f;
    // Between the level lines above the input: at +3 dB and at -18 dB.
    for (const float db : {3.0f, -18.0f}) {
      const float y = (p.y - r.y + p.h - ScopeDisplay::up(db) * p.h) * SCALE;
      EXPECT_LE(closest(x_of(o.peaks[k].frequency), y,
                        over_background({127, 156, 191, 255}, alpha)),
                10)
          << "peak line at " << o.peaks[k].frequency << " Hz, " << db << " dB";
    }
  }
  // Away from the marks the background shows: the check above is not met by chance.
  EXPECT_GT(closest(x_of(260.0f), input_y - 4.0f, over_background({242, 163, 58, 255}, 1.0f)), 100);
  EXPECT_GT(closest(x_of(260.0f), 4.0f * SCALE, over_background({127, 156, 191, 255}, 0.555f)), 30);
}

// Any rectangle the editor may hand over, however narrow, flat or absurd, draws
// or draws nothing: an empty or non-finite one leaves the target untouched, one
// too small for the plot shows only its background.
TEST(ScopeDisplay, AnyRectangleDrawsOrDrawsNothing) {
  Offscreen editor;
  ScopeDisplay d;
  send(editor, scene(0));
  editor.state().refresh_live(0.0);
  d.update(editor.state());
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  enum class Expect { Nothing, Background, Plot };
  struct Row {
    lattica::Rect rect;
    Expect expect;
  };
  const Row rows[] = {
      {{2, 2, 0, 40}, Expect::Nothing},         {{2, 2, 40, 0}, Expect::Nothing},
      {{2, 2, -5, 40}, Expect::Nothing},        {{2, 2, 40, -1}, Expect::Nothing},
      {{2, 2, nan, 40}, Expect::Nothing},       {{2, 2, 40, nan}, Expect::Nothing},
      {{2, 2, inf, 40}, Expect::Nothing},       {{nan, 2, 40, 40}, Expect::Nothing},
      {{2, -inf, 40, 40}, Expect::Nothing},     {{2, 2, 1, 40}, Expect::Background},
      {{2, 2, 7, 40}, Expect::Background},      {{2, 2, 7.9f, 40}, Expect::Background},
      {{2, 2, 8, 40}, Expect::Background},      {{2, 2, 40, 8}, Expect::Background},
      {{2, 2, 8.5f, 40}, Expect::Plot},         {{2, 2, 40, 8.5f}, Expect::Plot},
      {{2, 2, 60, 40}, Expect::Plot},           {{-1e6f, 2, 2e6f, 40}, Expect::Plot},
      {{2, 2, 3e38f, 40}, Expect::Plot},
  };
  for (const Row& row : rows) {
    lattica::core::Pixmap out(64, 48);
    EXPECT_NO_THROW(d.draw(out.as_mut(), row.rect, lattica::core::Transform::identity()))
        << row.rect.x << " " << row.rect.y << " " << row.rect.w << " " << row.rect.h;
    std::set<std::uint32_t> colours(out.words().begin(), out.words().end());
    colours.erase(0u);  // untouched
    const std::uint32_t background = lattica::core::pack({11, 13, 16, 255});
    switch (row.expect) {
      case Expect::Nothing:
        EXPECT_TRUE(colours.empty()) << row.rect.w << " x " << row.rect.h;
        break;
      case Expect::Background:
        EXPECT_TRUE(colours.count(background)) << row.rect.w << " x " << row.rect.h;
        for (std::uint32_t c : colours) {
          // Only the background, at full or partial coverage on the edges.
          EXPECT_NEAR(double(c & 0xFFu), 16.0 * double(c >> 24) / 255.0, 1.0) << std::hex << c;
        }
        break;
      case Expect::Plot:
        EXPECT_GT(colours.size(), 3u) << row.rect.w << " x " << row.rect.h;
        break;
    }
  }
}

// With Source at Sidechain the scope writes its SIDECHAIN legend in the plot's
// top right corner, and only inside the plot: a plot narrower than the legend
// shows part of it, and nothing leaks onto the faceplate around the display.
TEST(ScopeDisplay, SidechainLegendStaysInsideThePlot) {
  Offscreen editor;
  editor.state().edit([](lattica::Edit& e) {
    e.begin(Source);
    e.set(Source, 1.0f);
    e.end(Source);
  });
  ScopeDisplay d;
  editor.state().refresh_live(0.0);
  EXPECT_TRUE(d.update(editor.state())) << "the legend appears";
  EXPECT_TRUE(d.sidechain());
  const std::uint32_t pattern = 0xff204060u;
  for (const float width : {312.0f, 40.0f, 20.0f}) {
    SCOPED_TRACE(width);
    const lattica::Rect r{10, 10, width, 30};
    lattica::core::Pixmap out(340, 60);
    std::fill(out.words().begin(), out.words().end(), pattern);
    d.draw(out.as_mut(), r, lattica::core::Transform::identity());
    int legend = 0;
    for (std::uint32_t y = 0; y < out.height(); ++y) {
      for (std::uint32_t x = 0; x < out.width(); ++x) {
        const bool in_rect = x >= 10 && float(x) < 10 + width && y >= 10 && y < 40;
        const bool in_plot = x >= 14 && float(x) < 10 + width - 4 && y >= 14 && y < 36;
        const lattica::core::Rgba8 c = out.pixel(x, y);
        // The legend is the only red: the background and grid are grey-blue.
        const bool red = int(c.r) - int(c.b) > 30;
        if (!in_rect) {
          EXPECT_EQ(out.words()[y * out.width() + x], pattern) << x << ", " << y;
        } else if (!in_plot) {
          EXPECT_FALSE(red) << x << ", " << y;
        }
        legend += in_plot && red;
      }
    }
    EXPECT_GT(legend, 0) << "some of the legend shows";
  }
  // Back at Input the legend goes.
  editor.state().edit([](lattica::Edit& e) {
    e.begin(Source);
    e.set(Source, 0.0f);
    e.end(Source);
  });
  EXPECT_TRUE(d.update(editor.state()));
  EXPECT_FALSE(d.sidechain());
}

}  // namespace
}  // namespace ombrel
