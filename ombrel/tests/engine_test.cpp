#include "ombrel/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "free_dsp/fft.hpp"
#include "ombrel/demo.hpp"
#include "ombrel/grids.hpp"
#include "signals.hpp"
#include "test_support/alloc_counter.hpp"

namespace ombrel {
namespace {

using testing::count_state;
using testing::process_blocks;
using testing::seed;
using testing::sines;

constexpr float RATE = 48000.0f;
constexpr std::size_t L = OmbrelEngine::LATENCY;

// The energy of out from LATENCY on over that of in up to as many samples.
double gain_db(const std::vector<float>& in, const std::vector<float>& out) {
  double e_in = 0.0, e_out = 0.0;
  for (std::size_t i = 0; i + L < in.size(); ++i) {
    e_in += double(in[i]) * in[i];
    e_out += double(out[i + L]) * out[i + L];
  }
  return 10.0 * std::log10(e_out / e_in);
}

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

// In both modes, with and without Dry Cut: Mix 0 gives back both channels
// exactly, LATENCY samples later, however busy the bank, and limits only what
// lies beyond full scale: a lone sample beyond it is bent towards the curve and
// its neighbours within the limiter's filters take the correction's tail.
// Lines of a spectrum (Blackman-Harris window, 65536 points) off the harmonic
// series of f0: the strongest, in dB relative to the fundamental.
double strongest_off_series_db(const std::vector<float>& x, std::size_t from, double rate, double f0) {
  const std::size_t n = 65536;
  const free_dsp::RealPackedFft fft(n);
  std::vector<float> buf(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double t = 2.0 * std::numbers::pi * double(j) / double(n);
    const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
    buf[j] = float(x[from + j] * w);
  }
  fft.forward(buf);
  std::vector<double> p(n / 2);
  for (std::size_t k = 1; k < n / 2; ++k) p[k] = double(buf[2 * k]) * buf[2 * k] + double(buf[2 * k + 1]) * buf[2 * k + 1];
  const double bin = rate / double(n);
  const auto line = [&](std::size_t k) {
    double e = 0.0;
    for (std::size_t j = k - 4; j <= k + 4; ++j) e += p[j];
    return e;
  };
  const double fundamental = line(std::size_t(std::lround(f0 / bin)));
  double worst = 0.0;
  for (std::size_t k = 8; k + 5 < n / 2; ++k) {
    const double h = double(k) * bin / f0;
    if (std::abs(h - std::round(h)) * f0 < 8.0 * bin) continue;  // a harmonic's main lobe
    worst = std::max(worst, line(k));
  }
  return 10.0 * std::log10(worst / fundamental);
}

// A 5.1 kHz sine at twice full scale (+6 dB): the limiter bends it into its
// harmonics, and every line off the harmonic series stays 60 dB below the
// fundamental (the curve applied at the base rate leaves lines at -39 dB).
TEST(Engine, LimiterDoesNotAlias) {
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    OmbrelEngine engine(rate);
    seed(engine, {{AAmount, 0}, {BAmount, 0}, {Mix, 100}});
    std::vector<float> x = sines({{5100.0, 2.0}}, rate, 70000), unused(x.size());
    process_blocks(engine, x, unused, 512);
    float peak = 0.0f;
    for (std::size_t i = 4096; i < x.size(); ++i) peak = std::max(peak, std::abs(x[i]));
    EXPECT_LT(peak, 1.85f) << rate;  // the curve gives 1.7616 at 2
    EXPECT_GT(peak, 1.70f) << rate;
    const double worst = strongest_off_series_db(x, 4096, rate, 5100.0);
    EXPECT_LE(worst, -60.0) << rate;
    std::printf("%.0f Hz: strongest line off the harmonic series %.1f dB\n", rate, worst);
  }
}

// The limiter skips its curve on blocks, and on runs of samples, that stay
// well within full scale; the samples must not depend on where blocks start
// nor on the path: bursts beyond full scale between quiet stretches, and lone
// overs inside loud blocks, in blocks of 512, 1 and 37, on the vector path and
// on the portable one.
TEST(Limiter, BlocksDoNotChangeTheSamples) {
  std::vector<double> x(20000);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double burst = (i / 2500) % 2 == 1 ? 2.5 : 0.3;
    x[i] = burst * std::sin(0.05 * double(i)) + 0.1 * std::sin(0.9 * double(i));
    // Near full scale, with a lone sample over it now and then.
    if (i >= 15000) x[i] = 0.95 * std::sin(0.3 * double(i)) + (i % 97 == 0 ? 0.6 : 0.0);
  }
  struct Run {
    std::size_t block;
    bool portable;
  };
  std::vector<float> whole;
  for (const Run run : {Run{512, false}, Run{1, false}, Run{37, false}, Run{512, true}, Run{37, true}}) {
    Limiter limiter;
    if (run.portable) limiter.use_portable_loops();
    std::vector<float> out(x.size());
    for (std::size_t at = 0; at < x.size(); at += run.block) {
      limiter.process(x.data() + at, out.data() + at, std::min(run.block, x.size() - at));
    }
    if (whole.empty()) {
      whole = out;
      continue;
    }
    EXPECT_EQ(out, whole) << run.block << (run.portable ? " portable" : "");
  }
  // The quiet stretches come out as the input, LATENCY samples later.
  for (std::size_t i = 100; i < 2000; ++i) ASSERT_EQ(whole[i + Limiter::LATENCY], float(x[i])) << i;
  // The lone overs are bent: the output differs from the delayed input there.
  std::size_t bent = 0;
  for (std::size_t i = 15000; i + Limiter::LATENCY < x.size(); ++i) bent += whole[i + Limiter::LATENCY] != float(x[i]);
  EXPECT_GT(bent, 0u);
}

