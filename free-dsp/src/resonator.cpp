/*
 * Keeps a resonator's tuning: a new frequency goes through ordered_clamp between 1 Hz and 0.45
 * times the rate, g becomes tan(pi f / rate), and a1, a2 and a3 follow from g and the damping k.
 * Every change of g or k must end with update_coefficients, and holding_damping reads the stored
 * state to propose a damping change.
 */
#include "free_dsp/resonator.hpp"

#include <cmath>
#include <numbers>

#include "free_dsp/contract.hpp"

namespace free_dsp {

Resonator::Resonator(double sample_rate, double tuned_frequency) : rate(sample_rate) {
  set_frequency(tuned_frequency);
}

void Resonator::set_frequency(double tuned_frequency) {
  retune_without_coefficients(tuned_frequency);
  update_coefficients();
}

void Resonator::tune(double tuned_frequency, double damping) {
  retune_without_coefficients(tuned_frequency);
  k = damping;
  update_coefficients();
}

// Leaves a1 to a3 stale on purpose, so that tune can set k in between and pay for one coefficient
// update.
void Resonator::retune_without_coefficients(double tuned_frequency) {
  frequency = ordered_clamp(tuned_frequency, 1.0, 0.45 * rate);
  g = std::tan(std::numbers::pi * frequency / rate);
}

void Resonator::set_damping(double damping) {
  k = damping;
  update_coefficients();
}

void Resonator::update_coefficients() {
  // Example: g = 1 and k = 0.5 give a1 = 1 / 2.5 = 0.4, then a2 = 0.4 and a3 = 0.4.
  a1 = 1.0 / ((g + k) * g + 1.0);
  a2 = a1 * g;
  a3 = a2 * g;
}

double Resonator::holding_damping(std::uint32_t n, double target, double max_step, double min_frequency,
                                  double upper) const {
  const double f = std::fmax(frequency, min_frequency);
  const double omega = 6.283185307179586 * f / rate;
  // The step shrinks for longer spans n and higher frequencies; min_frequency stops a low
  // frequency from inflating the cap beyond max_step's reach.
  const double limit = std::fmin(max_step, 0.5 / (double(n) * omega));
  const double power = (ic1 * ic1 + ic2 * ic2) / (g * g + 1.0);
  // A ratio above 1 (louder than target) gives a positive change and below 1 a negative one,
  // before the clamp to -limit .. upper.
  const double ratio = power / (target * target);
  return ordered_clamp(limit * (ratio - 1.0), -limit, upper);
}

}  // namespace free_dsp
