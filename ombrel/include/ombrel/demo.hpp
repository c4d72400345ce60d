#pragma once
// A built-in demonstration signal: harmonically rich tones (a sustained note,
// a chord, a short melody), synthesised here so the renderer and the benchmarks
// need no audio file. Deterministic; band-limited below 0.45 of the rate.
#include <cstddef>
#include <vector>

namespace ombrel {

struct DemoSignal {
  std::vector<float> left;
  std::vector<float> right;
};

// Length of one pass of the demo's score, seconds; longer requests repeat it.
inline constexpr double DEMO_SECONDS = 6.0;

// `seconds` of the demo at `sample_rate`, stereo, peaks below 0.8.
// [main-thread] (allocates) Refused: nothing; a rate or length of 0 gives empty channels.
DemoSignal demo_signal(double sample_rate, double seconds = DEMO_SECONDS);

}  // namespace ombrel
