#include "ombrel/engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "signals.hpp"
#include "test_support/alloc_counter.hpp"

namespace ombrel {
namespace {

using testing::count_state;
using testing::process_blocks;
using testing::seed;
using testing::sines;

constexpr float RATE = 48000.0f;

// A chord rich enough to keep several voices busy.
std::vector<float> chord(std::size_t frames, double rate = RATE) {
  return sines({{220.0, 0.2}, {277.18, 0.15}, {329.63, 0.15}, {440.0, 0.1}, {660.0, 0.05}}, rate, frames);
}

TEST(Limit, PassesFullScaleAndBendsAboveIt) {
  struct Row {
    double in, out;
  };
  const Row rows[] = {{0.0, 0.0},      {0.5, 0.5},         {1.0, 1.0},        {-1.0, -1.0},
                      {1.5, 1.4621172}, {-3.0, -1.9640276}, {100.0, 2.0},      {-1e300, -2.0}};
  for (const Row& r : rows) EXPECT_NEAR(limit(r.in), r.out, 1e-7) << r.in;
  // Slope 1 on both sides of full scale.
  EXPECT_NEAR((limit(1.0 + 1e-6) - limit(1.0)) / 1e-6, 1.0, 1e-5);
}

TEST(Engine, MixZeroReturnsTheInputAndLimitsAboveFullScale) {
  OmbrelEngine engine(RATE);
  seed(engine, {{Mix, 0}, {AAmount, 100}, {Resonance, 100}, {Mode, 1}});
  std::vector<float> left = chord(24000), right = sines({{310.0, 0.7}}, RATE, 24000);
  left[20000] = 1.5f;
  right[20001] = -3.0f;
  std::vector<float> l = left, r = right;
  process_blocks(engine, l, r, 512);
  EXPECT_GT(count_state(engine.bank(), VoiceState::Playing), 0u);  // the bank ran all along
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (i == 20000 || i == 20001) continue;
    ASSERT_EQ(l[i], left[i]) << i;
    ASSERT_EQ(r[i], right[i]) << i;
  }
  EXPECT_NEAR(l[20000], 1.4621172f, 1e-6);
  EXPECT_NEAR(r[20001], -1.9640276f, 1e-6);
}

TEST(Engine, DryCutLeavesOnlyTheResonators) {
  struct Row {
    float dry_cut;
    double silent_rms;  // output for an input the bank never answered
  };
  // Without voices the wet path is the dry signal or nothing.
  for (const Row& r : {Row{0, 1.0}, Row{1, 0.0}}) {
    OmbrelEngine engine(RATE);
    seed(engine, {{Mix, 100}, {DryCut, r.dry_cut}, {AAmount, 0}, {BAmount, 0}});
    std::vector<float> in = chord(4096), out = in, unused(in.size());
    process_blocks(engine, out, unused, 4096);
    double e_in = 0, e_out = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
      e_in += double(in[i]) * in[i];
      e_out += double(out[i]) * out[i];
    }
    EXPECT_NEAR(std::sqrt(e_out / e_in), r.silent_rms, 1e-9) << r.dry_cut;
  }
}

TEST(Engine, HostBlockSizesDoNotChangeTheOutput) {
  const std::size_t frames = 24000;
  std::vector<float> reference_l, reference_r;
  for (std::size_t block : {std::size_t(24000), std::size_t(1), std::size_t(31), std::size_t(32), std::size_t(33),
                            std::size_t(4096)}) {
    OmbrelEngine engine(RATE);
    seed(engine, {{AAmount, 100}, {Focus, 60}, {Resonance, 70}, {Mix, 70}, {Mode, 1}});
    std::vector<float> l = chord(frames), r = sines({{330.0, 0.3}, {495.0, 0.2}}, RATE, frames);
    process_blocks(engine, l, r, block);
    if (reference_l.empty()) {
      reference_l = l;
      reference_r = r;
      EXPECT_GT(count_state(engine.bank(), VoiceState::Playing), 0u);
      continue;
    }
    EXPECT_EQ(l, reference_l) << "block " << block;
    EXPECT_EQ(r, reference_r) << "block " << block;
  }
}

TEST(Engine, ModeMonoCopiesTheProcessedLeftToTheRight) {
  struct Row {
    float mode;
    bool copies;
  };
  for (const Row& row : {Row{0, true}, Row{1, false}}) {
    OmbrelEngine engine(RATE);
    seed(engine, {{AAmount, 100}, {Mode, row.mode}});
    std::vector<float> l = chord(12000), r = sines({{523.25, 0.4}}, RATE, 12000);
    const std::vector<float> left_in = l;
    process_blocks(engine, l, r, 512);
    EXPECT_EQ(l == r, row.copies) << row.mode;
    EXPECT_NE(l, left_in);  // processed, not passed through
    if (row.copies) {
      // The right input is ignored: the same left input gives the same output.
      OmbrelEngine other(RATE);
      seed(other, {{AAmount, 100}, {Mode, 0}});
      std::vector<float> l2 = left_in, r2(left_in.size(), 0.9f);
      process_blocks(other, l2, r2, 512);
      EXPECT_EQ(l2, l);
    }
  }
}

