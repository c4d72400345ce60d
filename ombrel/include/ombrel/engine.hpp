#pragma once
// Ombrel's audio engine: a mono analysis of the input (STFT, peak detector)
// steers the resonator bank, whose voices filter the live input; the wet sum is
// mixed with the dry input by an equal-power crossfade and soft-limited. The
// dry path is not delayed, so the engine has no latency. Parameters reach the
// DSP at 32-sample boundaries; the mix ramps linearly within each block.
//
// Resting: once the input has been digital silence long enough that nothing
// which shapes the output can still change (every voice free, every tracker
// idle, the analyser holding only zeros, the detector's smoothing at the end of
// its decay, the mix settled), the engine stops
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
#include "ombrel/observe.hpp"
#include "ombrel/params.hpp"

namespace ombrel {

// The output stage: unchanged up to full scale, then 1 + tanh(|x| - 1) with the
// sign of x, continuous with slope 1 at +-1 and approaching +-2. [any-thread]
double limit(double x);

class OmbrelEngine final : public lattica::Engine {
 public:
  static constexpr std::size_t WINDOW = 2048;
  static constexpr std::size_t HOP = 512;
  static constexpr std::size_t PEAK_CAPACITY = 512;
  static constexpr std::size_t CONTROL_BLOCK = 32;
  // Silent samples after which the analyser holds only zeros: one window plus
  // one hop for each of its frame slots.
  static constexpr std::uint64_t REST_AFTER = WINDOW + (WINDOW / HOP + 1) * HOP;

  // Builds grids, analysis and bank for `sample_rate`; every parameter value is
  // 0 until set. [main-thread] (allocates)
  // Refused (by the DSP library's clamp contract): a rate below about 2.3 Hz;
  // the plug-in shell builds it only from 1 kHz to 768 kHz.
  explicit OmbrelEngine(float sample_rate);

  // [audio-thread] Stores the plain value of parameter `index` (0 .. 15), used
  // from the next 32-sample boundary. Other indices are ignored.
  void set_param(lattica::ParamIndex index, float value) override;

  // [audio-thread] Processes one or two channels in place; 0 channels or 0
  // frames do nothing. A third channel and beyond is left untouched. Mono mode
  // (or one channel) writes the processed left channel to both outputs.
  // Input samples that are not finite or lie beyond +-1024 (+60 dBFS) are
  // taken as silence by every path (dry, analysis, resonators), so the output
  // is always finite and such samples leave no trace once they end.
  void process(std::span<float* const> channels, std::size_t frames) override;

  // [audio-thread] Forgets voices, trackers, analysis, mix smoothing and time;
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
  }

  // Read access for tests and tools. [audio-thread]
  const Bank& bank() const { return bank_; }
  const free_dsp::PeakDetector& detector() const { return detector_; }
  std::uint64_t time() const { return time_; }
  float mix() const { return mix_; }
  const Observation& observation() const { return observation_; }

 private:
  void controls();
  void run(float* left, float* right, std::size_t offset, std::size_t count);
  void mix_reference(float* left, float* right, std::size_t offset, std::size_t count, bool stereo);
  void mix_steady(float* left, float* right, std::size_t count, bool stereo);
  bool may_rest();
  std::size_t steady_span(std::size_t available) const;
  void rest(float* left, float* right, std::size_t count);
  std::span<const double> selected_grid() const;

  // The grids come first: the bank is sized by the longest of them.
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
  bool dry_cut_ = false;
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
  static constexpr std::size_t RUN_CAPACITY = HOP;
  std::array<float, RUN_CAPACITY> analysis_{};
  std::array<double, RUN_CAPACITY> wet_left_{};  // the bank's wet sums of a run
  std::array<double, RUN_CAPACITY> wet_right_{};
  double gain_for_ = -1.0;  // the mix value the cached gains belong to
  double wet_gain_ = 0.0;
  double dry_gain_ = 1.0;
};

}  // namespace ombrel
