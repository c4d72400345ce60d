#pragma once
// A snapshot of the engine for the editor's scope: the smoothed input spectrum
// on a log-frequency axis, the strongest peaks, every voice, and the dry and wet
// gains. It travels as a fixed frame of 326 single-precision words.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "free_dsp/detector.hpp"

namespace ombrel {

class Bank;

inline constexpr std::size_t FRAME_WORDS = 326;
inline constexpr std::size_t SHOWN_PEAKS = 32;
inline constexpr std::size_t SPECTRUM_POINTS = 160;
inline constexpr float SILENT_DB = -120.0f;

// Spectrum point k (0 .. 159) stands for 40 * 400^(k / 159) Hz. [any-thread]
double spectrum_point_frequency(std::size_t k);

// Voice kinds as shown: free, playing, singing, releasing or handing over.
enum class VoiceKind : std::uint8_t { Free = 0, Playing = 1, Singing = 2, Fading = 3 };

struct VoiceView {
  float frequency = 0.0f;  // Hz
  float level = 0.0f;      // the voice's level / 4: 1 for a full-weight target
  float damping = 0.0f;    // the left resonator's k
  VoiceKind kind = VoiceKind::Free;
};

struct PeakView {
  float frequency = 0.0f;  // Hz
  float confidence = 0.0f;
};

// Copies the peaks to show into `shown`, in list order, and zeroes the rest;
// answers how many. Up to 32 peaks are all shown (a NaN confidence is passed
// over); of more, those above a confidence threshold found by bisection, so
// the 32 most confident. [any-thread] (no allocation)
std::size_t show_peaks(std::span<const free_dsp::Peak> peaks, std::span<PeakView, 32> shown);

// The engine's output gains when observed: the output is the resonators' sum
// times `wet` plus the dry input times `dry`.
struct Gains {
  double dry = 1.0;
  double wet = 0.0;
};

// Where each spectrum point reads the detector's smoothed power, for one
// window and sample rate: the bins [first, last] when the point's band holds
// one, else bin first and its upper neighbour, interpolated by `fraction`.
struct SpectrumBands {
  float rate = 0.0f;
  std::size_t window = 0;
  std::size_t half = 0;
  std::array<std::uint32_t, SPECTRUM_POINTS> first{};
  std::array<std::uint32_t, SPECTRUM_POINTS> last{};
  std::array<float, SPECTRUM_POINTS> fraction{};
  std::array<std::uint8_t, SPECTRUM_POINTS> kind{};  // 0 nothing (level 0), 1 band, 2 interpolation
};

// The band layout for a detector of `window` samples (`half` bins) at `rate` Hz. [any-thread]
SpectrumBands spectrum_bands(float rate, std::size_t window, std::size_t half);

// 20 log10(x) in single precision, within a few float steps of the exact value
// (a log2 split and a short series instead of the library's log10, for the
// spectrum's 160 points on the audio thread). 0 gives -inf, a negative or NaN x
// NaN, +inf itself. [any-thread]
float decibels(float x);

struct Observation {
  std::array<VoiceView, 24> voices{};
  std::uint64_t time = 0;  // engine samples since reset
  std::array<PeakView, SHOWN_PEAKS> peaks{};
  std::array<float, SPECTRUM_POINTS> spectrum{};  // dB
  float sample_rate = 0.0f;
  float width = 0.0f;     // the bank's relative bandwidth
  float dry_gain = 0.0f;  // the dry signal's gain in the output (including the wet path's dry part)
  float wet_gain = 0.0f;
  std::uint8_t peak_count = 0;
  // Kept by observe() between calls (the band edges cost divisions and
  // roundings); not part of the frame.
  SpectrumBands bands{};

  // Fills everything from the engine's state. [audio-thread] (no allocation)
  void observe(std::uint64_t now, const Bank& bank, const free_dsp::PeakDetector& detector, Gains gains,
               float rate);

  // Writes the 326 frame words. [any-thread]
  void to_frame(std::span<float, FRAME_WORDS> words) const;

  // Rebuilds an observation; nothing unless exactly 326 words are given. Counts
  // and kinds out of range are limited (peak count to 32, unknown kinds to
  // free). [any-thread]
  static std::optional<Observation> from_frame(std::span<const float> words);
  static std::optional<Observation> from_frame(std::span<const std::uint32_t> words);

  // Magnitude of the effect's transfer function at `frequency` Hz: the dry gain
  // plus every sounding voice's band-pass response times its output gain.
  // [any-thread]
  float response(float frequency) const;
};

// The effect's transfer function with its per-frame constants (each sounding
// voice's tuning, damping and gain) worked out once, for drawing it at many
// frequencies; `at` gives what `Observation::response` gives. [any-thread]
class Response {
 public:
  explicit Response(const Observation& observation);
  float at(float frequency) const;

 private:
  struct Voice {
    double tuning;  // tan(pi f / rate) of the voice's frequency f
    double damping;
    double gain;
  };
  std::array<Voice, 24> voices_{};
  std::size_t count_ = 0;
  double rate_ = 1.0;
  double dry_ = 0.0;
};

}  // namespace ombrel
