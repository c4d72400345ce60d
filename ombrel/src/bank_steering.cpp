// The bank's control-rate steering, every 32 samples for every voice that is
// not free: the glide towards the target or the tracked partial, the tuning's
// tangent, and the damping or singing law with the resonators' coefficients.
// control() computes it voice by voice with the C library (the reference);
// steer_all() computes the same for all voices side by side in vectors, in
// the voices' own lanes.
#include <algorithm>
#include <array>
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
static_assert(VoiceLanes::LANES % STEER_LANES == 0 && PackedSteering::LANES % STEER_LANES == 0);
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

// The terms of (atanh(s) / s - 1) / z in z = s^2 (1/(2n + 1), n = 11 .. 1)
// for |s| <= 3 - 2 sqrt(2), and of e^r (1/n!, n = 13 .. 0) for |r| <= ln(2) /
// 2, highest power first: both exact to rounding over their ranges.
constexpr double WIDE_ATANH_SERIES[] = {1.0 / 23.0, 1.0 / 21.0, 1.0 / 19.0, 1.0 / 17.0, 1.0 / 15.0, 1.0 / 13.0,
                                        1.0 / 11.0, 1.0 / 9.0,  1.0 / 7.0,  1.0 / 5.0,  1.0 / 3.0};
constexpr double WIDE_EXP_SERIES[] = {1.0 / 6227020800.0, 1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0,
                                      1.0 / 362880.0,     1.0 / 40320.0,     1.0 / 5040.0,     1.0 / 720.0,
                                      1.0 / 120.0,        1.0 / 24.0,        1.0 / 6.0,        0.5,
                                      1.0,                1.0};
// ln 2 in two parts, the first with its low bits zero, so that n times it is
// exact for the exponents met here.
constexpr double LN2_HIGH = 6.93147180369123816490e-01;
constexpr double LN2_LOW = 1.90821492927058770002e-10;

// ln x for positive normal x, lane by lane: x = 2^e m with m in [sqrt(1/2),
// sqrt(2)), ln m = 2 atanh(s), s = (m - 1) / (m + 1), by its odd series to
// s^23, and ln x = e ln 2 + ln m; within a few units in the last place of the
// C library's. Other lanes answer what they answer: the caller keeps only
// positive normal ones.
template <class V, class M, std::size_t G>
[[gnu::always_inline]] inline Wide<V, G> log_any(const Wide<V, G>& x) {
  constexpr double ROOT_TWO = 1.4142135623730951;
  Wide<V, G> m, exponent;
  for (std::size_t g = 0; g < G; ++g) {
    M bits;
    __builtin_memcpy(&bits, &x.v[g], sizeof bits);
    M e = ((bits >> 52) & 0x7ff) - 1023;
    const M mantissa = (bits & 0x000fffffffffffff) | 0x3ff0000000000000;
    __builtin_memcpy(&m.v[g], &mantissa, sizeof mantissa);
    const M high = m.v[g] >= ROOT_TWO;
    m.v[g] = high ? m.v[g] * 0.5 : m.v[g];
    e = e - high;  // high is -1 where set
    exponent.v[g] = __builtin_convertvector(e, V);
  }
  const Wide<V, G> s = (m - 1.0) / (m + 1.0);
  const Wide<V, G> z = s * s;
  const Wide<V, G> twice = s + s;
  const Wide<V, G> ln_m = twice + (twice * z) * horner(z, WIDE_ATANH_SERIES);
  return exponent * LN2_HIGH + (exponent * LN2_LOW + ln_m);
}

// e^x for |x| < 700, lane by lane: x = n ln 2 + r with n the nearest
// integer to x / ln 2, e^r by its series to r^13, times 2^n; within a few
// units in the last place of the C library's.
template <class V, class M, std::size_t G>
[[gnu::always_inline]] inline Wide<V, G> exp_any(const Wide<V, G>& x) {
  constexpr double ROUNDER = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to an integer
  constexpr double INVERSE_LN2 = 1.4426950408889634;
  const Wide<V, G> n = (x * INVERSE_LN2 + ROUNDER) - ROUNDER;
  const Wide<V, G> r = (x - n * LN2_HIGH) - n * LN2_LOW;
  Wide<V, G> scale;
  for (std::size_t g = 0; g < G; ++g) {
    const M bits = (__builtin_convertvector(n.v[g], M) + 1023) << 52;
    __builtin_memcpy(&scale.v[g], &bits, sizeof bits);
  }
  return horner(r, WIDE_EXP_SERIES) * scale;
}

