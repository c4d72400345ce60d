#pragma once
// Short-time Fourier analyser. Every sample is windowed straight into each
// overlapping frame that contains it (one slot per frame, no input ring); when a
// frame's last sample arrives its slot holds the whole windowed frame and is
// transformed in place. Frames complete every hop samples, whatever the block
// sizes the caller pushes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <vector>

#include "free_dsp/fft.hpp"

namespace free_dsp {

// out[i] = in[i] * w[i] for i < n, each product the float product; eight at a
// time in AVX where `wide` (the caller has checked the processor has it).
void window_samples(float* out, const float* in, const float* w, std::size_t n, bool wide);

// One completed analysis frame. The spectrum stays valid until the next frame
// completes (or the analyser restarts or is reconfigured).
struct SpectrumFrame {
  std::span<const float> spectrum;  // packed spectrum of the windowed frame
  std::size_t window;               // its length
  std::uint64_t index;              // frame number from 0 since the last restart
  std::uint64_t time;               // samples pushed when it completed: (index + 1) * hop
};

class Stft {
 public:
  static constexpr std::size_t SMALLEST_WINDOW = 128;

  // Builds transforms and periodic Hann windows for 128, 256, ... largest and
  // selects (window, hop). [main-thread] (allocates)
  // Refused: largest not a power of two >= 128; then as configure().
  Stft(std::size_t largest, std::size_t max_overlap, std::size_t window, std::size_t hop);

  // Selects window and hop and starts over from silence. [audio-thread] (no allocation)
  // Refused, window first: window not a power of two in [128, largest];
  // hop 0, not dividing window, or window / hop > max_overlap.
  void configure(std::size_t window, std::size_t hop);

  // Starts over from silence with the same window and hop. [audio-thread]
  void restart();

  // Consumes samples (any count, 0 included). For every frame completing inside
  // the block, in time order, transforms it and calls on_frame(const SpectrumFrame&)
  // before consuming further samples. [audio-thread] (no allocation)
  template <class OnFrame>
  void push(std::span<const float> samples, OnFrame&& on_frame);

  // Advances as if n zero samples had been pushed, without writing or
  // transforming anything, and returns how many frames completed meanwhile.
  // Exact only while every slot holds zeros, which is so once the last
  // window + (window / hop + 1) * hop samples pushed were zeros: each slot
  // then holds zeros written for those samples or the zero spectrum of a frame
  // made of them. The caller guarantees it. [audio-thread]
  std::uint64_t skip_silence(std::uint64_t n);

  // The most recently completed frame, if any since the last restart. [audio-thread]
  std::optional<SpectrumFrame> latest() const;

  std::size_t window() const { return window_; }
  std::size_t hop() const { return hop_; }
  std::uint64_t pos() const { return pos_; }
  std::uint64_t done() const { return done_; }
  // The Hann window of the current length. [any-thread]
  std::span<const float> window_table() const;

 private:
  std::size_t level() const;

  std::vector<RealPackedFft> ffts_;
  bool wide_;  // the windowing in AVX, chosen once when the analyser is built
  std::vector<float> windows_;
  std::vector<float> slots_;
  std::size_t largest_;
  std::size_t slot_capacity_;
  std::size_t window_ = 0;
  std::size_t hop_ = 0;
  std::size_t level_ = 0;    // level() of window_, kept by configure()
  std::size_t overlap_ = 0;  // window_ / hop_, kept by configure()
  std::uint64_t pos_ = 0;
  std::uint64_t done_ = 0;
};

// Debugging text: Stft { window: 2048, hop: 512, pos: 0, done: 0, .. }
std::ostream& operator<<(std::ostream& out, const Stft& stft);

template <class OnFrame>
void Stft::push(std::span<const float> samples, OnFrame&& on_frame) {
  const std::size_t n = samples.size();
  const std::size_t overlap = overlap_;
  const std::size_t lvl = level_;
  const float* w = windows_.data() + SMALLEST_WINDOW * ((std::size_t{1} << lvl) - 1);
  std::size_t consumed = 0;
  while (consumed < n) {
    // Frames complete at every multiple of the hop, so done_ is pos_ / hop_.
    const std::uint64_t q = done_;
    const std::uint64_t boundary = (q + 1) * hop_;
    const std::size_t chunk = std::size_t(std::min<std::uint64_t>(n - consumed, boundary - pos_));
    const float* in = samples.data() + consumed;
    // Frame j lives in slot j % (overlap + 1); the frames after q in turn.
    const std::size_t next_slot = std::size_t((q + 1) % (overlap + 1));
    std::size_t s = next_slot;
    for (std::uint64_t j = q + 1; j <= q + overlap; ++j) {
      float* slot = slots_.data() + s * window_;
      s = s == overlap ? 0 : s + 1;
      const std::size_t offset = std::size_t(pos_ + window_ - j * hop_);
      // A plain store: every position of a frame is written exactly once, so the
      // slot needs no clearing between uses.
      window_samples(slot + offset, in, w + offset, chunk, wide_);
    }
    pos_ += chunk;
    consumed += chunk;
    if (pos_ == boundary) {
      const std::span<float> frame(slots_.data() + next_slot * window_, window_);
      ffts_[lvl].forward(frame);
      on_frame(SpectrumFrame{frame, window_, done_, pos_});
      done_ += 1;
    }
  }
}

}  // namespace free_dsp
