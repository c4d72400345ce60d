#pragma once
// Ombrel's audio engine: an analysis of the input (STFT, peak detector) steers
// the resonator bank, whose voices filter the live input; the resonators' sum
// is mixed with the dry input and soft-limited. The limiter runs its curve at
// twice the rate so that it does not alias, which delays the whole output
// (dry and wet alike) by LATENCY samples at every rate; nothing else is
// delayed. Parameters reach the DSP at 32-sample boundaries; the mix ramps
// linearly within each block.
//
// The mix law: without Dry Cut the dry signal stays at unity at every Mix and
// the resonators rise in proportion to Mix (a linear crossfade between a dry
// path and a wet path that already carries the dry signal); with Dry Cut the
// crossfade is equal-power, resonators sin(g pi/2), dry cos(g pi/2). The mix
// value still moves by a one-pole of 10 ms and ramps within each block.
//
// Mode: one analysis of (left + right) / 2 in both modes. Mono runs one set of
// resonators on that mid signal and adds their sum to each channel's own dry
// signal, so nothing of either channel is lost and Mix 0 returns both exactly;
// Stereo runs a resonator per channel. With one channel the modes are the
// same. A change of Mode or Dry Cut crossfades over FADE_SECONDS instead of
// switching at a sample.
//
// Source: what the analysis hears. Input: the mid signal above. Sidechain:
// (left + right) / 2 of the host's sidechain input (or its one channel), which
// then alone feeds the STFT, the peak detector and the partial trackers; the
// resonators still filter the main input and the dry path is still the main
// input. A sidechain the host does not connect is silence, so the analysis
// finds nothing and the resonators fall quiet: without Dry Cut the output is
// the dry sound. A change of Source crossfades the analysis signal from one
// to the other over FADE_SECONDS.
//
// The analysis spans about the same time at every rate: its window and hop
// double with the rate (analysis_window()), and the detector's and the bank's
// per-frame constants follow (the bank's glide and misses per hop, the LIN
// grid's bin width, the peak room of a frame, and the detector's mean over
// 0 .. 24 kHz whatever the window), so the same music gives the same voices.
//
// Resting: once the input has been digital silence long enough that nothing
// which shapes the output can still change (every voice free, every tracker
// idle, the analyser holding only zeros, the detector's smoothing at the end of
// its decay, the mix settled, no fade under way, the limiter's delay line
// empty), the engine stops
// working and writes silence, counting the samples it skips so that the time,
// the bank's sample count and the analysis hop stay exactly where full work
// would have put them. The first sample that is not silence, or any parameter
// change, brings full work back at that sample, with the same output as if the
// engine had never rested.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "free_dsp/detector.hpp"
#include "free_dsp/stft.hpp"
#include "lattica/bridge/engine.hpp"
#include "ombrel/bank.hpp"
#include "ombrel/limiter.hpp"
#include "ombrel/observe.hpp"
#include "ombrel/params.hpp"

namespace ombrel {

class OmbrelEngine final : public lattica::Engine {
 public:
  static constexpr std::size_t CONTROL_BLOCK = 32;
  // Samples by which the output follows the input: the limiter's delay.
  static constexpr std::uint32_t LATENCY = std::uint32_t(Limiter::LATENCY);
  // A change of Mode or Dry Cut crossfades over this time, the same both ways.
  static constexpr double FADE_SECONDS = 0.008;

  // Builds grids, analysis and bank for `sample_rate`; every parameter value is
  // 0 until set. [main-thread] (allocates)
  // Refused (by the DSP library's clamp contract): a rate below about 2.3 Hz;
  // the plug-in shell builds it only from 1 kHz to 768 kHz.
  explicit OmbrelEngine(float sample_rate);

  // [audio-thread] Stores the plain value of parameter `index` (0 .. 16), used
  // from the next 32-sample boundary. Other indices are ignored.
  void set_param(lattica::ParamIndex index, float value) override;

  // [audio-thread] Processes one or two channels in place; 0 channels or 0
  // frames do nothing. A third channel and beyond is left untouched.
  // Input samples that are not finite or lie beyond +-1024 (+60 dBFS) are
  // taken as silence by every path (dry, analysis, resonators), so the output
  // is always finite and such samples leave no trace once they end.
  void process(std::span<float* const> channels, std::size_t frames) override;

  // [audio-thread] As process(), the analysis hearing `sidechain` (0, 1 or 2
  // read-only buffers of `frames` samples; none is silence) while Source is
  // Sidechain. Its samples are judged like the input's: not finite or beyond
  // +-1024 is silence.
  void process_with_sidechain(std::span<float* const> channels, std::span<const float* const> sidechain,
                              std::size_t frames) override;

  // [audio-thread] Forgets voices, trackers, analysis, mix smoothing, the
  // limiter's delay line and time;
  // parameter values stay.
  void reset() override;

  // [audio-thread] Hands the 326-word observation of the current state to `sink`.
  void frame(lattica::FrameSink& sink) override;

  // [audio-thread] Samples after the input falls silent until the output is
  // exact silence, for any input the engine accepts: 0 while the mix is and
  // stays fully dry. (engine_tail.cpp)
  std::uint32_t tail() const override;

