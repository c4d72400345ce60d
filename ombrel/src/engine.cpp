#include "ombrel/engine.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include <immintrin.h>

#include "free_dsp/fft.hpp"

#include "ombrel/grids.hpp"

namespace ombrel {

namespace {
// The float one step above the float nearest 0.01: with it the mix's time
// constant is 10 ms at the 32-sample control rate.
constexpr float MIX_SECONDS = 0.010000001f;
constexpr float MIX_SNAP = 1e-6f;
constexpr float RAMP_STEP = 0.03125f;  // 1 / 32
// Input samples beyond +60 dBFS are no signal anyone means to filter.
constexpr float MAX_INPUT = 1024.0f;
// The band of the detector's mean, Hz.
constexpr double MEAN_BAND_HZ = 24000.0;

// A sample that is not a number, infinite or beyond MAX_INPUT becomes silence
// (the comparison is false for NaN). One such sample would otherwise stay in
// the detector's smoothed spectrum and the resonators' state for good.
float sane(float x) { return std::abs(x) <= MAX_INPUT ? x : 0.0f; }

double round_half_away(double x) { return std::round(x); }

// The output is the resonators' sum times `wet` plus the dry input times `dry`.
struct MixGains {
  double wet;
  double dry;
};

// The mix law for mix value g and cut amount `cut` (0 without Dry Cut, 1 with
// it, between the two while a switch fades). Without Dry Cut the wet path
// holds the dry signal as well as the resonators, so an equal-power crossfade
// of the two would add the dry signal to itself and lift the level by up to
// 3 dB before any resonance; the crossfade is linear instead: the dry signal
// stays at unity, the resonators rise with g. With Dry Cut the paths are
// independent and the crossfade is equal-power: resonators sin(g pi/2), dry
// cos(g pi/2). Exact 0 and 1 at the ends of g. Between the two laws the gains
// are blended, which crossfades their outputs.
MixGains mix_gains(double g, double cut) {
  g = g >= 1.0 ? 1.0 : (g <= 0.0 ? 0.0 : g);
  const MixGains linear{g, 1.0};
  if (cut <= 0.0) return linear;
  const MixGains equal_power = g == 1.0   ? MixGains{1.0, 0.0}
                               : g == 0.0 ? MixGains{0.0, 1.0}
                                          : MixGains{std::sin(g * std::numbers::pi / 2.0),
                                                     std::cos(g * std::numbers::pi / 2.0)};
  if (cut >= 1.0) return equal_power;
  return {linear.wet + (equal_power.wet - linear.wet) * cut, linear.dry + (equal_power.dry - linear.dry) * cut};
}

// x moved by step towards target, never past it.
double towards(double x, double target, double step) {
  return x < target ? std::min(x + step, target) : std::max(x - step, target);
}

// Whether any of 16 samples from x is sound as sane() sees it: 0 < |x| <= MAX_INPUT
// (the comparisons are false for NaN). Four SSE2 lanes at a time.
bool sound_in_16(const float* x) {
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 most = _mm_set1_ps(MAX_INPUT);
  const __m128 zero = _mm_setzero_ps();
  __m128 sound = zero;
  for (std::size_t j = 0; j < 16; j += 4) {
    const __m128 a = _mm_and_ps(_mm_loadu_ps(x + j), magnitude);
    sound = _mm_or_ps(sound, _mm_and_ps(_mm_cmple_ps(a, most), _mm_cmpgt_ps(a, zero)));
  }
  return _mm_movemask_ps(sound) != 0;
}

// How many of the first count samples are silence as the engine sees them
// (sanitised zeros), left and, when given, right.
std::size_t silent_prefix(const float* left, const float* right, std::size_t count) {
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    if (sound_in_16(left + i) || (right && sound_in_16(right + i))) break;
  }
  for (; i < count; ++i) {
    if (sane(left[i]) != 0.0f || (right && sane(right[i]) != 0.0f)) break;
  }
  return i;
}

// sane() of every left and right sample, and their mean for the analysis,
// eight samples at a time; the bits are those of the scalar formulas.
__attribute__((target("avx2"))) void sanitise_stereo_avx2(float* left, float* right, float* analysis,
                                                          std::size_t count) {
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 most = _mm256_set1_ps(MAX_INPUT);
  const __m256 half = _mm256_set1_ps(0.5f);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 l = _mm256_loadu_ps(left + i);
    const __m256 r = _mm256_loadu_ps(right + i);
    // |x| <= MAX_INPUT is false for NaN, so NaN becomes 0 like the rest.
    const __m256 keep_l = _mm256_cmp_ps(_mm256_and_ps(l, magnitude), most, _CMP_LE_OQ);
    const __m256 keep_r = _mm256_cmp_ps(_mm256_and_ps(r, magnitude), most, _CMP_LE_OQ);
    const __m256 sl = _mm256_and_ps(keep_l, l);
    const __m256 sr = _mm256_and_ps(keep_r, r);
    // Sane samples (nearly always all of them) stay as they are in place.
    if (_mm256_movemask_ps(_mm256_and_ps(keep_l, keep_r)) != 0xff) {
      _mm256_storeu_ps(left + i, sl);
      _mm256_storeu_ps(right + i, sr);
    }
    _mm256_storeu_ps(analysis + i, _mm256_mul_ps(_mm256_add_ps(sl, sr), half));
  }
  for (; i < count; ++i) {
    const float l = sane(left[i]);
    const float r = sane(right[i]);
    left[i] = l;
    right[i] = r;
    analysis[i] = (l + r) * 0.5f;
  }
}

