/*
 * Checks the state-variable filter, the two-way crossover and the three-band splitter against
 * closed-form analog responses. measure_response feeds each filter a unit cosine and reads back
 * its complex gain at one frequency. warped maps that frequency onto the prewarped prototype,
 * where the trapezoidal filters match exactly. Further cases pin the frequency clamps, the
 * three-band split spacing, allocation-free processing, and the abort when a clamp's bounds cross.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "free_dsp/crossover.hpp"
#include "free_dsp/svf.hpp"
#include "gain_probe.hpp"
#include "test_support/alloc_counter.hpp"

namespace {

using free_dsp::Crossover;
using free_dsp::Svf;
using free_dsp::ThreeBand;
using free_dsp_test::measure_response;
using cd = std::complex<double>;

// Every expected response assumes this rate, so each filter under test is built with it too.
constexpr double RATE = 48000.0;

// The analog prototype at the prewarped frequency: the trapezoidal filter matches
// it exactly, so expected digital responses come out in closed form.
cd warped(double f, double fc) {
  // At f equal to fc this is exactly j: a low-pass with Q 0.707 then has gain 1/(j/0.707),
  // magnitude 0.707.
  return {0.0, std::tan(std::numbers::pi * f / RATE) / std::tan(std::numbers::pi * fc / RATE)};
}

// Coefficients are compared with a filter built at the expected clamped frequency, so the
// coefficient formula is not restated. The upper limit is 0.49 of the rate (23520 Hz at 48 kHz),
// and both 0.25 and -5 land on 1 Hz.
TEST(Svf, TuningIsClampedToTheUsableRange) {
  struct Case {
    float frequency, tuned;
  } cases[] = {{30000.0f, 23520.0f}, {0.25f, 1.0f}, {-5.0f, 1.0f}, {1234.0f, 1234.0f}};
  for (const Case& c : cases) {
    const Svf filter(c.frequency, 0.707f, 48000.0f);
    const Svf reference(c.tuned, 0.707f, 48000.0f);
    EXPECT_EQ(filter.core().a1, reference.core().a1) << c.frequency;
    EXPECT_EQ(filter.core().a2, reference.core().a2) << c.frequency;
  }
  // k is the reciprocal of Q: Q 4 gives 0.25.
  EXPECT_FLOAT_EQ(Svf(1000.0f, 4.0f, 48000.0f).core().k, 0.25f);
}

TEST(Svf, OutputsFollowTheSecondOrderPrototype) {
  struct Case {
    float fc, q;
    double f;
  } cases[] = {{1000, 0.707f, 100}, {1000, 0.707f, 1000}, {1000, 4.0f, 1000},
               {1000, 4.0f, 1300}, {5000, 1.0f, 15000}, {200, 0.5f, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fc << " Hz, Q " << c.q << ", at " << c.f);
    const cd s = warped(c.f, c.fc);
    // The three outputs share this denominator and differ only in their numerators 1, s and s^2.
    const cd den = s * s + s / double(c.q) + 1.0;
    struct Output {
      const char* name;
      float (*pick)(const free_dsp::SvfOutput&);
      cd expected;
    } outputs[] = {
        {"low", [](const free_dsp::SvfOutput& o) { return o.low; }, 1.0 / den},
        {"band", [](const free_dsp::SvfOutput& o) { return o.band; }, s / den},
        {"high", [](const free_dsp::SvfOutput& o) { return o.high; }, s * s / den},
    };
    for (const Output& out : outputs) {
      Svf filter(c.fc, c.q, float(RATE));
      const cd got = measure_response([&](double x) { return double(out.pick(filter.process(float(x)))); }, c.f, RATE);
      // The tolerance grows with the expected gain: Q 4 at its 1000 Hz centre expects a band gain
      // of 4 and allows 8e-4.
      EXPECT_NEAR(std::abs(got), std::abs(out.expected), 2e-4 * std::max(1.0, std::abs(out.expected))) << out.name;
    }
  }
}

TEST(Crossover, BandsAreLinkwitzRileyAndSumToUnitMagnitude) {
  const double fc = 2000.0;
  for (double f : {20.0, 200.0, 1000.0, 2000.0, 3000.0, 8000.0, 20000.0}) {
    SCOPED_TRACE(f);
    const cd s = warped(f, fc);
    // Squaring this Butterworth denominator gives the fourth-order bands; at f = fc, where s = j,
    // each band is -0.5, magnitude 0.5, and their sum has magnitude 1.
    const cd den = s * s + std::sqrt(2.0) * s + 1.0;
    const cd low = 1.0 / (den * den);
    const cd high = s * s * s * s / (den * den);
    Crossover split{float(fc), float(RATE)};
    const cd got_low = measure_response([&](double x) { return double(split.process(float(x)).low); }, f, RATE);
    // Clearing the state lets each measurement start from silence, like the first.
    split.reset();
    const cd got_high = measure_response([&](double x) { return double(split.process(float(x)).high); }, f, RATE);
    split.reset();
    const cd sum = measure_response([&](double x) {
      const auto b = split.process(float(x));
      return double(b.low) + double(b.high);
    }, f, RATE);
    EXPECT_NEAR(std::abs(got_low), std::abs(low), 2e-4);
    EXPECT_NEAR(std::abs(got_high), std::abs(high), 2e-4);
    EXPECT_NEAR(std::abs(sum), 1.0, 1e-4);
  }
}

// Splits close together (500/600) and far apart (100/10000), probed at, between and beyond the
// split frequencies.
TEST(ThreeBand, BandsSumBackToTheInputMagnitude) {
  // Tolerance of the sum: 1e-4 relative (about 0.001 dB), single-precision state.
  struct Case {
    float low, high;
  } cases[] = {{200, 2000}, {500, 600}, {100, 10000}};
  for (const Case& c : cases) {
    for (double f : {20.0, 150.0, 200.0, 440.0, 1000.0, 2000.0, 5000.0, 12000.0, 21000.0}) {
      SCOPED_TRACE(testing::Message() << c.low << "/" << c.high << " at " << f);
      ThreeBand split(c.low, c.high, float(RATE));
      const cd sum = measure_response([&](double x) {
        const auto b = split.process(float(x));
        return double(b.low) + double(b.mid) + double(b.high);
      }, f, RATE);
      EXPECT_NEAR(std::abs(sum), 1.0, 1e-4);
    }
  }
}

TEST(ThreeBand, EachBandPassesItsOwnRange) {
  struct Case {
    double f;
    float low, mid, high;  // expected magnitudes, 0.01 tolerance
  } cases[] = {{30, 1, 0, 0}, {1400, 0, 1, 0}, {18000, 0, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f);
    // Splits at 250 Hz and 8000 Hz; each probe frequency sits well inside one band, which should
    // pass at unity while the others stay near zero.
    ThreeBand split(250, 8000, float(RATE));
    const auto band = [&](int which) {
      // Reset first, so no band's measurement inherits the state left by the one before.
      split.reset();
      return std::abs(measure_response([&](double x) {
        const auto b = split.process(float(x));
        return double(which == 0 ? b.low : which == 1 ? b.mid : b.high);
      }, c.f, RATE));
    };
    EXPECT_NEAR(band(0), c.low, 0.01);
    EXPECT_NEAR(band(1), c.mid, 0.01);
    EXPECT_NEAR(band(2), c.high, 0.01);
  }
}

// The table traces the clamping: 1000/1500 and 1000/NaN both give a high split of 2000,
// 20000/20000 caps it at 23520, and 30000/100 caps both splits.
TEST(ThreeBand, SplitsStayAnOctaveApart) {
  struct Case {
    float low, high, low_split, high_split;
  } cases[] = {
      {1000, 1500, 1000, 2000}, {1000, 4000, 1000, 4000}, {1000, NAN, 1000, 2000},
      {0.5f, 0.5f, 1, 1}, {20000, 20000, 20000, 23520}, {30000, 100, 23520, 23520},
  };
  for (const Case& c : cases) {
    ThreeBand split(100, 200, 48000);
    split.set_frequencies(c.low, c.high);
    EXPECT_EQ(split.low_split(), c.low_split) << c.low << " " << c.high;
    EXPECT_EQ(split.high_split(), c.high_split) << c.low << " " << c.high;
    // Construction must clamp the same way as set_frequencies.
    EXPECT_EQ(ThreeBand(c.low, c.high, 48000).high_split(), c.high_split);
  }
}

TEST(Filters, ProcessingDoesNotAllocate) {
  Svf svf(1000, 0.7f, 48000);
  Crossover crossover(1000, 48000);
  ThreeBand three(200, 2000, 48000);
  EXPECT_NO_ALLOC(for (int i = 0; i < 1000; ++i) {
    svf.process(0.1f);
    crossover.process(0.1f);
    three.process(0.1f);
  });
}

TEST(FiltersDeathTest, InvertedClampsStop) {
  // At a 2 Hz rate the upper clamp is 0.98, below the 1 Hz lower bound, so construction aborts; a
  // NaN rate gives a NaN upper bound and aborts too.
  EXPECT_DEATH(Svf(10, 1, 2.0f), "min > max, or either was NaN. min = 1, max = 0.98");
  EXPECT_DEATH(Crossover(10, 1.0f), "min > max, or either was NaN. min = 1, max = 0.49");
  EXPECT_DEATH(ThreeBand(10, 20, NAN), "min > max, or either was NaN. min = 1, max = NaN");
}

}  // namespace
