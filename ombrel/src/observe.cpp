/*
 * Turns the engine's state into a snapshot for display, and reads such a snapshot back. observe
 * copies the bank's voices, the detector's peaks and smoothed power, and the gains. The power is
 * reduced to SPECTRUM_POINTS log-spaced points through a band table that is kept in bands and
 * rebuilt only when the rate, window or bin count changes, then converted to decibels with a floor
 * at SILENT_DB. to_frame and from_frame flatten the snapshot into FRAME_WORDS floats and read it
 * back, bounding every word that becomes an integer. Response rebuilds an approximate magnitude
 * response from the voices alone.
 */
#include "ombrel/observe.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include <emmintrin.h>

#include "ombrel/bank.hpp"

namespace ombrel {

namespace {
// Points lie a factor of 400^(1/159) apart, so each point's band runs from c / HALF_POINT to c *
// HALF_POINT and meets the bands of its neighbours.
constexpr float HALF_POINT = 1.0190197f;  // 400^(1/318): half a spectrum point
// Frame layout: six header words, then from word PEAK_WORDS the peaks as frequency and confidence
// pairs, then from VOICE_WORDS four words per voice, then from SPECTRUM_WORDS the spectrum.
constexpr std::size_t VOICE_WORDS = 70;
constexpr std::size_t PEAK_WORDS = 6;
constexpr std::size_t SPECTRUM_WORDS = 166;

// Playing voices whose singing lane flag is set show as Singing, and Releasing and HandingOver
// both show as Fading. The final return covers a state value outside the listed cases.
VoiceKind kind_of(const Bank& bank, std::size_t voice) {
  switch (bank.voice_state(voice)) {
    case VoiceState::Free:
      return VoiceKind::Free;
    case VoiceState::Playing:
      return bank.voice_lanes().singing[bank.lane_of(voice)] != 0 ? VoiceKind::Singing : VoiceKind::Playing;
    case VoiceState::Releasing:
    case VoiceState::HandingOver:
      return VoiceKind::Fading;
  }
  return VoiceKind::Free;
}
}  // namespace

// Point 0 is 40 Hz and point 159 is 40 · 400 = 16 kHz; the geometric middle, k = 79.5, would be 40
// · 20 = 800 Hz.
double spectrum_point_frequency(std::size_t k) { return 40.0 * std::pow(400.0, double(k) / 159.0); }

namespace {
// The point frequencies, computed once when the library loads so that the
// audio thread's observe does no powers.
const std::array<float, SPECTRUM_POINTS> POINT_FREQUENCIES = [] {
  std::array<float, SPECTRUM_POINTS> f{};
  for (std::size_t k = 0; k < SPECTRUM_POINTS; ++k) f[k] = float(spectrum_point_frequency(k));
  return f;
}();
// 20 log10 of four positive normal floats. x = m 2^e with m in [sqrt(1/2),
// sqrt(2)); ln m = 2 atanh(t), t = (m - 1) / (m + 1), |t| < 0.172, from its
// series to t^11 (the next term is under 1e-10).
__m128 decibels_of_normals(__m128 x) {
  const __m128i bits = _mm_castps_si128(x);
  const __m128i exponent = _mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127));
  const __m128 mantissa =
      _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007fffff)), _mm_set1_epi32(0x3f800000)));
  // m above sqrt(2): halve it (exact) and count one more power of two.
  const __m128 high = _mm_cmpgt_ps(mantissa, _mm_set1_ps(1.41421356f));
  const __m128 m = _mm_or_ps(_mm_and_ps(high, _mm_mul_ps(mantissa, _mm_set1_ps(0.5f))), _mm_andnot_ps(high, mantissa));
  const __m128 e = _mm_cvtepi32_ps(_mm_sub_epi32(exponent, _mm_castps_si128(high)));  // high lanes are -1
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 t = _mm_div_ps(_mm_sub_ps(m, one), _mm_add_ps(m, one));
  const __m128 t2 = _mm_mul_ps(t, t);
  __m128 series = _mm_set1_ps(2.0f / 11.0f);
  // Horner's rule in t² over the coefficients 2/11 down to 2 gives 2 atanh(t) / t; the
  // multiplication by t that follows completes ln m.
  for (const float c : {2.0f / 9.0f, 2.0f / 7.0f, 2.0f / 5.0f, 2.0f / 3.0f, 2.0f}) {
    series = _mm_add_ps(_mm_mul_ps(series, t2), _mm_set1_ps(c));
  }
  series = _mm_mul_ps(series, t);
  // 20 log10 2 and 20 log10 e.
  return _mm_add_ps(_mm_mul_ps(e, _mm_set1_ps(6.0205999f)), _mm_mul_ps(series, _mm_set1_ps(8.6858896f)));
}
}  // namespace