TEST(Engine, MixZeroReturnsTheInputAndLimitsAboveFullScale) {
  for (float mode : {0.0f, 1.0f}) {
    for (float dry_cut : {0.0f, 1.0f}) {
      OmbrelEngine engine(RATE);
      seed(engine, {{Mix, 0}, {AAmount, 100}, {Resonance, 100}, {Mode, mode}, {DryCut, dry_cut}});
      std::vector<float> left = chord(24000), right = sines({{310.0, 0.7}}, RATE, 24000);
      left[20000] = 1.5f;
      right[20001] = -3.0f;
      std::vector<float> l = left, r = right;
      process_blocks(engine, l, r, 512);
      EXPECT_GT(count_state(engine.bank(), VoiceState::Playing), 0u);  // the bank ran all along
      for (std::size_t i = 0; i < L; ++i) ASSERT_EQ(l[i], 0.0f);
      for (std::size_t i = 0; i + L < left.size(); ++i) {
        if (i + 12 >= 20000 && i <= 20001 + 12) continue;
        ASSERT_EQ(l[i + L], left[i]) << i << " mode " << mode << " dry cut " << dry_cut;
        ASSERT_EQ(r[i + L], right[i]) << i << " mode " << mode << " dry cut " << dry_cut;
      }
      EXPECT_GT(l[20000 + L], 1.0f);
      EXPECT_LT(l[20000 + L], 1.5f);
      EXPECT_LE(r[20001 + L], -1.0f);
      EXPECT_GE(r[20001 + L], -2.0f);
    }
  }
}

