#pragma once
// Double-precision trapezoidal state-variable resonator with an amplitude
// estimate and a damping law that holds it ringing at a target amplitude.
// Fields are public: owners run the step inline and adjust damping directly.
#include <cmath>
#include <cstdint>

namespace free_dsp {

struct ResonatorOutput {
  double band;  // band-pass, gain 1/k at the tuned frequency
  double low;   // low-pass
};

struct Resonator {
  double rate;
  double ic1 = 0.0;
  double ic2 = 0.0;
  double frequency = 0.0;  // tuned frequency after clamping, Hz
  double g = 0.0;
  double k = 1.0;
  double a1 = 0.0;
  double a2 = 0.0;
  double a3 = 0.0;

  // States 0, k = 1, tuned to frequency clamped to [1, 0.45 rate]. [any-thread]
  // Refused: 0.45 rate below 1 or NaN (the clamp message).
  Resonator(double sample_rate, double tuned_frequency);

  // Retunes to frequency clamped to [1, 0.45 rate]; k and states kept. [audio-thread]
  void set_frequency(double tuned_frequency);
  // Takes other's tuning (clamped frequency and g) without recomputing the
  // tangent; the same as set_frequency(other.frequency) when both run at the
  // same rate, which the caller guarantees. k and states kept. [audio-thread]
  void tune_as(const Resonator& other) {
    frequency = other.frequency;
    g = other.g;
    update_coefficients();
  }
  // Sets the damping and recomputes the coefficients. [audio-thread]
  void set_damping(double damping);
  // set_frequency(tuned_frequency) then set_damping(damping), with the
  // coefficients computed once. [audio-thread]
  // Refused: 0.45 rate below 1 or NaN (the clamp message).
  void tune(double tuned_frequency, double damping);
  // set_frequency(tuned_frequency) but for the coefficients, which stay until
  // the next set_damping (or update). [audio-thread]
  void retune_without_coefficients(double tuned_frequency);
  // Recomputes a1, a2, a3 from g and k. [audio-thread]
  void update() { update_coefficients(); }
  // Zeroes the integrator states. [audio-thread]
  void clear() { ic1 = ic2 = 0.0; }

  // One sample. [audio-thread]
  ResonatorOutput step(double x) {
    const double d = x - ic2;
    const double band = a1 * ic1 + a2 * d;
    const double low = ic2 + a2 * ic1 + a3 * d;
    ic1 = 2.0 * band - ic1;
    ic2 = 2.0 * low - ic2;
    return {band, low};
  }

  // Amplitude of the ringing sinusoid, read from the two states. [audio-thread]
  double amplitude() const { return std::sqrt((ic1 * ic1 + ic2 * ic2) / (g * g + 1.0)); }

  // Damping for the next n samples that steers the ringing towards `target`
  // amplitude: positive above it, negative (energy fed in) below, limited to
  // [-limit, upper] with limit = min(max_step, 0.5 / (n w)), w the angular
  // frequency of max(frequency, min_frequency). NaN max_step or min_frequency
  // are ignored. [audio-thread]
  // Refused: -limit > upper (the clamp message).
  double holding_damping(std::uint32_t n, double target, double max_step, double min_frequency,
                         double upper) const;

 private:
  void update_coefficients();
};

}  // namespace free_dsp