// Each lane's bit, as lanes.
constexpr auto LANE_BITS = [] {
  std::array<std::int64_t, VoiceLanes::LANES> bits{};
  for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = std::int64_t{1} << i;
  return bits;
}();

// The lanes of a vector from lane o whose bits are set in `bits`, as a mask.
// (The mask goes out by reference: a 32-byte vector returned by value would
// change the ABI of code built without AVX.)
template <class M>
[[gnu::always_inline]] inline void lanes_of(M& mask, std::uint32_t bits, std::size_t o) {
  M lane_bits;
  load(lane_bits, LANE_BITS.data() + o);
  mask = ((M{} + std::int64_t(bits)) & lane_bits) != 0;
}

// The tuning of next frequencies, for lanes of one wide vector: frequency =
// next clamped to [1, 0.45 rate] and g = tan(pi frequency / rate), the tangent
// as sin / cos on [0, pi/4] and cos / sin of pi/2 - x above, by their series
// to the 21st and 20th powers, within a few units in the last place of the C
// library's.
template <class V>
[[gnu::always_inline]] inline void tune_vector(const V& next, double rate, V& frequency, V& g) {
  constexpr double QUARTER_PI = 0.7853981633974483;
  constexpr double HALF_PI_HIGH = 1.5707963267948966;
  constexpr double HALF_PI_LOW = 6.123233995736766e-17;
  const V zero = {};
  const V highest = zero + 0.45 * rate;
  frequency = select(next < 1.0, zero + 1.0, next);
  frequency = select(next > highest, highest, frequency);
  const V angle = (std::numbers::pi * frequency) / rate;
  const auto low = angle <= QUARTER_PI;
  const V y = select(low, angle, (HALF_PI_HIGH - angle) + HALF_PI_LOW);
  const V w = y * y;
  V sine = horner(w, SINE_SERIES);
  sine = y - (y * w) * sine;
  V cosine = horner(w, COSINE_SERIES);
  cosine = 1.0 + w * cosine;
  g = select(low, sine, cosine) / select(low, cosine, sine);
}

// The controls the glide reads.
struct GlideLaw {
  double focus;
  double limit;
  double rate;
  bool blend;  // some lane's goal moves towards its partial by the short forms
  // The lanes, a bit each, whose goal moves towards a partial beyond the
  // short forms' reach, and those whose glide is beyond them.
  std::uint32_t wide_blends;
  std::uint32_t wide_glides;
};