// With both Amounts at 0 no voice sounds, and without Dry Cut the input comes
// back at its own level at every step of Mix, in both modes: the mix adds
// resonators to the dry signal and never the dry signal to itself.
TEST(Engine, MixWithoutResonatorsKeepsTheLevelAtEveryStep) {
  const std::vector<float> left = chord(6000), right = sines({{310.0, 0.5}, {620.0, 0.2}}, RATE, 6000);
  double worst_db = 0.0;
  for (float mode : {0.0f, 1.0f}) {
    for (int mix = 0; mix <= 100; ++mix) {
      OmbrelEngine engine(RATE);
      seed(engine, {{AAmount, 0}, {BAmount, 0}, {Mix, float(mix)}, {Mode, mode}});
      std::vector<float> l = left, r = right;
      process_blocks(engine, l, r, 512);
      for (const auto& [in, out] : {std::pair{&left, &l}, std::pair{&right, &r}}) {
        const double db = gain_db(*in, *out);
        worst_db = std::max(worst_db, std::abs(db));
        EXPECT_LE(std::abs(db), 0.01) << "mix " << mix << " mode " << mode;
      }
    }
  }
  std::printf("largest level change over Mix 0..100 %%: %.2g dB\n", worst_db);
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
    for (std::size_t i = 0; i + L < in.size(); ++i) {
      e_in += double(in[i]) * in[i];
      e_out += double(out[i + L]) * out[i + L];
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

double rms(const float* x, std::size_t n) {
  double e = 0.0;
  for (std::size_t i = 0; i < n; ++i) e += double(x[i]) * x[i];
  return std::sqrt(e / double(n));
}

// Mono: one set of resonators on the mid signal, their sum added to each
// channel's own dry signal. A source on one side only keeps its channel and
// is answered on both; Stereo answers it on its own side only.
TEST(Engine, MonoKeepsEachChannelAndAddsTheMidResonatorsToBoth) {
  struct Row {
    float mode;
    bool left_answered;  // the silent left channel carries resonators
  };
  const std::size_t n = 24000;
  for (const Row& row : {Row{0, true}, Row{1, false}}) {
    for (bool source_right : {true, false}) {
      OmbrelEngine engine(RATE);
      seed(engine, {{AAmount, 100}, {BAmount, 0}, {Mix, 50}, {Mode, row.mode}});
      std::vector<float> silent(n, 0.0f), music = chord(n);
      std::vector<float> l = source_right ? silent : music, r = source_right ? music : silent;
      process_blocks(engine, l, r, 512);
      EXPECT_GT(count_state(engine.bank(), VoiceState::Playing), 0u) << row.mode;
      const std::vector<float>& played = source_right ? r : l;
      const std::vector<float>& quiet = source_right ? l : r;
      // The source's own channel keeps its dry signal and gains resonances.
      const std::size_t tail = n - 8000;
      EXPECT_GT(rms(played.data() + tail, 8000), 1.05 * rms(music.data() + tail - L, 8000)) << row.mode;
      const double answer = rms(quiet.data() + tail, 8000);
      if (row.left_answered) {
        EXPECT_GT(answer, 0.01) << "the silent side hears the mid resonators";
        // Both channels carry the same resonator sum.
        for (std::size_t i = tail; i < n; ++i) {
          ASSERT_NEAR(double(played[i]) - double(music[i - L]), double(quiet[i]), 1e-6) << i;
        }
      } else {
        EXPECT_EQ(answer, 0.0) << "stereo keeps the sides apart";
      }
    }
  }
  // With one channel the modes are the same.
  std::vector<float> mono_out = chord(12000), stereo_out = mono_out;
  for (auto [mode, out] : {std::pair{0.0f, &mono_out}, std::pair{1.0f, &stereo_out}}) {
    OmbrelEngine engine(RATE);
    seed(engine, {{AAmount, 100}, {Mode, mode}});
    testing::process_mono(engine, *out);
  }
  EXPECT_EQ(mono_out, stereo_out);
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
  for (OmbrelEngine* e : {&a, &b}) seed(*e, {{Mix, 0}, {AAmount, 0}, {BAmount, 0}, {DryCut, 1}});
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
  for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(la[i + L], in[i]) << i;
  EXPECT_NE(la[64 + L], in[64]);
}

// A soft pad: three notes, partials up to 16 kHz falling by 12 dB an octave
// (so little lies above 12 kHz for a click to hide in), slightly different on
// each side.
std::vector<float> pad(std::size_t frames, double detune) {
  std::vector<float> out(frames);
  const double notes[] = {220.0, 277.18, 329.63};
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = double(i) / RATE;
    double x = 0.0;
    for (double f : notes) {
      const double base = f * detune;
      for (int h = 1; base * h < 16000.0; ++h) {
        x += 0.1 / (h * h) * std::sin(2.0 * std::numbers::pi * base * h * t + h);
      }
    }
    out[i] = float(x * std::min(1.0, t / 0.2));
  }
  return out;
}

double max_step(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double m = 0.0;
  for (std::size_t i = from + 1; i < to; ++i) m = std::max(m, std::abs(double(x[i]) - double(x[i - 1])));
  return m;
}

// Energy above 12 kHz in the Hann-windowed 2048 samples centred on `at`.
double high_energy(const std::vector<float>& x, std::size_t at) {
  const std::size_t n = 2048;
  const free_dsp::RealPackedFft fft(n);
  std::vector<float> buf(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(j) / double(n));
    buf[j] = float(x[at - n / 2 + j] * w);
  }
  fft.forward(buf);
  double e = 0.0;
  for (std::size_t k = std::size_t(12000.0 * n / RATE); k < n / 2; ++k) {
    e += double(buf[2 * k]) * buf[2 * k] + double(buf[2 * k + 1]) * buf[2 * k + 1];
  }
  return e;
}

