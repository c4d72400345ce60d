// How long the engine keeps sounding after its input falls silent. The
// analysis decides it, not the resonators' own ringing: once no frame finds a
// peak, every voice misses its partial, releases and is freed (its resonators
// cleared), so the output is exact silence after a bounded time.
#include <cmath>
#include <cstdint>
#include <limits>

#include "ombrel/engine.hpp"

namespace ombrel {

namespace {
// Frames for a partial of the loudest input the engine accepts (+60 dBFS) to
// fall below the detector's -60 dBFS floor: its smoothed power loses a factor
// of 5 per frame, and 5^18 > 1024^2 / 0.001^2.
constexpr std::uint64_t DECAY_FRAMES = 18;
// A released voice is freed below this level; voices start at most at level 4
// (four times a target weight of at most 1), 60 dB above it.
constexpr double RELEASE_SECONDS = 0.15;
}  // namespace

std::uint32_t OmbrelEngine::tail() const {
  // No wet path at all, now or while the mix still ramps: the output is the
  // dry input and ends with it, once the limiter's delay has let it through.
  if (mix_ == 0.0f && mix_target_ == 0.0f) return LATENCY;
  const std::uint64_t hop = stft_.hop();
  // The input leaves the analysis window; the frames that follow still hold
  // its decaying spectrum; one more frame finds nothing.
  const std::uint64_t detect = stft_.window() + (DECAY_FRAMES + 1) * hop;
  // Each voice then misses its partial for maximum_misses frames and is
  // released at the next; the bank acts on a frame at the next control
  // boundary.
  const std::uint64_t miss = (std::uint64_t(bank_.maximum_misses) + 1) * hop + 2 * CONTROL_BLOCK;
  // Releasing from the highest level to the level where a voice is freed.
  const auto release = std::uint64_t(std::ceil(RELEASE_SECONDS * double(sample_rate_))) + CONTROL_BLOCK;
  // Everything leaves through the limiter's delay line.
  const std::uint64_t total = detect + miss + release + LATENCY;
  return total < std::numeric_limits<std::int32_t>::max() ? std::uint32_t(total)
                                                           : std::uint32_t(std::numeric_limits<std::int32_t>::max());
}

}  // namespace ombrel