// The steady mix's formula for samples [from, count) of one channel, one at a
// time: the vector loops' last samples. The mixed samples replace the wet sums.
void mix_tail(const float* dry, double* wet, std::size_t from, std::size_t count, double wet_gain,
              double dry_gain) {
  for (std::size_t i = from; i < count; ++i) wet[i] = wet[i] * wet_gain + double(dry[i]) * dry_gain;
}

// One channel of the steady mix, four samples at a time: wet = wet * wet_gain +
// dry * dry_gain in double, each product and sum rounded as the scalar formula
// rounds it (no fused multiply-adds, so the samples do not depend on where a
// chunk starts).
__attribute__((target("avx2"))) void mix_channel_avx2(const float* dry, double* wet, std::size_t count,
                                                      double wet_gain, double dry_gain) {
  const __m256d wet_gains = _mm256_set1_pd(wet_gain);
  const __m256d dry_gains = _mm256_set1_pd(dry_gain);
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d d = _mm256_cvtps_pd(_mm_loadu_ps(dry + i));
    _mm256_storeu_pd(wet + i, _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(wet + i), wet_gains), _mm256_mul_pd(d, dry_gains)));
  }
  mix_tail(dry, wet, i, count, wet_gain, dry_gain);
}

double ratio_of(float multiplier, float divisor) {
  return (std::max(round_half_away(multiplier), 0.0) + 1.0) / (std::max(round_half_away(divisor), 0.0) + 1.0);
}

std::size_t longest(const std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& c) {
  return std::max({a.size(), b.size(), c.size()});
}
}  // namespace

OmbrelEngine::OmbrelEngine(float sample_rate)
    : window_(analysis_window(double(sample_rate))),
      hop_(window_ / 4),
      linear_(linear_grid(double(sample_rate))),
      irregular_(irregular_grid()),
      equal_tempered_(equal_tempered_grid()),
      detector_(window_),
      // Room for every peak the detector may report in one frame.
      bank_(window_ / 4, longest(linear_, irregular_, equal_tempered_), double(sample_rate)),
      stft_(window_, 4, window_, hop_),
      sample_rate_(sample_rate),
      fade_step_(1.0 / std::max(1.0, std::round(FADE_SECONDS * double(sample_rate)))),
      avx2_(free_dsp::cpu_has_avx2_fma()) {
  bank_.set_hop(hop_);
  // Peak levels are judged against the mean power per bin over 0 .. 24 kHz,
  // the band a 48 kHz analysis spans (above the Nyquist frequency counting as
  // empty), so that neither the empty bins above the music at a high rate nor
  // the narrower band of a low rate moves the bar for the same partial.
  detector_.set_mean_bins(std::max<std::size_t>(
      2, std::size_t(std::round(double(window_) * MEAN_BAND_HZ / double(sample_rate)))));
  const float v = 0.03125f * sample_rate * MIX_SECONDS;
  mix_coefficient_ = 1.0f - std::exp(-1.0f / std::max(v, 1.0f));
  controls();
  mix_ = mix_target_;
  cut_ = dry_cut_ ? 1.0 : 0.0;
  mono_ = stereo_ ? 0.0 : 1.0;
  bank_stereo_ = stereo_;
  source_ = listen_sidechain_ ? 1.0 : 0.0;
}

