#include "free_dsp/detector.hpp"

#include <algorithm>
#include <cmath>

#include <immintrin.h>

#include "free_dsp/contract.hpp"
#include "free_dsp/fft.hpp"

namespace free_dsp {

namespace {
constexpr float TWO_PI = 6.2831855f;
constexpr float PI = 3.1415927f;
}  // namespace

float hann_response(float x) {
  const float ax = std::fabs(x);
  if (ax < 1e-6f) return 1.0f;
  // The closed form is 0/0 at the first zeros of the sinc; its limit there is 1/2.
  if (std::fabs(ax - 1.0f) < 1e-4f) return 0.5f;
  const float px = PI * x;
  return std::sin(px) / px / (1.0f - x * x);
}

PeakDetector::PeakDetector(std::size_t window)
    : magnitudes_(window / 2, 0.0f),
      smoothed_(window / 2, 0.0f),
      previous_(window, 0.0f),
      peaks_(window / 4),
      candidates_(window / 64 + 1, 0u),
      window_(window),
      avx2_(cpu_has_avx2_fma()) {}

void PeakDetector::set_window(std::size_t window) {
  if (window / 2 > magnitudes_.size()) {
    contract_failure("window " + number_text(window) + " is over the detector's");
  }
  window_ = window;
  restart();
}

void PeakDetector::restart() {
  std::fill(magnitudes_.begin(), magnitudes_.end(), 0.0f);
  std::fill(smoothed_.begin(), smoothed_.end(), 0.0f);
  std::fill(previous_.begin(), previous_.end(), 0.0f);
  has_previous_ = 0;
  previous_time_ = 0;
  mean_ = 0.0f;
  peak_count_ = 0;
}

bool PeakDetector::settled() const {
  if (peak_count_ != 0) return false;
  // The smoothing of a zero bin, as detect() computes it. It reaches a fixed
  // point: 0 when denormals are kept, or a value near the smallest normal
  // float when they are flushed (0.8 times it flushes to 0).
  const std::size_t half = window_ / 2;
  for (std::size_t k = 0; k < half; ++k) {
    const float s = smoothed_[k];
    if (magnitudes_[k] != 0.0f || s + 0.8f * (0.0f - s) != s) return false;
  }
  const std::size_t bins = mean_bins();
  if ((bins > 1 ? smoothed_sum(smoothed_.data(), std::min(bins, half)) / float(bins - 1) : 0.0f) != mean_) {
    return false;
  }
  return std::all_of(previous_.begin(), previous_.begin() + std::ptrdiff_t(window_),
                     [](float x) { return x == 0.0f; });
}

namespace {

// The spectrum update of bins [0, count) (count a multiple of 4), four bins at
// a time: p = re^2 + im^2, magnitude sqrt(p), smoothed + 0.8 (p - smoothed),
// each rounded as the scalar formula rounds it. Bin 0 comes out wrong (the
// packed Nyquist value sits where its imaginary part would); the caller redoes it.
void update_bins_sse(const float* x, float* magnitudes, float* smoothed, std::size_t count) {
  const __m128 coefficient = _mm_set1_ps(0.8f);
  for (std::size_t k = 0; k < count; k += 4) {
    const __m128 a = _mm_loadu_ps(x + 2 * k);
    const __m128 b = _mm_loadu_ps(x + 2 * k + 4);
    const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 p = _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im));
    _mm_storeu_ps(magnitudes + k, _mm_sqrt_ps(p));
    const __m128 s = _mm_loadu_ps(smoothed + k);
    _mm_storeu_ps(smoothed + k, _mm_add_ps(s, _mm_mul_ps(coefficient, _mm_sub_ps(p, s))));
  }
}