// Switching Mode, Dry Cut or Source while a pad plays (and another chord
// plays into the sidechain) crossfades: no sample-to-sample step beyond the
// pad's own through either setting, and the energy above 12 kHz around the
// switch stays within 3 dB of the two settings' own.
TEST(Engine, ModeDryCutAndSourceSwitchWithoutAClick) {
  struct Row {
    const char* name;
    Param param;
    float from, to;
  };
  const Row rows[] = {{"mono to stereo", Mode, 0, 1},
                      {"stereo to mono", Mode, 1, 0},
                      {"dry cut on", DryCut, 0, 1},
                      {"dry cut off", DryCut, 1, 0},
                      {"to sidechain", Source, 0, 1},
                      {"to input", Source, 1, 0}};
  const std::size_t frames = 36000, at = 24005;  // mid control block
  const std::vector<float> left = pad(frames, 1.0), right = pad(frames, 1.003);
  const std::vector<float> key = pad(frames, 1.5);  // the same chord a fifth higher
  for (const Row& row : rows) {
    const auto render = [&](float first, float second) {
      OmbrelEngine engine(RATE);
      seed(engine, {{AAmount, 100}, {BAmount, 50}, {Resonance, 60}, {Mix, 70}, {row.param, first}});
      std::vector<float> l = left, r = right;
      float* head[2] = {l.data(), r.data()};
      const float* side_head[1] = {key.data()};
      engine.process_with_sidechain(head, side_head, at);
      engine.set_param(lattica::ParamIndex(row.param), second);
      float* rest[2] = {l.data() + at, r.data() + at};
      const float* side_rest[1] = {key.data() + at};
      engine.process_with_sidechain(rest, side_rest, frames - at);
      return std::pair{l, r};
    };
    const auto before = render(row.from, row.from), after = render(row.to, row.to), switched = render(row.from, row.to);
    for (int side = 0; side < 2; ++side) {
      const auto pick = [side](const std::pair<std::vector<float>, std::vector<float>>& p) -> const std::vector<float>& {
        return side == 0 ? p.first : p.second;
      };
      const std::size_t from = at - 1024, to = at + 2048;
      const double own = std::max(max_step(pick(before), from, to), max_step(pick(after), from, to));
      const double step = max_step(pick(switched), from, to);
      EXPECT_LE(step, own) << row.name << " side " << side;
      double worst_db = 0.0;
      for (std::size_t centre : {at, at + 192, at + 384}) {
        const double e = high_energy(pick(switched), centre);
        const double e0 = high_energy(pick(before), centre), e1 = high_energy(pick(after), centre);
        EXPECT_LE(e, 2.0 * std::max(e0, e1)) << row.name << " side " << side << " at " << centre;
        EXPECT_GE(e, 0.5 * std::min(e0, e1)) << row.name << " side " << side << " at " << centre;
        const double over = 10.0 * std::log10(e / std::max(e0, e1)), under = 10.0 * std::log10(std::min(e0, e1) / e);
        worst_db = std::max({worst_db, over, under});
      }
      std::printf("%-15s side %d: largest step %.4f (the settings' own %.4f), above 12 kHz within %.2f dB\n",
                  row.name, side, step, own, worst_db);
    }
  }
}

// The analysis spans about the same time at every rate.
TEST(Engine, AnalysisWindowFollowsTheRateByPowersOfTwo) {
  struct Row {
    float rate;
    std::size_t window;
  };
  const Row rows[] = {{1000, 1024},   {22050, 1024},  {31999, 1024},  {32000, 2048},   {44100, 2048},
                      {48000, 2048},  {88200, 4096},  {96000, 4096},  {176400, 8192},  {192000, 8192},
                      {384000, 8192}, {768000, 8192}};
  for (const Row& row : rows) {
    EXPECT_EQ(analysis_window(row.rate), row.window) << row.rate;
  }
  for (float rate : {22050.0f, 96000.0f}) {
    OmbrelEngine engine(rate);
    EXPECT_EQ(engine.window(), analysis_window(rate));
    EXPECT_EQ(engine.hop(), engine.window() / 4);
  }
}

// The same music gives the same voices at every rate: after a second of a
// chord on the TET grid, the five strongest playing voices (by level target)
// sit on the same semitones at 22.05, 44.1, 96 and 192 kHz as at 48 kHz.
TEST(Engine, TheSameMusicGivesTheSameVoicesAtEveryRate) {
  const auto voices_at = [](float rate) {
    OmbrelEngine engine(rate);
    seed(engine, {{AAmount, 100}, {BAmount, 60}, {Grid, 2}, {Mode, 1}});
    std::vector<float> l = chord(std::size_t(rate), rate), r = l;
    process_blocks(engine, l, r, 256);
    std::vector<std::pair<double, double>> playing;  // level target, frequency
    const Bank& bank = engine.bank();
    for (std::size_t v = 0; v < Bank::VOICES; ++v) {
      if (bank.voice_state(v) == VoiceState::Playing) {
        playing.emplace_back(bank.voice_lanes().level_target[bank.lane_of(v)], bank.voices[v].target_frequency);
      }
    }
    std::sort(playing.rbegin(), playing.rend());
    std::vector<double> strongest;
    for (std::size_t i = 0; i < std::min<std::size_t>(5, playing.size()); ++i) strongest.push_back(playing[i].second);
    std::sort(strongest.begin(), strongest.end());
    return strongest;
  };
  const std::vector<double> at_48k = voices_at(48000.0f);
  ASSERT_EQ(at_48k.size(), 5u);
  for (float rate : {22050.0f, 44100.0f, 96000.0f, 192000.0f}) {
    EXPECT_EQ(voices_at(rate), at_48k) << rate;
  }
}

