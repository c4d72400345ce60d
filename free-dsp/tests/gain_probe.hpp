#pragma once
// Measures the steady-state gain of a per-sample process at one frequency by
// projecting half a second of its settled output onto the input sinusoid.
#include <cmath>
#include <complex>
#include <numbers>

namespace free_dsp_test {

// process(x) answers one output sample. Even frequencies give whole cycles in
// the half-second window, so the projection has no leakage.
template <class Process>
std::complex<double> measure_response(Process&& process, double frequency, double rate) {
  const std::size_t settle = std::size_t(rate / 4);
  const std::size_t length = std::size_t(rate / 2);
  const double step = 2.0 * std::numbers::pi * frequency / rate;
  std::complex<double> sum;
  for (std::size_t i = 0; i < settle + length; ++i) {
    const double phase = step * double(i % std::size_t(rate));
    const double y = process(std::cos(phase));
    if (i >= settle) sum += y * std::polar(1.0, -phase);
  }
  return 2.0 * sum / double(length);
}

}  // namespace free_dsp_test
