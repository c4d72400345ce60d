// The bank's life and entry points: construction, the controls' derived
// values, clearing, the channel split and join, starting voices, and the two
// ways of running samples: the per-sample reference (tick_trackers, step) and
// process(), which runs trackers and voices packed, a control block at a time.
// What a frame does is in bank_frame.cpp, the steering in bank_steering.cpp,
// the packed voices in bank_voices.cpp and the packed trackers in
// bank_trackers.cpp.
#include "ombrel/bank.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <utility>

#include "bank_lanes.hpp"
#include "free_dsp/fft.hpp"

namespace ombrel {

namespace {
using lanes::FREE_BELOW;

// One-pole coefficients for speed 0.8, the construction value.
constexpr double DEFAULT_SPEED_U = 0.2;

constexpr std::uint32_t ALL_LANES = (1u << Bank::VOICES) - 1;

}  // namespace

Bank::Bank(std::size_t peak_capacity, std::size_t longest_grid, double sample_rate)
    : rate(sample_rate),
      release_multiplier(std::exp(std::log(0.001) / (0.15 * sample_rate))),
      handover_rate(1.0 / (0.01 * sample_rate)),
      prototype_(sample_rate, 1000.0),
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
    voices.emplace_back();
    packed_trackers_.tracker[i] = packed_trackers_.lane[i] = std::uint8_t(i);
    store_tracker(i, tracker_scratch_);
  }
  // Every voice free in the lane of its number, its resonators tuned to 1 kHz
  // with damping 1.
  state_lanes_[std::size_t(VoiceState::Free)] = ALL_LANES;
  for (std::size_t i = 0; i < VOICES; ++i) {
    lane_[i] = voice_[i] = std::uint8_t(i);
    for (std::size_t c = 0; c < 2; ++c) store_resonator(i, c, prototype_);
    lanes_.frequency[i] = 1000.0;
    set_state(i, VoiceState::Free);
  }
}

free_dsp::Resonator Bank::resonator(std::size_t voice, std::size_t channel) const {
  voice = lane_[voice];
  free_dsp::Resonator r = prototype_;
  r.ic1 = lanes_.ic1[channel][voice];
  r.ic2 = lanes_.ic2[channel][voice];
  r.frequency = lanes_.tuning[voice];
  r.g = lanes_.g[voice];
  r.k = lanes_.k[channel][voice];
  r.a1 = lanes_.a1[channel][voice];
  r.a2 = lanes_.a2[channel][voice];
  r.a3 = lanes_.a3[channel][voice];
  return r;
}

void Bank::store_resonator(std::size_t voice, std::size_t channel, const free_dsp::Resonator& r) {
  voice = lane_[voice];
  lanes_.ic1[channel][voice] = r.ic1;
  lanes_.ic2[channel][voice] = r.ic2;
  lanes_.tuning[voice] = r.frequency;
  lanes_.g[voice] = r.g;
  lanes_.k[channel][voice] = r.k;
  lanes_.a1[channel][voice] = r.a1;
  lanes_.a2[channel][voice] = r.a2;
  lanes_.a3[channel][voice] = r.a3;
}

void Bank::set_state(std::size_t voice, VoiceState state) {
  VoiceLanes& l = lanes_;
  voice = lane_[voice];
  state_lanes_[std::size_t(l.state[voice])] &= ~(1u << voice);
  state_lanes_[std::size_t(state)] |= 1u << voice;
  l.state[voice] = std::int64_t(state);
  if (state != VoiceState::Free) return;
  for (std::size_t c = 0; c < 2; ++c) {
    l.a1[c][voice] = l.a2[c][voice] = l.a3[c][voice] = 0.0;
    l.ic1[c][voice] = l.ic2[c][voice] = 0.0;
  }
  l.level[voice] = l.level_target[voice] = l.level_rate[voice] = l.handover_step[voice] = 0.0;
  l.singing[voice] = 0;
}