// A parameter change a host delivers at sample `at`, cutting its block there.
struct Change {
  std::size_t at;
  Param param;
  float value;
};

struct RestRun {
  std::vector<float> left, right;
  std::size_t rest_blocks = 0;  // blocks after which the engine rested
  bool rested_at_end = false;
  std::uint64_t bank_now = 0;
};

RestRun run_with_changes(std::initializer_list<std::pair<Param, float>> settings, const std::vector<float>& left,
                         const std::vector<float>& right, std::size_t block, const std::vector<Change>& changes,
                         bool allow_rest) {
  OmbrelEngine engine(RATE);
  seed(engine, settings);
  engine.allow_rest(allow_rest);
  RestRun out{left, right};
  std::size_t next = 0;
  for (std::size_t at = 0; at < out.left.size();) {
    while (next < changes.size() && changes[next].at == at) {
      engine.set_param(lattica::ParamIndex(changes[next].param), changes[next].value);
      ++next;
    }
    const std::size_t stop = next < changes.size() ? changes[next].at : out.left.size();
    const std::size_t n = std::min(block, stop - at);
    float* channels[2] = {out.left.data() + at, out.right.data() + at};
    if (block == 512) {
      EXPECT_NO_ALLOC(engine.process(channels, n));
    } else {
      engine.process(channels, n);
    }
    out.rest_blocks += engine.resting();
    at += n;
  }
  out.rested_at_end = engine.resting();
  out.bank_now = engine.bank().now;
  return out;
}

// Music, a long silence holding stray non-finite and out-of-range samples and
// a negative zero, a mix change and a lone click inside it, a parameter change
// where the engine rests, then music again. Resting must leave the output as
// full work makes it (the tolerance is -120 dBFS), at every host block size,
// and the output must not depend on the block size at all.
TEST(Engine, RestingInSilenceChangesNoSampleAtAnyBlockSize) {
  const std::size_t second = std::size_t(RATE);
  const std::size_t frames = 4 * second;
  std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
  const std::vector<float> music_l = chord(second / 2), music_r = sines({{330.0, 0.3}, {495.0, 0.2}}, RATE, second / 2);
  std::copy(music_l.begin(), music_l.end(), left.begin());
  std::copy(music_r.begin(), music_r.end(), right.begin());
  std::copy(music_l.begin(), music_l.end(), left.end() - std::ptrdiff_t(second / 2));
  std::copy(music_r.begin(), music_r.end(), right.end() - std::ptrdiff_t(second / 2));
  left[second] = std::numeric_limits<float>::quiet_NaN();
  right[second + 7] = std::numeric_limits<float>::infinity();
  left[second + 100] = 5000.0f;
  left[second + 200] = -0.0f;
  left[2 * second + 333] = 0.5f;  // the click, after the engine rests again
  const std::vector<Change> changes = {{second * 3 / 2 + 5, Mix, 40.0f}, {3 * second + 17, Threshold, 6.0f}};

  struct Setting {
    const char* name;
    std::initializer_list<std::pair<Param, float>> params;
  };
  const Setting settings[] = {
      {"dense stereo",
       {{Mode, 1}, {Resonance, 100}, {Focus, 100}, {AAmount, 100}, {BAmount, 100}, {Threshold, 0}}},
      {"mono, dry cut, half focus", {{Mode, 0}, {AAmount, 100}, {Focus, 50}, {Resonance, 70}, {DryCut, 1}}},
  };
  for (const Setting& setting : settings) {
    std::vector<float> first_l, first_r;
    for (std::size_t block : {std::size_t(1), std::size_t(31), std::size_t(512)}) {
      const RestRun full = run_with_changes(setting.params, left, right, block, changes, false);
      const RestRun rest = run_with_changes(setting.params, left, right, block, changes, true);
      EXPECT_EQ(full.rest_blocks, 0u);
      // It rests in both silent stretches, and not once the music is back.
      EXPECT_GT(rest.rest_blocks, 0u) << setting.name << ", block " << block;
      EXPECT_FALSE(rest.rested_at_end) << setting.name;
      EXPECT_EQ(rest.bank_now, full.bank_now);
      double worst = 0.0;
      for (std::size_t i = 0; i < frames; ++i) {
        worst = std::max({worst, std::abs(double(rest.left[i]) - double(full.left[i])),
                          std::abs(double(rest.right[i]) - double(full.right[i]))});
      }
      EXPECT_LE(worst, 1e-6) << setting.name << ", block " << block;
      // The music after the silence is processed, not passed.
      EXPECT_NE(std::vector<float>(rest.left.end() - 1000, rest.left.end()),
                std::vector<float>(left.end() - 1000, left.end()));
      if (first_l.empty()) {
        first_l = rest.left;
        first_r = rest.right;
        continue;
      }
      EXPECT_EQ(rest.left, first_l) << setting.name << ", block " << block;
      EXPECT_EQ(rest.right, first_r) << setting.name << ", block " << block;
    }
  }
}

