#include "ombrel/limiter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include <immintrin.h>

#include "free_dsp/fft.hpp"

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

// The largest of `most` and the magnitudes of n samples of x; a NaN is
// passed over, as std::max passes it over (maxpd answers its second operand
// when either is NaN). Eight samples at a time.
__attribute__((target("avx2"))) double peak_avx2(const double* x, std::size_t n, double most) {
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
  __m256d m0 = _mm256_set1_pd(most);
  __m256d m1 = m0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    m0 = _mm256_max_pd(_mm256_and_pd(_mm256_loadu_pd(x + i), magnitude), m0);
    m1 = _mm256_max_pd(_mm256_and_pd(_mm256_loadu_pd(x + i + 4), magnitude), m1);
  }
  alignas(32) double lanes[8];
  _mm256_store_pd(lanes, m0);
  _mm256_store_pd(lanes + 4, m1);
  for (double v : lanes) most = std::max(most, v);
  for (; i < n; ++i) most = std::max(most, std::abs(x[i]));
  return most;
}

// out[i] = float(x[i]) for i < n, four at a time.
__attribute__((target("avx2"))) void narrow_avx2(const double* x, float* out, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _mm256_cvtpd_ps(_mm256_loadu_pd(x + i)));
  for (; i < n; ++i) out[i] = float(x[i]);
}

// The interpolated points u of samples [0, n) (n a multiple of 4), input i at
// at[i], from the interpolator's six taps: the products added in tap order
// from 0, each rounded as the scalar sum rounds it (no fused multiply-adds).
// Bit g of over[g / 64] tells whether samples 4g .. 4g + 3 have an input 3
// back or an interpolated point beyond full scale (NaN is not).
__attribute__((target("avx2"))) void interpolate_avx2(const double* at, const double* taps, double* u, std::size_t n,
                                                      std::uint64_t* over) {
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d t0 = _mm256_set1_pd(taps[0]), t1 = _mm256_set1_pd(taps[1]), t2 = _mm256_set1_pd(taps[2]);
  const __m256d t3 = _mm256_set1_pd(taps[3]), t4 = _mm256_set1_pd(taps[4]), t5 = _mm256_set1_pd(taps[5]);
  std::fill_n(over, (n / 4 + 63) / 64, std::uint64_t{0});
  for (std::size_t i = 0; i < n; i += 4) {
    const double* x = at + i;
    __m256d sum = _mm256_add_pd(_mm256_setzero_pd(), _mm256_mul_pd(t0, _mm256_loadu_pd(x)));
    sum = _mm256_add_pd(sum, _mm256_mul_pd(t1, _mm256_loadu_pd(x - 1)));
    sum = _mm256_add_pd(sum, _mm256_mul_pd(t2, _mm256_loadu_pd(x - 2)));
    const __m256d back3 = _mm256_loadu_pd(x - 3);
    sum = _mm256_add_pd(sum, _mm256_mul_pd(t3, back3));
    sum = _mm256_add_pd(sum, _mm256_mul_pd(t4, _mm256_loadu_pd(x - 4)));
    sum = _mm256_add_pd(sum, _mm256_mul_pd(t5, _mm256_loadu_pd(x - 5)));
    _mm256_storeu_pd(u + i, sum);
    const __m256d beyond = _mm256_or_pd(_mm256_cmp_pd(_mm256_and_pd(sum, magnitude), one, _CMP_GT_OQ),
                                        _mm256_cmp_pd(_mm256_and_pd(back3, magnitude), one, _CMP_GT_OQ));
    const std::size_t g = i / 4;
    over[g / 64] |= std::uint64_t(_mm256_movemask_pd(beyond) != 0) << (g % 64);
  }
}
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
  avx2_ = free_dsp::cpu_has_avx2_fma();
}