// The same, eight bins at a time (count a multiple of 8). No fused
// multiply-adds, so that both paths round alike. The new smoothed powers of
// bins 1 .. summed - 1 (summed a multiple of 8, not over count) are added into
// lanes as smoothed_sum() adds them, bin k into lane k mod 8 in ascending
// order, so that the mean needs no second pass over them.
__attribute__((target("avx2"))) void update_bins_avx2(const float* x, float* magnitudes, float* smoothed,
                                                      std::size_t count, std::size_t summed, float* lanes) {
  const __m256 coefficient = _mm256_set1_ps(0.8f);
  // Lane 0 of the first vector, bin 0, stays out of the sums.
  __m256 keep = _mm256_castsi256_ps(_mm256_setr_epi32(0, -1, -1, -1, -1, -1, -1, -1));
  __m256 sums = _mm256_setzero_ps();
  for (std::size_t k = 0; k < count; k += 8) {
    const __m256 a = _mm256_loadu_ps(x + 2 * k);
    const __m256 b = _mm256_loadu_ps(x + 2 * k + 8);
    // Within each 128-bit half: bins 0 1 4 5 | 2 3 6 7 of the eight.
    const __m256 re = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 im = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    const __m256 mixed = _mm256_add_ps(_mm256_mul_ps(re, re), _mm256_mul_ps(im, im));
    const __m256 p = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(mixed), _MM_SHUFFLE(3, 1, 2, 0)));
    _mm256_storeu_ps(magnitudes + k, _mm256_sqrt_ps(p));
    const __m256 s = _mm256_loadu_ps(smoothed + k);
    const __m256 updated = _mm256_add_ps(s, _mm256_mul_ps(coefficient, _mm256_sub_ps(p, s)));
    _mm256_storeu_ps(smoothed + k, updated);
    if (k < summed) {
      sums = _mm256_add_ps(sums, _mm256_and_ps(updated, keep));
      keep = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    }
  }
  _mm256_storeu_ps(lanes, sums);
}

// The local maxima test of the magnitudes a, together with the floor test's
// sure rejections: all three smoothed powers s around the bin below the floor
// (a NaN among them is left to the full test). Marks bins 2 .. end - 1 four at
// a time, setting bit k - 2 for bin k (the words start zeroed); answers the
// first bin not examined, left to the caller.
std::size_t mark_candidates_sse(const float* a, const float* s, float floor, std::size_t end,
                                std::uint32_t* words) {
  const __m128 floors = _mm_set1_ps(floor);
  std::size_t base = 2;
  for (; base + 4 <= end; base += 4) {
    const __m128 v = _mm_loadu_ps(a + base);
    const __m128 up = _mm_and_ps(_mm_cmplt_ps(_mm_loadu_ps(a + base - 2), v), _mm_cmplt_ps(_mm_loadu_ps(a + base - 1), v));
    const __m128 down =
        _mm_and_ps(_mm_cmple_ps(_mm_loadu_ps(a + base + 1), v), _mm_cmple_ps(_mm_loadu_ps(a + base + 2), v));
    const __m128 loud = _mm_or_ps(
        _mm_or_ps(_mm_cmpnlt_ps(_mm_loadu_ps(s + base - 1), floors), _mm_cmpnlt_ps(_mm_loadu_ps(s + base), floors)),
        _mm_cmpnlt_ps(_mm_loadu_ps(s + base + 1), floors));
    const unsigned bits = unsigned(
        _mm_movemask_ps(_mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(v, _mm_setzero_ps()), loud), _mm_and_ps(up, down))));
    words[(base - 2) / 32] |= bits << ((base - 2) % 32);
  }
  return base;
}

// The same, eight bins at a time.
__attribute__((target("avx2"))) std::size_t mark_candidates_avx2(const float* a, const float* s, float floor,
                                                                 std::size_t end, std::uint32_t* words) {
  const __m256 floors = _mm256_set1_ps(floor);
  std::size_t base = 2;
  for (; base + 8 <= end; base += 8) {
    const __m256 v = _mm256_loadu_ps(a + base);
    const __m256 up = _mm256_and_ps(_mm256_cmp_ps(_mm256_loadu_ps(a + base - 2), v, _CMP_LT_OQ),
                                    _mm256_cmp_ps(_mm256_loadu_ps(a + base - 1), v, _CMP_LT_OQ));
    const __m256 down = _mm256_and_ps(_mm256_cmp_ps(_mm256_loadu_ps(a + base + 1), v, _CMP_LE_OQ),
                                      _mm256_cmp_ps(_mm256_loadu_ps(a + base + 2), v, _CMP_LE_OQ));
    const __m256 loud = _mm256_or_ps(_mm256_or_ps(_mm256_cmp_ps(_mm256_loadu_ps(s + base - 1), floors, _CMP_NLT_UQ),
                                                  _mm256_cmp_ps(_mm256_loadu_ps(s + base), floors, _CMP_NLT_UQ)),
                                     _mm256_cmp_ps(_mm256_loadu_ps(s + base + 1), floors, _CMP_NLT_UQ));
    const __m256 positive = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GT_OQ);
    const unsigned bits =
        unsigned(_mm256_movemask_ps(_mm256_and_ps(_mm256_and_ps(positive, loud), _mm256_and_ps(up, down))));
    words[(base - 2) / 32] |= bits << ((base - 2) % 32);
  }
  return base;
}

}  // namespace