TEST(Engine, RestsOnlyWhenTheSilenceHasRungOutAndWakesOnTheFirstSound) {
  OmbrelEngine engine(RATE);
  seed(engine, {{Mode, 1}, {Resonance, 100}, {Focus, 100}, {AAmount, 100}, {Threshold, 0}});
  std::vector<float> l = chord(std::size_t(RATE) / 2), r = chord(l.size());
  process_blocks(engine, l, r, 256);
  ASSERT_GT(count_state(engine.bank(), VoiceState::Playing), 0u);
  // Silence: no rest while a voice or the analysis still moves.
  std::vector<float> zl(256, 0.0f), zr(256, 0.0f);
  std::size_t silent = 0;
  while (!engine.resting() && silent < 5 * std::size_t(RATE)) {
    zl.assign(256, 0.0f);
    zr.assign(256, 0.0f);
    process_blocks(engine, zl, zr, 256);
    silent += 256;
    if (!engine.resting()) continue;
    EXPECT_TRUE(engine.bank().resting());
    EXPECT_EQ(engine.detector().mean(), 0.0f);
  }
  ASSERT_TRUE(engine.resting());
  EXPECT_GE(silent, engine.rest_after());
  EXPECT_LT(silent, 2 * std::size_t(RATE)) << "resting comes within two seconds of silence";
  zl.assign(256, 1e9f);  // out of range: taken as silence
  zr.assign(256, 0.0f);
  process_blocks(engine, zl, zr, 256);
  EXPECT_TRUE(engine.resting());
  EXPECT_EQ(zl, std::vector<float>(256, 0.0f));
  EXPECT_EQ(zr, std::vector<float>(256, 0.0f));
  // The time keeps counting while resting; one sample of sound ends the rest.
  const std::uint64_t before = engine.time();
  zl.assign(100, 0.0f);
  zr.assign(100, 0.0f);
  zr[60] = 0.25f;
  process_blocks(engine, zl, zr, 100);
  EXPECT_EQ(engine.time(), before + 100);
  EXPECT_FALSE(engine.resting());
  // A parameter change ends the rest as well.
  while (!engine.resting()) {
    zl.assign(512, 0.0f);
    zr.assign(512, 0.0f);
    process_blocks(engine, zl, zr, 512);
  }
  engine.set_param(lattica::ParamIndex(Resonance), 50.0f);
  EXPECT_FALSE(engine.resting());
}

// The fast paths (vector loops on AVX2 where the processor has it, the
// two-lane loops every x86-64 processor has) against the reference path, which
// evaluates every formula in order in double precision with the C library's
// mathematics: sample for sample within 1e-6, on the demo and on test signals,
// at settings that sound every voice, sing, follow partials, glide and limit,
// with parameters changed halfway. And each fast path gives the same samples
// whatever the host block size.
enum class Path { Native, Portable, Reference };

struct Render {
  std::vector<float> left, right;
  std::size_t most_playing = 0;
  std::size_t most_trackers = 0;
  std::size_t most_singing = 0;
};

using Settings = std::vector<std::pair<Param, float>>;

