#include "free_dsp/resonator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "free_dsp/tracker.hpp"
#include "gain_probe.hpp"
#include "test_support/alloc_counter.hpp"

namespace {

using free_dsp::PartialTracker;
using free_dsp::Resonator;

TEST(Resonator, TuningIsClampedToTheUsableRange) {
  struct Case {
    double rate, frequency, tuned;
  } cases[] = {
      {48000, 30000, 21600}, {48000, 0.5, 1}, {48000, -100, 1}, {48000, 440, 440}, {44100, 44100, 19845},
  };
  for (const Case& c : cases) {
    Resonator r(c.rate, c.frequency);
    EXPECT_EQ(r.frequency, c.tuned) << c.frequency;
    EXPECT_DOUBLE_EQ(r.g, std::tan(std::numbers::pi * c.tuned / c.rate));
    r.set_frequency(c.frequency);
    EXPECT_EQ(r.frequency, c.tuned);
  }
}

TEST(Resonator, BandPassGainIsOneOverDampingAtItsFrequency) {
  struct Case {
    double frequency, damping;
  } cases[] = {{100, 1.0}, {1000, 0.1}, {5000, 0.02}, {18000, 0.3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frequency);
    Resonator r(48000, c.frequency);
    r.set_damping(c.damping);
    const auto band = free_dsp_test::measure_response([&](double x) { return r.step(x).band; }, c.frequency, 48000);
    EXPECT_NEAR(std::abs(band), 1.0 / c.damping, 1e-6 / c.damping);
    // The amplitude read from the states is the band-pass output's amplitude.
    EXPECT_NEAR(r.amplitude(), 1.0 / c.damping, 1e-3 / c.damping);
    const auto low = free_dsp_test::measure_response([&](double x) { return r.step(x).low; }, 10, 48000);
    EXPECT_NEAR(std::abs(low), 1.0, 1e-2);
  }
}

TEST(Resonator, HoldingDampingSteersTowardsTheTarget) {
  // At 1000 Hz, 48 kHz, n = 32 the frequency limit 0.5 / (n w) is 0.119, so
  // max_step 0.05 decides; at 20 kHz the frequency limit 0.00597 decides.
  struct Case {
    const char* name;
    double frequency, amplitude, target, max_step, min_frequency, upper, expected;
  } cases[] = {
      {"at the target", 1000, 0.5, 0.5, 0.05, 0, 1.0, 0.0},
      {"at the target, negative upper", 1000, 0.5, 0.5, 0.05, 0, -0.01, -0.01},
      {"silent", 1000, 0.0, 0.5, 0.05, 0, 1.0, -0.05},
      {"twice too loud", 1000, 1.0, 0.5, 0.05, 0, 1.0, 0.15},
      {"far too loud, capped by upper", 1000, 10.0, 0.5, 0.05, 0, 0.2, 0.2},
      {"half the target", 1000, 0.25, 0.5, 0.05, 0, 1.0, -0.0375},
      {"high frequency limit", 20000, 0.0, 0.5, 0.05, 0, 1.0, -0.5 / (32 * 2 * std::numbers::pi * 20000 / 48000)},
      {"min frequency raises the frequency", 1000, 0.0, 0.5, 0.05, 20000, 1.0,
       -0.5 / (32 * 2 * std::numbers::pi * 20000 / 48000)},
      {"NaN max step", 1000, 0.0, 0.5, NAN, NAN, 1.0, -0.5 / (32 * 2 * std::numbers::pi * 1000 / 48000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Resonator r(48000, c.frequency);
    // A state pair of the wanted amplitude: amplitude^2 = (ic1^2 + ic2^2) / (g^2 + 1).
    r.ic1 = c.amplitude * std::sqrt(r.g * r.g + 1.0);
    EXPECT_NEAR(r.amplitude(), c.amplitude, 1e-12);
    EXPECT_NEAR(r.holding_damping(32, c.target, c.max_step, c.min_frequency, c.upper), c.expected, 1e-12);
  }
}

TEST(Resonator, NegativeHoldingDampingMakesASilentResonatorSing) {
  Resonator r(48000, 440);
  r.ic2 = 1e-3;  // a kick, as the bank gives a silent voice
  for (int block = 0; block < 3000; ++block) {
    r.set_damping(r.holding_damping(32, 0.3, 0.05, 440, 0.5));
    for (int i = 0; i < 32; ++i) r.step(0.0);
  }
  EXPECT_NEAR(r.amplitude(), 0.3, 0.01);
}

TEST(ResonatorDeathTest, InvertedClampsStop) {
  EXPECT_DEATH(Resonator(2.0, 1.0), "min > max, or either was NaN. min = 1, max = 0.9");
  EXPECT_DEATH(Resonator(NAN, 1.0), "min > max, or either was NaN. min = 1, max = NaN");
  Resonator r(48000, 1000);
  EXPECT_DEATH((void)r.holding_damping(32, 1.0, 0.05, 0.0, -0.1), "min > max, or either was NaN. min = -0.05, max = -0.1");
  EXPECT_DEATH(PartialTracker(2.0), "min > max, or either was NaN");
}

TEST(CubicRoot, Cases) {
  struct Case {
    const char* name;
    double a, b, c, d, expected, tolerance;
  } cases[] = {
      {"straight line", -3, -1, 1, 3, 0.5, 0.0},
      {"straight line, off centre", -4, -1, 2, 5, 1.0 / 3.0, 1e-15},
      {"flat slope at the linear estimate is returned unclamped", 0, -1, 1, 54, 0.5, 0.0},
      // (t - 0.3)(t^2 + 1) sampled at -1, 0, 1, 2.
      {"true cubic", -2.6, -0.3, 1.4, 8.5, 0.3, 1e-9},
      {"Newton overshoot is clamped", 10, -1, 1e-9, -10, 1.0, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(free_dsp::cubic_root(c.a, c.b, c.c, c.d), c.expected, c.tolerance) << c.name;
    EXPECT_NEAR(free_dsp::cubic_root_converged(c.a, c.b, c.c, c.d), c.expected, c.tolerance) << c.name;
  }
}

// Four crossings at once give the bits of four single ones, whichever
// crossings run beside each other: the table's cases (a flat slope, a
// clamped overshoot) and crossings of sines that stop after one, two or three
// steps; and so do crossings laid out as lanes, any number at once.
TEST(CubicRoot, FourAtOnceGiveTheBitsOfOneAtATime) {
  std::vector<std::array<double, 4>> ys = {
      {-3, -1, 1, 3}, {-4, -1, 2, 5}, {0, -1, 1, 54}, {-2.6, -0.3, 1.4, 8.5}, {10, -1, 1e-9, -10}};
  for (double cycles : {0.001, 0.1, 0.33, 0.45}) {
    for (int k = 1; k < 40; ++k) {
      std::array<double, 4> y;
      for (int i = 0; i < 4; ++i) {
        const double w = 2.0 * std::numbers::pi * cycles * (i - 1 - k / 40.0);
        y[std::size_t(i)] = std::sin(w) + 0.5 * std::sin(2.0 * w);
      }
      if (y[1] < 0.0 && y[2] >= 0.0) ys.push_back(y);
    }
  }
  ASSERT_GE(ys.size(), 60u);
  for (std::size_t first = 0; first < ys.size(); ++first) {
    double four[4][4], roots[4];
    for (std::size_t l = 0; l < 4; ++l) {
      const std::array<double, 4>& y = ys[(first + l * 7) % ys.size()];
      std::copy(y.begin(), y.end(), four[l]);
    }
    free_dsp::cubic_roots_converged(four, roots);
    for (std::size_t l = 0; l < 4; ++l) {
      const double* y = four[l];
      EXPECT_EQ(roots[l], free_dsp::cubic_root_converged(y[0], y[1], y[2], y[3])) << first << " lane " << l;
    }
  }
  // The lanes form, over every count up to all crossings: whole groups of
  // four side by side and a remainder of one to three.
  std::array<std::vector<double>, 4> lanes;
  for (const std::array<double, 4>& y : ys) {
    for (std::size_t k = 0; k < 4; ++k) lanes[k].push_back(y[k]);
  }
  for (std::size_t count = 0; count <= ys.size(); ++count) {
    std::vector<double> t(ys.size(), -1.0);
    free_dsp::cubic_roots_converged(lanes[0].data(), lanes[1].data(), lanes[2].data(), lanes[3].data(), t.data(),
                                    count);
    for (std::size_t i = 0; i < ys.size(); ++i) {
      const std::array<double, 4>& y = ys[i];
      const double expected = i < count ? free_dsp::cubic_root_converged(y[0], y[1], y[2], y[3]) : -1.0;
      ASSERT_EQ(t[i], expected) << count << " crossings, crossing " << i;
    }
  }
}

// The early-stopping root lands within rounding of the three-step root, for upward
// crossings of sines from a few to two samples per period, and of a sine with
// a strong overtone (a less cubic shape), at phases across the sample interval.
TEST(CubicRoot, ConvergedMatchesThreeSteps) {
  double worst = 0.0;
  int crossings = 0;
  for (double cycles : {0.001, 0.01, 0.03, 0.1, 0.2, 0.33, 0.45}) {
    for (double overtone : {0.0, 0.5}) {
      for (int k = 1; k < 100; ++k) {
        const double phase = k / 100.0;  // the crossing lies at t = phase
        double y[4];
        for (int i = 0; i < 4; ++i) {
          const double w = 2.0 * std::numbers::pi * cycles * (i - 1 - phase);
          y[i] = std::sin(w) + overtone * std::sin(2.0 * w);
        }
        if (!(y[1] < 0.0 && y[2] >= 0.0)) continue;
        const double full = free_dsp::cubic_root(y[0], y[1], y[2], y[3]);
        const double early = free_dsp::cubic_root_converged(y[0], y[1], y[2], y[3]);
        worst = std::max(worst, std::fabs(full - early));
        ++crossings;
      }
    }
  }
  EXPECT_GE(crossings, 1000);
  EXPECT_LE(worst, 1e-12);
}

// Feeds a sine of `frequency` and amplitude into the tracker for `samples` samples.
void feed(PartialTracker& t, double frequency, double amplitude, std::uint64_t from, std::uint64_t samples) {
  for (std::uint64_t n = from; n < from + samples; ++n) {
    t.tick(amplitude * std::sin(2.0 * std::numbers::pi * frequency * double(n) / t.rate), n);
  }
}

TEST(PartialTracker, AcceptsMeasurementsWithinHalfTheDamping) {
  struct Case {
    const char* name;
    double sine, start, damping;
    double followed;  // after one second
  } cases[] = {
      {"at the start frequency", 1000, 1000, 0.1, 1000},
      {"10 % away, tolerance 5 %", 1100, 1000, 0.1, 1000},
      {"10 % away, tolerance 12.5 %", 1100, 1000, 0.25, 1100},
      {"2 % below, tolerance 2.5 %", 245, 250, 0.05, 245},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PartialTracker t(48000);
    t.start(c.start, c.damping);
    feed(t, c.sine, 0.5, 100, 48000);
    EXPECT_NEAR(t.last_estimate, c.sine, c.sine * 1e-5);
    EXPECT_NEAR(t.followed, c.followed, c.followed * 1e-5);
    EXPECT_LT(t.jitter, 3000.0);
    EXPECT_TRUE(t.loud);
    EXPECT_NEAR(t.level, t.resonator.amplitude(), 0.03 * t.level);  // steady ringing
  }
}

TEST(PartialTracker, FirstMeasurementComesAtTheFifthCrossing) {
  PartialTracker t(48000);
  t.start(1000, 0.1);
  std::uint64_t n = 0;
  while (t.crossing_count < 4) feed(t, 1000, 0.5, n, 1), ++n;
  EXPECT_EQ(t.last_estimate, 0.0);
  while (t.crossing_count < 5) feed(t, 1000, 0.5, n, 1), ++n;
  EXPECT_GT(t.last_estimate, 0.0);
  EXPECT_EQ(t.previous_estimate, 0.0);
}

TEST(PartialTracker, InputTooQuietRecordsNoCrossings) {
  PartialTracker t(48000);
  t.start(1000, 0.1);
  feed(t, 1000, 1e-7, 0, 48000);  // rings at 1e-6, under the 1e-5 floor
  EXPECT_EQ(t.crossing_count, 0u);
  EXPECT_EQ(t.last_estimate, 0.0);
  EXPECT_EQ(t.followed, 1000.0);
}

TEST(PartialTracker, SnapRestartsTheWarmUpButKeepsRinging) {
  PartialTracker t(48000);
  t.start(1000, 0.1);
  feed(t, 1000, 0.5, 0, 4800);
  const double ic1 = t.resonator.ic1, ic2 = t.resonator.ic2, level = t.level, estimate = t.last_estimate;
  t.snap(1020);
  EXPECT_EQ(t.crossing_count, 0u);
  EXPECT_EQ(t.followed, 1020.0);
  EXPECT_EQ(t.resonator.frequency, 1020.0);
  EXPECT_EQ(t.resonator.k, 0.1);
  EXPECT_EQ(t.resonator.ic1, ic1);
  EXPECT_EQ(t.resonator.ic2, ic2);
  EXPECT_EQ(t.level, level);
  EXPECT_EQ(t.last_estimate, estimate);
  feed(t, 1000, 0.5, 4800, 4800);
  EXPECT_NEAR(t.followed, 1000.0, 1e-2);
}

// An owner that tunes trackers itself hands over the clamped frequency and its
// tangent: given the library's tangent, the tracker ends exactly as after
// follow(), and does not retune again until the followed frequency moves.
TEST(PartialTracker, TuningFromTheOwnerEqualsFollowing) {
  for (const double moved_to : {1003.5, 30000.0}) {
    SCOPED_TRACE(moved_to);
    PartialTracker own(48000), owner(48000);
    for (PartialTracker* t : {&own, &owner}) {
      t->start(1000, 0.1);
      feed(*t, 1000, 0.5, 0, 960);
      t->followed = moved_to;
    }
    ASSERT_TRUE(own.follow());
    const double clamped = std::min(moved_to, 0.45 * owner.rate);
    owner.follow_tuned(clamped, std::tan(std::numbers::pi * clamped / owner.rate));
    EXPECT_EQ(owner.tuned, own.tuned);
    for (const auto& [a, b] : {std::pair{owner.resonator.frequency, own.resonator.frequency},
                               {owner.resonator.g, own.resonator.g}, {owner.resonator.k, own.resonator.k},
                               {owner.resonator.a1, own.resonator.a1}, {owner.resonator.a2, own.resonator.a2},
                               {owner.resonator.a3, own.resonator.a3}, {owner.resonator.ic1, own.resonator.ic1},
                               {owner.resonator.ic2, own.resonator.ic2}}) {
      EXPECT_EQ(a, b);
    }
    EXPECT_FALSE(owner.follow());
  }
}

TEST(PartialTracker, NewAndStartSetTheirFields) {
  PartialTracker t(48000);
  EXPECT_EQ(t.active, 0);
  EXPECT_EQ(t.followed, 1000.0);
  EXPECT_EQ(t.resonator.k, 1.0);
  EXPECT_NEAR(t.level_coefficient, 1.0 - std::exp(-1.0 / 2400.0), 1e-15);
  PartialTracker low_rate(2000);
  EXPECT_EQ(low_rate.resonator.frequency, 900.0);
  t.start(30000, 0.2);
  EXPECT_EQ(t.active, 1);
  EXPECT_EQ(t.followed, 30000.0);
  EXPECT_EQ(t.resonator.frequency, 21600.0);
  EXPECT_EQ(t.resonator.k, 0.2);
}

TEST(PartialTracker, TickDoesNotAllocate) {
  PartialTracker t(48000);
  t.start(440, 0.1);
  EXPECT_NO_ALLOC(feed(t, 440, 0.5, 0, 4800));
}

}  // namespace
