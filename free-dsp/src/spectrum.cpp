/*
 * Finds peaks in a packed real spectrum, where x[0] is the DC bin, x[1] the Nyquist bin and x[2k],
 * x[2k + 1] the real and imaginary parts of bin k. peaks_between averages the power over a band,
 * keeps local maxima that stand threshold_db above that average, refines each with a parabola
 * through the log magnitudes of it and its neighbours, and inserts it into out ordered by falling
 * amplitude. peaks searches from 0 Hz up to the sample rate, which k1 limits to bin n / 2.
 */
#include "free_dsp/spectrum.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace free_dsp::spectrum {

namespace {

// Float to index with saturation: negative and NaN give 0, too large gives the maximum.
std::size_t saturating_index(float v) {
  // The negated comparison sends NaN to 0 along with zero and negative values.
  if (!(v > 0.0f)) return 0;
  if (v >= float(std::numeric_limits<std::size_t>::max())) return std::numeric_limits<std::size_t>::max();
  return std::size_t(v);
}

float power(std::span<const float> x, std::size_t k) {
  const std::size_t half = x.size() / 2;
  if (k == 0) return x[0] * x[0];
  if (k == half) return x[1] * x[1];
  return x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1];
}

}  // namespace

std::size_t peaks_between(std::span<const float> spectrum, std::span<SpectralPeak> out, float sample_rate,
                          float low_hz, float high_hz, float threshold_db) {
  const std::size_t n = spectrum.size();
  if (n < 4 || out.empty()) return 0;
  const float bin = sample_rate / float(n);
  // k0 of at least 1 keeps k - 1 a valid bin; k1 of at most n / 2 lets k + 1 reach the Nyquist
  // bin, which power reads from x[1].
  const std::size_t k0 = std::max<std::size_t>(1, saturating_index(std::ceil(low_hz / bin)));
  const std::size_t k1 = std::min(n / 2, saturating_index(std::ceil(high_hz / bin)));
  if (k0 >= k1) return 0;

  float total = 0.0f;
  for (std::size_t k = k0; k < k1; ++k) total += power(spectrum, k);
  // Example: threshold_db 10 over a mean band power of 2 gives a threshold of 20.
  const float threshold = std::pow(10.0f, threshold_db / 10.0f) * (total / float(k1 - k0));

  std::size_t count = 0;
  for (std::size_t k = k0; k < k1; ++k) {
    const float p = power(spectrum, k);
    const float below = power(spectrum, k - 1);
    const float above = power(spectrum, k + 1);
    // Strict against the lower neighbour but not the upper: of two equal bins only the lower one
    // counts.
    if (!(p > threshold && p > below && p >= above)) continue;

    const float alpha = 0.5f * std::log(std::max(below, 1e-30f));
    const float beta = 0.5f * std::log(p);
    const float gamma = 0.5f * std::log(std::max(above, 1e-30f));
    const float den = alpha - 2.0f * beta + gamma;
    // Only a downward bend (den < 0) is refined; example alpha 0, beta 1, gamma 0 gives den -2 and
    // shift 0.
    const float shift = den < 0.0f ? std::clamp(0.5f * (alpha - gamma) / den, -0.5f, 0.5f) : 0.0f;
    const float amplitude = (4.0f / float(n)) * std::exp(beta - 0.25f * (alpha - gamma) * shift);
    const SpectralPeak peak{bin * (float(k) + shift), amplitude};

    // With out full, a newcomer no louder than the last kept entry is dropped; otherwise it
    // overwrites the last slot and moves up.
    if (count == out.size() && !(amplitude > out[count - 1].amplitude)) continue;
    std::size_t at = std::min(count, out.size() - 1);
    if (count < out.size()) ++count;
    // Entries of equal amplitude keep their place ahead of the newcomer.
    while (at > 0 && out[at - 1].amplitude < amplitude) {
      out[at] = out[at - 1];
      --at;
    }
    out[at] = peak;
  }
  return count;
}

std::size_t peaks(std::span<const float> spectrum, std::span<SpectralPeak> out, float sample_rate,
                  float threshold_db) {
  return peaks_between(spectrum, out, sample_rate, 0.0f, sample_rate, threshold_db);
}

}  // namespace free_dsp::spectrum
