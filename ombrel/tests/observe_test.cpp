/*
 * Tests the observation frame that carries the engine's analysis to the scope. A frame of the
 * wrong length is refused, while out-of-range words in a whole frame still decode to set values.
 * Peaks are narrowed to the most confident ones, and the spectrum, voices and dry/wet gains follow
 * the engine's state. The engine tests feed signals through process_mono or
 * process_with_sidechain, take the frame into Collect and decode it with from_frame. The other
 * tests build an Observation by hand to check response() and the decibel conversion.
 */
#include "ombrel/observe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "signals.hpp"

namespace ombrel {
namespace {

// Holds a copy of the last frame the engine hands over; each call replaces the previous words.
struct Collect final : lattica::FrameSink {
  std::vector<std::uint32_t> words;
  void frame(std::span<const std::uint32_t> w) override { words.assign(w.begin(), w.end()); }
};

TEST(Observation, OnlyWholeFramesAreRead) {
  std::vector<float> words(FRAME_WORDS + 1, 0.0f);
  // Spans one word short, one word long and empty are all refused. The vector holds FRAME_WORDS +
  // 1 floats so that the 327-word span stays in bounds.
  EXPECT_FALSE(Observation::from_frame(std::span<const float>(words.data(), 325)));
  EXPECT_FALSE(Observation::from_frame(std::span<const float>(words.data(), 327)));
  EXPECT_FALSE(Observation::from_frame(std::span<const float>()));
  EXPECT_TRUE(Observation::from_frame(std::span<const float>(words.data(), 326)));
}

TEST(Observation, FrameRoundTripAndOutOfRangeWords) {
  Observation o;
  // A time of 2^24 + 77 is kept modulo 2^24 in the frame, so 77 comes back.
  o.time = (std::uint64_t{1} << 24) + 77;  // wraps in the frame
  o.sample_rate = 44100.0f;
  o.width = 0.0289f;
  o.dry_gain = 0.5f;
  o.wet_gain = 0.75f;
  o.peak_count = 2;
  o.peaks[0] = {110.0f, 0.5f};
  o.peaks[1] = {220.0f, 1.0f};
  o.voices[3] = {330.0f, 0.25f, -0.01f, VoiceKind::Singing};
  o.spectrum[159] = -42.5f;
  std::array<float, FRAME_WORDS> words;
  o.to_frame(words);
  const std::optional<Observation> back = Observation::from_frame(std::span<const float>(words));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->time, 77u);
  EXPECT_EQ(back->sample_rate, 44100.0f);
  EXPECT_EQ(back->peak_count, 2);
  EXPECT_EQ(back->peaks[1].frequency, 220.0f);
  EXPECT_EQ(back->voices[3].kind, VoiceKind::Singing);
  EXPECT_EQ(back->voices[3].damping, -0.01f);
  EXPECT_EQ(back->spectrum[159], -42.5f);
  EXPECT_EQ(back->dry_gain, 0.5f);

  struct Row {
    std::size_t word;
    float value;
    std::uint64_t time;
    std::uint8_t peaks;
    VoiceKind kind;  // of voice 0
  };
  // Each row sets one word of an all-zero frame: word 0 is the time, word 2 the peak count, word
  // 73 voice 0's kind. Negative and NaN times read 0, while 16777215 survives. A count of 40 is
  // capped at 32, 3.9 becomes 3 and -1 gives 0. A kind of 3.7 reads as Fading, while 4.0, 1e30 and
  // infinity fall back to Free.
  const Row rows[] = {
      {0, -5.0f, 0, 0, VoiceKind::Free},          {0, NAN, 0, 0, VoiceKind::Free},
      {2, 40.0f, 0, 32, VoiceKind::Free},         {2, 3.9f, 0, 3, VoiceKind::Free},
      {2, -1.0f, 0, 0, VoiceKind::Free},          {73, 3.7f, 0, 0, VoiceKind::Fading},
      {73, 4.0f, 0, 0, VoiceKind::Free},          {73, 1e30f, 0, 0, VoiceKind::Free},
      {73, INFINITY, 0, 0, VoiceKind::Free},      {0, 16777215.0f, 16777215, 0, VoiceKind::Free},
  };
  for (const Row& r : rows) {
    std::array<float, FRAME_WORDS> w{};
    w[r.word] = r.value;
    const std::optional<Observation> got = Observation::from_frame(std::span<const float>(w));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->time, r.time) << r.word << " " << r.value;
    EXPECT_EQ(got->peak_count, r.peaks) << r.word << " " << r.value;
    EXPECT_EQ(got->voices[0].kind, r.kind) << r.word << " " << r.value;
  }
}