void OmbrelEngine::set_param(lattica::ParamIndex index, float value) {
  if (index >= params_.size()) return;
  // Any change ends a rest: the new value acts at the next control boundary.
  if (!(params_[index] == value)) {
    resting_ = false;
    controls_due_ = true;
  }
  params_[index] = value;
}

void OmbrelEngine::controls() {
  controls_due_ = false;
  const auto& p = params_;
  detector_.threshold = p[Threshold];
  bank_.amount_a = double(p[AAmount]) * 0.01;
  bank_.amount_b = double(p[BAmount]) * 0.01;
  bank_.ratio_a = ratio_of(p[AMultiplier], p[ADivisor]);
  bank_.ratio_b = ratio_of(p[BMultiplier], p[BDivisor]);
  bank_.resonance = double(p[Resonance]) * 2.0 * 0.01;
  bank_.tone = p[Tone];
  bank_.set_width_cents(p[Width]);
  bank_.focus = std::min(std::max(double(p[Focus]) * 0.01, 0.0), 1.0);
  const float speed = std::min(std::max(p[Speed] * 0.01f, 0.0f), 1.0f);
  if (speed != applied_speed_) {
    applied_speed_ = speed;
    const double u = 1.0 - double(speed);
    const double r = double(sample_rate_);
    bank_.attack = 1.0 - std::exp(-1.0 / (std::pow(30.0, u) * 0.005 * r));
    bank_.release = 1.0 - std::exp(-1.0 / (std::pow(2.0, 3.0 * u) * 0.08 * r));
    bank_.hold = std::trunc(std::pow(10.0, u) * 0.04 * r);
    bank_.minimum_age = std::uint32_t(std::round(4.0 * u)) + 1;
  }
  dry_cut_ = p[DryCut] >= 0.5f;
  stereo_ = round_half_away(p[Mode]) == 1.0;
  listen_sidechain_ = round_half_away(p[Source]) == 1.0;
  mix_target_ = std::min(std::max(p[Mix] * 0.01f, 0.0f), 1.0f);
}

std::span<const double> OmbrelEngine::selected_grid() const {
  const double g = std::max(round_half_away(params_[Grid]), 0.0);
  if (g == 0.0) return linear_;
  if (g == 2.0) return equal_tempered_;
  return irregular_;
}

void OmbrelEngine::process(std::span<float* const> channels, std::size_t frames) {
  process_with_sidechain(channels, {}, frames);
}

void OmbrelEngine::process_with_sidechain(std::span<float* const> channels, std::span<const float* const> sidechain,
                                          std::size_t frames) {
  if (channels.empty() || frames == 0) return;
  float* left = channels[0];
  float* right = channels.size() > 1 ? channels[1] : nullptr;
  // A missing buffer is a silent channel; one channel is its own mid signal.
  const float* side_left = sidechain.size() > 0 ? sidechain[0] : nullptr;
  const float* side_right = sidechain.size() > 1 ? sidechain[1] : nullptr;
  if (!side_left) std::swap(side_left, side_right);
  const auto at = [](auto* x, std::size_t offset) { return x ? x + offset : x; };
  std::size_t done = 0;
  while (done < frames) {
    if (resting_) {
      std::size_t quiet = silent_prefix(left + done, at(right, done), frames - done);
      // While the analysis hears the sidechain, its sound ends the rest too.
      if (listen_sidechain_ && side_left) quiet = silent_prefix(side_left + done, at(side_right, done), quiet);
      rest(left + done, at(right, done), quiet);
      done += quiet;
      if (done == frames) break;
      resting_ = false;  // this sample is not silence
    }
    if (block_position_ == CONTROL_BLOCK) {
      // The controls follow from the parameters alone.
      if (controls_due_) controls();
      if (new_frame_) {
        new_frame_ = false;
        bank_.frame(detector_.peaks(), selected_grid());
      }
      choose_bank_channels();
      const float old = mix_;
      float next = mix_ + (mix_target_ - mix_) * mix_coefficient_;
      if (std::abs(mix_target_ - next) <= MIX_SNAP) next = mix_target_;
      mix_ = next;
      ramp_start_ = old;
      ramp_step_ = (next - old) * RAMP_STEP;
      block_position_ = 0;
      if (may_rest()) {
        resting_ = true;
        continue;
      }
    }
    const std::size_t chunk = block_position_ == 0 ? steady_span(frames - done)
                                                   : std::min(frames - done, CONTROL_BLOCK - block_position_);
    run(left + done, at(right, done), at(side_left, done), at(side_right, done), block_position_, chunk);
    // A run past boundaries leaves the position within the last control block.
    block_position_ = (block_position_ + chunk - 1) % CONTROL_BLOCK + 1;
    done += chunk;
  }
  time_ += frames;
}

