#pragma once
// Band splits from Butterworth-damped (k = sqrt 2) state-variable cores.
//
// Crossover: a 4th-order Linkwitz-Riley two-way split. One core separates low and
// high, a second low-passes the low half again, a third high-passes the high half
// again; low + high is then an all-pass, so the bands sum back to the input's
// magnitude at every frequency (the phase turns once around the split).
//
// ThreeBand: the low crossover splits off the low band, the high crossover splits
// the rest into mid and high, and the single core puts the low band through the
// high split's all-pass so that low + mid + high is again an all-pass.
#include <array>

#include "free_dsp/svf.hpp"

namespace free_dsp {

struct TwoBands {
  float low;
  float high;
};

struct ThreeBands {
  float low;
  float mid;
  float high;
};

inline constexpr float BUTTERWORTH_DAMPING = 1.4142135f;

class Crossover {
 public:
  // Split at frequency clamped to [1, 0.49 rate]; states 0. [any-thread]
  // Refused: 0.49 rate below 1 or NaN (the clamp message).
  Crossover(float frequency, float rate);
  // Retunes with the stored rate; states kept. [audio-thread]
  void set_frequency(float frequency);
  // One sample into its two bands. [audio-thread]
  TwoBands process(float x) {
    const SvfOutput split = cores_[0].step(x);
    return {cores_[1].step(split.low).low, cores_[2].step(split.high).high};
  }
  void reset();

 private:
  std::array<SvfCore, 3> cores_;
  float rate_;
};

class ThreeBand {
 public:
  // Splits at low and max(high, 2 low) (2 low if high is NaN), both clamped to
  // [1, 0.49 rate], so the bands are at least an octave apart below the clamp.
  // States 0. [any-thread] Refused: 0.49 rate below 1 or NaN (the clamp message).
  ThreeBand(float low, float high, float rate);
  // The same rule, states kept. [audio-thread]
  void set_frequencies(float low, float high);
  // One sample into its three bands; their sum is an all-pass of x. [audio-thread]
  ThreeBands process(float x) {
    const TwoBands first = low_split_.process(x);
    const TwoBands second = high_split_.process(first.high);
    // All-pass of the high split: low - k band + high of one core = x - 2 k band.
    const SvfOutput aligned = allpass_.step(first.low);
    return {first.low - 2.0f * allpass_.k * aligned.band, second.low, second.high};
  }
  void reset();
  // The split frequencies in use after the octave rule and clamping.
  float low_split() const { return low_hz_; }
  float high_split() const { return high_hz_; }

 private:
  SvfCore allpass_;
  Crossover low_split_;
  Crossover high_split_;
  float rate_;
  float low_hz_ = 0.0f;
  float high_hz_ = 0.0f;
};

}  // namespace free_dsp
