// The bank's control-rate steering, every 32 samples for every voice that is
// not free: the glide towards the target or the tracked partial, the tuning's
// tangent, and the damping or singing law with the resonators' coefficients.
// control() computes it voice by voice with the C library (the reference);
// steer_all() computes the same for all voices side by side in vectors and
// writes the new coefficients into the voices' lanes.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

#include "bank_lanes.hpp"
#include "free_dsp/contract.hpp"
#include "ombrel/bank.hpp"

namespace ombrel {

namespace {
using namespace lanes;

// The steering kernels run three vectors at once: every lane of the 12 voices
// that can sound on the four-lane path.
constexpr std::size_t STEER_GROUPS = 3;
constexpr std::size_t STEER_LANES = STEER_GROUPS * WIDTH;
static_assert(PackedSteering::LANES % STEER_LANES == 0 && PackedDamping::LANES % STEER_LANES == 0);
using Steer4 = Wide<Lanes4, STEER_GROUPS>;
using Steer2 = Wide<Lanes2, STEER_GROUPS>;

// The terms 1/n! of the tangent's sine series (n = 21, 19, .. 3) and cosine
// series (n = 20, 18, .. 2) in w = y^2, highest power first, signed as
// Horner's rule takes them: sin y = y - y w (1/3! - w (1/5! - ...)) and
// cos y = 1 + w (-1/2! + w (1/4! - ...)).
constexpr double SINE_SERIES[] = {-1.0 / 51090942171709440000.0, 1.0 / 121645100408832000.0, -1.0 / 355687428096000.0,
                                  1.0 / 1307674368000.0, -1.0 / 6227020800.0, 1.0 / 39916800.0, -1.0 / 362880.0,
                                  1.0 / 5040.0, -1.0 / 120.0, 1.0 / 6.0};
constexpr double COSINE_SERIES[] = {1.0 / 2432902008176640000.0, -1.0 / 6402373705728000.0, 1.0 / 20922789888000.0,
                                    -1.0 / 87178291200.0, 1.0 / 479001600.0, -1.0 / 3628800.0, 1.0 / 40320.0,
                                    -1.0 / 720.0, 1.0 / 24.0, -0.5};

// The terms of (atanh(s) / s - 1) / z in z = s^2 (1/(2n + 1), n = 9 .. 1)
// and of e^x (1/n!, n = 8 .. 0), highest power first.
constexpr double ATANH_SERIES[] = {1.0 / 19.0, 1.0 / 17.0, 1.0 / 15.0, 1.0 / 13.0, 1.0 / 11.0,
                                   1.0 / 9.0,  1.0 / 7.0,  1.0 / 5.0,  1.0 / 3.0};
constexpr double EXP_SERIES[] = {1.0 / 40320.0, 1.0 / 5040.0, 1.0 / 720.0, 1.0 / 120.0, 1.0 / 24.0,
                                 1.0 / 6.0,     0.5,          1.0,          1.0};
constexpr double E_TENTH = 1.1051709180756477;  // e^0.1

// e^x to x^12, for |x| < 0.1.
constexpr double LONG_EXP_SERIES[] = {1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0, 1.0 / 362880.0,
                                      1.0 / 40320.0,     1.0 / 5040.0,     1.0 / 720.0,     1.0 / 120.0,
                                      1.0 / 24.0,        1.0 / 6.0,        0.5,             1.0,
                                      1.0};

// c[0] w^(N-1) + ... + c[N-1] by Horner's rule, one rounding per operation.
template <class V, std::size_t N>
[[gnu::always_inline]] inline V horner(const V& w, const double (&c)[N]) {
  V sum = V{} + c[0];
  for (std::size_t k = 1; k < N; ++k) sum = sum * w + c[k];
  return sum;
}

// ln r = 2 atanh(s), s = (r - 1) / (r + 1), by its odd series to s^19: within
// a few units in the last place of the C library's where |ln r| < 0.1.
template <class V>
[[gnu::always_inline]] inline V log_near_one(const V& r) {
  const V s = (r - 1.0) / (r + 1.0);
  const V z = s * s;
  const V q = horner(z, ATANH_SERIES);
  const V twice = s + s;
  return twice + (twice * z) * q;
}

// The goals of the steering lanes of one wide vector moved towards `toward`
// by focus, in place: to = to e^(focus ln(toward / to)), the logarithm from
// its series (plan_steer blends only where |ln(toward / to)| < 0.1) and e^x
// by its series to x^12 (|x| < 0.1), within a few units in the last place of
// exp(ln to + (ln toward - ln to) focus) by the C library. A lane whose
// toward is its goal keeps it exactly (r = 1, x = 0, e^x = 1).
template <class V>
[[gnu::always_inline]] inline void blend_vector(PackedSteering& p, std::size_t o, double focus) {
  V to, toward;
  load(to, p.to + o);
  load(toward, p.toward + o);
  const V e = horner(log_near_one(toward / to) * focus, LONG_EXP_SERIES);
  store(p.to + o, to * e);
}

__attribute__((target("avx2,fma"))) void blend_avx2(PackedSteering& p, std::size_t count, double focus) {
  for (std::size_t o = 0; o < count; o += STEER_LANES) blend_vector<Steer4>(p, o, focus);
}

void blend_generic(PackedSteering& p, std::size_t count, double focus) {
  for (std::size_t o = 0; o < count; o += STEER_LANES / 2) blend_vector<Steer2>(p, o, focus);
}

// The tunings of the lanes of one wide vector: frequency = next clamped to
// [1, 0.45 rate] and g = tan(pi frequency / rate), the tangent as sin / cos on
// [0, pi/4] and cos / sin of pi/2 - x above, by their series to the 21st and
// 20th powers, within a few units in the last place of the C library's.
template <class V>
[[gnu::always_inline]] inline void tune_vector(PackedSteering& p, std::size_t o, const V& next, double rate) {
  constexpr double QUARTER_PI = 0.7853981633974483;
  constexpr double HALF_PI_HIGH = 1.5707963267948966;
  constexpr double HALF_PI_LOW = 6.123233995736766e-17;
  const V zero = {};
  const V highest = zero + 0.45 * rate;
  V frequency = select(next < 1.0, zero + 1.0, next);
  frequency = select(next > highest, highest, frequency);
  const V angle = (std::numbers::pi * frequency) / rate;
  const auto low = angle <= QUARTER_PI;
  const V y = select(low, angle, (HALF_PI_HIGH - angle) + HALF_PI_LOW);
  const V w = y * y;
  V sine = horner(w, SINE_SERIES);
  sine = y - (y * w) * sine;
  V cosine = horner(w, COSINE_SERIES);
  cosine = 1.0 + w * cosine;
  const V g = select(low, sine, cosine) / select(low, cosine, sine);
  store(p.frequency + o, frequency);
  store(p.g + o, g);
}

// The glides and tunings of the steering lanes of one wide vector, in place:
// next = from * e^x with x = clamp(c ln(to / from), -limit, limit), then the
// tuning of next (tune_vector). The logarithm is 2 atanh(s), s = (r - 1) /
// (r + 1), by its odd series to s^19 (ratios with |ln r| >= 0.1 are cut by
// the clamp whatever their logarithm, which short_glide guarantees); e^x is
// its series to x^8 (|x| <= 0.01). Each is within a few units in the last
// place of the C library's, and every lane's arithmetic is the same whichever
// lanes run beside it.
template <class V>
[[gnu::always_inline]] inline void glide_and_tune_vector(PackedSteering& p, std::size_t o, double limit,
                                                         double rate) {
  const V zero = {};
  V from, to, c;
  load(from, p.from + o);
  load(to, p.to + o);
  load(c, p.glide + o);
  const V r = to / from;
  const V ln = log_near_one(r);
  const V upper = zero + limit;
  const V lower = zero - limit;
  V x = c * ln;
  x = select(x < lower, lower, x);
  x = select(x > upper, upper, x);
  x = select(r >= E_TENTH, upper, x);
  x = select(r <= 1.0 / E_TENTH, lower, x);
  const V e = horner(x, EXP_SERIES);
  const V next = from * e;
  store(p.next + o, next);
  tune_vector(p, o, next, rate);
}

__attribute__((target("avx2,fma"))) void glide_and_tune_avx2(PackedSteering& p, std::size_t count, double limit,
                                                             double rate) {
  for (std::size_t o = 0; o < count; o += STEER_LANES) glide_and_tune_vector<Steer4>(p, o, limit, rate);
}

void glide_and_tune_generic(PackedSteering& p, std::size_t count, double limit, double rate) {
  for (std::size_t o = 0; o < count; o += STEER_LANES / 2) glide_and_tune_vector<Steer2>(p, o, limit, rate);
}

// The tunings alone of lanes whose next frequency is given: three vectors at
// a time while there are that many lanes, then one.
template <class V, std::size_t Lanes>
[[gnu::always_inline]] inline void tune_vectors(PackedSteering& p, std::size_t count, double rate) {
  std::size_t o = 0;
  for (; o + STEER_GROUPS * Lanes <= count; o += STEER_GROUPS * Lanes) {
    Wide<V, STEER_GROUPS> next;
    load(next, p.next + o);
    tune_vector(p, o, next, rate);
  }
  for (; o < count; o += Lanes) {
    Wide<V, 1> next;
    load(next, p.next + o);
    tune_vector(p, o, next, rate);
  }
}


// The damping of the playing voices' resonators, lanes of one vector in place,
// as Bank::control computes it: a voice whose strength s = resonance * weight
// is at least 1 sings (Resonator::holding_damping for 32 samples towards a
// quarter of its amplitude over the width, with the kick that restarts a
// resonator gone silent, on each channel that runs; in mono the right channel
// keeps its damping), any other is damped by max(width (1 - s), minimum
// damping); then each channel's coefficients from g and its damping.
template <class V, class M, bool Stereo>
[[gnu::always_inline]] inline void hold_and_damp_vector(PackedDamping& d, std::size_t o, const DampingLaw& law) {
  const V zero = {};
  V g, tuned, frequency, amplitude, strength;
  load(g, d.g + o);
  load(tuned, d.frequency + o);
  load(frequency, d.voice_frequency + o);
  load(amplitude, d.amplitude + o);
  load(strength, d.strength + o);
  const V width = zero + law.width;
  const M singing = strength >= 1.0;
  const V target = 0.25 * amplitude / width;
  const V power_scale = g * g + 1.0;
  const V inverse_power_scale = 1.0 / power_scale;
  // fmax and fmin, whose NaN operand gives way to the other.
  const V f = (tuned < frequency) | (tuned != tuned) ? frequency : tuned;
  const V omega = 6.283185307179586 * f / law.rate;
  const V step = 0.5 / (32.0 * omega);
  const V limit = step < 0.05 ? step : zero + 0.05;
  const V inverse_target = inverse_power_scale / (target * target);
  V root = power_scale;
  square_root(root);
  const V kick = root * 0.001 * target;
  const V lower = zero - limit;
  V held[2];
  for (std::size_t c = 0; c < (Stereo ? 2u : 1u); ++c) {
    V ic1, ic2;
    load(ic1, d.ic1[c] + o);
    load(ic2, d.ic2[c] + o);
    V level = (ic1 * ic1 + ic2 * ic2) * inverse_power_scale;
    square_root(level);
    const V kicked = level < 1e-6 * target ? ic2 + kick : ic2;
    const V ratio = (ic1 * ic1 + kicked * kicked) * inverse_target;
    const V h = limit * (ratio - 1.0);
    held[c] = h < lower ? lower : h > width ? width : h;
    store(d.ic2[c] + o, singing ? kicked : ic2);
  }
  const V base = width * (1.0 - strength);
  const V damped = law.minimum_damping != law.minimum_damping
                       ? base
                       : base < law.minimum_damping ? zero + law.minimum_damping : base;
  V right_k;
  load(right_k, d.k[1] + o);
  const V k[2] = {singing ? held[0] : damped, singing ? (Stereo ? held[1] : right_k) : damped};
  for (std::size_t c = 0; c < 2; ++c) {
    const V a1 = 1.0 / ((g + k[c]) * g + 1.0);
    const V a2 = a1 * g;
    store(d.k[c] + o, k[c]);
    store(d.a1[c] + o, a1);
    store(d.a2[c] + o, a2);
    store(d.a3[c] + o, a2 * g);
  }
  store(d.limit + o, limit);
  store(d.singing + o, singing);
}

template <class V, class M>
[[gnu::always_inline]] inline void hold_and_damp_vectors(PackedDamping& d, bool stereo, const DampingLaw& law) {
  constexpr std::size_t lanes = sizeof(V) / sizeof(double);
  for (std::size_t o = 0; o < d.count; o += lanes) {
    if (stereo) {
      hold_and_damp_vector<V, M, true>(d, o, law);
    } else {
      hold_and_damp_vector<V, M, false>(d, o, law);
    }
  }
}

__attribute__((target("avx2,fma"))) void hold_and_damp_avx2(PackedDamping& d, bool stereo, const DampingLaw& law) {
  hold_and_damp_vectors<Lanes4, Mask4>(d, stereo, law);
}

void hold_and_damp_generic(PackedDamping& d, bool stereo, const DampingLaw& law) {
  hold_and_damp_vectors<Lanes2, Mask2>(d, stereo, law);
}

// to takes from's tuning and damping with its coefficients.
void copy_tuning(free_dsp::Resonator& to, const free_dsp::Resonator& from) {
  to.frequency = from.frequency;
  to.g = from.g;
  to.k = from.k;
  to.a1 = from.a1;
  to.a2 = from.a2;
  to.a3 = from.a3;
}

}  // namespace

namespace lanes {

__attribute__((target("avx2,fma"))) void tune_avx2(PackedSteering& p, std::size_t count, double rate) {
  tune_vectors<Lanes4, 4>(p, count, rate);
}

void tune_generic(PackedSteering& p, std::size_t count, double rate) { tune_vectors<Lanes2, 2>(p, count, rate); }

}  // namespace lanes

void Bank::control(std::size_t index, std::size_t channels) {
  if (!reference_) {
    steer(index, channels);
    return;
  }
  Voice& v = voices[index];
  double k = width;
  if (v.state == VoiceState::Playing) {
    const std::optional<TrackerReading> t =
        v.link.linked ? std::optional<TrackerReading>(tracker_reading(v.link.index)) : std::nullopt;
    double next = v.frequency;
    bool retune = false;
    if (t && t->active && t->crossing_count >= 6 && t->loud) {
      const double followed = t->followed;
      const double scale = std::max(1.0, followed / 880.0);
      if (t->jitter < 300000.0 * scale * scale) {
        const double tf = followed * v.ratio;
        const double base = focus < 1.0 ? v.grid_frequency : tf;
        // The logarithmic interpolation from base to tf by focus; at its ends
        // (full focus makes base tf) it is exactly base or tf, which spares
        // the logarithms and the exponential.
        double desired = base;
        if (base != tf && focus >= 1.0) {
          desired = tf;
        } else if (base != tf && focus > 0.0) {
          const double log_base = std::log(base);
          desired = std::exp(log_base + (std::log(tf) - log_base) * focus);
        }
        next = v.frequency * std::exp(std::clamp(0.3 * std::log(desired / v.frequency), -glide_limit, glide_limit));
        retune = true;
      }
    }
    if (!retune && focus > 0.0 && v.frequency != v.target_frequency) {
      next = v.frequency *
             std::exp(std::clamp(glide * std::log(v.target_frequency / v.frequency), -glide_limit, glide_limit));
      retune = true;
    }
    if (retune) {
      v.frequency = next;
      v.left.set_frequency(next);
      v.right.tune_as(v.left);  // both channels run at the bank's rate
    }
    const double s = resonance * v.weight;
    if (s >= 1.0) {
      const double o = 0.25 * v.amplitude / width;
      free_dsp::Resonator* const rs[2] = {&v.left, &v.right};
      for (std::size_t c = 0; c < std::min<std::size_t>(channels, 2); ++c) {
        free_dsp::Resonator& r = *rs[c];
        if (r.amplitude() < 1e-6 * o) r.ic2 += std::sqrt(r.g * r.g + 1.0) * 0.001 * o;
        r.set_damping(r.holding_damping(CONTROL_BLOCK, o, 0.05, v.frequency, width));
      }
      v.singing = 1;
      return;
    }
    k = std::isnan(minimum_damping) ? width * (1.0 - s) : std::max(width * (1.0 - s), minimum_damping);
  }
  v.left.set_damping(k);
  v.right.set_damping(k);
  v.singing = 0;
}

// control() as the fast paths run it, for every voice that is not free (or
// only voice `only`): the same steering, with the glides and the tunings'
// tangents of all retuned voices side by side (glide_and_tune), then the
// damping or singing law and the coefficients of all playing voices side by
// side (hold_and_damp).
void Bank::steer_all(std::size_t channels, std::size_t only) {
  PackedSteering& p = steering_;
  // The voices steered, a bit each in voice order.
  std::uint32_t steered = 0;
  if (only == VOICES) {
#pragma GCC unroll 24
    for (std::size_t i = 0; i < VOICES; ++i) steered |= std::uint32_t(voices[i].state != VoiceState::Free) << i;
  } else if (only < VOICES && voices[only].state != VoiceState::Free) {
    steered = 1u << only;
  }
  p.count = 0;
  p.blends = 0;
  // A voice glides only towards an active tracker's partial or, with some
  // focus, towards its target.
  const bool may_glide = focus > 0.0 || packed_trackers_.count != 0;
  for (std::uint32_t bits = may_glide ? steered : 0; bits != 0; bits &= bits - 1) {
    plan_steer(std::size_t(std::countr_zero(bits)));
  }
  if (p.count != 0) glide_and_tune();
  std::size_t lane = 0;
  PackedDamping& d = damping_;
  d.count = 0;
  for (std::uint32_t bits = steered; bits != 0; bits &= bits - 1) {
    const std::size_t i = std::size_t(std::countr_zero(bits));
    Voice& v = voices[i];
    const double level_rate = v.level < v.level_target ? attack : release;
    if (level_rate != v.level_rate) {
      v.level_rate = level_rate;
      restage_ |= 1u << i;
    }
    const bool retuned = lane < p.count && p.voice[lane] == i;
    if (retuned) {  // a playing voice: its coefficients are computed below
      v.frequency = p.next[lane];
      v.left.frequency = v.right.frequency = p.frequency[lane];
      v.left.g = v.right.g = p.g[lane];
      ++lane;
    }
    const double strength = resonance * v.weight;
    if (v.state == VoiceState::Playing && !retuned && strength < 1.0) {
      // A damped voice whose tuning and damping stay keeps its coefficients.
      const double base = width * (1.0 - strength);
      const double k = minimum_damping != minimum_damping ? base : std::max(base, minimum_damping);
      if (v.left.k == k && v.right.k == k) {
        v.singing = 0;
        continue;
      }
    }
    if (v.state != VoiceState::Playing) {
      // Coefficients follow from g and k alone; g does not move here.
      if (v.left.k != width || v.right.k != width) {
        restage_ |= 1u << i;
        v.left.set_damping(width);
        copy_tuning(v.right, v.left);
      }
      v.singing = 0;
      continue;
    }
    const std::size_t at = d.count++;
    d.voice[at] = std::uint8_t(i);
    d.g[at] = v.left.g;
    d.frequency[at] = v.left.frequency;
    d.voice_frequency[at] = v.frequency;
    d.amplitude[at] = v.amplitude;
    d.strength[at] = strength;
    d.ic1[0][at] = v.left.ic1;
    d.ic2[0][at] = v.left.ic2;
    d.ic1[1][at] = v.right.ic1;
    d.ic2[1][at] = v.right.ic2;
    d.k[1][at] = v.right.k;
  }
  if (d.count != 0) hold_and_damp(channels);
  PackedVoices& lanes = packed_;
  for (std::size_t at = 0; at < d.count; ++at) {
    const std::size_t i = d.voice[at];
    Voice& v = voices[i];
    const bool singing = d.singing[at] != 0;
    // The holding law's clamp, as Resonator::holding_damping checks it.
    if (singing && !(-d.limit[at] <= width)) free_dsp::ordered_clamp(0.0, -d.limit[at], width);
    free_dsp::Resonator* const rs[2] = {&v.left, &v.right};
    for (std::size_t c = 0; c < 2; ++c) {
      free_dsp::Resonator& r = *rs[c];
      r.ic2 = d.ic2[c][at];
      r.k = d.k[c][at];
      r.a1 = d.a1[c][at];
      r.a2 = d.a2[c][at];
      r.a3 = d.a3[c][at];
    }
    v.singing = singing ? 1 : 0;
    // The voice's new coefficients and kicked states go straight into its
    // lane where the lanes are otherwise current (they hold its states as
    // the voice does); else the lane is packed again before the run.
    if (!lanes_current_ || !in_lanes_[i]) {
      restage_ |= 1u << i;
      continue;
    }
    const std::size_t own = voice_lane_[i];
    for (std::size_t c = 0; c < 2; ++c) {
      lanes.a1[c][own] = d.a1[c][at];
      lanes.a2[c][own] = d.a2[c][at];
      lanes.a3[c][own] = d.a3[c][at];
      lanes.ic2[c][own] = d.ic2[c][at];
    }
  }
}

void Bank::steer(std::size_t index, std::size_t channels) { steer_all(channels, index); }

// Decides whether a playing voice glides this control block and, if so, adds a
// steering lane for it: from its frequency towards the tracked partial (or the
// blend of it and the grid line by focus) at rate 0.3, or towards its target
// at the glide rate. A glide the short forms of glide_and_tune cannot take is
// computed here with the C library and passed on as a ratio of 1.
void Bank::plan_steer(std::size_t index) {
  const Voice& v = voices[index];
  if (v.state != VoiceState::Playing) return;
  const std::optional<TrackerReading> t =
      v.link.linked ? std::optional<TrackerReading>(tracker_reading(v.link.index)) : std::nullopt;
  double to = 0.0;
  double toward = 0.0;  // 0: the goal itself
  double c = 0.0;
  bool retune = false;
  if (t && t->active && t->crossing_count >= 6 && t->loud) {
    const double followed = t->followed;
    const double scale = followed > 880.0 ? followed / 880.0 : 1.0;
    if (t->jitter < 300000.0 * scale * scale) {
      const double tf = followed * v.ratio;
      const double base = focus < 1.0 ? v.grid_frequency : tf;
      // The logarithmic interpolation from base to tf by focus; at its ends
      // it is exactly base or tf.
      to = base;
      c = 0.3;
      retune = true;
      if (base != tf && focus >= 1.0) {
        to = tf;
      } else if (base != tf && focus > 0.0) {
        // Where the partial lies within the series' reach of the line, the
        // blend is made in the glide's vectors (blend_vector).
        const double r = tf / base;
        if (short_glide(c) && r > 1.0 / E_TENTH && r < E_TENTH) {
          toward = tf;
        } else {
          const double log_base = std::log(base);
          to = std::exp(log_base + (std::log(tf) - log_base) * focus);
        }
      }
    }
  }
  if (!retune && focus > 0.0 && v.frequency != v.target_frequency) {
    to = v.target_frequency;
    c = glide;
    retune = true;
  }
  if (!retune) return;
  PackedSteering& p = steering_;
  const std::size_t lane = p.count++;
  p.voice[lane] = std::uint8_t(index);
  p.glide[lane] = c;
  p.from[lane] = v.frequency;
  p.to[lane] = to;
  p.toward[lane] = toward != 0.0 ? toward : to;
  p.blends += toward != 0.0;
  if (!short_glide(c)) {
    const double next = v.frequency * std::exp(std::clamp(c * std::log(to / v.frequency), -glide_limit, glide_limit));
    p.from[lane] = p.to[lane] = p.toward[lane] = next;
  }
}

// Lanes past the count up to a whole vector glide by a ratio of 1 from 1 Hz.
void Bank::glide_and_tune() {
  PackedSteering& p = steering_;
  for (std::size_t lane = p.count; lane % STEER_LANES != 0; ++lane) {
    p.from[lane] = p.to[lane] = p.toward[lane] = 1.0;
    p.glide[lane] = 0.0;
  }
  if (p.blends != 0) {
    if (avx2_) {
      blend_avx2(p, p.count, focus);
    } else {
      blend_generic(p, p.count, focus);
    }
  }
  if (avx2_) {
    glide_and_tune_avx2(p, p.count, glide_limit, rate);
  } else {
    glide_and_tune_generic(p, p.count, glide_limit, rate);
  }
}

// Lanes past the count up to a whole vector are left as they are: their
// results are not read.
void Bank::hold_and_damp(std::size_t channels) {
  PackedDamping& d = damping_;
  for (std::size_t lane = d.count; lane % STEER_LANES != 0; ++lane) {
    d.g[lane] = d.frequency[lane] = d.voice_frequency[lane] = 1.0;
    d.amplitude[lane] = d.strength[lane] = 0.0;
    for (std::size_t c = 0; c < 2; ++c) d.ic1[c][lane] = d.ic2[c][lane] = d.k[c][lane] = 0.0;
  }
  const DampingLaw law{width, minimum_damping, rate};
  if (avx2_) {
    hold_and_damp_avx2(d, channels >= 2, law);
  } else {
    hold_and_damp_generic(d, channels >= 2, law);
  }
}

}  // namespace ombrel