// How many of `available` samples may run at once from the control boundary
// just passed: a control block, or up to RUN_CAPACITY samples when every
// boundary inside would change nothing. That holds while no controls are due,
// the mix stands still at its target (a boundary then keeps ramp_start_ = mix_
// and ramp_step_ = 0), no analysis frame completes before the run's last
// sample (its frame is due at the boundary after it) and the silent run cannot
// reach REST_AFTER inside (so may_rest() is false at each). The samples see
// exactly the arithmetic of one control block at a time.
std::size_t OmbrelEngine::steady_span(std::size_t available) const {
  const std::size_t block = std::min(available, CONTROL_BLOCK);
  if (reference_ || controls_due_ || new_frame_ || ramp_step_ != 0.0f || !(mix_ == mix_target_) ||
      !(ramp_start_ == mix_) || !steady_channels()) {
    return block;
  }
  std::size_t span = std::min(available, RUN_CAPACITY);
  const std::uint64_t to_frame = stft_.hop() - stft_.pos() % stft_.hop();
  if (to_frame < span) span = std::size_t(to_frame);
  if (rest_allowed_ && silent_run_ + span >= rest_after()) return block;
  return std::max(span, block);
}

// Checked right after a control boundary's work, so the controls in force are
// those of the current parameter values. Resting skips the boundaries that
// follow; they change nothing while the parameters stay (a change ends the
// rest), no analysis frame is waiting and the mix has reached its target.
bool OmbrelEngine::may_rest() {
  if (!rest_allowed_ || silent_run_ < rest_after() || new_frame_ || ramp_step_ != 0.0f || mix_ != mix_target_ ||
      !steady_channels() || source_ != (listen_sidechain_ ? 1.0 : 0.0) || !limiter_left_.silent() ||
      !limiter_right_.silent() || !bank_.resting()) {
    return false;
  }
  // The detector changes only when a frame completes: read it again only then.
  if (stft_.done() != settled_at_) {
    settled_at_ = stft_.done();
    settled_ = detector_.settled();
  }
  return settled_;
}

// count samples of silence while resting: the outputs are the +0 that full
// work would write (no voice sounds, the dry signal is 0); the analyser and
// the bank skip ahead, and frames completing meanwhile would be all zero, which
// leaves the settled detector as it is but for their time and finds no peaks,
// so the resting bank would do nothing with them.
void OmbrelEngine::rest(float* left, float* right, std::size_t count) {
  if (count == 0) return;
  std::fill_n(left, count, 0.0f);
  if (right) std::fill_n(right, count, 0.0f);
  bank_.skip(count);
  if (stft_.skip_silence(count) > 0) detector_.skip_silent_frames(stft_.done() * stft_.hop());
  silent_run_ += count;
  // Control boundaries passed on the way are skipped; one that falls on the
  // last sample stays due.
  const std::size_t elapsed = block_position_ + count;
  block_position_ = elapsed <= CONTROL_BLOCK ? elapsed : (elapsed - 1) % CONTROL_BLOCK + 1;
}

// Whether a Mode or Dry Cut crossfade is under way.
bool OmbrelEngine::fading() const {
  return cut_ != (dry_cut_ ? 1.0 : 0.0) || mono_ != (stereo_ ? 0.0 : 1.0);
}

// Whether the mix may take one pair of gains and each channel's own wet sum:
// no crossfade under way, and the bank's channels are those of the mode (a
// Mode fade towards Mono ends with the bank still per channel until the next
// control boundary joins them).
bool OmbrelEngine::steady_channels() const { return !fading() && (!bank_stereo_ || mono_ == 0.0); }

// At a control boundary: the bank runs a resonator per channel while Stereo is
// set or a fade from Stereo has not ended, else one on the mid signal. The
// resonators are linear filters, so the mid resonator's state is the mean of
// the two channels' states and both channels may start from the mid state:
// the change of layout alone changes no sample, and the fade does the rest.
void OmbrelEngine::choose_bank_channels() {
  const bool per_channel = stereo_ || mono_ < 1.0;
  if (per_channel && !bank_stereo_) {
    bank_.split_channels();
    bank_stereo_ = true;
  } else if (!per_channel && bank_stereo_) {
    bank_.join_channels();
    bank_stereo_ = false;
  }
}