Render render(Path path, const Settings& settings, const Settings& halfway, const std::vector<float>& left,
              const std::vector<float>& right, std::size_t block) {
  OmbrelEngine engine(RATE);
  if (path == Path::Portable) engine.use_portable_loops();
  if (path == Path::Reference) engine.use_reference_path();
  for (std::size_t i = 0; i < PARAM_COUNT; ++i) engine.set_param(lattica::ParamIndex(i), PARAMS[i].default_value);
  for (const auto& [index, value] : settings) engine.set_param(lattica::ParamIndex(index), value);
  engine.reset();
  Render out{left, right};
  // Near the middle, at a sample where a block starts for blocks of 1, 7, 32 and 512.
  const std::size_t change = left.size() / 2 / (7 * 512) * (7 * 512);
  for (std::size_t at = 0; at < left.size(); at += block) {
    if (at <= change && change < at + block) {
      for (const auto& [index, value] : halfway) engine.set_param(lattica::ParamIndex(index), value);
    }
    const std::size_t n = std::min(block, left.size() - at);
    float* channels[2] = {out.left.data() + at, out.right.data() + at};
    engine.process(channels, n);
    std::size_t playing = 0, trackers = 0, singing = 0;
    for (std::size_t v = 0; v < Bank::VOICES; ++v) {
      playing += engine.bank().voice_state(v) == VoiceState::Playing;
      singing += engine.bank().voice_lanes().singing[engine.bank().lane_of(v)] != 0;
    }
    for (std::size_t t = 0; t < Bank::VOICES; ++t) trackers += engine.bank().tracker(t).active;
    out.most_playing = std::max(out.most_playing, playing);
    out.most_trackers = std::max(out.most_trackers, trackers);
    out.most_singing = std::max(out.most_singing, singing);
  }
  return out;
}

struct OracleCase {
  const char* name;
  Settings settings;
  Settings halfway;
};

std::vector<OracleCase> oracle_cases() {
  return {
      {"default", {{Mode, 1}}, {{Mix, 40}, {Focus, 30}}},
      {"dense",
       {{Mode, 1}, {Resonance, 100}, {Focus, 100}, {AAmount, 100}, {BAmount, 100}, {Threshold, 0}},
       {{Speed, 30}, {Width, 80}}},
      {"between",
       {{Mode, 1}, {Resonance, 70}, {Focus, 50}, {AAmount, 100}, {BAmount, 60}, {Speed, 100}, {Grid, 2}, {Mix, 80}},
       {{Mix, 100}, {DryCut, 1}, {Resonance, 100}}},
      {"mono", {{Mode, 0}, {Resonance, 90}, {Focus, 70}, {AAmount, 100}, {Tone, 3}}, {{Grid, 1}, {Mode, 1}}},
      {"to mono", {{Mode, 1}, {Resonance, 60}, {Focus, 40}, {AAmount, 100}, {BAmount, 50}}, {{Mode, 0}, {DryCut, 1}}},
  };
}

struct OracleSignal {
  const char* name;
  std::vector<float> left, right;
};

std::vector<OracleSignal> oracle_signals(double demo_seconds = 1.5) {
  std::vector<OracleSignal> signals;
  const DemoSignal d = demo_signal(RATE, demo_seconds);
  signals.push_back({"demo", d.left, d.right});
  // A chord against a rising two-partial tone, loud enough to reach the limiter.
  const std::size_t frames = 48000;
  std::vector<float> sweep(frames);
  double phase = 0.0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double f = 300.0 * std::pow(2.0, double(i) / double(frames));
    phase += 2.0 * std::numbers::pi * f / RATE;
    sweep[i] = float(0.6 * std::sin(phase) + 0.3 * std::sin(2.0 * phase));
  }
  std::vector<float> loud = chord(frames);
  for (float& x : loud) x *= 3.0f;
  signals.push_back({"chord_sweep", loud, sweep});
  return signals;
}

TEST(EngineOracle, FastPathsStayWithinAMillionthOfTheReference) {
  std::size_t most_trackers = 0, most_singing = 0;
  double worst_of_all = 0.0;
  for (const OracleSignal& signal : oracle_signals()) {
    for (const OracleCase& c : oracle_cases()) {
      const Render reference = render(Path::Reference, c.settings, c.halfway, signal.left, signal.right, 512);
      EXPECT_GE(reference.most_playing, 4u) << signal.name << " " << c.name;
      most_trackers = std::max(most_trackers, reference.most_trackers);
      most_singing = std::max(most_singing, reference.most_singing);
      for (Path path : {Path::Native, Path::Portable}) {
        const Render fast = render(path, c.settings, c.halfway, signal.left, signal.right, 512);
        double worst = 0.0;
        std::size_t at = 0;
        for (std::size_t i = 0; i < signal.left.size(); ++i) {
          for (const auto* ch : {&reference.left, &reference.right}) {
            const auto& other = ch == &reference.left ? fast.left : fast.right;
            const double e = std::abs(double((*ch)[i]) - double(other[i]));
            if (!(e <= worst)) {
              worst = e;
              at = i;
            }
          }
        }
        EXPECT_LE(worst, 1e-6) << signal.name << " " << c.name << (path == Path::Native ? " native" : " portable")
                               << " at sample " << at;
        worst_of_all = std::max(worst_of_all, worst);
      }
    }
  }
  std::printf("largest difference from the reference: %.3g\n", worst_of_all);
  // The cases reach what they are meant to.
  EXPECT_GE(most_trackers, 4u);
  EXPECT_GE(most_singing, 4u);
}

