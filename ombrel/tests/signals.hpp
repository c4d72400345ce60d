#pragma once
// Test signals and an engine seeded as the plug-in shell seeds it.
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <numbers>
#include <utility>
#include <vector>

#include "ombrel/engine.hpp"
#include "ombrel/params.hpp"

namespace ombrel::testing {

// Sum of sines (frequency Hz, amplitude) at `rate`.
inline std::vector<float> sines(std::initializer_list<std::pair<double, double>> partials, double rate,
                                std::size_t frames) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    double x = 0.0;
    for (const auto& [f, a] : partials) x += a * std::sin(2.0 * std::numbers::pi * f * double(i) / rate);
    out[i] = float(x);
  }
  return out;
}

// Every parameter at its default, then the given overrides, then reset: what
// activation does.
inline void seed(OmbrelEngine& engine, std::initializer_list<std::pair<Param, float>> overrides = {}) {
  for (std::size_t i = 0; i < PARAM_COUNT; ++i) engine.set_param(lattica::ParamIndex(i), PARAMS[i].default_value);
  for (const auto& [index, value] : overrides) engine.set_param(lattica::ParamIndex(index), value);
  engine.reset();
}

// Processes stereo buffers in host blocks of `block` samples.
inline void process_blocks(OmbrelEngine& engine, std::vector<float>& left, std::vector<float>& right,
                           std::size_t block) {
  for (std::size_t at = 0; at < left.size(); at += block) {
    const std::size_t n = std::min(block, left.size() - at);
    float* channels[2] = {left.data() + at, right.data() + at};
    engine.process(channels, n);
  }
}

inline void process_mono(OmbrelEngine& engine, std::vector<float>& signal) {
  float* channels[1] = {signal.data()};
  engine.process(channels, signal.size());
}

inline std::size_t count_state(const Bank& bank, VoiceState state) {
  std::size_t n = 0;
  for (std::size_t v = 0; v < Bank::VOICES; ++v) n += bank.voice_state(v) == state;
  return n;
}

}  // namespace ombrel::testing
