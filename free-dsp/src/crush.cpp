/*
 * Reduces bit depth inside a drive curve: crush() scales a sample by gain, bends it by the power
 * 1/drive, quantises it at a fractional bit depth, then applies the power drive and divides the
 * gain back out. Prepared holds the derived values, which set_drive(), set_bits() and the hardness
 * and bipolar fields let a caller change between samples.
 */
#include "free_dsp/crush.hpp"

#include <algorithm>
#include <cmath>

namespace free_dsp {

Prepared::Prepared(const CrushParameters& parameters)
    : drive(1.0f),
      inverse_drive(1.0f),
      floor_levels(1.0f),
      ceiling_levels(1.0f),
      fraction(0.0f),
      hardness(1.0f - std::clamp(parameters.smoothness, 0.0f, 1.0f)),
      bipolar(parameters.bipolar) {
  set_drive(parameters.drive);
  set_bits(parameters.bits);
}

void Prepared::set_drive(float drive_value) {
  drive = std::clamp(drive_value, 0.1f, 10.0f);
  inverse_drive = 1.0f / drive;
}

void Prepared::set_bits(float bits) {
  const float b = std::clamp(bits, 1.0f, 16.0f);
  // Bits 3.5 gives floor_levels 7, ceiling_levels 15 and fraction 0.5, so depth_mix lands halfway
  // between the 7-step and 15-step results.
  floor_levels = std::exp2(std::floor(b)) - 1.0f;
  ceiling_levels = std::exp2(std::ceil(b)) - 1.0f;
  fraction = b - std::floor(b);
}

float Prepared::quantise(float v, float levels) const {
  const float q = v * levels;
  const float n = std::floor(q);
  float f = q - n;
  // s is the smoothstep of the position f within a step. Hardness 0 leaves f as it is, so nothing
  // is quantised; 0.5 gives s; 1 gives h, which rounds to the nearest level.
  if (f != 0.0f && hardness != 0.0f) {
    const float s = (3.0f - 2.0f * f) * f * f;
    if (hardness < 0.5f) {
      f = f + (s - f) * 2.0f * hardness;
    } else {
      const float h = f >= 0.5f ? 1.0f : 0.0f;
      f = (h - s) * 2.0f * (hardness - 0.5f) + s;
    }
  }
  return (n + f) / levels;
}

float Prepared::crush(float x, float gain) const {
  if (x == 0.0f) return 0.0f;
  const float s = std::copysign(1.0f, x);
  const float g = std::max(gain, 1e-6f);
  const float y = std::pow(std::min(std::fabs(x) * g, 1.0f), inverse_drive);

  const auto depth_mix = [&](float v) {
    float m = quantise(v, floor_levels);
    if (fraction != 0.0f) m = m + fraction * (quantise(v, ceiling_levels) - m);
    return m;
  };
  float m;
  if (bipolar != 0) {
    m = depth_mix(y);
  } else {
    // Steps here span the whole range -1..1 mapped to 0..1, so the quantised level can land across
    // the centre from x; the max(m, 0) below then gives 0 rather than a flipped sign.
    const float v = (s * y + 1.0f) * 0.5f;
    m = depth_mix(v);
    // Near zero the full-range steps would turn quiet signals into a constant
    // offset; fade back to the unquantised value there.
    if (y < 0.05f) {
      const float w = y / 0.05f;
      m = m * w + (1.0f - w) * v;
    }
    m = (2.0f * m - 1.0f) * s;
  }
  return (s / g) * std::pow(std::max(m, 0.0f), drive);
}

}  // namespace free_dsp