namespace {
// The end of smoothed_sum(): bins from `from` on into their lanes, then the
// lanes pairwise.
float finish_sum(float* lanes, const float* smoothed, std::size_t from, std::size_t half) {
  for (std::size_t k = from; k < half; ++k) lanes[k % 8] += smoothed[k];
  const float s0 = lanes[0] + lanes[4];
  const float s1 = lanes[1] + lanes[5];
  const float s2 = lanes[2] + lanes[6];
  const float s3 = lanes[3] + lanes[7];
  return (s0 + s2) + (s1 + s3);
}
}  // namespace

float smoothed_sum(const float* smoothed, std::size_t half) {
  // Eight running sums, bin k in sum k mod 8 (bin 0 left out), then the sums
  // pairwise. In vectors the sums run side by side; the order of additions
  // does not depend on the processor.
  alignas(16) float lanes[8] = {};
  std::size_t k = 1;
  for (; k < half && k < 8; ++k) lanes[k] += smoothed[k];
  __m128 low = _mm_load_ps(lanes);
  __m128 high = _mm_load_ps(lanes + 4);
  for (; k + 8 <= half; k += 8) {
    low = _mm_add_ps(low, _mm_loadu_ps(smoothed + k));
    high = _mm_add_ps(high, _mm_loadu_ps(smoothed + k + 4));
  }
  _mm_store_ps(lanes, low);
  _mm_store_ps(lanes + 4, high);
  return finish_sum(lanes, smoothed, k, half);
}

