#include "ombrel/limiter.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ombrel {

namespace {
// The Kaiser window's shape: about 70 dB of stop-band rejection.
constexpr double KAISER_BETA = 7.0;
// Cut-offs in cycles per sample at twice the rate: the interpolator at the
// base rate's Nyquist frequency (a half-band filter), the decimator between a
// quarter of the base rate and its Nyquist frequency.
constexpr double INTERPOLATOR_CUTOFF = 0.25;
constexpr double DECIMATOR_CUTOFF = 0.1875;

double bessel_i0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 40; ++k) {
    const double t = x / (2.0 * k);
    term *= t * t;
    sum += term;
  }
  return sum;
}

// Tap i of a Kaiser-windowed sinc low-pass of `taps` (odd) taps.
double lowpass_tap(std::size_t i, std::size_t taps, double cutoff) {
  const double m = double(taps - 1) / 2.0;
  const double k = double(i) - m;
  const double sinc = k == 0.0 ? 2.0 * cutoff : std::sin(2.0 * std::numbers::pi * cutoff * k) / (std::numbers::pi * k);
  const double w = bessel_i0(KAISER_BETA * std::sqrt(1.0 - (k / m) * (k / m))) / bessel_i0(KAISER_BETA);
  return sinc * w;
}

// The curve's departure from the identity: 0 up to full scale.
double departure(double x) {
  const double a = std::abs(x);
  if (!(a > 1.0)) return 0.0;
  return std::copysign(1.0 + std::tanh(a - 1.0), x) - x;
}

constexpr double CEILING = 2.0;  // the curve's limit
}  // namespace

double limit(double x) {
  const double a = std::abs(x);
  if (!(a > 1.0)) return x;
  return std::copysign(1.0 + std::tanh(a - 1.0), x);
}

Limiter::Limiter() {
  // The half-band interpolator has 13 taps; its even phase is the single
  // centre tap (1 at twice the rate's gain of 2), so the even samples at twice
  // the rate are the input delayed by 3. The odd phase lies between input
  // samples 3 and 2 back.
  constexpr std::size_t HALF_BAND_TAPS = 2 * INTERPOLATOR_TAPS + 1;
  for (std::size_t m = 0; m < INTERPOLATOR_TAPS; ++m) {
    interpolator_[m] = 2.0 * lowpass_tap(2 * m + 1, HALF_BAND_TAPS, INTERPOLATOR_CUTOFF);
  }
  for (std::size_t k = 0; k < DECIMATOR_TAPS; ++k) decimator_[k] = lowpass_tap(k, DECIMATOR_TAPS, DECIMATOR_CUTOFF);
  double gain = 0.0;
  for (double c : interpolator_) gain += std::abs(c);
  quiet_below_ = 0.999 / gain;
}

// Input sample i sits at input_[LATENCY + i]; departure 2i (from the input 3
// back) and 2i + 1 (from the interpolated point 2.5 back) at
// departure_[CORRECTION_HISTORY + 2i] and one after. The decimator's centre
// tap meets departure 2i - 10, taken from input i - 8: the delayed input.
void Limiter::process(const double* x, float* out, std::size_t count) {
  std::copy_n(x, count, input_.begin() + LATENCY);
  // No departure in the block, and none left in the decimator's reach: where
  // every input the interpolator reads lies within quiet_below_ (and so
  // within full scale), no interpolated point can pass full scale either, and
  // the output is the delayed input, as the loop below would make it.
  double most = 0.0;
  for (std::size_t i = 0; i < LATENCY + count; ++i) most = std::max(most, std::abs(input_[i]));
  if (since_departure_ >= DECIMATOR_TAPS && most <= quiet_below_) {
    for (std::size_t i = 0; i < count; ++i) out[i] = float(input_[i]);
    std::fill_n(departure_.begin(), CORRECTION_HISTORY, 0.0);
    std::copy_n(input_.begin() + count, LATENCY, input_.begin());
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const double* at = input_.data() + LATENCY + i;  // input i
    double u = 0.0;
    for (std::size_t m = 0; m < INTERPOLATOR_TAPS; ++m) u += interpolator_[m] * at[-std::ptrdiff_t(m)];
    const double even = departure(at[-3]);
    const double odd = departure(u);
    double* d = departure_.data() + CORRECTION_HISTORY + 2 * i;
    d[0] = even;
    d[1] = odd;
    since_departure_ = even != 0.0 ? 0 : std::min(since_departure_ + 1, DECIMATOR_TAPS);
    double y = at[-std::ptrdiff_t(LATENCY)];
    if (since_departure_ < DECIMATOR_TAPS) {
      // Departure 2i and the 20 before it.
      double correction = 0.0;
      for (std::size_t k = 0; k < DECIMATOR_TAPS; ++k) correction += decimator_[k] * d[-std::ptrdiff_t(k)];
      y = std::clamp(y + correction, -CEILING, CEILING);
    }
    out[i] = float(y);
    since_departure_ = odd != 0.0 ? 0 : std::min(since_departure_ + 1, DECIMATOR_TAPS);
  }
  std::copy_n(input_.begin() + count, LATENCY, input_.begin());
  std::copy_n(departure_.begin() + 2 * count, CORRECTION_HISTORY, departure_.begin());
}

bool Limiter::silent() const {
  if (since_departure_ < DECIMATOR_TAPS) return false;
  for (std::size_t i = 0; i < LATENCY; ++i) {
    if (input_[i] != 0.0) return false;
  }
  return true;
}

void Limiter::clear() {
  input_.fill(0.0);
  departure_.fill(0.0);
  since_departure_ = DECIMATOR_TAPS;
}

}  // namespace ombrel