  // Whether the engine rests (see above) at the end of the last process call.
  // [audio-thread]
  bool resting() const { return resting_; }

  // Lets tests compare with an engine that never rests; allowed by default.
  // [audio-thread]
  void allow_rest(bool allowed) {
    rest_allowed_ = allowed;
    if (!allowed) resting_ = false;
  }

  // Runs the bank and the mix sample by sample, formula by formula, with the C
  // library's mathematics: the oracle the fast paths are tested against (they
  // stay within 1e-6 of its output). [audio-thread]
  void use_reference_path() {
    reference_ = true;
    bank_.use_reference_path();
  }

  // Runs the vector loops on the path that every x86-64 processor has (SSE2),
  // the one taken where AVX2 is missing. [audio-thread]
  void use_portable_loops() {
    avx2_ = false;
    bank_.use_portable_loops();
    detector_.use_portable_loops();
    limiter_left_.use_portable_loops();
    limiter_right_.use_portable_loops();
  }

  // Read access for tests and tools. [audio-thread]
  const Bank& bank() const { return bank_; }
  const free_dsp::PeakDetector& detector() const { return detector_; }
  std::uint64_t time() const { return time_; }
  float mix() const { return mix_; }
  const Observation& observation() const { return observation_; }
  // The analysis window and hop for this engine's rate.
  std::size_t window() const { return window_; }
  std::size_t hop() const { return hop_; }
  // Silent samples after which the analyser holds only zeros: one window plus
  // one hop for each of its frame slots.
  std::uint64_t rest_after() const { return window_ + (window_ / hop_ + 1) * hop_; }

 private:
  void controls();
  void run(float* left, float* right, const float* side_left, const float* side_right, std::size_t offset,
           std::size_t count);
  const float* hear(const float* side_left, const float* side_right, std::size_t count);
  void mix_reference(float* left, float* right, std::size_t offset, std::size_t count, bool bank_stereo);
  void mix_steady(float* left, float* right, std::size_t count, bool bank_stereo);
  void limit_chunk(float* left, float* right, std::size_t count);
  bool fading() const;
  bool steady_channels() const;
  void choose_bank_channels();
  bool may_rest();
  std::size_t steady_span(std::size_t available) const;
  void rest(float* left, float* right, std::size_t count);
  std::span<const double> selected_grid() const;

  // The analysis size comes first: grids, detector, bank and analyser follow it.
  std::size_t window_;
  std::size_t hop_;
  // The grids come before the bank: it is sized by the longest of them.
  std::vector<double> linear_;
  std::vector<double> irregular_;
  std::vector<double> equal_tempered_;
  free_dsp::PeakDetector detector_;
  Bank bank_;
  Observation observation_;
  free_dsp::Stft stft_;
  std::array<float, PARAM_COUNT> params_{};
  float ramp_start_ = 0.0f;
  float ramp_step_ = 0.0f;
  std::size_t block_position_ = CONTROL_BLOCK;
  std::uint64_t time_ = 0;
  std::array<std::uint32_t, FRAME_WORDS> frame_words_{};
  float sample_rate_;
  float mix_ = 0.0f;
  float mix_target_ = 0.0f;
  float mix_coefficient_;
  float applied_speed_ = -1.0f;  // none applied yet
  bool new_frame_ = false;
  bool controls_due_ = true;  // a parameter changed since the controls were last derived
  bool dry_cut_ = false;  // Dry Cut as set; cut_ follows it over the fade
  double cut_ = 0.0;      // 0: the linear law, 1: the equal-power law of Dry Cut
  double mono_ = 1.0;     // 1: both channels hear the mid resonators, 0: each its own
  double fade_step_;      // per sample, 1 / the fade's length in samples
  bool bank_stereo_ = false;  // the bank runs a resonator per channel (Stereo, or a Mode fade)
  bool listen_sidechain_ = false;  // Source as set; source_ follows it over the fade
  double source_ = 0.0;            // 0: the analysis hears the input, 1: the sidechain
  bool avx2_;  // the sanitising and mix loops' path, chosen once when the engine is built
  bool stereo_ = false;
  bool resting_ = false;
  bool rest_allowed_ = true;
  bool reference_ = false;
  bool settled_ = false;  // the detector's state at frame count settled_at_
  std::uint64_t settled_at_ = ~std::uint64_t{0};
  std::uint64_t silent_run_ = 0;  // trailing samples that brought only zeros into the engine
  // The longest run: several control blocks go as one run while their
  // boundaries would change nothing (steady_span()).
  static constexpr std::size_t RUN_CAPACITY = Limiter::MAX_BLOCK;
  std::array<float, RUN_CAPACITY> analysis_{};  // the input's mid signal of a run
  std::array<float, RUN_CAPACITY> heard_{};     // what the analysis hears when that is not the input alone
  std::array<double, RUN_CAPACITY> wet_left_{};  // the bank's wet sums of a run
  std::array<double, RUN_CAPACITY> wet_right_{};
  double gain_for_ = -1.0;  // the mix value and cut amount the cached gains belong to
  double cut_for_ = -1.0;
  Limiter limiter_left_;
  Limiter limiter_right_;
  double wet_gain_ = 0.0;
  double dry_gain_ = 1.0;
};

}  // namespace ombrel