// The glides and tunings of the voice lanes of one wide vector, in place in
// the lanes that glide (the others keep their frequencies and tunings). A
// goal that follows its partial first moves towards it by focus,
// logarithmically: to = to e^(focus ln(toward / to)), the logarithm from its
// series (plan_steer blends only where |ln(toward / to)| < 0.1) and e^x by its
// series to x^12 (|x| < 0.1), within a few units in the last place of
// exp(ln to + (ln toward - ln to) focus) by the C library; a lane whose
// toward is its goal keeps it exactly (r = 1, x = 0, e^x = 1). Then next =
// frequency e^x with x = clamp(c ln(to / frequency), -limit, limit), and the
// tuning of next (tune_vector). The logarithm is 2 atanh(s), s = (r - 1) /
// (r + 1), by its odd series to s^19 (ratios with |ln r| >= 0.1 are cut by
// the clamp whatever their logarithm, which short_glide guarantees); e^x is
// its series to x^8 (|x| <= 0.01). Where a partial lies beyond the series'
// reach of its line (law.wide_blends) the goal is exp(ln to + (ln toward -
// ln to) focus), and where a glide is beyond the short forms
// (law.wide_glides) x is c ln(to / frequency) clamped, as the C library
// computes them, by log_any and exp_any. Each is within a few units in the
// last place of the C library's, and every lane's arithmetic is the same
// whichever lanes run beside it.
template <class V, class M, std::size_t G>
[[gnu::always_inline]] inline void glide_vector(VoiceLanes& l, const std::size_t* at, std::uint32_t lanes,
                                                const GlideLaw& law) {
  using W = Wide<V, G>;
  // The G vectors' lanes of an array, each at its own offset.
  const auto get = [at](W& w, const double* array) {
    for (std::size_t g = 0; g < G; ++g) load(w.v[g], array + at[g]);
  };
  const auto put = [at](double* array, const W& w) {
    for (std::size_t g = 0; g < G; ++g) store(array + at[g], w.v[g]);
  };
  const W zero = {};
  WideMask<M, G> gliding;
  for (std::size_t k = 0; k < G; ++k) lanes_of(gliding.m[k], lanes, at[k]);
  // A lane that does not glide goes by a ratio of 1 (its results are not kept).
  W from, to, c;
  get(from, l.frequency);
  get(to, l.glide_to);
  get(c, l.glide_rate);
  to = select(gliding, to, from);
  c = select(gliding, c, zero);
  WideMask<M, G> wide_blend, wide_glide;
  for (std::size_t k = 0; k < G; ++k) {
    lanes_of(wide_blend.m[k], law.wide_blends, at[k]);
    lanes_of(wide_glide.m[k], law.wide_glides, at[k]);
  }
  if (law.blend || law.wide_blends != 0) {
    W toward;
    get(toward, l.glide_toward);
    toward = select(gliding, toward, from);
    // A wide blend's lane goes by a ratio of 1 in the short form.
    to = to * horner(log_near_one(select(wide_blend, to, toward) / to) * law.focus, LONG_EXP_SERIES);
    if (law.wide_blends != 0) {
      const W log_to = log_any<V, M>(to);
      to = select(wide_blend, exp_any<V, M>(log_to + (log_any<V, M>(toward) - log_to) * law.focus), to);
    }
  }
  const W r = to / from;
  const W ln = log_near_one(r);
  const W upper = zero + law.limit;
  const W lower = zero - law.limit;
  W x = c * ln;
  x = select(x < lower, lower, x);
  x = select(x > upper, upper, x);
  x = select(r >= E_TENTH, upper, x);
  x = select(r <= 1.0 / E_TENTH, lower, x);
  W e = horner(x, EXP_SERIES);
  if (law.wide_glides != 0) {
    W wide_x = c * log_any<V, M>(r);
    wide_x = select(wide_x < lower, lower, wide_x);
    wide_x = select(wide_x > upper, upper, wide_x);
    e = select(wide_glide, exp_any<V, M>(wide_x), e);
  }
  const W next = from * e;
  W frequency, g;
  tune_vector(next, law.rate, frequency, g);
  W tuning, old_g;
  get(tuning, l.tuning);
  get(old_g, l.g);
  put(l.frequency, select(gliding, next, from));
  put(l.tuning, select(gliding, frequency, tuning));
  put(l.g, select(gliding, g, old_g));
}

// Runs glide_vector over the vectors in which a lane glides, three at a
// time while there are that many.
template <class V, class M>
[[gnu::always_inline]] inline void glide_vectors(VoiceLanes& l, std::uint32_t gliding, const GlideLaw& law) {
  constexpr std::size_t lanes = sizeof(V) / sizeof(double);
  std::size_t at[VoiceLanes::LANES / lanes];
  std::size_t n = 0;
  for (std::size_t o = 0; o < VoiceLanes::LANES; o += lanes) {
    if (((gliding >> o) & ((1u << lanes) - 1)) != 0) at[n++] = o;
  }
  std::size_t k = 0;
  for (; k + STEER_GROUPS <= n; k += STEER_GROUPS) glide_vector<V, M, STEER_GROUPS>(l, at + k, gliding, law);
  if (n - k == 2) glide_vector<V, M, 2>(l, at + k, gliding, law);
  if (n - k == 1) glide_vector<V, M, 1>(l, at + k, gliding, law);
}

__attribute__((target("avx2,fma"))) void glide_avx2(VoiceLanes& l, std::uint32_t gliding, const GlideLaw& law) {
  glide_vectors<Lanes4, Mask4>(l, gliding, law);
}