void PeakDetector::detect(const SpectrumFrame& frame, float sample_rate) {
  check_equal(frame.spectrum.size(), window_, "spectrum length must equal the detector's window");
  const std::size_t n = window_;
  const std::size_t half = n / 2;
  const float* x = frame.spectrum.data();
  float* const magnitudes = magnitudes_.data();
  float* const smoothed = smoothed_.data();

  // Powers, magnitudes and smoothing: whole vectors, then the bins left over.
  const float dc_smoothed = half > 0 ? smoothed[0] : 0.0f;
  const std::size_t mean_bins = this->mean_bins();
  // The bins the mean adds up, 1 .. summed - 1 (none when summed is 0).
  const std::size_t summed = mean_bins > 1 ? std::min(mean_bins, half) : 0;
  // On the AVX2 path, the sums of the whole vectors under summed come with
  // the update.
  alignas(32) float lanes[8];
  std::size_t fused = 0;
  std::size_t done = 0;
  if (avx2_) {
    done = half / 8 * 8;
    fused = summed / 8 * 8;
    update_bins_avx2(x, magnitudes, smoothed, done, fused, lanes);
  } else {
    done = half / 4 * 4;
    update_bins_sse(x, magnitudes, smoothed, done);
  }
  for (std::size_t k = std::max<std::size_t>(done, 1); k < half; ++k) {
    const float p = x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1];
    magnitudes[k] = std::sqrt(p);
    smoothed[k] = smoothed[k] + 0.8f * (p - smoothed[k]);
  }
  if (half > 0) {
    // Bin 0 holds the DC value alone.
    const float p = x[0] * x[0];
    magnitudes[0] = std::sqrt(p);
    smoothed[0] = dc_smoothed + 0.8f * (p - dc_smoothed);
  }
  float sum = 0.0f;
  if (summed != 0) {
    sum = fused != 0 ? finish_sum(lanes, smoothed, fused, summed) : smoothed_sum(smoothed, summed);
  }
  peak_count_ = 0;

  const std::uint64_t dt = frame.time - previous_time_;
  const bool phase_allowed = has_previous_ != 0 && dt != 0 && 4 * dt <= n;
  has_previous_ = 1;
  previous_time_ = frame.time;

  // Levels are judged against the previous frame's mean, so a frame's own peak
  // cannot raise the bar it is measured against.
  const float m0 = mean_;
  mean_ = mean_bins > 1 ? sum / float(mean_bins - 1) : 0.0f;

  if (m0 > 0.0f && half > 4) {
    const float* a = magnitudes_.data();
    const float floor_power = (float(n) * 0.001f * 0.25f) * (float(n) * 0.001f * 0.25f);
    // The level test without its logarithm for the clear cases: a ratio
    // P / m0 below 10^(threshold / 10) (1 - 1e-4) puts the true level at
    // least 4.3e-4 dB under the threshold, while the computed 10 log10f(ratio)
    // is within 1e-4 dB of the true level (log10f within 2 ulps, and |level|
    // under 400 dB for any float ratio with P above the floor). Ratios at or
    // above the bound take the logarithm and its own comparison, so no
    // decision differs from the logarithm's. A NaN bound or ratio compares
    // false and falls through to the logarithm too.
    if (!(threshold == level_floor_for_)) {
      level_floor_for_ = threshold;
      level_floor_ = std::pow(10.0, double(threshold) / 10.0) * (1.0 - 1e-4);
    }
    const double level_floor = level_floor_;
    const std::size_t capacity = peaks_.size();
    // fmax: a NaN argument is passed over.
    const auto larger = [](float p, float q) { return q > p || p != p ? q : p; };
    const auto is_maximum = [a](std::size_t k) {
      return a[k] > 0.0f && a[k - 1] < a[k] && a[k - 2] < a[k] && a[k + 1] <= a[k] && a[k + 2] <= a[k];
    };
    // One local maximum of the magnitudes; false once the peak list is full.
    const auto visit = [&](std::size_t k) {
      const float P = larger(larger(smoothed[k - 1], smoothed[k]), smoothed[k + 1]);
      if (P < floor_power) return true;  // tested first: it spares the logarithm
      const float ratio = P / m0;
      if (double(ratio) < level_floor) return true;
      const float level = 10.0f * std::log10(ratio);
      if (level < threshold) return true;

      const float left = a[k - 1];
      const float right = a[k + 1];
      const float r = std::max(left, right) / a[k];
      const float delta = (2.0f * r - 1.0f) / (r + 1.0f);
      const float d = std::clamp(delta, 0.0f, 0.5f);
      const float expected = hann_response(d + 1.0f) / hann_response(d);
      const float mismatch =
          std::fabs(20.0f * std::log10(std::max(std::min(left, right) / a[k], 1e-12f) / expected));
      const float shape = std::clamp(2.0f - mismatch / 1.5f, 0.0f, 1.0f);
      if (shape <= 0.0f) return true;
      if (peak_count_ == capacity) return false;

      const float offset = left < right ? delta : -delta;
      float bins = float(k) + offset;
      if (phase_allowed) {
        const float qr = previous_[2 * k];
        const float qi = previous_[2 * k + 1];
        if (qr * qr + qi * qi > a[k] * a[k] * 0.0625f) {
          const float cr = x[2 * k];
          const float ci = x[2 * k + 1];
          const float advance = std::atan2(ci * qr - cr * qi, cr * qr + ci * qi);
          const float expected_advance = TWO_PI * float(k) * float(dt) / float(n);
          const float dev = advance - expected_advance;
          const float wrapped = dev - TWO_PI * std::floor((dev + PI) / TWO_PI);
          bins = float(k) + wrapped * float(n) / (TWO_PI * float(dt));
        }
      }
      peaks_[peak_count_++] = Peak{bins * sample_rate / float(n),
                                   (4.0f * a[k] / float(n)) / hann_response(offset),
                                   shape * std::min(1.0f, (level - threshold) / 12.0f)};
      return true;
    };
    // Candidates are marked in a bit per bin (bit k - 2 for bin k), then
    // visited in ascending order until the list is full.
    const std::size_t end = half - 2;  // bins 2 .. half - 3
    std::uint32_t* const words = candidates_.data();
    std::fill(words, words + (end - 2 + 31) / 32, 0u);
    const std::size_t marked = avx2_ ? mark_candidates_avx2(a, smoothed, floor_power, end, words)
                                     : mark_candidates_sse(a, smoothed, floor_power, end, words);
    for (std::size_t k = marked; k < end; ++k) {
      if (is_maximum(k)) words[(k - 2) / 32] |= 1u << ((k - 2) % 32);
    }
    bool room = true;
    for (std::size_t w = 0; room && w * 32 + 2 < end; ++w) {
      for (std::uint32_t bits = words[w]; room && bits != 0; bits &= bits - 1) {
        room = visit(w * 32 + 2 + std::size_t(__builtin_ctz(bits)));
      }
    }
  }
  std::copy(x, x + n, previous_.begin());
}

}  // namespace free_dsp
