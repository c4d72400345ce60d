#include "ombrel/demo.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ombrel {

namespace {
struct Note {
  double start;     // seconds into the score
  double length;    // seconds
  double pitch;     // semitones from A4
  double pan;       // 0 left .. 1 right
  double gain;
};

// A sustained A3, a C major seventh chord, then a melody over an A2 drone.
constexpr Note SCORE[] = {
    {0.00, 1.40, -12, 0.50, 0.30},
    {1.50, 1.90, -21, 0.30, 0.14}, {1.50, 1.90, -17, 0.45, 0.12},
    {1.50, 1.90, -14, 0.60, 0.12}, {1.50, 1.90, -10, 0.75, 0.10},
    {3.50, 2.40, -24, 0.50, 0.12},
    {3.50, 0.28, 3, 0.40, 0.14},   {3.80, 0.28, 7, 0.45, 0.14},   {4.10, 0.28, 10, 0.55, 0.14},
    {4.40, 0.56, 12, 0.60, 0.14},  {5.00, 0.28, 10, 0.55, 0.14},  {5.30, 0.55, 7, 0.45, 0.14},
};

// A bowed-string-like tone: all harmonics at 1/k, odd ones slightly stronger,
// a short attack and release so note edges do not click.
double tone(double f, double t, double length, double rate) {
  const double attack = std::min(1.0, t / 0.02);
  const double release = std::min(1.0, (length - t) / 0.08);
  const double envelope = std::max(0.0, std::min(attack, release)) * (0.85 + 0.15 * std::exp(-3.0 * t));
  double x = 0.0;
  for (int k = 1; k <= 24; ++k) {
    const double fk = f * k;
    if (fk >= 0.45 * rate) break;
    x += (k % 2 ? 1.0 : 0.7) / k * std::sin(2.0 * std::numbers::pi * fk * t);
  }
  return envelope * x;
}
}  // namespace

DemoSignal demo_signal(double sample_rate, double seconds) {
  DemoSignal out;
  if (!(sample_rate > 0.0) || !(seconds > 0.0)) return out;
  const std::size_t frames = std::size_t(seconds * sample_rate);
  out.left.assign(frames, 0.0f);
  out.right.assign(frames, 0.0f);
  const std::size_t pass = std::size_t(DEMO_SECONDS * sample_rate);
  for (std::size_t at = 0; at < frames; at += pass) {
    for (const Note& n : SCORE) {
      const double f = 440.0 * std::pow(2.0, n.pitch / 12.0);
      const std::size_t first = at + std::size_t(n.start * sample_rate);
      const std::size_t count = std::size_t(n.length * sample_rate);
      const double gl = n.gain * std::cos(n.pan * std::numbers::pi / 2.0);
      const double gr = n.gain * std::sin(n.pan * std::numbers::pi / 2.0);
      for (std::size_t i = 0; i < count && first + i < frames; ++i) {
        const double x = tone(f, double(i) / sample_rate, n.length, sample_rate);
        out.left[first + i] += float(gl * x);
        out.right[first + i] += float(gr * x);
      }
    }
  }
  return out;
}

}  // namespace ombrel