// After a reset the frame at 512 has no previous mean, so it finds nothing.
// A tone that begins at the reset fills only part of the window in the frames
// at 1024 and 1536; its main lobe is then too wide for the detector's Hann
// shape test, so peaks appear with the first full window (2048) and a voice
// starts after the minimum age (speed 100 %: 1 frame, 80 %: 2, 0 %: 5).
TEST(Engine, AfterResetTheFirstVoiceStartsAfterTheMinimumAge) {
  struct Row {
    float speed;
    std::size_t start;  // the first voice starts with the frame completed here
  };
  for (const Row& row : {Row{100, 2048}, Row{80, 2560}, Row{0, 4096}}) {
    OmbrelEngine engine(RATE);
    seed(engine, {{AAmount, 100}, {AMultiplier, 0}, {BAmount, 0}, {Focus, 0}, {Grid, 2}, {Width, 10}, {Speed, row.speed}});
    std::vector<float> warm = chord(5000), unused(5000);
    process_blocks(engine, warm, unused, 5000);
    ASSERT_GT(count_state(engine.bank(), VoiceState::Playing), 0u);

    engine.reset();
    EXPECT_EQ(engine.time(), 0u);
    EXPECT_EQ(count_state(engine.bank(), VoiceState::Free), Bank::VOICES);
    std::vector<float> sine = sines({{443.0, 0.5}}, RATE, row.start + 1);
    float* channels[1] = {sine.data()};
    engine.process(std::span<float* const>(channels, 1), row.start);
    EXPECT_EQ(count_state(engine.bank(), VoiceState::Playing), 0u) << row.speed;
    float* last[1] = {sine.data() + row.start};
    engine.process(std::span<float* const>(last, 1), 1);
    EXPECT_EQ(count_state(engine.bank(), VoiceState::Playing), 1u) << row.speed;
  }
}

TEST(Engine, ResetSoundsLikeANewEngine) {
  OmbrelEngine used(RATE), fresh(RATE);
  for (OmbrelEngine* e : {&used, &fresh}) seed(*e, {{AAmount, 100}, {Focus, 100}, {Resonance, 100}, {Mix, 50}});
  std::vector<float> noise(7000), unused(7000);
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  for (float& x : noise) x = dist(gen);
  process_blocks(used, noise, unused, 700);
  used.reset();
  std::vector<float> a = chord(12000), b = a, ua(a.size()), ub(a.size());
  process_blocks(used, a, ua, 512);
  process_blocks(fresh, b, ub, 512);
  EXPECT_EQ(a, b);
}

TEST(Engine, ParameterChangeActsFromTheNextControlBoundary) {
  OmbrelEngine a(RATE), b(RATE);
  for (OmbrelEngine* e : {&a, &b}) seed(*e, {{Mix, 0}, {AAmount, 0}, {BAmount, 0}});
  std::vector<float> la = chord(128), lb = la, ra(128), rb(128);
  float* ca[2] = {la.data(), ra.data()};
  float* cb[2] = {lb.data(), rb.data()};
  // Engine a changes the mix at sample 40, b at sample 64: both apply it at 64.
  a.process(ca, 40);
  a.set_param(Mix, 100);
  float* ca2[2] = {la.data() + 40, ra.data() + 40};
  a.process(ca2, 88);
  b.process(cb, 64);
  b.set_param(Mix, 100);
  float* cb2[2] = {lb.data() + 64, rb.data() + 64};
  b.process(cb2, 64);
  EXPECT_EQ(la, lb);
  const std::vector<float> in = chord(128);
  for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(la[i], in[i]) << i;
  EXPECT_NE(la[64], in[64]);
}

TEST(Engine, ProcessAndFrameNeverAllocate) {
  struct Sink final : lattica::FrameSink {
    std::size_t words = 0;
    void frame(std::span<const std::uint32_t> w) override { words = w.size(); }
  };
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    OmbrelEngine engine(rate);
    seed(engine, {{AAmount, 100}, {BAmount, 100}, {Focus, 50}, {Resonance, 100}, {Mode, 1}, {Mix, 60}});
    std::vector<float> l = chord(std::size_t(rate / 2), rate), r = sines({{330.0, 0.4}}, rate, l.size());
    Sink sink;
    for (std::size_t at = 0; at + 500 <= l.size(); at += 500) {
      float* channels[2] = {l.data() + at, r.data() + at};
      EXPECT_NO_ALLOC(engine.process(channels, 500));
      EXPECT_NO_ALLOC(engine.frame(sink));
    }
    EXPECT_GT(count_state(engine.bank(), VoiceState::Playing), 0u) << rate;
    EXPECT_NO_ALLOC(engine.reset());
    EXPECT_EQ(sink.words, FRAME_WORDS);
  }
}

}  // namespace
}  // namespace ombrel