TEST(ShowPeaks, FortyPeaksShowTheThirtyTwoMostConfident) {
  struct Row {
    const char* name;
    std::size_t count;
    float (*confidence)(std::size_t i);
    std::size_t shown;
    std::size_t first_index;  // of the first shown peak
  };
  // A peak's frequency is 100 Hz times its index plus one, so the shown frequencies tell which
  // peaks were kept: first_index 8 means 900 Hz through 4000 Hz.
  const Row rows[] = {
      // Confidences 1/64 apart, rising with frequency: the top 32 are 8..39.
      {"distinct", 40, [](std::size_t i) { return float(i + 1) / 64.0f; }, 32, 8},
      {"distinct, falling", 40, [](std::size_t i) { return float(40 - i) / 64.0f; }, 32, 0},
      {"equal", 40, [](std::size_t) { return 0.5f; }, 32, 0},
      {"all zero", 40, [](std::size_t) { return 0.0f; }, 0, 0},
      {"twenty, zeros included", 20, [](std::size_t i) { return i % 2 ? 0.0f : 0.7f; }, 20, 0},
  };
  for (const Row& r : rows) {
    std::vector<free_dsp::Peak> peaks;
    for (std::size_t i = 0; i < r.count; ++i) peaks.push_back({100.0f * float(i + 1), 0.1f, r.confidence(i)});
    std::array<PeakView, SHOWN_PEAKS> shown;
    // Filling with -1 first makes any slot that show_peaks leaves untouched fail the zero check
    // below.
    shown.fill({-1.0f, -1.0f});
    ASSERT_EQ(show_peaks(peaks, shown), r.shown) << r.name;
    // Kept peaks fill the slots in ascending frequency; when all confidences are equal, the 32
    // lowest frequencies are the ones kept.
    for (std::size_t k = 0; k < r.shown; ++k) {
      EXPECT_EQ(shown[k].frequency, 100.0f * float(r.first_index + k + 1)) << r.name << " " << k;
    }
    for (std::size_t k = r.shown; k < SHOWN_PEAKS; ++k) EXPECT_EQ(shown[k].frequency, 0.0f) << r.name;
  }
}

TEST(Observation, SilenceReadsMinus120Everywhere) {
  OmbrelEngine engine(48000.0f);
  testing::seed(engine);
  std::vector<float> silence(4096, 0.0f);
  testing::process_mono(engine, silence);
  Collect sink;
  engine.frame(sink);
  const std::optional<Observation> o = Observation::from_frame(std::span<const std::uint32_t>(sink.words));
  ASSERT_TRUE(o);
  for (float db : o->spectrum) EXPECT_EQ(db, -120.0f);
  EXPECT_EQ(o->peak_count, 0);
  // The time counts the 4096 samples processed, and every spectrum point sits at the -120 dB
  // floor.
  EXPECT_EQ(o->time, 4096u);
  EXPECT_EQ(o->sample_rate, 48000.0f);
  EXPECT_EQ(o->dry_gain, 1.0f);  // mix 100 %, dry cut off: the wet path carries the dry signal
  EXPECT_EQ(o->wet_gain, 1.0f);
}

TEST(Observation, SpectrumAndVoicesOfASine) {
  OmbrelEngine engine(48000.0f);
  testing::seed(engine, {{AAmount, 100}, {AMultiplier, 0}, {BAmount, 0}, {Grid, 2}, {Width, 10}});
  std::vector<float> sine = testing::sines({{443.0, 0.5}}, 48000.0, 12000);
  testing::process_mono(engine, sine);
  Collect sink;
  engine.frame(sink);
  const std::optional<Observation> o = Observation::from_frame(std::span<const std::uint32_t>(sink.words));
  ASSERT_TRUE(o);
  std::size_t loudest = 0;
  for (std::size_t k = 0; k < SPECTRUM_POINTS; ++k) {
    if (o->spectrum[k] > o->spectrum[loudest]) loudest = k;
  }
  EXPECT_NEAR(spectrum_point_frequency(loudest), 443.0, 443.0 * 0.02);
  EXPECT_NEAR(o->spectrum[loudest], 20.0 * std::log10(0.5), 1.5);  // the Hann correction gives the sine's level
  ASSERT_GE(o->peak_count, 1);
  EXPECT_NEAR(o->peaks[0].frequency, 443.0f, 1.0f);
  EXPECT_EQ(o->voices[0].kind, VoiceKind::Playing);
  EXPECT_NEAR(o->voices[0].frequency, 440.0f, 1e-3f);
  // The observed level is a quarter of the bank's level for the lane that holds voice 0.
  EXPECT_NEAR(o->voices[0].level, engine.bank().voice_lanes().level[engine.bank().lane_of(0)] / 4.0, 1e-6);
  EXPECT_EQ(o->voices[1].kind, VoiceKind::Free);
}