// Each point takes one of two kinds. Kind 1 is the largest power among the whole bins inside its
// band, from first to last. Kind 2 applies where the band holds no whole bin, and blends bins
// first and first + 1 linearly at fraction. With fewer than two bins, or a bin width that is not
// positive or is NaN, only rate, window and half are filled in.
SpectrumBands spectrum_bands(float rate, std::size_t window, std::size_t half) {
  SpectrumBands b;
  b.rate = rate;
  b.window = window;
  b.half = half;
  const float bin = rate / float(window);
  if (!(half >= 2 && bin > 0.0f)) return b;
  // At 48 kHz with a 2048 window a bin is 23.4375 Hz. The 40 Hz point's band spans bins 1.675 to
  // 1.739, holds no whole bin and becomes kind 2 with m = 1 and fraction 0.707. A 16 kHz point
  // spans bins 669.9 to 695.6 and takes the largest of bins 670 to 695.
  for (std::size_t k = 0; k < SPECTRUM_POINTS; ++k) {
    const float c = POINT_FREQUENCIES[k];
    const float low = std::ceil(c / HALF_POINT / bin);
    const float high = std::floor(c * HALF_POINT / bin);
    const std::size_t first = std::size_t(std::max(low, 0.0f));
    const std::size_t last = std::min(std::size_t(std::max(high, 0.0f)), half - 1);
    if (low <= high && first <= last) {
      b.kind[k] = 1;
      b.first[k] = std::uint32_t(first);
      b.last[k] = std::uint32_t(last);
    } else {
      // m is held at half − 2 so that m + 1, which observe reads, stays a valid bin.
      const std::size_t m = std::min(std::size_t(std::floor(c / bin)), half - 2);
      b.kind[k] = 2;
      b.first[k] = std::uint32_t(m);
      b.fraction[k] = c / bin - float(m);
    }
  }
  return b;
}

// Zero gives −infinity, negatives and NaN give NaN, and +infinity passes through. Subnormals are
// too small for the exponent split, so they use the library's log10.
float decibels(float x) {
  if (!(x > 0.0f)) return x == 0.0f ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
  if (!(x < std::numeric_limits<float>::infinity())) return x;
  if (x < std::numeric_limits<float>::min()) return 20.0f * std::log10(x);  // subnormal: rare, exact
  return _mm_cvtss_f32(decibels_of_normals(_mm_set1_ps(x)));
}

