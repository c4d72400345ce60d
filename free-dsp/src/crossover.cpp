/*
 * Tunes SvfCore filters with Butterworth damping: Crossover sets all its cores to one frequency,
 * and ThreeBand keeps two Crossovers and the core allpass_ in step with its two split frequencies.
 * reset() zeroes each core's ic1 and ic2 and leaves the tuning as it was.
 */
#include "free_dsp/crossover.hpp"

#include <cmath>

#include "free_dsp/contract.hpp"

namespace free_dsp {

Crossover::Crossover(float frequency, float rate) : rate_(rate) { set_frequency(frequency); }

void Crossover::set_frequency(float frequency) {
  for (SvfCore& core : cores_) core.tune(frequency, BUTTERWORTH_DAMPING, rate_);
}

void Crossover::reset() {
  for (SvfCore& core : cores_) core.ic1 = core.ic2 = 0.0f;
}

ThreeBand::ThreeBand(float low, float high, float rate)
    : low_split_(1.0f, rate), high_split_(1.0f, rate), rate_(rate) {
  set_frequencies(low, high);
}

void ThreeBand::set_frequencies(float low, float high) {
  // The upper split is held at least an octave above the unclamped lower one: low 1000 with high
  // 1500 tunes the upper split to 2000.
  const float high_split = std::fmax(high, 2.0f * low);
  low_hz_ = ordered_clamp(low, 1.0f, 0.49f * rate_);
  high_hz_ = ordered_clamp(high_split, 1.0f, 0.49f * rate_);
  low_split_.set_frequency(low_hz_);
  high_split_.set_frequency(high_hz_);
  allpass_.tune(high_hz_, BUTTERWORTH_DAMPING, rate_);
}

void ThreeBand::reset() {
  allpass_.ic1 = allpass_.ic2 = 0.0f;
  low_split_.reset();
  high_split_.reset();
}

}  // namespace free_dsp