void Bank::exchange_lanes(std::size_t a, std::size_t b) {
  VoiceLanes& l = lanes_;
  for (std::size_t c = 0; c < 2; ++c) {
    for (double* array : {l.a1[c], l.a2[c], l.a3[c], l.ic1[c], l.ic2[c], l.k[c]}) std::swap(array[a], array[b]);
  }
  for (double* array : {l.tuning, l.g, l.frequency, l.level, l.level_target, l.level_rate, l.handover_step, l.weight,
                        l.amplitude}) {
    std::swap(array[a], array[b]);
  }
  if (l.state[a] != l.state[b]) {
    const std::uint32_t both = (1u << a) | (1u << b);
    state_lanes_[std::size_t(l.state[a])] ^= both;
    state_lanes_[std::size_t(l.state[b])] ^= both;
    std::swap(l.state[a], l.state[b]);
  }
  std::swap(l.singing[a], l.singing[b]);
  std::swap(voice_[a], voice_[b]);
  lane_[voice_[a]] = std::uint8_t(a);
  lane_[voice_[b]] = std::uint8_t(b);
}

void Bank::compact_lanes() {
  // Each region's lanes, a bit each, and the voices that belong there but are
  // above it move in, highest first, to its holes from the lowest up: the
  // voices not free into the lowest lanes, and among them the playing ones
  // first, so that the releasing and handing-over voices, whose runs stop
  // where a voice ends, share as few vectors with them as they can.
  const auto gather = [this](std::uint32_t region, std::uint32_t members) {
    std::uint32_t holes = region & ~members;
    for (std::uint32_t above = members & ~region; holes != 0; holes &= holes - 1) {
      const std::size_t high = std::size_t(31 - std::countl_zero(above));
      exchange_lanes(std::size_t(std::countr_zero(holes)), high);
      above &= ~(1u << high);
    }
  };
  gather((1u << std::popcount(ALL_LANES & ~lanes_in(VoiceState::Free))) - 1, ALL_LANES & ~lanes_in(VoiceState::Free));
  gather((1u << std::popcount(lanes_in(VoiceState::Playing))) - 1, lanes_in(VoiceState::Playing));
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
  // Every voice back to the lane of its number.
  for (std::size_t lane = 0; lane < VOICES; ++lane) {
    while (voice_[lane] != lane) exchange_lanes(lane, voice_[lane]);
  }
  for (std::size_t i = 0; i < VOICES; ++i) {
    Voice& v = voices[i];
    v.link = {};
    v.pending_link = {};
    v.misses = 0;
    lanes_.weight[i] = 0.0;
    set_state(i, VoiceState::Free);
  }
  packed_trackers_.count = 0;
  candidate_count_ = target_begin_ = target_count_ = 0;
  selected_count_ = 0;
  previous_count_ = 0;
  peak_count_ = 0;
  now = 0;
}

void Bank::split_channels() {
  VoiceLanes& l = lanes_;
  for (std::size_t i = 0; i < VOICES; ++i) {
    if (l.state[i] == std::int64_t(VoiceState::Free)) continue;
    l.ic1[1][i] = l.ic1[0][i];
    l.ic2[1][i] = l.ic2[0][i];
    l.k[1][i] = l.k[0][i];
    l.a1[1][i] = l.a1[0][i];
    l.a2[1][i] = l.a2[0][i];
    l.a3[1][i] = l.a3[0][i];
  }
}

void Bank::join_channels() {
  VoiceLanes& l = lanes_;
  for (std::size_t i = 0; i < VOICES; ++i) {
    if (l.state[i] == std::int64_t(VoiceState::Free)) continue;
    l.ic1[0][i] = 0.5 * (l.ic1[0][i] + l.ic1[1][i]);
    l.ic2[0][i] = 0.5 * (l.ic2[0][i] + l.ic2[1][i]);
  }
}

