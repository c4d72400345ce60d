/*
 * Places zero crossings between samples and turns their times into a frequency for a tracked
 * partial. newton_crossing fits the cubic through four samples a, b, c, d at t = -1, 0, 1 and 2
 * and refines a root between b and c; the AVX2 paths repeat the same operations on four crossings
 * at once and fall back to the scalar loop without AVX2 and FMA. PartialTracker's start and snap
 * reset tuning and crossing counts, and TrackerTiming::time_crossing keeps the last five crossing
 * times, turning each span of four crossings into an estimate that may move followed.
 */
#include "free_dsp/tracker.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "free_dsp/fft.hpp"

namespace free_dsp {

namespace {
// Up to three Newton steps on the cubic through a, b, c, d from the
// straight-line crossing; stops early once a step moves the root by less than
// `settled` (0: never).
double newton_crossing(double a, double b, double c, double d, double settled) {
  const double e = 0.5 * a - b + 0.5 * c;
  const double h = 0.5 * b - a / 6.0 - 0.5 * c + d / 6.0;
  const double c1 = c - a / 3.0 - 0.5 * b - d / 6.0;
  // Straight-line crossing between b at t = 0 and c at t = 1; example b = -1, c = 3 gives t =
  // 0.25.
  double t = -b / (c - b);
  for (int step = 0; step < 3; ++step) {
    const double slope = (3.0 * h * t + 2.0 * e) * t + c1;
    // A near-flat slope would throw the Newton step far off, so the current estimate is kept.
    if (std::fabs(slope) < 1e-30) return t;
    const double value = ((h * t + e) * t + c1) * t + b;
    // The clamp keeps the root within the interval between b and c.
    const double next = std::clamp(t - value / slope, 0.0, 1.0);
    if (std::fabs(next - t) < settled) return next;
    t = next;
  }
  return t;
}
}  // namespace

// settled 0 can never be beaten by a distance, so all three steps always run unless the slope goes
// flat.
double cubic_root(double a, double b, double c, double d) { return newton_crossing(a, b, c, d, 0.0); }

double cubic_root_converged(double a, double b, double c, double d) { return newton_crossing(a, b, c, d, 1e-6); }

namespace {
using Lanes4 = double __attribute__((vector_size(32)));
using Mask4 = std::int64_t __attribute__((vector_size(32)));

// newton_crossing on four crossings, operation for operation: a lane that
// stops keeps its root while the others go on. The target has no fused
// multiply-add, so every product and sum rounds as in the scalar form.
__attribute__((target("avx2"))) inline void newton_lanes(const Lanes4& a, const Lanes4& b, const Lanes4& c,
                                                         const Lanes4& d, Lanes4& root, double settled) {
  const Lanes4 e = 0.5 * a - b + 0.5 * c;
  const Lanes4 h = 0.5 * b - a / 6.0 - 0.5 * c + d / 6.0;
  const Lanes4 c1 = c - a / 3.0 - 0.5 * b - d / 6.0;
  Lanes4 t = -b / (c - b);
  Mask4 done = {};
  for (int step = 0; step < 3; ++step) {
    const Lanes4 slope = (3.0 * h * t + 2.0 * e) * t + c1;
    const Mask4 flat = (slope < 1e-30) & (slope > -1e-30);  // |slope| < 1e-30
    const Lanes4 value = ((h * t + e) * t + c1) * t + b;
    Lanes4 next = t - value / slope;
    next = next < 0.0 ? Lanes4{} + 0.0 : 1.0 < next ? Lanes4{} + 1.0 : next;  // std::clamp(next, 0, 1)
    const Lanes4 moved = next - t;
    const Mask4 settles = (moved < settled) & (moved > -settled);
    // A lane moves only while it has neither settled nor met a flat slope, mirroring the scalar
    // early returns; a flat lane keeps its current t.
    const Mask4 moves = ~done & ~flat;
    t = moves ? next : t;
    done |= flat | (moves & settles);
    // Masks hold all bits set for true, so the loop leaves early only when every lane is done.
    if ((done[0] & done[1] & done[2] & done[3]) != 0) break;
  }
  root = t;
}

__attribute__((target("avx2"))) void newton_crossings_avx2(const double (&y)[4][4], double (&roots)[4],
                                                          double settled) {
  Lanes4 a, b, c, d, t;
  // Transposes: row l of y becomes lane l of a, b, c and d.
  for (int l = 0; l < 4; ++l) {
    a[l] = y[l][0];
    b[l] = y[l][1];
    c[l] = y[l][2];
    d[l] = y[l][3];
  }
  newton_lanes(a, b, c, d, t, settled);
  for (int l = 0; l < 4; ++l) roots[l] = t[l];
}

// Crossings from lanes, four at a time, loaded as they lie; a last group
// short of four repeats its last crossing.
__attribute__((target("avx2"))) void newton_lanes_avx2(const double* a, const double* b, const double* c,
                                                      const double* d, double* t, std::size_t count,
                                                      double settled) {
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    Lanes4 va, vb, vc, vd, root;
    __builtin_memcpy(&va, a + i, sizeof va);
    __builtin_memcpy(&vb, b + i, sizeof vb);
    __builtin_memcpy(&vc, c + i, sizeof vc);
    __builtin_memcpy(&vd, d + i, sizeof vd);
    newton_lanes(va, vb, vc, vd, root, settled);
    __builtin_memcpy(t + i, &root, sizeof root);
  }
  if (i == count) return;
  Lanes4 va, vb, vc, vd, root;
  for (std::size_t l = 0; l < 4; ++l) {
    // Example: count 6 leaves i = 4 and loads crossings 4, 5, 5, 5; only results 4 and 5 are
    // written back.
    const std::size_t at = std::min(i + l, count - 1);
    va[l] = a[at];
    vb[l] = b[at];
    vc[l] = c[at];
    vd[l] = d[at];
  }
  newton_lanes(va, vb, vc, vd, root, settled);
  for (std::size_t l = 0; i + l < count; ++l) t[i + l] = root[l];
}
}  // namespace