// What the analysis hears over a run, given the input's mid signal in
// analysis_: that signal itself while Source is Input and no fade runs, else
// the sidechain's mid signal (sanitised like the input; silence without
// buffers) in heard_, crossfaded from the input's sample by sample while
// source_ moves.
const float* OmbrelEngine::hear(const float* side_left, const float* side_right, std::size_t count) {
  const double source_to = listen_sidechain_ ? 1.0 : 0.0;
  if (source_ == 0.0 && source_to == 0.0) return analysis_.data();
  if (side_left && side_right) {
    for (std::size_t i = 0; i < count; ++i) heard_[i] = (sane(side_left[i]) + sane(side_right[i])) * 0.5f;
  } else if (side_left) {
    for (std::size_t i = 0; i < count; ++i) heard_[i] = sane(side_left[i]);
  } else {
    std::fill_n(heard_.data(), count, 0.0f);
  }
  if (source_ != 1.0 || source_to != 1.0) {
    for (std::size_t i = 0; i < count; ++i) {
      source_ = towards(source_, source_to, fade_step_);
      heard_[i] = float(double(analysis_[i]) + (double(heard_[i]) - double(analysis_[i])) * source_);
    }
  }
  return heard_.data();
}

void OmbrelEngine::run(float* left, float* right, const float* side_left, const float* side_right,
                       std::size_t offset, std::size_t count) {
  // Both modes analyse the mid signal (left + right) / 2; one channel is its own.
  // Branch-free, so that the compiler runs it in vectors.
  if (right && avx2_) {
    sanitise_stereo_avx2(left, right, analysis_.data(), count);
  } else if (right) {
    for (std::size_t i = 0; i < count; ++i) {
      const float l = sane(left[i]);
      const float r = sane(right[i]);
      left[i] = l;
      right[i] = r;
      analysis_[i] = (l + r) * 0.5f;
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      const float l = sane(left[i]);
      left[i] = l;
      analysis_[i] = l;
    }
  }
  const float* heard = hear(side_left, side_right, count);
  std::size_t quiet_from = count;  // the samples before it brought sound in, to the output or the analysis
  while (quiet_from > 0 && left[quiet_from - 1] == 0.0f && (!right || right[quiet_from - 1] == 0.0f) &&
         heard[quiet_from - 1] == 0.0f) {
    --quiet_from;
  }
  silent_run_ = quiet_from == 0 ? silent_run_ + count : count - quiet_from;
  // Per channel, each resonator hears its own channel; otherwise one hears the mid signal.
  const bool bank_stereo = right && bank_stereo_;
  bank_.process(heard, bank_stereo ? left : analysis_.data(), bank_stereo ? right : nullptr, count, bank_stereo,
                wet_left_.data(), wet_right_.data());
  if (reference_ || ramp_step_ != 0.0f || !steady_channels()) {
    mix_reference(left, right, offset, count, bank_stereo);
  } else {
    mix_steady(left, right, count, bank_stereo);
  }
  limit_chunk(left, right, count);
  stft_.push(std::span<const float>(heard, count), [this](const free_dsp::SpectrumFrame& frame) {
    detector_.detect(frame, sample_rate_);
    new_frame_ = true;
  });
}

