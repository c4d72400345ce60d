#pragma once
// The vector vocabulary of the bank's packed loops: lanes of doubles four to an
// AVX2 vector or two to an SSE2 one, loads and stores, masks, fused
// multiply-adds, square roots, and "wide" vectors that run several
// independent vectors as one. Shared by the voice, tracker and steering
// kernels (bank_voices.cpp, bank_trackers.cpp, bank_steering.cpp).
#include <cstddef>
#include <cstdint>

#include "ombrel/bank.hpp"

namespace ombrel::lanes {

static_assert(VoiceLanes::SAMPLES == Bank::CONTROL_BLOCK && PackedTrackers::SAMPLES == Bank::CONTROL_BLOCK,
              "a packed run spans at most one control block");
static_assert(VoiceLanes::LANES == Bank::VOICES, "voice v runs in lane v");

// A releasing voice is freed once its level falls below this.
constexpr double FREE_BELOW = 0.004;

// Four lanes on AVX2; two (SSE2, native on every x86-64) on the fallback path.
// The vectors are padded to multiples of four lanes, so both widths divide them.
using Lanes4 = double __attribute__((vector_size(32)));
using Mask4 = std::int64_t __attribute__((vector_size(32)));
using Lanes2 = double __attribute__((vector_size(16)));
using Mask2 = std::int64_t __attribute__((vector_size(16)));
constexpr std::size_t WIDTH = 4;

template <class V>
[[gnu::always_inline]] inline void load(V& v, const void* p) {
  __builtin_memcpy(&v, p, sizeof v);
}
template <class V>
[[gnu::always_inline]] inline void store(void* p, const V& v) {
  __builtin_memcpy(p, &v, sizeof v);
}

template <class M>
[[gnu::always_inline]] inline unsigned lane_bits(const M& mask) {
  unsigned bits = 0;
  for (std::size_t l = 0; l < sizeof(M) / sizeof(std::int64_t); ++l) bits |= mask[l] != 0 ? 1u << l : 0u;
  return bits;
}

// Whether any lane of a mask is set: one sign-bit gather (SSE2) on the OR of
// its halves, cheap enough to test after every sample.
[[gnu::always_inline]] inline bool any_lane(const Mask2& mask) {
  return __builtin_ia32_movmskpd(reinterpret_cast<Lanes2>(mask)) != 0;
}
[[gnu::always_inline]] inline bool any_lane(const Mask4& mask) {
  return any_lane(Mask2{mask[0], mask[1]} | Mask2{mask[2], mask[3]});
}

// Correctly rounded square roots, as std::sqrt gives them lane by lane, in
// two-lane instructions that need nothing beyond SSE2.
// (Taken by reference: a 32-byte vector passed by value would change the ABI
// of code built without AVX.)
[[gnu::always_inline]] inline void square_root(Lanes2& v) { v = __builtin_ia32_sqrtpd(v); }
__attribute__((target("avx2"))) inline void square_root(Lanes4& v) { v = __builtin_ia32_sqrtpd256(v); }

// out = a * b + c and out = a * b - c, fused where the path has fused
// multiply-adds (AVX2 processors with FMA), else in two roundings. The
// four-lane forms are inlined into the AVX2 entry points, which flatten their
// callees. (Results go out by reference: a 32-byte vector returned by value
// would change the ABI of code built without AVX.)
[[gnu::always_inline]] inline void fused_add(Lanes2& out, const Lanes2& a, const Lanes2& b, const Lanes2& c) {
  out = a * b + c;
}
[[gnu::always_inline]] inline void fused_sub(Lanes2& out, const Lanes2& a, const Lanes2& b, const Lanes2& c) {
  out = a * b - c;
}
__attribute__((target("avx2,fma"))) inline void fused_add(Lanes4& out, const Lanes4& a, const Lanes4& b,
                                                          const Lanes4& c) {
  out = __builtin_ia32_vfmaddpd256(a, b, c);
}
__attribute__((target("avx2,fma"))) inline void fused_sub(Lanes4& out, const Lanes4& a, const Lanes4& b,
                                                          const Lanes4& c) {
  out = __builtin_ia32_vfmsubpd256(a, b, c);
}

// G vectors treated as one: every operation is applied to each in turn, so
// that the G independent chains of a long computation (series, divisions,
// square roots) overlap in the processor instead of waiting on each other.
template <class M, std::size_t G>
struct WideMask {
  M m[G];
};

template <class V, std::size_t G>
struct Wide {
  V v[G];
};

#define OMBREL_WIDE_OPERATOR(op)                                                                  \
  template <class V, std::size_t G>                                                               \
  [[gnu::always_inline]] inline Wide<V, G> operator op(const Wide<V, G>& a, const Wide<V, G>& b) { \
    Wide<V, G> out;                                                                               \
    for (std::size_t g = 0; g < G; ++g) out.v[g] = a.v[g] op b.v[g];                              \
    return out;                                                                                   \
  }                                                                                               \
  template <class V, std::size_t G>                                                               \
  [[gnu::always_inline]] inline Wide<V, G> operator op(const Wide<V, G>& a, double b) {           \
    Wide<V, G> out;                                                                               \
    for (std::size_t g = 0; g < G; ++g) out.v[g] = a.v[g] op b;                                   \
    return out;                                                                                   \
  }                                                                                               \
  template <class V, std::size_t G>                                                               \
  [[gnu::always_inline]] inline Wide<V, G> operator op(double a, const Wide<V, G>& b) {           \
    Wide<V, G> out;                                                                               \
    for (std::size_t g = 0; g < G; ++g) out.v[g] = a op b.v[g];                                   \
    return out;                                                                                   \
  }
OMBREL_WIDE_OPERATOR(+)
OMBREL_WIDE_OPERATOR(-)
OMBREL_WIDE_OPERATOR(*)
OMBREL_WIDE_OPERATOR(/)
#undef OMBREL_WIDE_OPERATOR

#define OMBREL_WIDE_COMPARISON(op)                                                                   \
  template <class V, std::size_t G>                                                                  \
  [[gnu::always_inline]] inline auto operator op(const Wide<V, G>& a, const Wide<V, G>& b) {         \
    WideMask<decltype(a.v[0] op b.v[0]), G> out;                                                     \
    for (std::size_t g = 0; g < G; ++g) out.m[g] = a.v[g] op b.v[g];                                 \
    return out;                                                                                      \
  }                                                                                                  \
  template <class V, std::size_t G>                                                                  \
  [[gnu::always_inline]] inline auto operator op(const Wide<V, G>& a, double b) {                    \
    WideMask<decltype(a.v[0] op b), G> out;                                                          \
    for (std::size_t g = 0; g < G; ++g) out.m[g] = a.v[g] op b;                                      \
    return out;                                                                                      \
  }
OMBREL_WIDE_COMPARISON(<)
OMBREL_WIDE_COMPARISON(<=)
OMBREL_WIDE_COMPARISON(>)
OMBREL_WIDE_COMPARISON(>=)
OMBREL_WIDE_COMPARISON(!=)
#undef OMBREL_WIDE_COMPARISON

template <class M, std::size_t G>
[[gnu::always_inline]] inline WideMask<M, G> operator|(const WideMask<M, G>& a, const WideMask<M, G>& b) {
  WideMask<M, G> out;
  for (std::size_t g = 0; g < G; ++g) out.m[g] = a.m[g] | b.m[g];
  return out;
}

// m ? a : b, lane by lane.
template <class M, class V, std::size_t G>
[[gnu::always_inline]] inline Wide<V, G> select(const WideMask<M, G>& m, const Wide<V, G>& a, const Wide<V, G>& b) {
  Wide<V, G> out;
  for (std::size_t g = 0; g < G; ++g) out.v[g] = m.m[g] ? a.v[g] : b.v[g];
  return out;
}

template <class V, std::size_t G>
[[gnu::always_inline]] inline void load(Wide<V, G>& w, const double* p) {
  for (std::size_t g = 0; g < G; ++g) load(w.v[g], p + g * (sizeof(V) / sizeof(double)));
}
template <class M, std::size_t G>
[[gnu::always_inline]] inline void load(WideMask<M, G>& w, const std::int64_t* p) {
  for (std::size_t g = 0; g < G; ++g) load(w.m[g], p + g * (sizeof(M) / sizeof(std::int64_t)));
}
template <class V, std::size_t G>
[[gnu::always_inline]] inline void store(double* p, const Wide<V, G>& w) {
  for (std::size_t g = 0; g < G; ++g) store(p + g * (sizeof(V) / sizeof(double)), w.v[g]);
}
template <class M, std::size_t G>
[[gnu::always_inline]] inline void store(std::int64_t* p, const WideMask<M, G>& w) {
  for (std::size_t g = 0; g < G; ++g) store(p + g * (sizeof(M) / sizeof(std::int64_t)), w.m[g]);
}
template <class V, std::size_t G>
[[gnu::always_inline]] inline void square_root(Wide<V, G>& w) {
  for (std::size_t g = 0; g < G; ++g) square_root(w.v[g]);
}

// Whether any lane of a crossing mask is set, tested after every sample.
[[gnu::always_inline]] inline bool any_crossing(const Mask2& mask) { return any_lane(mask); }
__attribute__((target("avx2"))) inline bool any_crossing(const Mask4& mask) {
  using Quad = long long __attribute__((vector_size(32)));
  return !__builtin_ia32_ptestz256(reinterpret_cast<Quad>(mask), reinterpret_cast<Quad>(mask));
}

// Every lane of v set to *value.
[[gnu::always_inline]] inline void splat(Lanes2& v, const double* value) { v = Lanes2{*value, *value}; }
__attribute__((target("avx2"))) inline void splat(Lanes4& v, const double* value) {
  v = __builtin_ia32_vbroadcastsd256(value);
}

// The tunings of the first `count` lanes of p whose next frequency is given
// (p.next): p.frequency = next clamped to [1, 0.45 rate], p.g = tan(pi
// frequency / rate), by short series within a few units in the last place of
// the C library's. On the AVX2 path and on the two-lane path that every
// x86-64 processor has. Used to retune the trackers.
__attribute__((target("avx2,fma"))) void tune_avx2(PackedSteering& p, std::size_t count, double rate);
void tune_generic(PackedSteering& p, std::size_t count, double rate);

}  // namespace ombrel::lanes