// When no more than SHOWN_PEAKS are found, every peak with a confidence above −1 is shown, in
// found order. Otherwise 20 halvings of [0, 1] settle the threshold at the largest midpoint tried
// that still leaves SHOWN_PEAKS or more confidences above it, or at 0 if none does. More than
// SHOWN_PEAKS may still pass, so the cap keeps the earliest in found order. Unused entries are
// reset to PeakView{}.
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
  dry_gain = float(gains.dry);

  const std::span<const float> power = detector.smoothed_power();
  const std::size_t n = detector.window();
  const std::size_t half = power.size();
  // The band table depends only on rate, window and bin count. The negated equality makes a NaN
  // rate rebuild the table on every call.
  if (!(bands.rate == rate) || bands.window != n || bands.half != half) bands = spectrum_bands(rate, n, half);
  alignas(16) std::array<float, SPECTRUM_POINTS> levels;  // each point's power v
  for (std::size_t k = 0; k < SPECTRUM_POINTS; ++k) {
    float v = 0.0f;
    if (bands.kind[k] == 1) {
      // The band's largest power; a NaN bin is passed over (max(p, v) keeps v
      // when p is NaN, as the comparison p > v does).
      v = -std::numeric_limits<float>::infinity();
      std::size_t b = bands.first[k];
      const std::size_t end = std::size_t(bands.last[k]) + 1;
      // Four lanes at a time, starting from −infinity. A band whose bins are all NaN leaves v at
      // −infinity, which the clamp to zero below turns into silence.
      if (b + 4 <= end) {
        __m128 most = _mm_set1_ps(v);
        for (; b + 4 <= end; b += 4) most = _mm_max_ps(_mm_loadu_ps(power.data() + b), most);
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, most);
        for (const float lane : lanes) v = lane > v ? lane : v;
      }
      for (; b < end; ++b) {
        if (power[b] > v) v = power[b];
      }
    } else if (bands.kind[k] == 2) {
      // m + 1 is at most half − 1, as spectrum_bands guarantees.
      const std::size_t m = bands.first[k];
      v = power[m] + bands.fraction[k] * (power[m + 1] - power[m]);
    }
    levels[k] = v;
  }
  static_assert(SPECTRUM_POINTS % 4 == 0);
  const __m128 silent = _mm_set1_ps(SILENT_DB);
  const __m128 zero = _mm_setzero_ps();
  const __m128 four = _mm_set1_ps(4.0f);
  const __m128 window = _mm_set1_ps(float(n));
  const __m128 least = _mm_set1_ps(1e-9f);
  for (std::size_t k = 0; k < SPECTRUM_POINTS; k += 4) {
    // max(sqrt(max(v, 0)) 4 / n, 1e-9), a NaN passed on as std::max passes
    // its first argument (max_ps answers its second when either is NaN).
    const __m128 positive = _mm_max_ps(zero, _mm_load_ps(levels.data() + k));
    // A power of (n / 4)² gives a level of 1, which is 0 dB, so the level is an amplitude on that
    // scale.
    const __m128 level = _mm_div_ps(_mm_mul_ps(_mm_sqrt_ps(positive), four), window);
    // Levels are at least 1e-9 (normal floats), or NaN or +inf, which the
    // series cannot take: +inf stays, NaN reads as silence.
    const __m128 x = _mm_max_ps(least, level);
    const __m128 finite = _mm_cmplt_ps(x, _mm_set1_ps(std::numeric_limits<float>::infinity()));
    const __m128 db = _mm_or_ps(_mm_and_ps(finite, decibels_of_normals(x)), _mm_andnot_ps(finite, x));
    // max(db, -120): -120 where db is not above it or is NaN.
    _mm_storeu_ps(spectrum.data() + k, _mm_max_ps(db, silent));
  }

  peak_count = std::uint8_t(show_peaks(detector.peaks(), peaks));

  // Copies only as many voices as both arrays hold. The bank's level is scaled by 0.25 here, and
  // Response's factor of 4 undoes that; damping is read from k[0] of the voice's lane.
  for (std::size_t i = 0; i < voices.size() && i < bank.voices.size(); ++i) {
    const VoiceLanes& l = bank.voice_lanes();
    const std::size_t x = bank.lane_of(i);
    voices[i] = {float(l.frequency[x]), float(l.level[x] * 0.25), float(l.k[0][x]), kind_of(bank, i)};
  }
}

void Observation::to_frame(std::span<float, FRAME_WORDS> words) const {
  // A float holds every integer below 2^24 exactly, so the time wraps there rather than losing its
  // low bits, and a reader sees it modulo 2^24.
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
    // The kind is written as its small integer value; from_frame maps anything above 3 back to
    // Free.
    w[3] = float(std::uint8_t(voices[i].kind));
  }
  std::copy(spectrum.begin(), spectrum.end(), words.begin() + SPECTRUM_WORDS);
}