// The mix of mix_reference() while the mix stands still (the ramp's step is
// 0, so every sample's mix value is the ramp's start) and no Mode or Dry Cut
// fade runs: one pair of gains for the chunk, the mix in vectors.
void OmbrelEngine::mix_steady(float* left, float* right, std::size_t count, bool bank_stereo) {
  const double g = double(ramp_start_);
  if (g != gain_for_ || cut_ != cut_for_) {
    gain_for_ = g;
    cut_for_ = cut_;
    const MixGains gains = mix_gains(g, cut_);
    wet_gain_ = gains.wet;
    dry_gain_ = gains.dry;
  }
  const double wet_gain = wet_gain_;
  const double dry_gain = dry_gain_;
  // SSE2, two samples at a time (every x86-64 processor has it).
  const __m128d wet_gains = _mm_set1_pd(wet_gain);
  const __m128d dry_gains = _mm_set1_pd(dry_gain);
  const auto mix = [&](const float* samples, double* wet) {
    if (avx2_) {
      mix_channel_avx2(samples, wet, count, wet_gain, dry_gain);
      return;
    }
    std::size_t i = 0;
    for (; i + 2 <= count; i += 2) {
      double pair;  // two floats
      std::memcpy(&pair, samples + i, sizeof pair);
      const __m128d dry = _mm_cvtps_pd(_mm_castpd_ps(_mm_set_sd(pair)));
      _mm_storeu_pd(wet + i, _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(wet + i), wet_gains), _mm_mul_pd(dry, dry_gains)));
    }
    mix_tail(samples, wet, i, count, wet_gain, dry_gain);
  };
  // In Mono both channels take the mid resonators' sum (the mix writes over the sums).
  if (right && !bank_stereo) std::copy_n(wet_left_.data(), count, wet_right_.data());
  mix(left, wet_left_.data());
  if (right) mix(right, wet_right_.data());
}

// The limiter, on the mixed samples the mix left in the wet sums.
void OmbrelEngine::limit_chunk(float* left, float* right, std::size_t count) {
  limiter_left_.process(wet_left_.data(), left, count);
  if (right) limiter_right_.process(wet_right_.data(), right, count);
}

// The mix sample by sample, as the formulas read, into the wet sums, with the
// Mode and Dry Cut crossfades: each sample first moves the cut amount and the
// mono amount one step towards their settings. A channel's wet sum is its own
// resonators' moved towards the mean of both by half the mono amount: at 1
// both channels take the mid resonators' sum (the mean of the two, as the
// resonators are linear), at 0 each its own.
void OmbrelEngine::mix_reference(float* left, float* right, std::size_t offset, std::size_t count,
                                 bool bank_stereo) {
  const double cut_to = dry_cut_ ? 1.0 : 0.0;
  const double mono_to = stereo_ ? 0.0 : 1.0;
  for (std::size_t i = 0; i < count; ++i) {
    cut_ = towards(cut_, cut_to, fade_step_);
    mono_ = towards(mono_, mono_to, fade_step_);
    double wet_left = wet_left_[i];
    double wet_right = bank_stereo ? wet_right_[i] : wet_left;
    if (bank_stereo && mono_ > 0.0) {
      const double half = 0.5 * mono_;
      const double l = wet_left, r = wet_right;
      wet_left = l + (r - l) * half;
      wet_right = r + (l - r) * half;
    }
    const double g = double(ramp_start_) + double(offset + i + 1) * double(ramp_step_);
    if (g != gain_for_ || cut_ != cut_for_) {
      // The sine/cosine pair is computed only when the mix or the cut moves.
      gain_for_ = g;
      cut_for_ = cut_;
      const MixGains gains = mix_gains(g, cut_);
      wet_gain_ = gains.wet;
      dry_gain_ = gains.dry;
    }
    wet_left_[i] = wet_left * wet_gain_ + double(left[i]) * dry_gain_;
    if (right) wet_right_[i] = wet_right * wet_gain_ + double(right[i]) * dry_gain_;
  }
}

void OmbrelEngine::reset() {
  controls();
  mix_ = mix_target_;
  cut_ = dry_cut_ ? 1.0 : 0.0;
  mono_ = stereo_ ? 0.0 : 1.0;
  bank_stereo_ = stereo_;
  source_ = listen_sidechain_ ? 1.0 : 0.0;
  limiter_left_.clear();
  limiter_right_.clear();
  bank_.clear();
  stft_.restart();
  detector_.restart();
  new_frame_ = false;
  block_position_ = CONTROL_BLOCK;
  time_ = 0;
  resting_ = false;
  silent_run_ = 0;
  settled_at_ = ~std::uint64_t{0};
}

void OmbrelEngine::frame(lattica::FrameSink& sink) {
  const double g = mix_;
  Gains gains;
  const MixGains mix = mix_gains(g, cut_);
  gains.wet = mix.wet;
  gains.dry = mix.dry;
  observation_.observe(time_, bank_, detector_, gains, sample_rate_);
  std::array<float, FRAME_WORDS> words;
  observation_.to_frame(words);
  for (std::size_t i = 0; i < FRAME_WORDS; ++i) frame_words_[i] = std::bit_cast<std::uint32_t>(words[i]);
  sink.frame(frame_words_);
}

}  // namespace ombrel
