#include "ombrel/observe.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "ombrel/bank.hpp"

namespace ombrel {

namespace {
constexpr float HALF_POINT = 1.0190197f;  // 400^(1/318): half a spectrum point
constexpr std::size_t VOICE_WORDS = 70;
constexpr std::size_t PEAK_WORDS = 6;
constexpr std::size_t SPECTRUM_WORDS = 166;

VoiceKind kind_of(const Voice& v) {
  switch (v.state) {
    case VoiceState::Free:
      return VoiceKind::Free;
    case VoiceState::Playing:
      return v.singing ? VoiceKind::Singing : VoiceKind::Playing;
    case VoiceState::Releasing:
    case VoiceState::HandingOver:
      return VoiceKind::Fading;
  }
  return VoiceKind::Free;
}
}  // namespace

double spectrum_point_frequency(std::size_t k) { return 40.0 * std::pow(400.0, double(k) / 159.0); }

namespace {
// The point frequencies, computed once when the library loads so that the
// audio thread's observe does no powers.
const std::array<float, SPECTRUM_POINTS> POINT_FREQUENCIES = [] {
  std::array<float, SPECTRUM_POINTS> f{};
  for (std::size_t k = 0; k < SPECTRUM_POINTS; ++k) f[k] = float(spectrum_point_frequency(k));
  return f;
}();
}  // namespace

std::size_t show_peaks(std::span<const free_dsp::Peak> found, std::span<PeakView, SHOWN_PEAKS> shown) {
  float threshold = -1.0f;
  if (found.size() > SHOWN_PEAKS) {
    float lower = 0.0f, upper = 1.0f;
    for (int step = 0; step < 20; ++step) {
      const float t = (lower + upper) * 0.5f;
      std::size_t above = 0;
      for (const free_dsp::Peak& p : found) above += p.confidence > t;
      if (above < SHOWN_PEAKS) {
        upper = t;
      } else {
        lower = t;
      }
    }
    threshold = lower;
  }
  std::size_t count = 0;
  for (const free_dsp::Peak& p : found) {
    if (count == SHOWN_PEAKS) break;
    if (p.confidence > threshold) shown[count++] = {p.frequency, p.confidence};
  }
  std::fill(shown.begin() + std::ptrdiff_t(count), shown.end(), PeakView{});
  return count;
}

void Observation::observe(std::uint64_t now, const Bank& bank, const free_dsp::PeakDetector& detector,
                          Gains gains, float rate) {
  time = now;
  sample_rate = rate;
  width = float(bank.width);
  wet_gain = float(gains.wet);
  dry_gain = float(gains.dry + (gains.dry_cut ? 0.0 : gains.wet));

  const std::span<const float> power = detector.smoothed_power();
  const std::size_t n = detector.window();
  const std::size_t half = power.size();
  const float bin = rate / float(n);
  for (std::size_t k = 0; k < SPECTRUM_POINTS; ++k) {
    const float c = POINT_FREQUENCIES[k];
    float v = 0.0f;
    if (half >= 2 && bin > 0.0f) {
      const float low = std::ceil(c / HALF_POINT / bin);
      const float high = std::floor(c * HALF_POINT / bin);
      const std::size_t first = std::size_t(std::max(low, 0.0f));
      const std::size_t last = std::min(std::size_t(std::max(high, 0.0f)), half - 1);
      if (low <= high && first <= last) {
        v = -std::numeric_limits<float>::infinity();
        for (std::size_t b = first; b <= last; ++b) {
          if (power[b] > v) v = power[b];
        }
      } else {
        const std::size_t m = std::min(std::size_t(std::floor(c / bin)), half - 2);
        v = power[m] + (c / bin - float(m)) * (power[m + 1] - power[m]);
      }
    }
    const float level = std::sqrt(std::max(v, 0.0f)) * 4.0f / float(n);
    const float db = 20.0f * std::log10(std::max(level, 1e-9f));
    spectrum[k] = db > SILENT_DB ? db : SILENT_DB;
  }

  peak_count = std::uint8_t(show_peaks(detector.peaks(), peaks));

  for (std::size_t i = 0; i < voices.size() && i < bank.voices.size(); ++i) {
    const Voice& v = bank.voices[i];
    voices[i] = {float(v.frequency), float(v.level * 0.25), float(v.left.k), kind_of(v)};
  }
}

void Observation::to_frame(std::span<float, FRAME_WORDS> words) const {
  words[0] = float(time % (std::uint64_t{1} << 24));
  words[1] = sample_rate;
  words[2] = float(peak_count);
  words[3] = width;
  words[4] = dry_gain;
  words[5] = wet_gain;
  for (std::size_t i = 0; i < SHOWN_PEAKS; ++i) {
    words[PEAK_WORDS + 2 * i] = peaks[i].frequency;
    words[PEAK_WORDS + 2 * i + 1] = peaks[i].confidence;
  }
  for (std::size_t i = 0; i < voices.size(); ++i) {
    float* w = &words[VOICE_WORDS + 4 * i];
    w[0] = voices[i].frequency;
    w[1] = voices[i].level;
    w[2] = voices[i].damping;
    w[3] = float(std::uint8_t(voices[i].kind));
  }
  std::copy(spectrum.begin(), spectrum.end(), words.begin() + SPECTRUM_WORDS);
}

std::optional<Observation> Observation::from_frame(std::span<const float> words) {
  if (words.size() != FRAME_WORDS) return std::nullopt;
  // Float-to-integer conversions of out-of-range values are undefined; every
  // word may come from anywhere, so each is limited before it is truncated.
  const auto whole = [](float x, float top) -> float {
    if (!(x > 0.0f)) return 0.0f;
    return std::trunc(std::min(x, top));
  };
  Observation o;
  o.time = std::uint64_t(whole(words[0], 1.8e19f));
  o.sample_rate = words[1];
  o.peak_count = std::uint8_t(whole(words[2], float(SHOWN_PEAKS)));
  o.width = words[3];
  o.dry_gain = words[4];
  o.wet_gain = words[5];
  for (std::size_t i = 0; i < SHOWN_PEAKS; ++i) {
    o.peaks[i] = {words[PEAK_WORDS + 2 * i], words[PEAK_WORDS + 2 * i + 1]};
  }
  for (std::size_t i = 0; i < o.voices.size(); ++i) {
    const float* w = &words[VOICE_WORDS + 4 * i];
    const float kind = whole(w[3], 255.0f);
    o.voices[i] = {w[0], w[1], w[2], kind > 3.0f ? VoiceKind::Free : VoiceKind(std::uint8_t(kind))};
  }
  std::copy_n(words.begin() + SPECTRUM_WORDS, SPECTRUM_POINTS, o.spectrum.begin());
  return o;
}

std::optional<Observation> Observation::from_frame(std::span<const std::uint32_t> words) {
  if (words.size() != FRAME_WORDS) return std::nullopt;
  std::array<float, FRAME_WORDS> floats;
  for (std::size_t i = 0; i < FRAME_WORDS; ++i) floats[i] = std::bit_cast<float>(words[i]);
  return from_frame(std::span<const float>(floats));
}

float Observation::response(float frequency) const {
  const double r = std::max(double(sample_rate), 1.0);
  const double omega = std::tan(std::min(double(frequency) / r, 0.499) * std::numbers::pi);
  std::complex<double> h(dry_gain, 0.0);
  const double floor = 0.25 * double(width);
  for (const VoiceView& v : voices) {
    if (v.kind == VoiceKind::Free || !(v.level > 0.0f) || !(v.frequency > 0.0f)) continue;
    const double m = omega / std::tan(std::min(double(v.frequency) / r, 0.499) * std::numbers::pi);
    const double t = 1.0 - m * m;
    const double k = std::isnan(v.damping) ? floor : std::max(double(v.damping), floor);
    const double u = k * m;
    const double a = 4.0 * double(v.level) * double(width) * double(wet_gain);
    h += a * std::complex<double>(u * m, t * m) / (u * u + t * t);
  }
  return float(std::abs(h));
}

}  // namespace ombrel