// The spectrum the scope draws is that of what the analysis hears: the input
// with Source at Input, the sidechain with Source at Sidechain (a sine at
// 300 Hz in the input, one at 1 kHz in the sidechain), and nothing at all
// when Source is Sidechain and the host passes no sidechain buffers.
TEST(Observation, SpectrumIsWhatTheAnalysisHears) {
  constexpr double RATE = 48000.0;
  // 24000 frames in blocks of 256 make 93 full blocks and a last one of 192 frames, which the
  // std::min below gives.
  constexpr std::size_t FRAMES = 24000, BLOCK = 256;
  const auto level_at = [](const Observation& o, double hz) {
    // -200 means no point within 3 %; it lies below the -120 floor, so any point found replaces
    // it.
    float best = -200.0f;  // the loudest point within 3 % of `hz`
    for (std::size_t k = 0; k < SPECTRUM_POINTS; ++k) {
      if (std::abs(spectrum_point_frequency(k) / hz - 1.0) < 0.03) best = std::max(best, o.spectrum[k]);
    }
    return best;
  };
  struct Row {
    const char* what;
    float source;
    std::size_t sidechain_channels;
    double heard_hz;  // 0: nothing heard
  };
  const Row rows[] = {
      {"Input", 0, 2, 300.0},
      {"Sidechain, stereo", 1, 2, 1000.0},
      {"Sidechain, one channel", 1, 1, 1000.0},
      {"Sidechain, none connected", 1, 0, 0.0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    OmbrelEngine engine{float(RATE)};
    testing::seed(engine, {{Source, r.source}});
    std::vector<float> left = testing::sines({{300.0, 0.5}}, RATE, FRAMES), right = left;
    std::vector<float> side = testing::sines({{1000.0, 0.5}}, RATE, FRAMES);
    for (std::size_t at = 0; at < FRAMES; at += BLOCK) {
      float* channels[2] = {left.data() + at, right.data() + at};
      // Both sidechain pointers share one buffer; the span length of 2, 1 or 0 decides how many
      // channels the engine is given.
      const float* sidechain[2] = {side.data() + at, side.data() + at};
      engine.process_with_sidechain(channels, std::span<const float* const>(sidechain, r.sidechain_channels),
                                    std::min(BLOCK, FRAMES - at));
    }
    Collect sink;
    engine.frame(sink);
    const std::optional<Observation> o = Observation::from_frame(std::span<const std::uint32_t>(sink.words));
    ASSERT_TRUE(o);
    const float input = level_at(*o, 300.0), sidechain = level_at(*o, 1000.0);
    std::printf("%-26s 300 Hz %7.1f dB, 1 kHz %7.1f dB\n", r.what, input, sidechain);
    if (r.heard_hz == 300.0) {
      EXPECT_NEAR(input, 20.0 * std::log10(0.5), 1.5);
      // The tone that is not heard must sit at least 60 dB below the heard one.
      EXPECT_LT(sidechain, input - 60.0f);
    } else if (r.heard_hz == 1000.0) {
      EXPECT_NEAR(sidechain, 20.0 * std::log10(0.5), 1.5);
      EXPECT_LT(input, sidechain - 60.0f);
    } else {
      // With no sidechain channels connected, both tones read under -100 dB, close to the -120
      // floor.
      EXPECT_LT(std::max(input, sidechain), -100.0f);
    }
  }
}

TEST(Observation, DecibelsWithinAFewFloatSteps) {
  std::vector<float> xs = {1.0f, 2.0f, 0.5f, 1.41421356f, 1.4142137f, 0.70710677f, 1e-9f, 1e-6f, 0.999999f,
                           std::numeric_limits<float>::min(), std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::denorm_min(), 3e-40f};
  // Adds about ten thousand values, each 1.37 % above the last, across sixty decades.
  for (float x = 1e-30f; x < 1e30f; x *= 1.0137f) xs.push_back(x);
  for (const float x : xs) {
    const double exact = 20.0 * std::log10(double(x));
    const float got = decibels(x);
    // One float step at the exact result's magnitude. The tolerance is three such steps plus 1e-6,
    // which covers results near 0 dB, where a step is tiny.
    const double step = double(std::nextafter(std::fabs(float(exact)), 1e30f) - std::fabs(float(exact)));
    EXPECT_NEAR(got, exact, 3.0 * step + 1e-6) << x;
  }
  // Zero, infinity, negative and NaN inputs follow log10: minus infinity, infinity, NaN and NaN.
  EXPECT_EQ(decibels(0.0f), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(decibels(std::numeric_limits<float>::infinity()), std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(decibels(-1.0f)));
  EXPECT_TRUE(std::isnan(decibels(std::numeric_limits<float>::quiet_NaN())));
}

TEST(Observation, SpectrumPointsFollowTheBandsAtEveryRate) {
  // One observation reused across rates (its band layout must follow), against
  // the band maxima and interpolations computed here from the smoothed power.
  OmbrelEngine engine(48000.0f);
  testing::seed(engine);
  std::vector<float> signal = testing::sines({{97.0, 0.3}, {1234.5, 0.1}, {9000.0, 0.01}}, 48000.0, 8192);
  testing::process_mono(engine, signal);
  const std::span<const float> power = engine.detector().smoothed_power();
  const std::size_t n = engine.detector().window();
  Observation o;
  for (const float rate : {48000.0f, 8000.0f, 96000.0f, 44100.0f, 48000.0f}) {
    // Observing at a new rate redoes the band layout from rate / window. Ending on 48000 again
    // checks that nothing is left over from the earlier rates.
    o.observe(0, engine.bank(), engine.detector(), Gains{}, rate);
    const double bin = double(rate) / double(n);
    std::size_t interpolated = 0;
    for (std::size_t k = 0; k < SPECTRUM_POINTS; ++k) {
      const double c = spectrum_point_frequency(k);
      // The band edges are the point frequency divided and multiplied by the factor, rounded
      // inward to whole bins; when no bin lies between them the point is interpolated.
      const double low = std::ceil(c / 1.0190197 / bin), high = std::floor(c * 1.0190197 / bin);
      double v = 0.0;
      if (low <= high && low <= double(power.size() - 1)) {
        v = 0.0;
        for (std::size_t b = std::size_t(low); b <= std::min(std::size_t(high), power.size() - 1); ++b) {
          v = std::max(v, double(power[b]));
        }
      } else {
        ++interpolated;
        // Linear interpolation between the two bins around the point, with m capped so that m + 1
        // stays inside the spectrum.
        const std::size_t m = std::min(std::size_t(c / bin), power.size() - 2);
        v = power[m] + (c / bin - double(m)) * (power[m + 1] - power[m]);
      }
      // Power becomes amplitude through the square root, is scaled by 4 / n, and is floored at
      // 1e-9 and then at -120 dB.
      const double db = std::max(20.0 * std::log10(std::max(std::sqrt(std::max(v, 0.0)) * 4.0 / double(n), 1e-9)), -120.0);
      EXPECT_NEAR(o.spectrum[k], db, 1e-3) << "rate " << rate << ", point " << k;
    }
    if (rate == 96000.0f) {
      // At 96 kHz the bins are twice as wide as at 48 kHz, so more of the narrow low bands fall
      // between bins.
      EXPECT_GT(interpolated, 10u);
    }
  }
}

TEST(Observation, ResponseOfOneVoice) {
  Observation o;
  o.sample_rate = 48000.0f;
  o.width = 0.0289f;
  o.voices[0] = {1000.0f, 1.0f, 0.0289f, VoiceKind::Playing};  // a voice at level 4
  struct Row {
    float dry, wet;
    float frequency;
    float response;
    float tolerance;
  };
  const Row rows[] = {
      {0.0f, 1.0f, 1000.0f, 4.0f, 1e-4f},  // mix 100 %, dry cut: the voice alone
      {0.0f, 1.0f, 100.0f, 0.0f, 0.02f},   // far from it
      {0.0f, 1.0f, 10000.0f, 0.0f, 0.02f},
      {1.0f, 1.0f, 100.0f, 1.0f, 0.02f},  // dry cut off: the dry path
      {1.0f, 1.0f, 1000.0f, 5.0f, 1e-4f},
      {1.0f, 0.0f, 1000.0f, 1.0f, 1e-6f},  // mix 0 %
  };
  // At the voice's frequency the response is the dry gain plus the wet gain times 4: 0 + 4 = 4, 1
  // + 4 = 5, and with wet at 0 only the dry 1 remains.
  for (const Row& r : rows) {
    o.dry_gain = r.dry;
    o.wet_gain = r.wet;
    EXPECT_NEAR(o.response(r.frequency), r.response, r.tolerance) << r.dry << " " << r.wet << " " << r.frequency;
  }
  // A singing voice's negative damping is floored at a quarter of the width.
  o.dry_gain = 0.0f;
  o.wet_gain = 1.0f;
  o.voices[0].damping = -0.5f;
  // Damping of 0.0289 gave 4 at the centre; a floor of a quarter of that raises the peak to 16,
  // and NaN damping gets the same floor.
  EXPECT_NEAR(o.response(1000.0f), 16.0f, 1e-3f);
  o.voices[0].damping = NAN;
  EXPECT_NEAR(o.response(1000.0f), 16.0f, 1e-3f);
  o.voices[0].kind = VoiceKind::Free;
  // A free voice adds nothing, even at its own frequency.
  EXPECT_EQ(o.response(1000.0f), 0.0f);
}

}  // namespace
}  // namespace ombrel
