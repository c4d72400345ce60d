/*
 * Runs Prepared::crush over mono or stereo buffers with smoothed parameters and optional level
 * normalisation. Each tick() moves gain, log drive, bits, smoothness and mix one step toward their
 * targets and reprograms prepared_. It also sets gain and mix ramps that advance 1/32 of that step
 * per sample, which run_one and run_two read at offset + i + 1. With normalise_ set, detectors_
 * follow the input as a peak envelope or as upper and lower bounds, and the crusher's gain becomes
 * the inverse of that level.
 */
#include "free_dsp/crush_chain.hpp"

#include <algorithm>
#include <cmath>

namespace free_dsp {

namespace {
// At 48000 Hz and 0.1 s the per-sample factor is 0.1^(1/4800); a release shorter than one sample
// drops by the full factor 0.1 at once.
float release_decay(float rate, float seconds) {
  // The envelope falls by 20 dB over the release time.
  return std::pow(0.1f, 1.0f / std::max(rate * seconds, 1.0f));
}

void smooth(float& current, float target, float c) {
  const float before = current;
  current += (target - current) * c;
  // Near targets of 8 and above the remaining step rounds away in single
  // precision before the distance drops under 1e-6; without the second test a
  // bit depth of 16 would settle just under 16 and quantise to 15 bits.
  if (std::fabs(target - current) < 1e-6f || current == before) current = target;
}
}  // namespace

Chain::Chain(float rate)
    : prepared_(CrushParameters{}),
      rate_(rate),
      coefficient_(1.0f - std::exp(-1.0f / std::max(rate / 32.0f * 0.01f, 1.0f))) {
  decay_ = release_decay(rate, applied_release_);
  // A 1 ms attack: fast enough to catch transients, slow enough not to follow
  // the waveform of low notes.
  attack_ = std::exp(-1.0f / std::max(0.001f * rate, 1.0f));
}

void Chain::tick() {
  // The values before the step are where this tick's ramps start, so each ramp continues from
  // where the last one ended.
  const float old_gain = gain_.current;
  const float old_mix = mix_.current;
  smooth(gain_.current, gain_.target, coefficient_);
  smooth(log_drive_.current, log_drive_.target, coefficient_);
  smooth(bits_.current, bits_.target, coefficient_);
  smooth(smoothness_.current, smoothness_.target, coefficient_);
  smooth(mix_.current, mix_.target, coefficient_);

  // Drive is smoothed as its base-10 logarithm, so a sweep moves evenly in decibels; a log of 0.3
  // gives a drive near 2.
  prepared_.set_drive(std::pow(10.0f, log_drive_.current));
  prepared_.set_bits(bits_.current);
  prepared_.hardness = 1.0f - std::clamp(smoothness_.current, 0.0f, 1.0f);
  prepared_.bipolar = bipolar_;

  gain_ramp_ = {old_gain, (gain_.current - old_gain) * 0.03125f};
  mix_ramp_ = {old_mix, (mix_.current - old_mix) * 0.03125f};
  // The decay is recomputed only when the release changes, sparing a pow on every tick.
  if (release_ != applied_release_) {
    applied_release_ = release_;
    decay_ = release_decay(rate_, release_);
  }
}

void Chain::reset() {
  detectors_ = {};
  // Jumps straight to the targets and flattens both ramps, so processing after reset starts
  // without a glide.
  for (Smoothed* s : {&gain_, &log_drive_, &bits_, &smoothness_, &mix_}) s->current = s->target;
  gain_ramp_ = {gain_.current, 0.0f};
  mix_ramp_ = {mix_.current, 0.0f};
  prepared_.set_drive(std::pow(10.0f, log_drive_.current));
  prepared_.set_bits(bits_.current);
  prepared_.hardness = 1.0f - std::clamp(smoothness_.current, 0.0f, 1.0f);
  prepared_.bipolar = bipolar_;
  applied_release_ = release_;
  decay_ = release_decay(rate_, release_);
}

// Pushes one detection channel with the samples a and b (equal for one source).
void Chain::follow(Detector& d, float level_source, float a, float b) {
  if (centre_tracking_ != 0) {
    // Both bounds first shrink toward their midpoint by the release factor, then widen to take in
    // the new samples.
    const float mid = 0.5f * (d.upper + d.lower);
    d.upper = mid + (d.upper - mid) * decay_;
    d.lower = mid + (d.lower - mid) * decay_;
    d.upper = std::max({d.upper, a, b});
    d.lower = std::min({d.lower, a, b});
  } else {
    const float level = std::fabs(level_source);
    // Rising levels are followed through the 1 ms attack smoothing; falling levels decay
    // multiplicatively by decay_.
    d.envelope = level > d.envelope ? (1.0f - attack_) * level + attack_ * d.envelope : decay_ * d.envelope;
  }
}

float Chain::crush_with(const Detector& d, float x, float ramped_gain) const {
  if (normalise_ == 0) return prepared_.crush(x, ramped_gain);
  if (centre_tracking_ != 0) {
    const float mid = 0.5f * (d.upper + d.lower);
    const float half_range = 0.5f * (d.upper - d.lower);
    // Upper 0.6 and lower 0.2 give mid 0.4 and gain 5, so the crusher works around the signal's
    // centre at full scale; the 0.005 floor caps the gain at 200.
    return prepared_.crush(x - mid, 1.0f / std::max(half_range, 0.005f)) + mid;
  }
  return prepared_.crush(x, 1.0f / std::max(d.envelope, 0.005f));
}

float Chain::crush_one(Detector& d, float x, float ramped_gain) {
  if (normalise_ != 0) follow(d, x, x, x);
  return crush_with(d, x, ramped_gain);
}

void Chain::run_one(std::span<float> samples, std::size_t offset) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::size_t r = offset + i + 1;
    const float mix = mix_ramp_.at(r);
    const float x = samples[i];
    const float crushed = crush_one(detectors_[0], x, gain_ramp_.at(r));
    samples[i] = (1.0f - mix) * x + mix * crushed;
  }
}

void Chain::run_two(std::span<float> left, std::span<float> right, std::size_t offset) {
  const std::size_t n = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t r = offset + i + 1;
    const float mix = mix_ramp_.at(r);
    const float gain = gain_ramp_.at(r);
    const float xl = left[i];
    const float xr = right[i];
    float wet_l;
    float wet_r;
    // Mono crushes the average of both sides and writes it to both; Independent gives each side
    // its own detector; otherwise one detector follows the average level (or both samples, for the
    // bounds) and each side is crushed against it.
    if (link_ == Mono) {
      wet_l = wet_r = crush_one(detectors_[0], 0.5f * (xl + xr), gain);
    } else if (link_ == Independent) {
      wet_l = crush_one(detectors_[0], xl, gain);
      wet_r = crush_one(detectors_[1], xr, gain);
    } else {
      if (normalise_ != 0) follow(detectors_[0], 0.5f * (xl + xr), xl, xr);
      wet_l = crush_with(detectors_[0], xl, gain);
      wet_r = crush_with(detectors_[0], xr, gain);
    }
    left[i] = (1.0f - mix) * xl + mix * wet_l;
    right[i] = (1.0f - mix) * xr + mix * wet_r;
  }
}

}  // namespace free_dsp