void glide_generic(VoiceLanes& l, std::uint32_t gliding, const GlideLaw& law) {
  glide_vectors<Lanes2, Mask2>(l, gliding, law);
}

// The tunings alone of lanes whose next frequency is given: three vectors at
// a time while there are that many lanes, then one.
template <class V, std::size_t Lanes>
[[gnu::always_inline]] inline void tune_vectors(PackedSteering& p, std::size_t count, double rate) {
  std::size_t o = 0;
  for (; o + STEER_GROUPS * Lanes <= count; o += STEER_GROUPS * Lanes) {
    Wide<V, STEER_GROUPS> next, frequency, g;
    load(next, p.next + o);
    tune_vector(next, rate, frequency, g);
    store(p.frequency + o, frequency);
    store(p.g + o, g);
  }
  for (; o < count; o += Lanes) {
    Wide<V, 1> next, frequency, g;
    load(next, p.next + o);
    tune_vector(next, rate, frequency, g);
    store(p.frequency + o, frequency);
    store(p.g + o, g);
  }
}

// The controls the damping laws and the level's rate read.
struct DampingLaw {
  double width;
  double minimum_damping;
  double rate;
  double resonance;
};

// The damping of the steered voices' resonators, lanes of one vector in
// place, as Bank::control computes it: a playing voice whose strength s =
// resonance * weight is at least 1 sings (Resonator::holding_damping for 32
// samples towards a quarter of its amplitude over the width, with the kick
// that restarts a resonator gone silent, on each channel that runs; in mono
// the right channel keeps its damping), any other is damped by max(width (1 -
// s), minimum damping); then each channel's coefficients from g and its
// damping. Only the lanes of playing voices set in `lanes` change.
template <class V, class M, bool Stereo>
[[gnu::always_inline]] inline void damp_vector(VoiceLanes& l, std::size_t o, std::uint32_t lanes,
                                               const DampingLaw& law) {
  const V zero = {};
  V g, tuned, frequency, amplitude, weight;
  load(g, l.g + o);
  load(tuned, l.tuning + o);
  load(frequency, l.frequency + o);
  load(amplitude, l.amplitude + o);
  load(weight, l.weight + o);
  M steered;
  lanes_of(steered, lanes, o);
  const V strength = weight * law.resonance;
  const V width = zero + law.width;
  const M singing = strength >= 1.0;
  const M kicks = steered & singing;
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
    load(ic1, l.ic1[c] + o);
    load(ic2, l.ic2[c] + o);
    V level = (ic1 * ic1 + ic2 * ic2) * inverse_power_scale;
    square_root(level);
    const V kicked = level < 1e-6 * target ? ic2 + kick : ic2;
    const V ratio = (ic1 * ic1 + kicked * kicked) * inverse_target;
    const V h = limit * (ratio - 1.0);
    held[c] = h < lower ? lower : h > width ? width : h;
    store(l.ic2[c] + o, kicks ? kicked : ic2);
  }
  const V base = width * (1.0 - strength);
  const V damped = law.minimum_damping != law.minimum_damping
                       ? base
                       : base < law.minimum_damping ? zero + law.minimum_damping : base;
  V old_k[2];
  load(old_k[0], l.k[0] + o);
  load(old_k[1], l.k[1] + o);
  const V k[2] = {singing ? held[0] : damped, singing ? (Stereo ? held[1] : old_k[1]) : damped};
  for (std::size_t c = 0; c < 2; ++c) {
    const V a1 = 1.0 / ((g + k[c]) * g + 1.0);
    const V a2 = a1 * g;
    V old_a1, old_a2, old_a3;
    load(old_a1, l.a1[c] + o);
    load(old_a2, l.a2[c] + o);
    load(old_a3, l.a3[c] + o);
    store(l.k[c] + o, steered ? k[c] : old_k[c]);
    store(l.a1[c] + o, steered ? a1 : old_a1);
    store(l.a2[c] + o, steered ? a2 : old_a2);
    store(l.a3[c] + o, steered ? a2 * g : old_a3);
  }
  M was_singing;
  load(was_singing, l.singing + o);
  store(l.singing + o, steered ? singing : was_singing);
  store(l.limit + o, limit);
}