// Input sample i sits at input_[LATENCY + i]; departure 2i (from the input 3
// back) and 2i + 1 (from the interpolated point 2.5 back) at
// departure_[CORRECTION_HISTORY + 2i] and one after. The decimator's centre
// tap meets departure 2i - 10, taken from input i - 8: the delayed input.
void Limiter::process(const double* x, float* out, std::size_t count) {
  // No departure in the block, and none left in the decimator's reach: where
  // every input the interpolator reads lies within quiet_below_ (and so
  // within full scale), no interpolated point can pass full scale either, and
  // the output is the delayed input, as the loop below would make it.
  double most = 0.0;
  for (std::size_t i = 0; i < LATENCY; ++i) most = std::max(most, std::abs(input_[i]));
  if (avx2_) {
    most = peak_avx2(x, count, most);
  } else {
    for (std::size_t i = 0; i < count; ++i) most = std::max(most, std::abs(x[i]));
  }
  if (since_departure_ >= DECIMATOR_TAPS && most <= quiet_below_) {
    // The delayed input straight from the history and x; the history then
    // keeps the last LATENCY samples.
    const std::size_t held = std::min(count, LATENCY);
    for (std::size_t i = 0; i < held; ++i) out[i] = float(input_[i]);
    if (avx2_) {
      narrow_avx2(x, out + held, count - held);
    } else {
      for (std::size_t i = held; i < count; ++i) out[i] = float(x[i - LATENCY]);
    }
    if (count >= LATENCY) {
      std::copy_n(x + (count - LATENCY), LATENCY, input_.begin());
    } else {
      std::copy(input_.begin() + std::ptrdiff_t(count), input_.begin() + LATENCY, input_.begin());
      std::copy_n(x, count, input_.begin() + std::ptrdiff_t(LATENCY - count));
    }
    std::fill_n(departure_.begin(), CORRECTION_HISTORY, 0.0);
    return;
  }
  std::copy_n(x, count, input_.begin() + LATENCY);
  const double* const input = input_.data() + LATENCY;  // input 0
  // The interpolated points of whole vectors of samples; the rest one by one.
  const std::size_t whole = avx2_ ? count / 4 * 4 : 0;
  std::size_t i = 0;
  if (whole > 0) {
    std::uint64_t over[(MAX_BLOCK / 4 + 63) / 64];
    static_assert(INTERPOLATOR_TAPS == 6, "the vector loop has six taps");
    interpolate_avx2(input, interpolator_.data(), interpolated_.data(), whole, over);
    // Four samples at a time where neither their inputs 3 back nor their
    // interpolated points pass full scale and the decimator holds no
    // departure: every departure is 0 and the output the delayed input, as
    // the sample loop would make them.
    for (; i < whole; i += 4) {
      const std::size_t g = i / 4;
      if (since_departure_ >= DECIMATOR_TAPS && ((over[g / 64] >> (g % 64)) & 1) == 0) {
        for (std::size_t j = i; j < i + 4; ++j) out[j] = float(input[j - LATENCY]);
        std::fill_n(departure_.begin() + std::ptrdiff_t(CORRECTION_HISTORY + 2 * i), 8, 0.0);
        continue;
      }
      for (std::size_t j = i; j < i + 4; ++j) out[j] = limit_sample(j, interpolated_[j]);
    }
  }
  for (; i < count; ++i) {
    const double* at = input + i;
    double u = 0.0;
    for (std::size_t m = 0; m < INTERPOLATOR_TAPS; ++m) u += interpolator_[m] * at[-std::ptrdiff_t(m)];
    out[i] = limit_sample(i, u);
  }
  std::copy_n(input_.begin() + count, LATENCY, input_.begin());
  std::copy_n(departure_.begin() + 2 * count, CORRECTION_HISTORY, departure_.begin());
}

// Sample i of the block, given its interpolated point u: both departures into
// the history, the output with its correction.
float Limiter::limit_sample(std::size_t i, double u) {
  const double* at = input_.data() + LATENCY + i;  // input i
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
  since_departure_ = odd != 0.0 ? 0 : std::min(since_departure_ + 1, DECIMATOR_TAPS);
  return float(y);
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
