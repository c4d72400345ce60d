/*
 * Short-time Fourier analyser state. The constructor builds one FFT and one periodic Hann table
 * per power-of-two size from SMALLEST_WINDOW up to largest, storing the tables back to back, and
 * sizes a ring of max_overlap + 1 frame slots of largest floats each. configure checks a window
 * and hop against those limits and restarts, which zeroes the slots and counters. pos_ counts
 * samples and done_ completed frames; latest uses done_ to find the newest frame's slot.
 * window_samples multiplies samples by a window, eight at a time with AVX when wide is set.
 */
#include "free_dsp/stft.hpp"

#include <algorithm>
#include <cmath>
#include <ostream>

#include <immintrin.h>

#include "free_dsp/contract.hpp"

namespace free_dsp {

namespace {
bool power_of_two(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

__attribute__((target("avx"))) void window_samples_avx(float* out, const float* in, const float* w,
                                                        std::size_t n) {
  std::size_t i = 0;
  // Unaligned loads and stores of eight floats; the scalar tail covers the n mod 8 leftover
  // samples.
  for (; i + 8 <= n; i += 8) {
    _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_loadu_ps(in + i), _mm256_loadu_ps(w + i)));
  }
  for (; i < n; ++i) out[i] = in[i] * w[i];
}
}  // namespace

void window_samples(float* out, const float* in, const float* w, std::size_t n, bool wide) {
  if (wide) {
    window_samples_avx(out, in, w, n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = in[i] * w[i];
}

Stft::Stft(std::size_t largest, std::size_t max_overlap, std::size_t window, std::size_t hop)
    : wide_(cpu_has_avx2_fma()), largest_(largest), slot_capacity_(max_overlap + 1) {
  if (!power_of_two(largest) || largest < SMALLEST_WINDOW) {
    contract_failure("an STFT's largest window must be a power of two of at least " +
                     number_text(SMALLEST_WINDOW) + ", not " + number_text(largest));
  }
  for (std::size_t size = SMALLEST_WINDOW; size <= largest; size *= 2) {
    ffts_.emplace_back(size);
    // Periodic Hann (divisor N, not N - 1), computed in single precision so that
    // w[0] = 0 and w[N/2] = 1 exactly.
    for (std::size_t j = 0; j < size; ++j) {
      windows_.push_back(0.5f - 0.5f * std::cos(float(j) * 6.2831855f / float(size)));
    }
  }
  // Every slot is sized for the largest window, so configure can change the window without
  // reallocating.
  slots_.assign(slot_capacity_ * largest_, 0.0f);
  configure(window, hop);
}

void Stft::configure(std::size_t window, std::size_t hop) {
  if (!power_of_two(window) || window < SMALLEST_WINDOW || window > largest_) {
    contract_failure("window " + number_text(window) + " must be a power of two from " +
                     number_text(SMALLEST_WINDOW) + " to " + number_text(largest_));
  }
  const std::size_t max_overlap = slot_capacity_ - 1;
  // Example: window 2048 with hop 512 gives overlap 4, which needs max_overlap of at least 4; hop
  // 0 is refused before the division.
  if (hop == 0 || window % hop != 0 || window / hop > max_overlap) {
    contract_failure("hop " + number_text(hop) + " must divide window " + number_text(window) +
                     ", at most " + number_text(max_overlap) + " times");
  }
  window_ = window;
  hop_ = hop;
  level_ = level();
  overlap_ = window / hop;
  // Frames in flight no longer fit the new window or hop, so they are discarded.
  restart();
}

void Stft::restart() {
  std::fill(slots_.begin(), slots_.end(), 0.0f);
  pos_ = 0;
  done_ = 0;
}

std::uint64_t Stft::skip_silence(std::uint64_t n) {
  // Frames complete at every multiple of hop: done_ == pos_ / hop_ throughout.
  pos_ += n;
  // Example: hop 512, pos_ 1000 plus n = 100 gives done 2; with done_ 1 one frame is reported
  // complete.
  const std::uint64_t done = pos_ / hop_;
  const std::uint64_t completed = done - done_;
  done_ = done;
  return completed;
}

std::size_t Stft::level() const {
  std::size_t lvl = 0;
  while ((SMALLEST_WINDOW << lvl) < window_) ++lvl;
  return lvl;
}

std::span<const float> Stft::window_table() const {
  // Tables are stored smallest first, so the table of level L starts after SMALLEST_WINDOW times
  // (2^L - 1) floats; level 2 starts at 3 SMALLEST_WINDOW.
  return {windows_.data() + SMALLEST_WINDOW * ((std::size_t{1} << level()) - 1), window_};
}

std::optional<SpectrumFrame> Stft::latest() const {
  if (done_ == 0) return std::nullopt;
  const std::size_t overlap = window_ / hop_;
  // The frame numbered done (counting from 1) used slot done mod (overlap + 1).
  const std::size_t slot = std::size_t(done_ % (overlap + 1));
  // The frame's index counts from 0, and done_ * hop_ is the sample count at which it completed.
  return SpectrumFrame{std::span<const float>(slots_.data() + slot * window_, window_), window_,
                       done_ - 1, done_ * hop_};
}

std::ostream& operator<<(std::ostream& out, const Stft& stft) {
  return out << "Stft { window: " << stft.window() << ", hop: " << stft.hop()
             << ", pos: " << stft.pos() << ", done: " << stft.done() << ", .. }";
}

}  // namespace free_dsp
