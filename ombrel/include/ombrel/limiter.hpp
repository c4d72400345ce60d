#pragma once
// The output limiter: the soft curve limit() (unchanged up to full scale, then
// 1 + tanh(|x| - 1) with the sign of x: continuous with slope 1 at +-1 and
// approaching +-2), run so that it does not alias.
//
// Only the curve's departure from the identity, r(x) = limit(x) - x, makes
// new partials, and it is 0 up to full scale. So the input passes on a plain
// delay line, and r runs at twice the rate: the input is interpolated by a
// half-band filter (its even samples are the input itself), r is taken at
// every sample of twice the rate, and a low-pass filter brings the result back
// to the base rate, where it is added to the delayed input. Both filters are
// linear-phase, so the correction lines up with the delayed input exactly and
// the delay is a whole number of samples, LATENCY, at every rate.
//
// Why not antiderivative anti-aliasing of the same curve, which needs no delay:
// it averages the curve over each sample step, which attenuates a partial that
// folds from just above the Nyquist frequency by only a few dB. Measured on a
// 5.1 kHz sine at twice full scale at 48 kHz, the strongest line off the
// harmonic series is -39 dB (the plain curve), -45 dB (first-order
// antiderivative), -71 dB (this stage); at 44.1 kHz -39, -46 and -77 dB.
//
// Below full scale (and without inter-sample peaks above it) the output is the
// input delayed by LATENCY samples, bit for bit. The output never exceeds +-2,
// the curve's limit (a band-limited correction could ring past it on steps
// far beyond full scale).
#include <array>
#include <cstddef>

namespace ombrel {

// The output curve: unchanged up to full scale, then 1 + tanh(|x| - 1) with the
// sign of x, continuous with slope 1 at +-1 and approaching +-2. [any-thread]
double limit(double x);

class Limiter {
 public:
  // Samples by which the output follows the input, at every sample rate.
  static constexpr std::size_t LATENCY = 8;
  // The longest block process() takes at once.
  static constexpr std::size_t MAX_BLOCK = 512;

  // Filters designed, history silent. [any-thread] (no allocation)
  Limiter();

  // Limits count (at most MAX_BLOCK) samples of x into out, LATENCY samples
  // later. [audio-thread]
  void process(const double* x, float* out, std::size_t count);

  // Whether the history is all zeros, so that silence in gives exact zeros out
  // and the limiter may be skipped. [audio-thread]
  bool silent() const;

  // Forgets the history. [audio-thread]
  void clear();

  // Runs the loops on the scalar path, the one taken where AVX2 is missing;
  // both paths give the same bits. [audio-thread]
  void use_portable_loops() { avx2_ = false; }

 private:
  static constexpr std::size_t INTERPOLATOR_TAPS = 6;  // the odd phase of a 13-tap half-band filter
  static constexpr std::size_t DECIMATOR_TAPS = 21;    // at twice the rate
  static constexpr std::size_t CORRECTION_HISTORY = DECIMATOR_TAPS - 1;

  float limit_sample(std::size_t i, double u);

  std::array<double, INTERPOLATOR_TAPS> interpolator_;
  std::array<double, DECIMATOR_TAPS> decimator_;
  // The input from LATENCY samples back, then the block.
  std::array<double, LATENCY + MAX_BLOCK> input_{};
  // The curve's departure at twice the rate, from CORRECTION_HISTORY samples back.
  std::array<double, CORRECTION_HISTORY + 2 * MAX_BLOCK> departure_{};
  // Samples at twice the rate since the last nonzero departure (capped).
  std::size_t since_departure_ = DECIMATOR_TAPS;
  // Inputs up to this magnitude interpolate to points within full scale: 1 /
  // the sum of the interpolator's magnitudes.
  double quiet_below_ = 1.0;
  // The interpolated points of a block (vector path).
  std::array<double, MAX_BLOCK> interpolated_{};
  bool avx2_ = false;  // the loops' path, chosen once when the limiter is built
};

}  // namespace ombrel