bool Bank::resting() const {
  if (candidate_count_ != 0 || target_count_ != 0 || selected_count_ != 0 || previous_count_ != 0) return false;
  if (lanes_in(VoiceState::Free) != ALL_LANES) return false;
  return packed_trackers_.count == 0;
}

void Bank::restart(std::size_t voice, const Target& target, TrackerLink link) {
  Voice& v = voices[voice];
  VoiceLanes& l = lanes_;
  v.link = link;
  v.ratio = target.ratio;
  v.grid_frequency = target.grid_frequency;
  v.target_frequency = target.frequency;
  const std::size_t x = lane_[voice];
  l.frequency[x] = target.frequency;
  v.misses = 0;
  // Both channels cleared and tuned alike.
  free_dsp::Resonator r = prototype_;
  r.clear();
  r.set_frequency(target.frequency);
  r.set_damping(width);
  store_resonator(voice, 0, r);
  store_resonator(voice, 1, r);
  l.level[x] = 0.0;
  l.level_target[x] = 4.0 * target.weight;
  l.level_rate[x] = l.level[x] < l.level_target[x] ? attack : release;
  l.weight[x] = target.weight;
  l.amplitude[x] = target.amplitude;
  v.hold_until = now + std::uint64_t(hold);
  l.singing[x] = 0;
  set_state(voice, VoiceState::Playing);
}

void Bank::start(std::size_t voice, const Target& target, std::optional<std::uint32_t> tracker) {
  restart(voice, target, tracker ? TrackerLink{1, *tracker} : TrackerLink{});
}

void Bank::step(double left, double right, bool stereo, double& wet_left, double& wet_right) {
  const bool boundary = now % CONTROL_BLOCK == 0;
  const std::size_t channels = stereo ? 2 : 1;
  VoiceLanes& l = lanes_;
  // Resonator::step on a lane.
  const auto ring = [&l](std::size_t c, std::size_t i, double x) {
    const double d = x - l.ic2[c][i];
    const double band = l.a1[c][i] * l.ic1[c][i] + l.a2[c][i] * d;
    const double low = l.ic2[c][i] + l.a2[c][i] * l.ic1[c][i] + l.a3[c][i] * d;
    l.ic1[c][i] = 2.0 * band - l.ic1[c][i];
    l.ic2[c][i] = 2.0 * low - l.ic2[c][i];
    return band;
  };
  for (std::size_t i = 0; i < VOICES; ++i) {
    if (voice_state(i) == VoiceState::Free) continue;
    if (boundary) control(i, channels);
    const std::size_t x = lane_[i];
    const double band_left = ring(0, x, left);
    const double band_right = stereo ? ring(1, x, right) : 0.0;
    double& level = l.level[x];
    switch (voice_state(i)) {
      case VoiceState::Playing:
        level += (l.level_target[x] - level) * (level < l.level_target[x] ? attack : release);
        break;
      case VoiceState::Releasing:
        level *= release_multiplier;
        if (level < FREE_BELOW) set_state(i, VoiceState::Free);  // level 0, resonators cleared
        break;
      case VoiceState::HandingOver:
        level = std::max(level - l.handover_step[x], 0.0);
        if (level == 0.0) restart(i, voices[i].pending, voices[i].pending_link);
        break;
      case VoiceState::Free:
        break;
    }
    const double gain = level * width;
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
      compact_lanes();
      steer_all(channels, VOICES);
    }
    // Where this call reaches the next control boundary, the trackers see
    // that sample too: the voices do not read them, and the steering there
    // reads them as they are after it. One run then spans a control block.
    const std::size_t through = end < count ? end + 1 : end;
    run_trackers(analysis + tracked, through - tracked, now + (tracked - done));
    tracked = through;
    run_voices(left + done, stereo ? right + done : nullptr, end - done, stereo, wet_left + done,
               stereo ? wet_right + done : nullptr);
    now += end - done;
    done = end;
  }
}

}  // namespace ombrel