// The controls the level's rate and the sorting of the steered voices read.
struct SortingLaw {
  double width;
  double minimum_damping;
  double resonance;
  double attack;
  double release;
  std::uint32_t steered;  // lanes, a bit each
  std::uint32_t playing;
  std::uint32_t gliding;
};

// For the steered lanes of one vector: the level's one-pole rate for the
// block; a releasing or handing-over voice damped by the width, its
// coefficients from g and k alone (kept where its damping already is the
// width); a damped playing voice whose tuning and damping stay keeps its
// coefficients and does not sing. Answers, a bit each, the playing lanes
// whose damping law is to run (damp_vector).
template <class V, class M>
[[gnu::always_inline]] inline unsigned sort_vector(VoiceLanes& l, std::size_t o, const SortingLaw& law) {
  const V zero = {};
  M steered, playing, gliding;
  lanes_of(steered, law.steered, o);
  lanes_of(playing, law.playing, o);
  lanes_of(gliding, law.gliding, o);
  V level, level_target, level_rate, weight, g, k[2];
  load(level, l.level + o);
  load(level_target, l.level_target + o);
  load(level_rate, l.level_rate + o);
  load(weight, l.weight + o);
  load(g, l.g + o);
  load(k[0], l.k[0] + o);
  load(k[1], l.k[1] + o);
  const V rate = level < level_target ? zero + law.attack : zero + law.release;
  store(l.level_rate + o, steered ? rate : level_rate);
  const V strength = weight * law.resonance;
  const V base = law.width * (1.0 - strength);
  const V damped = law.minimum_damping != law.minimum_damping
                       ? base
                       : base < law.minimum_damping ? zero + law.minimum_damping : base;
  const M kept = playing & ~gliding & (strength < 1.0) & (k[0] == damped) & (k[1] == damped);
  const M widened = steered & ~playing & ((k[0] != law.width) | (k[1] != law.width));
  M singing;
  load(singing, l.singing + o);
  store(l.singing + o, (steered & (kept | ~playing)) ? M{} : singing);
  if (any_lane(widened)) {
    const V a1 = 1.0 / ((g + law.width) * g + 1.0);
    const V a2 = a1 * g;
    const V a3 = a2 * g;
    for (std::size_t c = 0; c < 2; ++c) {
      V old_a1, old_a2, old_a3;
      load(old_a1, l.a1[c] + o);
      load(old_a2, l.a2[c] + o);
      load(old_a3, l.a3[c] + o);
      store(l.k[c] + o, widened ? zero + law.width : k[c]);
      store(l.a1[c] + o, widened ? a1 : old_a1);
      store(l.a2[c] + o, widened ? a2 : old_a2);
      store(l.a3[c] + o, widened ? a3 : old_a3);
    }
  }
  return lane_bits(steered & playing & ~kept);
}

template <class V, class M>
[[gnu::always_inline]] inline std::uint32_t sort_vectors(VoiceLanes& l, const SortingLaw& law) {
  constexpr std::size_t lanes = sizeof(V) / sizeof(double);
  constexpr std::uint32_t vector_lanes = (1u << lanes) - 1;
  std::uint32_t damp = 0;
  for (std::size_t o = 0; o < VoiceLanes::LANES; o += lanes) {
    if (((law.steered >> o) & vector_lanes) != 0) damp |= std::uint32_t(sort_vector<V, M>(l, o, law)) << o;
  }
  return damp;
}

__attribute__((target("avx2,fma"))) std::uint32_t sort_avx2(VoiceLanes& l, const SortingLaw& law) {
  return sort_vectors<Lanes4, Mask4>(l, law);
}

std::uint32_t sort_generic(VoiceLanes& l, const SortingLaw& law) { return sort_vectors<Lanes2, Mask2>(l, law); }

// Runs damp_vector over every vector in which a lane of `run` is.
template <class V, class M>
[[gnu::always_inline]] inline void damp_vectors(VoiceLanes& l, std::uint32_t run, bool stereo,
                                                const DampingLaw& law) {
  constexpr std::size_t lanes = sizeof(V) / sizeof(double);
  constexpr std::uint32_t vector_lanes = (1u << lanes) - 1;
  for (std::size_t o = 0; o < VoiceLanes::LANES; o += lanes) {
    if (((run >> o) & vector_lanes) == 0) continue;
    if (stereo) {
      damp_vector<V, M, true>(l, o, run, law);
    } else {
      damp_vector<V, M, false>(l, o, run, law);
    }
  }
}

