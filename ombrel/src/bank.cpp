// The bank's life and entry points: construction, the controls' derived
// values, clearing, the channel split and join, starting voices, and the two
// ways of running samples: the per-sample reference (tick_trackers, step) and
// process(), which runs trackers and voices packed, a control block at a time.
// What a frame does is in bank_frame.cpp, the steering in bank_steering.cpp,
// the packed voices in bank_voices.cpp and the packed trackers in
// bank_trackers.cpp.
#include "ombrel/bank.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>

#include "bank_lanes.hpp"
#include "free_dsp/fft.hpp"

namespace ombrel {

namespace {
using lanes::FREE_BELOW;

// One-pole coefficients for speed 0.8, the construction value.
constexpr double DEFAULT_SPEED_U = 0.2;

}  // namespace

Bank::Bank(std::size_t peak_capacity, std::size_t longest_grid, double sample_rate)
    : rate(sample_rate),
      release_multiplier(std::exp(std::log(0.001) / (0.15 * sample_rate))),
      handover_rate(1.0 / (0.01 * sample_rate)),
      avx2_(free_dsp::cpu_has_avx2_fma()),
      peak_capacity_(peak_capacity),
      grid_capacity_(longest_grid),
      spacing_(peak_capacity),
      claims_(peak_capacity),
      targets_(longest_grid + 2 * peak_capacity),
      priority_(longest_grid + 2 * peak_capacity),
      order_(longest_grid + 2 * peak_capacity),
      claimed_(longest_grid + 2 * peak_capacity),
      age_(longest_grid + 2 * peak_capacity),
      line_weight_(longest_grid),
      line_log_(longest_grid),
      line_largest_(longest_grid),
      line_dominant_(longest_grid),
      snap_upper_(2 * peak_capacity),
      snap_response_(8 * 2 * peak_capacity),
      line_value_(longest_grid, std::numeric_limits<double>::quiet_NaN()),
      line_ln_(longest_grid),
      line_exp_ln_(longest_grid),
      tracker_scratch_(sample_rate) {
  const double u = DEFAULT_SPEED_U;
  attack = 1.0 - std::exp(-1.0 / (std::pow(30.0, u) * 0.005 * sample_rate));
  release = 1.0 - std::exp(-1.0 / (std::pow(2.0, 3.0 * u) * 0.08 * sample_rate));
  hold = 0.06339572769844454 * sample_rate;
  voices.reserve(VOICES);
  for (std::size_t i = 0; i < VOICES; ++i) {
    voices.emplace_back(sample_rate);
    packed_trackers_.tracker[i] = packed_trackers_.lane[i] = std::uint8_t(i);
    store_tracker(i, tracker_scratch_);
  }
}

void Bank::set_width_cents(double cents) {
  width = 2.0 * std::sinh(cents * std::numbers::ln2 / 2400.0);
  minimum_damping = width / 4.0;
}

void Bank::set_hop(std::size_t hop) {
  const double misses = std::round(0.1 * rate / double(hop));
  const double limited = std::min(misses, double(std::numeric_limits<std::uint32_t>::max()));
  maximum_misses = std::max<std::uint32_t>(1, limited >= 1.0 ? std::uint32_t(limited) : 0);
  glide = 1.0 - std::exp(-32.0 / (double(hop) * 0.5));
}

void Bank::clear() {
  lanes_current_ = false;
  for (Voice& v : voices) {
    v.link = {};
    v.pending_link = {};
    v.left.clear();
    v.right.clear();
    v.level = 0.0;
    v.level_target = 0.0;
    v.weight = 0.0;
    v.misses = 0;
    v.singing = 0;
    v.state = VoiceState::Free;
  }
  packed_trackers_.count = 0;
  lanes_ = 0;
  in_lanes_.fill(0);
  candidate_count_ = target_begin_ = target_count_ = 0;
  selected_count_ = 0;
  previous_count_ = 0;
  peak_count_ = 0;
  now = 0;
}

void Bank::split_channels() {
  lanes_current_ = false;  // the lanes take the new states at the next run
  for (Voice& v : voices) {
    if (v.state != VoiceState::Free) v.right = v.left;
  }
}

void Bank::join_channels() {
  lanes_current_ = false;
  for (Voice& v : voices) {
    if (v.state == VoiceState::Free) continue;
    v.left.ic1 = 0.5 * (v.left.ic1 + v.right.ic1);
    v.left.ic2 = 0.5 * (v.left.ic2 + v.right.ic2);
  }
}

bool Bank::resting() const {
  if (candidate_count_ != 0 || target_count_ != 0 || selected_count_ != 0 || previous_count_ != 0) return false;
  for (const Voice& v : voices) {
    if (v.state != VoiceState::Free) return false;
  }
  return packed_trackers_.count == 0;
}

void Bank::restart(Voice& v, const Target& target, TrackerLink link) {
  lanes_current_ = false;
  v.link = link;
  v.ratio = target.ratio;
  v.grid_frequency = target.grid_frequency;
  v.frequency = v.target_frequency = target.frequency;
  v.misses = 0;
  for (free_dsp::Resonator* r : {&v.left, &v.right}) {
    r->clear();
    r->set_frequency(target.frequency);
    r->set_damping(width);
  }
  v.level = 0.0;
  v.level_target = 4.0 * target.weight;
  v.level_rate = v.level < v.level_target ? attack : release;
  v.weight = target.weight;
  v.amplitude = target.amplitude;
  v.hold_until = now + std::uint64_t(hold);
  v.singing = 0;
  v.state = VoiceState::Playing;
}

void Bank::start(std::size_t voice, const Target& target, std::optional<std::uint32_t> tracker) {
  restart(voices[voice], target, tracker ? TrackerLink{1, *tracker} : TrackerLink{});
}

void Bank::step(double left, double right, bool stereo, double& wet_left, double& wet_right) {
  lanes_current_ = false;
  const bool boundary = now % CONTROL_BLOCK == 0;
  const std::size_t channels = stereo ? 2 : 1;
  for (std::size_t i = 0; i < VOICES; ++i) {
    Voice& v = voices[i];
    if (v.state == VoiceState::Free) continue;
    if (boundary) control(i, channels);
    const double band_left = v.left.step(left).band;
    const double band_right = stereo ? v.right.step(right).band : 0.0;
    switch (v.state) {
      case VoiceState::Playing:
        v.level += (v.level_target - v.level) * (v.level < v.level_target ? attack : release);
        break;
      case VoiceState::Releasing:
        v.level *= release_multiplier;
        if (v.level < FREE_BELOW) {
          v.level = 0.0;
          v.singing = 0;
          v.state = VoiceState::Free;
          v.left.clear();
          v.right.clear();
        }
        break;
      case VoiceState::HandingOver:
        v.level = std::max(v.level - v.handover_step, 0.0);
        if (v.level == 0.0) restart(v, v.pending, v.pending_link);
        break;
      case VoiceState::Free:
        break;
    }
    const double gain = v.level * width;
    wet_left += band_left * gain;
    if (stereo) wet_right += band_right * gain;
  }
}

void Bank::process(const float* analysis, const float* left, const float* right, std::size_t count, bool stereo,
                   double* wet_left, double* wet_right) {
  if (reference_) {
    for (std::size_t i = 0; i < count; ++i) {
      tick_trackers(double(analysis[i]));
      double wl = 0.0, wr = 0.0;
      step(double(left[i]), stereo ? double(right[i]) : 0.0, stereo, wl, wr);
      wet_left[i] = wl;
      if (stereo) wet_right[i] = wr;
      now += 1;
    }
    return;
  }
  const std::size_t channels = stereo ? 2 : 1;
  std::size_t done = 0;
  std::size_t tracked = 0;  // the samples of this call the trackers have seen
  while (done < count) {
    const std::size_t end = std::min<std::size_t>(count, done + (CONTROL_BLOCK - now % CONTROL_BLOCK));
    if (now % CONTROL_BLOCK == 0) {
      // The voices are steered after the trackers have seen this sample.
      if (tracked == done) {
        run_trackers(analysis + done, 1, now);
        tracked = done + 1;
      }
      steer_all(channels, VOICES);
    }
    // Where this call reaches the next control boundary, the trackers see
    // that sample too: the voices do not read them, and the steering there
    // reads them as they are after it. One run then spans a control block.
    const std::size_t through = end < count ? end + 1 : end;
    run_trackers(analysis + tracked, through - tracked, now + (tracked - done));
    tracked = through;
    run_voices(left + done, stereo ? right + done : nullptr, end - done, stereo, wet_left + done,
               stereo ? wet_right + done : nullptr, now % CONTROL_BLOCK == 0);
    now += end - done;
    done = end;
  }
}

}  // namespace ombrel
