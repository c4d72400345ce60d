#pragma once
// Follows the exact frequency of one partial in the time domain: a resonator
// tuned near it, sub-sample timing of the band-pass output's upward zero
// crossings, a frequency over four periods, accepted only within a tolerance of
// the followed frequency (half the damping, relative). The resonator is retuned
// to the followed frequency every 32 samples. Fields are public so the owner can
// read and release a tracker; nothing is allocated.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "free_dsp/resonator.hpp"

namespace free_dsp {

// Fractional position t in [0, 1] of the zero crossing between b and c, four
// consecutive samples a, b, c, d at t = -1, 0, 1, 2: the straight-line crossing
// refined by up to three Newton steps on the cubic through the four points.
// [any-thread]
double cubic_root(double a, double b, double c, double d);

// cubic_root, but stops once a Newton step has moved t by less than 1e-6: the
// next step would move it by about the square of that, around 1e-12 of a
// sample, which changes a four-period frequency by about 1e-13 of itself.
// Mostly one division fewer. [any-thread]
double cubic_root_converged(double a, double b, double c, double d);

// cubic_root_converged of four crossings at once: y[l] holds the a, b, c, d of
// crossing l and t[l] gets its root. The same operations lane by lane, so the
// very bits of four calls; four lanes side by side where the processor has
// AVX2. [any-thread]
void cubic_roots_converged(const double (&y)[4][4], double (&t)[4]);

// cubic_root_converged of `count` crossings laid out as lanes: crossing i has
// the samples a[i], b[i], c[i], d[i] and t[i] gets its root. The very bits of
// count calls; four lanes side by side where the processor has AVX2, loaded
// as they lie. [any-thread]
void cubic_roots_converged(const double* a, const double* b, const double* c, const double* d, double* t,
                           std::size_t count);

// A tracker's crossing timing: the times of its last upward crossings, the
// four-period estimates they give, their jitter and the followed frequency.
// Apart from the rest so that an owner that keeps its trackers as lanes can
// keep one of these per lane and share the crossing logic.
struct TrackerTiming {
  double last_estimate = 0.0;      // Hz, latest four-period measurement
  double previous_estimate = 0.0;  // Hz, the one before
  std::array<double, 5> crossings{};  // times of the last five upward crossings, samples
  double followed = 1000.0;           // Hz
  double jitter = 0.0;  // smoothed squared second difference of the estimates
  std::uint32_t crossing_count = 0;

  // An upward crossing at fractional position t between the band-pass samples
  // at n - 2 and n - 1, of a tracker at sample rate `rate` whose resonator
  // has damping k (the acceptance tolerance): records its time and updates
  // the estimates and the followed frequency. [audio-thread]
  void time_crossing(double t, std::uint64_t n, double rate, double k);
};

struct PartialTracker : TrackerTiming {
  double rate;
  Resonator resonator;
  double y3 = 0.0, y2 = 0.0, y1 = 0.0;  // band-pass history, oldest first
  double start_frequency = 1000.0;
  double level = 0.0;  // smoothed amplitude, 50 ms
  double level_coefficient;
  // The frequency the resonator was last tuned to (before clamping). Retuning to
  // the same value would give the same coefficients, so tick skips it.
  double tuned = 1000.0;
  std::uint8_t active = 0;
  std::uint8_t loud = 0;  // the last tick's amplitude was above half the level

  // Inactive, resonator at min(1000, 0.45 rate) with damping 1. [main-thread]
  explicit PartialTracker(double sample_rate);

  // Follows a partial from `frequency` with resonator damping k (also the
  // acceptance tolerance). Resets everything but the crossing ring. [audio-thread]
  // Refused: 0.45 rate below 1 (the clamp message).
  void start(double frequency, double damping);

  // Re-centres on `frequency` and restarts the five-crossing warm-up; the
  // resonator keeps ringing. [audio-thread]
  void snap(double frequency);

  // One input sample x at absolute sample index n. The owner ticks only active
  // trackers. [audio-thread]
  void tick(double x, std::uint64_t n) {
    const double y0 = resonator.step(x).band;
    const double amplitude = resonator.amplitude();
    level += (amplitude - level) * level_coefficient;
    const bool above_half = amplitude > 0.5 * level;
    loud = above_half;
    if (crossing_between(y2, y1, amplitude, above_half)) crossing(y0, n);
    y3 = y2;
    y2 = y1;
    y1 = y0;
    if ((n & 31) == 0) follow();
  }

  // What tick does after a sample at a multiple of 32: retunes the resonator to
  // the followed frequency if that moved since. Returns whether it did. Lets an
  // owner that runs the resonators itself share it. [audio-thread]
  bool follow() {
    if (followed == tuned) return false;
    retune(followed);
    return true;
  }
  // What follow() does when the followed frequency moved, with the tuning
  // (the clamped frequency and g = tan(pi frequency / rate)) computed by the
  // owner, for an owner that tunes several trackers side by side. [audio-thread]
  void follow_tuned(double frequency, double g) {
    tuned = followed;
    resonator.frequency = frequency;
    resonator.g = g;
    resonator.update();
  }

  // Whether the band-pass output crossed upwards between y2 and y1 in a way that
  // counts: crossings of a fading or barely excited resonator are noise.
  static bool crossing_between(double y2, double y1, double amplitude, bool above_half) {
    return y2 < 0.0 && y1 >= 0.0 && amplitude > 1e-5 && above_half;
  }

  // An upward crossing between y2 and y1 (y3 .. y0 the last four band-pass
  // samples, y0 at sample n): records its time and updates the estimates and
  // the followed frequency. Lets an owner that runs the resonators itself
  // (several trackers at once) share the crossing logic. [audio-thread]
  void crossing(double y0, std::uint64_t n) { timed_crossing(cubic_root(y3, y2, y1, y0), n); }
  // The same with the crossing's fractional position t between y2 and y1
  // already found, for an owner that keeps the band-pass history elsewhere
  // (y1 at sample n - 1); the history fields are not touched. [audio-thread]
  void timed_crossing(double t, std::uint64_t n) { time_crossing(t, n, rate, resonator.k); }

 private:
  void retune(double frequency);
};

}  // namespace free_dsp