// Checks only the word count. Float fields pass through unchanged, while time, peak_count and
// voice kinds are bounded before they are truncated.
std::optional<Observation> Observation::from_frame(std::span<const float> words) {
  if (words.size() != FRAME_WORDS) return std::nullopt;
  // Float-to-integer conversions of out-of-range values are undefined; every
  // word may come from anywhere, so each is limited before it is truncated.
  const auto whole = [](float x, float top) -> float {
    if (!(x > 0.0f)) return 0.0f;
    return std::trunc(std::min(x, top));
  };
  Observation o;
  // 1.8e19 is below 2^64, so the conversion to uint64 stays in range; NaN and non-positive words
  // read as 0.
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
    // A kind of 2.7 truncates to 2. Anything of 4 or more becomes Free, including +infinity, which
    // is first clamped to 255.
    const float kind = whole(w[3], 255.0f);
    o.voices[i] = {w[0], w[1], w[2], kind > 3.0f ? VoiceKind::Free : VoiceKind(std::uint8_t(kind))};
  }
  std::copy_n(words.begin() + SPECTRUM_WORDS, SPECTRUM_POINTS, o.spectrum.begin());
  return o;
}

// Serves transports that carry the frame as raw bit patterns: each word is reinterpreted as a
// float and then read as above.
std::optional<Observation> Observation::from_frame(std::span<const std::uint32_t> words) {
  if (words.size() != FRAME_WORDS) return std::nullopt;
  std::array<float, FRAME_WORDS> floats;
  for (std::size_t i = 0; i < FRAME_WORDS; ++i) floats[i] = std::bit_cast<float>(words[i]);
  return from_frame(std::span<const float>(floats));
}

// Builds a new Response on every call, so to evaluate many frequencies, build one Response and
// call at repeatedly.
float Observation::response(float frequency) const { return Response(*this).at(frequency); }

// Free voices add nothing, and neither do voices whose level or frequency is not positive or is
// NaN. Each kept voice stores its tuning as tan(π f / rate), with f / rate capped at 0.499 so the
// tangent stays finite. Its damping is at least 0.25 · width, and a NaN damping takes that floor.
// Its gain combines level, width and the wet gain.
Response::Response(const Observation& o) : rate_(std::max(double(o.sample_rate), 1.0)), dry_(o.dry_gain) {
  const double floor = 0.25 * double(o.width);
  for (const VoiceView& v : o.voices) {
    if (v.kind == VoiceKind::Free || !(v.level > 0.0f) || !(v.frequency > 0.0f)) continue;
    voices_[count_++] = {std::tan(std::min(double(v.frequency) / rate_, 0.499) * std::numbers::pi),
                         std::isnan(v.damping) ? floor : std::max(double(v.damping), floor),
                         4.0 * double(v.level) * double(o.width) * double(o.wet_gain)};
  }
}

// Returns the magnitude of the dry gain plus, for each voice, gain · j m / (1 − m² + j · damping ·
// m), where m is the warped frequency over the voice's tuning. At a voice's own frequency m = 1,
// so its term is the real value gain / damping: a gain of 1 with damping 0.5 adds 2. Far below the
// tuning the term shrinks in proportion to m.
float Response::at(float frequency) const {
  const double omega = std::tan(std::min(double(frequency) / rate_, 0.499) * std::numbers::pi);
  std::complex<double> h(dry_, 0.0);
  for (std::size_t i = 0; i < count_; ++i) {
    const Voice& v = voices_[i];
    const double m = omega / v.tuning;
    const double t = 1.0 - m * m;
    const double u = v.damping * m;
    h += v.gain * std::complex<double>(u * m, t * m) / (u * u + t * t);
  }
  return float(std::abs(h));
}

}  // namespace ombrel
