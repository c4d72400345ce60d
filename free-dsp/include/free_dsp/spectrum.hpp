#pragma once
// Stateless peak picking on one packed spectrum (layout of RealPackedFft).
#include <cstddef>
#include <span>

namespace free_dsp::spectrum {

struct SpectralPeak {
  float frequency;  // Hz
  float amplitude;  // (4 / n) |X|: 1.0 = full-scale sine in a Hann-windowed frame
};

// Local maxima of power in the bins covering [low_hz, high_hz), above
// threshold_db relative to the mean power of those bins, refined by log-parabolic
// interpolation. out receives the strongest ones, largest amplitude first.
// Answers the number written; 0 for a spectrum under 4 floats or an empty out.
// [any-thread] (no allocation)
std::size_t peaks_between(std::span<const float> spectrum, std::span<SpectralPeak> out, float sample_rate,
                          float low_hz, float high_hz, float threshold_db);

// peaks_between over 0 .. sample_rate.
std::size_t peaks(std::span<const float> spectrum, std::span<SpectralPeak> out, float sample_rate,
                  float threshold_db);

}  // namespace free_dsp::spectrum
