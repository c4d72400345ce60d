#pragma once
// Sinusoidal peak detection on STFT frames: a peak must dominate two bins on
// each side, stand above the previous frame's mean smoothed power by `threshold`
// dB, and match the Hann window's main-lobe shape. Its frequency comes from the
// phase advance since the previous frame when that frame is close and strong
// enough, else from the Hann magnitude ratio.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "free_dsp/stft.hpp"

namespace free_dsp {

struct Peak {
  float frequency;   // Hz
  float amplitude;   // linear, 1.0 = full-scale sine, corrected for the Hann window
  float confidence;  // 0..1: shape score times level score
};

// Hann window main-lobe response at x bins from centre, normalised to 1 at 0.
float hann_response(float x);

// Sum of smoothed[1 .. half - 1] as the detector forms its mean: eight running
// sums (bin k in sum k mod 8), then added pairwise. [any-thread]
float smoothed_sum(const float* smoothed, std::size_t half);

class PeakDetector {
 public:
  // Storage for window N, all zero, threshold 0 dB. [main-thread] (allocates)
  explicit PeakDetector(std::size_t window);

  // Switches to a window not over the construction window and starts over.
  // [audio-thread] Refused: window / 2 over the construction's ("window {} is over the detector's").
  void set_window(std::size_t window);

  // Starts over (spectra, mean, previous frame, peaks); threshold stays. [audio-thread]
  void restart();

  // Analyses one frame whose spectrum holds `window` floats. [audio-thread] (no allocation)
  // Refused: a spectrum of another length.
  void detect(const SpectrumFrame& frame, float sample_rate);

  // Whether an all-zero frame would change nothing but the previous frame's
  // time: spectra and previous frame all zero, no peaks, and the smoothed power
  // (with its mean) at the fixed point of its decay in the current
  // floating-point mode. Reads every bin. [audio-thread]
  bool settled() const;

  // What detect() does with all-zero frames while settled(), the last of them
  // completing at `time`. [audio-thread]
  void skip_silent_frames(std::uint64_t time) {
    has_previous_ = 1;
    previous_time_ = time;
  }

  // Runs the spectrum update in SSE even where AVX2 is present; both paths give
  // the same bits (for tests and measurements). [main-thread]
  void use_portable_loops() { avx2_ = false; }

  // Peaks of the last frame, ascending in frequency. [audio-thread]
  std::span<const Peak> peaks() const { return {peaks_.data(), peak_count_}; }
  // Exponentially smoothed power |X[k]|^2 per bin, k < window / 2. [audio-thread]
  std::span<const float> smoothed_power() const { return {smoothed_.data(), window_ / 2}; }
  // Mean smoothed power of the last frame over bins 1 .. mean_bins() - 1,
  // bins from window/2 on counting as 0.
  float mean() const { return mean_; }
  // The bins the mean is taken over: window/2 unless set by set_mean_bins().
  std::size_t mean_bins() const { return mean_bins_ != 0 ? mean_bins_ : window_ / 2; }
  // Takes the mean over bins 1 .. bins - 1 (0: every bin below the Nyquist
  // frequency); bins from window/2 on, beyond the Nyquist frequency, count as
  // empty. An owner whose window follows the sample rate keeps the band of the
  // mean the same in Hz, so that a partial's level against it (and so the
  // detection threshold) means the same at every rate: the empty bins above
  // the music at a high rate do not lower the mean, nor does a low rate's
  // narrower band raise it. Takes effect from the next frame. [audio-thread]
  void set_mean_bins(std::size_t bins) { mean_bins_ = bins; }
  std::size_t window() const { return window_; }

  // Detection threshold in dB above the previous frame's mean smoothed power;
  // written by the owner. Kept by restart and set_window.
  float threshold = 0.0f;

 private:
  std::size_t has_previous_ = 0;
  std::uint64_t previous_time_ = 0;
  std::vector<float> magnitudes_;
  std::vector<float> smoothed_;
  std::vector<float> previous_;
  std::vector<Peak> peaks_;
  std::vector<std::uint32_t> candidates_;  // a bit per searched bin: local maximum above the floor
  std::size_t peak_count_ = 0;
  std::size_t window_;
  float mean_ = 0.0f;
  std::size_t mean_bins_ = 0;
  // The level test's power bound and the threshold it was computed for (NaN:
  // none yet, and a NaN threshold computes it every time).
  float level_floor_for_ = std::numeric_limits<float>::quiet_NaN();
  double level_floor_ = 0.0;
  bool avx2_;  // the spectrum update's path, chosen once when the detector is built
};

}  // namespace free_dsp