void cubic_roots_converged(const double (&y)[4][4], double (&t)[4]) {
  // The same 1e-6 settling as the scalar fallback, so both paths stop on the same rule.
  if (cpu_has_avx2_fma()) {
    newton_crossings_avx2(y, t, 1e-6);
    return;
  }
  for (int l = 0; l < 4; ++l) t[l] = newton_crossing(y[l][0], y[l][1], y[l][2], y[l][3], 1e-6);
}

void cubic_roots_converged(const double* a, const double* b, const double* c, const double* d, double* t,
                           std::size_t count) {
  if (cpu_has_avx2_fma()) {
    newton_lanes_avx2(a, b, c, d, t, count, 1e-6);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) t[i] = newton_crossing(a[i], b[i], c[i], d[i], 1e-6);
}

PartialTracker::PartialTracker(double sample_rate)
    : rate(sample_rate),
      resonator(sample_rate, 1000.0),
      level_coefficient(1.0 - std::exp(-1.0 / (0.05 * sample_rate))) {}

void PartialTracker::start(double frequency, double damping) {
  active = 1;
  loud = 0;
  followed = start_frequency = frequency;
  resonator.clear();
  // k is set before retune so that set_frequency's coefficient update already uses the new
  // damping.
  resonator.k = damping;
  retune(frequency);
  y3 = y2 = y1 = 0.0;
  level = jitter = 0.0;
  last_estimate = previous_estimate = 0.0;
  crossing_count = 0;
}

void PartialTracker::snap(double frequency) {
  followed = frequency;
  retune(frequency);
  // Crossing times gathered at the old tuning are not combined with the new one.
  crossing_count = 0;
}

void TrackerTiming::time_crossing(double t, std::uint64_t n, double rate, double k) {
  // t is the fraction past sample n - 2, so b and c are the samples at n - 2 and n - 1.
  const double time = double(n) - 2.0 + t;
  const std::uint32_t c = crossing_count;
  crossing_count = c + 1;
  // Five-entry ring indexed by the running count modulo 5.
  crossings[c % 5] = time;
  if (c >= 4) {
    // The slot four crossings back; example rate 48000 with those crossings 480 samples apart
    // gives f = 400.
    const double f = 4.0 * rate / (time - crossings[(c - 4) % 5]);
    if (previous_estimate > 0.0) {
      // u grows with the second difference of the last three estimates, is capped at 1e8 and is
      // smoothed into jitter with factor 0.1.
      const double u = std::min(
          std::fabs((previous_estimate + f - 2.0 * last_estimate) * 1731.2340490667561 / f) * f * f, 1e8);
      jitter += (u - jitter) * 0.1;
    }
    previous_estimate = last_estimate;
    last_estimate = f;
    // Example: k 0.1 and followed 1000 accept estimates strictly between 950 and 1050.
    if (std::fabs(f - followed) < 0.5 * k * followed) followed = f;
  }
}

void PartialTracker::retune(double frequency) {
  tuned = frequency;
  resonator.set_frequency(frequency);
}

}  // namespace free_dsp