TEST(EngineOracle, FastPathsDoNotDependOnTheHostBlockSize) {
  const OracleSignal demo = oracle_signals(1.0).front();
  const std::vector<OracleCase> cases = oracle_cases();
  for (const OracleCase& c : {cases[1], cases[2], cases[3], cases[4]}) {
    for (Path path : {Path::Native, Path::Portable}) {
      const Render whole = render(path, c.settings, c.halfway, demo.left, demo.right, 512);
      for (std::size_t block : {1, 7, 32}) {
        const Render cut = render(path, c.settings, c.halfway, demo.left, demo.right, block);
        EXPECT_TRUE(cut.left == whole.left && cut.right == whole.right)
            << c.name << (path == Path::Native ? " native" : " portable") << " block " << block;
      }
    }
  }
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
    // Listening to a sidechain of two channels, of one, or of none, and
    // switching to and fro on the way.
    std::vector<float> key = sines({{247.0, 0.4}}, rate, l.size());
    const float* stereo_key[2] = {key.data(), key.data()};
    engine.set_param(Source, 1);
    for (std::size_t at = 0, turn = 0; at + 500 <= l.size(); at += 500, ++turn) {
      float* channels[2] = {l.data() + at, r.data() + at};
      const float* side[2] = {stereo_key[0] + at, stereo_key[1] + at};
      if (turn % 7 == 6) EXPECT_NO_ALLOC(engine.set_param(Source, float(turn % 2)));
      const std::size_t count = turn % 3;
      EXPECT_NO_ALLOC(engine.process_with_sidechain(channels, std::span<const float* const>(side, count), 500));
      EXPECT_NO_ALLOC(engine.frame(sink));
    }
    EXPECT_NO_ALLOC(engine.reset());
    EXPECT_EQ(sink.words, FRAME_WORDS);
  }
}

// The analysis listens to the sidechain while the input is silent, so resting
// must wait for both: music, a silence of the input through which the
// sidechain plays on for half a second, a stretch where both are silent (the
// engine rests), the sidechain alone again, then music. The output is the
// output of full work, sample for sample.
TEST(Engine, RestingWaitsForTheSidechainWhileItIsHeard) {
  const std::size_t second = std::size_t(RATE), frames = 4 * second;
  std::vector<float> left = chord(frames), right = chord(frames);
  std::vector<float> key = sines({{247.0, 0.3}, {494.0, 0.2}}, RATE, frames);
  for (std::size_t i = second / 2; i < 3 * second; ++i) left[i] = right[i] = 0.0f;
  for (std::size_t i = second; i < 2 * second + second / 2; ++i) key[i] = 0.0f;
  const auto render = [&](bool allow_rest, std::size_t& rested) {
    OmbrelEngine engine(RATE);
    seed(engine, {{AAmount, 100}, {Resonance, 80}, {Focus, 60}, {Source, 1}});
    engine.allow_rest(allow_rest);
    std::vector<float> l = left, r = right;
    rested = 0;
    for (std::size_t at = 0; at < frames; at += 256) {
      float* channels[2] = {l.data() + at, r.data() + at};
      const float* side[1] = {key.data() + at};
      engine.process_with_sidechain(channels, side, 256);
      rested += engine.resting();
    }
    return std::pair{l, r};
  };
  std::size_t rested = 0, never = 0;
  const auto full = render(false, never);
  const auto resting = render(true, rested);
  EXPECT_GT(rested, 0u) << "the engine rests while both are silent";
  EXPECT_EQ(never, 0u);
  double worst = 0.0;
  for (std::size_t i = 0; i < frames; ++i) {
    worst = std::max({worst, std::abs(double(full.first[i]) - resting.first[i]),
                      std::abs(double(full.second[i]) - resting.second[i])});
  }
  EXPECT_LE(worst, 1e-6);
}

}  // namespace
}  // namespace ombrel
