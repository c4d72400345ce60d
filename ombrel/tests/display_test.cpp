#include "ombrel/display.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "golden.hpp"
#include "lattica/core/raster.hpp"
#include "ombrel/faceplate.hpp"
#include "ombrel/offscreen.hpp"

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

}  // namespace
}  // namespace ombrel
