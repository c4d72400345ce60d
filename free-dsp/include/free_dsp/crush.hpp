#pragma once
// Amplitude quantiser: the magnitude is bent by a power law, quantised to
// 2^bits - 1 levels with soft or hard steps (fractional bits mix the two nearest
// depths), and bent back.
#include <cstdint>

namespace free_dsp {

struct CrushParameters {
  float gain = 1.0f;  // applied by the caller through crush()'s gain; not read by Prepared
  float drive = 1.0f;       // bend exponent, clamped to [0.1, 10]
  float bits = 4.0f;        // clamped to [1, 16]
  float smoothness = 0.0f;  // 0 = hard steps, 0.5 = smooth steps, 1 = no quantisation
  std::uint8_t bipolar = 0; // 1: quantise the magnitude from 0; 0: the whole range -1..1
};

struct Prepared {
  float drive;
  float inverse_drive;
  float floor_levels;
  float ceiling_levels;
  float fraction;
  float hardness;
  std::uint8_t bipolar;

  // [any-thread]
  explicit Prepared(const CrushParameters& parameters);

  // Sets the bit depth: levels and fraction. [audio-thread]
  void set_bits(float bits);
  // Sets drive and its inverse. [audio-thread]
  void set_drive(float drive_value);

  // Crushes x seen through `gain` (at least 1e-6); the result is scaled back by
  // 1/gain. [audio-thread]
  float crush(float x, float gain) const;

 private:
  float quantise(float v, float levels) const;
};

}  // namespace free_dsp
