#pragma once
// Single-precision trapezoidal (topology-preserving) state-variable filter.
namespace free_dsp {

struct SvfOutput {
  float low;
  float band;  // gain 1/k = Q at the tuned frequency
  float high;
};

// One filter core: damping, coefficients and the two integrator states. Shared by
// Svf, Crossover and ThreeBand.
struct SvfCore {
  float k = 1.0f;
  float a1 = 0.0f;
  float a2 = 0.0f;
  float a3 = 0.0f;
  float ic1 = 0.0f;
  float ic2 = 0.0f;

  // Coefficients for frequency clamped to [1, 0.49 rate] and damping k; states
  // kept. [audio-thread] Refused: 0.49 rate below 1 or NaN (the clamp message).
  void tune(float frequency, float damping, float rate);

  // One sample. [audio-thread]
  SvfOutput step(float x) {
    const float v3 = x - ic2;
    const float band = a1 * ic1 + a2 * v3;
    const float low = ic2 + a2 * ic1 + a3 * v3;
    ic1 = 2.0f * band - ic1;
    ic2 = 2.0f * low - ic2;
    return {low, band, x - k * band - low};
  }
};

class Svf {
 public:
  // frequency clamped to [1, 0.49 rate], k = 1/q, states 0. [any-thread]
  // Refused: 0.49 rate below 1 or NaN (the clamp message).
  Svf(float frequency, float q, float rate);
  // The same coefficients, states kept. [audio-thread]
  void set(float frequency, float q, float rate);
  // Low-pass, band-pass and high-pass of one sample; low + k band + high = x. [audio-thread]
  SvfOutput process(float x) { return core_.step(x); }
  void reset() { core_.ic1 = core_.ic2 = 0.0f; }
  const SvfCore& core() const { return core_; }

 private:
  SvfCore core_;
};

}  // namespace free_dsp