__attribute__((target("avx2,fma"))) void damp_avx2(VoiceLanes& l, std::uint32_t run, bool stereo,
                                                   const DampingLaw& law) {
  damp_vectors<Lanes4, Mask4>(l, run, stereo, law);
}

void damp_generic(VoiceLanes& l, std::uint32_t run, bool stereo, const DampingLaw& law) {
  damp_vectors<Lanes2, Mask2>(l, run, stereo, law);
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
  const Voice& v = voices[index];
  VoiceLanes& l = lanes_;
  const std::size_t x = lane_[index];
  free_dsp::Resonator rs[2] = {resonator(index, 0), resonator(index, 1)};
  const auto keep = [&] {
    store_resonator(index, 0, rs[0]);
    store_resonator(index, 1, rs[1]);
  };
  double k = width;
  if (voice_state(index) == VoiceState::Playing) {
    const std::optional<TrackerReading> t =
        v.link.linked ? std::optional<TrackerReading>(tracker_reading(v.link.index)) : std::nullopt;
    const double frequency = l.frequency[x];
    double next = frequency;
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
        next = frequency * std::exp(std::clamp(0.3 * std::log(desired / frequency), -glide_limit, glide_limit));
        retune = true;
      }
    }
    if (!retune && focus > 0.0 && frequency != v.target_frequency) {
      next = frequency *
             std::exp(std::clamp(glide * std::log(v.target_frequency / frequency), -glide_limit, glide_limit));
      retune = true;
    }
    if (retune) {
      l.frequency[x] = next;
      rs[0].set_frequency(next);
      rs[1].tune_as(rs[0]);  // both channels run at the bank's rate
    }
    const double s = resonance * l.weight[x];
    if (s >= 1.0) {
      const double o = 0.25 * l.amplitude[x] / width;
      for (std::size_t c = 0; c < std::min<std::size_t>(channels, 2); ++c) {
        free_dsp::Resonator& r = rs[c];
        if (r.amplitude() < 1e-6 * o) r.ic2 += std::sqrt(r.g * r.g + 1.0) * 0.001 * o;
        r.set_damping(r.holding_damping(CONTROL_BLOCK, o, 0.05, l.frequency[x], width));
      }
      l.singing[x] = -1;
      keep();
      return;
    }
    k = std::isnan(minimum_damping) ? width * (1.0 - s) : std::max(width * (1.0 - s), minimum_damping);
  }
  rs[0].set_damping(k);
  rs[1].set_damping(k);
  l.singing[x] = 0;
  keep();
}

