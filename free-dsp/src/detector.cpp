#include "free_dsp/detector.hpp"

#include <algorithm>
#include <cmath>

#include <xmmintrin.h>

#include "free_dsp/contract.hpp"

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
      window_(window) {}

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
  float sum = 0.0f;
  for (std::size_t k = 0; k < half; ++k) {
    const float s = smoothed_[k];
    if (magnitudes_[k] != 0.0f || s + 0.8f * (0.0f - s) != s) return false;
    if (k >= 1) sum += s;
  }
  if ((half > 1 ? sum / float(half - 1) : 0.0f) != mean_) return false;
  return std::all_of(previous_.begin(), previous_.begin() + std::ptrdiff_t(window_),
                     [](float x) { return x == 0.0f; });
}

void PeakDetector::detect(const SpectrumFrame& frame, float sample_rate) {
  check_equal(frame.spectrum.size(), window_, "spectrum length must equal the detector's window");
  const std::size_t n = window_;
  const std::size_t half = n / 2;
  const float* x = frame.spectrum.data();

  // Powers, magnitudes and smoothing bin by bin (free of dependences, so the
  // compiler runs them in vectors), then the sum in bin order.
  {
    const float p = x[0] * x[0];
    magnitudes_[0] = std::sqrt(p);
    smoothed_[0] = smoothed_[0] + 0.8f * (p - smoothed_[0]);
  }
  float* const magnitudes = magnitudes_.data();
  float* const smoothed = smoothed_.data();
  for (std::size_t k = 1; k < half; ++k) {
    const float p = x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1];
    magnitudes[k] = std::sqrt(p);
    smoothed[k] = smoothed[k] + 0.8f * (p - smoothed[k]);
  }
  float sum = 0.0f;
  for (std::size_t k = 1; k < half; ++k) sum += smoothed[k];
  peak_count_ = 0;

  const std::uint64_t dt = frame.time - previous_time_;
  const bool phase_allowed = has_previous_ != 0 && dt != 0 && 4 * dt <= n;
  has_previous_ = 1;
  previous_time_ = frame.time;

  // Levels are judged against the previous frame's mean, so a frame's own peak
  // cannot raise the bar it is measured against.
  const float m0 = mean_;
  mean_ = half > 1 ? sum / float(half - 1) : 0.0f;

  if (m0 > 0.0f && half > 4) {
    const float* a = magnitudes_.data();
    const float floor_power = (float(n) * 0.001f * 0.25f) * (float(n) * 0.001f * 0.25f);
    const std::size_t capacity = peaks_.size();
    const auto is_maximum = [a](std::size_t k) {
      return a[k] > 0.0f && a[k - 1] < a[k] && a[k - 2] < a[k] && a[k + 1] <= a[k] && a[k + 2] <= a[k];
    };
    // One local maximum of the magnitudes; false once the peak list is full.
    const auto visit = [&](std::size_t k) {
      const float P = std::fmax(std::fmax(smoothed_[k - 1], smoothed_[k]), smoothed_[k + 1]);
      if (P < floor_power) return true;  // tested first: it spares the logarithm
      const float level = 10.0f * std::log10(P / m0);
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
    // The maxima test runs on four bins at a time (SSE, on every x86-64
    // processor); the bins that pass are visited in ascending order.
    const std::size_t end = half - 2;  // bins 2 .. half - 3
    bool room = true;
    for (std::size_t base = 2; room && base < end; base += 4) {
      unsigned bits = 0;
      if (base + 4 <= end) {
        const __m128 v = _mm_loadu_ps(a + base);
        const __m128 up = _mm_and_ps(_mm_cmplt_ps(_mm_loadu_ps(a + base - 2), v),
                                     _mm_cmplt_ps(_mm_loadu_ps(a + base - 1), v));
        const __m128 down = _mm_and_ps(_mm_cmple_ps(_mm_loadu_ps(a + base + 1), v),
                                       _mm_cmple_ps(_mm_loadu_ps(a + base + 2), v));
        bits = unsigned(_mm_movemask_ps(_mm_and_ps(_mm_cmpgt_ps(v, _mm_setzero_ps()), _mm_and_ps(up, down))));
      } else {
        for (std::size_t k = base; k < end; ++k) bits |= is_maximum(k) ? 1u << (k - base) : 0u;
      }
      for (; room && bits != 0; bits &= bits - 1) room = visit(base + std::size_t(__builtin_ctz(bits)));
    }
  }
  std::copy(x, x + n, previous_.begin());
}

}  // namespace free_dsp
