/*
 * Tunes a state-variable filter core: frequency limited to 1 Hz .. 0.49 times the rate, g = tan(pi
 * f / rate), then a1 to a3 from g and damping k; Svf passes damping as 1 / q.
 */
#include "free_dsp/svf.hpp"

#include <cmath>

#include "free_dsp/contract.hpp"

namespace free_dsp {

void SvfCore::tune(float frequency, float damping, float rate) {
  const float f = ordered_clamp(frequency, 1.0f, 0.49f * rate);
  const float g = std::tan(3.1415927f * f / rate);
  k = damping;
  a1 = 1.0f / ((g + k) * g + 1.0f);
  a2 = a1 * g;
  a3 = a2 * g;
}

Svf::Svf(float frequency, float q, float rate) { set(frequency, q, rate); }

void Svf::set(float frequency, float q, float rate) { core_.tune(frequency, 1.0f / q, rate); }

}  // namespace free_dsp