// control() as the fast paths run it, for every voice that is not free (or
// only voice `only`): the same steering, in the voices' lanes, with the
// glides and the tunings' tangents of all gliding voices side by side, then
// the damping or singing law, the coefficients and the level's rate of all
// steered voices side by side.
void Bank::steer_all(std::size_t channels, std::size_t only) {
  VoiceLanes& l = lanes_;
  // The lanes of the voices steered and of those playing, a bit each.
  std::uint32_t steered = ((1u << VOICES) - 1) & ~lanes_in(VoiceState::Free);
  const std::uint32_t playing = lanes_in(VoiceState::Playing);
  if (only != VOICES) steered &= only < VOICES ? 1u << lane_[only] : 0u;
  if (steered == 0) return;
  // A voice glides only towards an active tracker's partial or, with some
  // focus, towards its target.
  const bool may_glide = focus > 0.0 || packed_trackers_.count != 0;
  std::uint32_t gliding = 0, wide_blends = 0, wide_glides = 0;
  bool blends = false;
  for (std::uint32_t bits = may_glide ? steered & playing : 0; bits != 0; bits &= bits - 1) {
    const std::size_t i = std::size_t(std::countr_zero(bits));
    const unsigned plan = plan_steer(i);
    gliding |= std::uint32_t((plan & GLIDES) != 0) << i;
    wide_blends |= std::uint32_t((plan & WIDE_BLEND) != 0) << i;
    wide_glides |= std::uint32_t((plan & WIDE_GLIDE) != 0) << i;
    blends = blends || (plan & BLENDS) != 0;
  }
  if (gliding != 0) {
    const GlideLaw law{focus, glide_limit, rate, blends, wide_blends, wide_glides};
    if (avx2_) {
      glide_avx2(l, gliding, law);
    } else {
      glide_generic(l, gliding, law);
    }
  }
  // The level's rate for the block; the damping laws for the playing voices
  // in vectors, but for a damped voice whose tuning and damping stay, which
  // keeps its coefficients; a releasing or handing-over voice takes the
  // width as its damping, its coefficients following from g and k alone.
  const SortingLaw sorting{width, minimum_damping, resonance, attack, release, steered, playing, gliding};
  const std::uint32_t damp = avx2_ ? sort_avx2(l, sorting) : sort_generic(l, sorting);
  if (damp != 0) {
    const DampingLaw law{width, minimum_damping, rate, resonance};
    if (avx2_) {
      damp_avx2(l, damp, channels >= 2, law);
    } else {
      damp_generic(l, damp, channels >= 2, law);
    }
  }
  // The holding law's clamp, as Resonator::holding_damping checks it.
  for (std::uint32_t bits = damp; bits != 0; bits &= bits - 1) {
    const std::size_t i = std::size_t(std::countr_zero(bits));
    if (l.singing[i] != 0 && !(-l.limit[i] <= width)) free_dsp::ordered_clamp(0.0, -l.limit[i], width);
  }
}

void Bank::steer(std::size_t index, std::size_t channels) { steer_all(channels, index); }

// Decides whether a playing voice glides this control block and, if so, sets
// its steering lane: from its frequency towards the tracked partial (or the
// blend of it and the grid line by focus) at rate 0.3, or towards its target
// at the glide rate. A glide the short forms of the vectors cannot take is
// computed here with the C library: the voice takes the new frequency and
// glides from it by a ratio of 1.
unsigned Bank::plan_steer(std::size_t lane) {
  const Voice& v = voices[voice_[lane]];
  VoiceLanes& l = lanes_;
  const double frequency = l.frequency[lane];
  const std::optional<TrackerReading> t =
      v.link.linked ? std::optional<TrackerReading>(tracker_reading(v.link.index)) : std::nullopt;
  double to = 0.0;
  double toward = 0.0;  // 0: the goal itself
  double c = 0.0;
  bool retune = false;
  unsigned plan = GLIDES;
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
        // blend is made in the glide's vectors (glide_vector).
        const double r = tf / base;
        if (short_glide(c) && r > 1.0 / E_TENTH && r < E_TENTH) {
          toward = tf;
        } else if (std::isnormal(base) && base > 0.0 && std::isnormal(tf) && tf > 0.0) {
          toward = tf;
          plan |= WIDE_BLEND;
        } else {
          const double log_base = std::log(base);
          to = std::exp(log_base + (std::log(tf) - log_base) * focus);
        }
      }
    }
  }
  if (!retune && focus > 0.0 && frequency != v.target_frequency) {
    to = v.target_frequency;
    c = glide;
    retune = true;
  }
  if (!retune) return 0;
  l.glide_rate[lane] = c;
  l.glide_to[lane] = to;
  l.glide_toward[lane] = toward != 0.0 ? toward : to;
  if (toward != 0.0 && (plan & WIDE_BLEND) == 0) plan |= BLENDS;
  if (short_glide(c)) return plan;
  // A goal blended in the vectors is known there only: its ratio to the
  // frequency is taken there too.
  const double r = to / frequency;
  if ((plan & WIDE_BLEND) != 0 || (std::isnormal(r) && r > 0.0 && std::isnormal(frequency) && frequency > 0.0)) {
    return plan | WIDE_GLIDE;
  }
  const double next = frequency * std::exp(std::clamp(c * std::log(r), -glide_limit, glide_limit));
  l.frequency[lane] = l.glide_to[lane] = l.glide_toward[lane] = next;
  return plan;
}

}  // namespace ombrel
