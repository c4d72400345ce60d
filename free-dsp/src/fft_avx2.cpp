// The AVX2+FMA kernel of RealPackedFft. Data are interleaved complex values
// (re, im), four per 256-bit vector.
//
// Forward, for n/2 >= 16 complex values z:
//   1. One pass reads z in groups of 4 or 8 values at the bit-reversed
//      positions of a radix-2 transform and does the first 2 or 3 stages of
//      each group in registers (a DFT of 4 or 8 points, no twiddles), writing
//      the groups in order to the work buffer. Four groups share each vector,
//      so every load reads four neighbouring values and a transpose in
//      registers puts each group's outputs side by side.
//   2. Radix-4 passes do two radix-2 stages at a time, with three complex
//      products per four values instead of four.
//   3. The last radix-4 pass writes no intermediate result: it computes the
//      values j and m - j of every quarter (m = n/8), which hold both members
//      of four pairs (k, n/2 - k) of the split step, and writes the packed
//      spectrum straight to the caller's buffer.
// The stage count after the first pass is even: the first pass does 3 stages
// when log2(n/2) is odd, else 2.
//
// Inverse: the conjugate of a forward complex transform of the conjugated
// input, so it reuses the passes above (without the split fusion).
#include <immintrin.h>

#include <algorithm>
#include <complex>

#include "fft_kernels.hpp"

namespace free_dsp::fft_kernels {

namespace {

#define FREE_DSP_FFT_TARGET __attribute__((target("avx2,fma")))

struct V {
  using T = __m256;
  static constexpr std::size_t LANES = 4;
  FREE_DSP_FFT_TARGET static T load(const float* p) { return _mm256_loadu_ps(p); }
  FREE_DSP_FFT_TARGET static void store(float* p, T v) { _mm256_storeu_ps(p, v); }
  FREE_DSP_FFT_TARGET static T set1(float x) { return _mm256_set1_ps(x); }
  FREE_DSP_FFT_TARGET static T add(T a, T b) { return _mm256_add_ps(a, b); }
  FREE_DSP_FFT_TARGET static T sub(T a, T b) { return _mm256_sub_ps(a, b); }
  FREE_DSP_FFT_TARGET static T mul(T a, T b) { return _mm256_mul_ps(a, b); }
  FREE_DSP_FFT_TARGET static T fmadd(T a, T b, T c) { return _mm256_fmadd_ps(a, b, c); }
  FREE_DSP_FFT_TARGET static T fmsub(T a, T b, T c) { return _mm256_fmsub_ps(a, b, c); }
  // Real lanes a b - c, imaginary lanes a b + c; and the other way round.
  FREE_DSP_FFT_TARGET static T fmaddsub(T a, T b, T c) { return _mm256_fmaddsub_ps(a, b, c); }
  FREE_DSP_FFT_TARGET static T fmsubadd(T a, T b, T c) { return _mm256_fmsubadd_ps(a, b, c); }
  // Real lanes a - b, imaginary lanes a + b (the same bits as fmaddsub(a, 1, b)).
  FREE_DSP_FFT_TARGET static T addsub(T a, T b) { return _mm256_addsub_ps(a, b); }
  FREE_DSP_FFT_TARGET static T real_dup(T v) { return _mm256_moveldup_ps(v); }
  FREE_DSP_FFT_TARGET static T imag_dup(T v) { return _mm256_movehdup_ps(v); }
  FREE_DSP_FFT_TARGET static T swap_pairs(T v) { return _mm256_permute_ps(v, 0xB1); }
  FREE_DSP_FFT_TARGET static T odd_sign() { return _mm256_setr_ps(0.f, -0.f, 0.f, -0.f, 0.f, -0.f, 0.f, -0.f); }
  FREE_DSP_FFT_TARGET static T conjugate(T v) { return _mm256_xor_ps(v, odd_sign()); }
  FREE_DSP_FFT_TARGET static T half_conjugate() {
    return _mm256_setr_ps(0.5f, -0.5f, 0.5f, -0.5f, 0.5f, -0.5f, 0.5f, -0.5f);
  }
  // The complex values in reverse order.
  FREE_DSP_FFT_TARGET static T reverse(T v) {
    const __m256 swapped = _mm256_permute_ps(v, 0x4E);
    return _mm256_permute2f128_ps(swapped, swapped, 0x01);
  }
};

// Never reached: every pass is at least four values wide.
void narrow_pass(float*, std::size_t, std::size_t, const float*, Layout) {}

#include "fft_passes.inc"

// (-i) v
FREE_DSP_FFT_TARGET inline __m256 times_minus_i(__m256 v) { return V::conjugate(V::swap_pairs(v)); }

// Four-point DFT on the lanes of y0..y3, in place (x[k] = sum_u y[u] (-i)^(uk)).
FREE_DSP_FFT_TARGET inline void dft4(__m256& y0, __m256& y1, __m256& y2, __m256& y3) {
  const __m256 s02 = _mm256_add_ps(y0, y2);
  const __m256 d02 = _mm256_sub_ps(y0, y2);
  const __m256 s13 = _mm256_add_ps(y1, y3);
  const __m256 t = V::swap_pairs(_mm256_sub_ps(y1, y3));
  y0 = _mm256_add_ps(s02, s13);
  y2 = _mm256_sub_ps(s02, s13);
  y1 = plus_minus_i(d02, t);
  y3 = minus_minus_i(d02, t);
}

// Rows r0..r3 of four complex values each become columns: afterwards ri holds
// the i-th value of every input row.
FREE_DSP_FFT_TARGET inline void transpose4(__m256& r0, __m256& r1, __m256& r2, __m256& r3) {
  const __m256d t0 = _mm256_unpacklo_pd(_mm256_castps_pd(r0), _mm256_castps_pd(r1));
  const __m256d t1 = _mm256_unpackhi_pd(_mm256_castps_pd(r0), _mm256_castps_pd(r1));
  const __m256d t2 = _mm256_unpacklo_pd(_mm256_castps_pd(r2), _mm256_castps_pd(r3));
  const __m256d t3 = _mm256_unpackhi_pd(_mm256_castps_pd(r2), _mm256_castps_pd(r3));
  r0 = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x20));
  r1 = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x20));
  r2 = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x31));
  r3 = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x31));
}

// The first pass: bit reversal and the first 2 (Log == 2) or 3 stages, from src
// to dst. Group g of a radix-2 transform after bit reversal holds the values
// src[r + stride u], u = 0 .. radix-1, with r = rev(g) and stride = half/radix;
// after the first stages it holds their DFT. Block q takes r = 4q .. 4q+3, whose
// groups are rev(4q) + (0, G/2, G/4, 3G/4) with G = half/radix groups.
template <int Log, bool Conjugate, bool Padded>
FREE_DSP_FFT_TARGET void first_pass(const float* src, float* dst, std::size_t half, const std::uint32_t* groups) {
  constexpr std::size_t RADIX = std::size_t{1} << Log;
  const std::size_t stride = half / RADIX;
  const std::size_t lane_group[4] = {0, stride / 2, stride / 4, 3 * stride / 4};
  for (std::size_t q = 0; q < stride / 4; ++q) {
    const float* in = src + 8 * q;
    __m256 y[RADIX];
    for (std::size_t u = 0; u < RADIX; ++u) {
      y[u] = _mm256_loadu_ps(in + 2 * stride * u);
      if constexpr (Conjugate) y[u] = V::conjugate(y[u]);
    }
    // Each store writes four values from a multiple of four on.
    const std::size_t out = RADIX * std::size_t(groups[q]);
    if constexpr (Log == 2) {
      dft4(y[0], y[1], y[2], y[3]);
      transpose4(y[0], y[1], y[2], y[3]);
      for (std::size_t c = 0; c < 4; ++c) _mm256_storeu_ps(dst + 2 * place<Padded>(out + 4 * lane_group[c]), y[c]);
    } else {
      // Eight points: the DFTs of the even and the odd inputs, then one radix-2
      // stage with the twiddles 1, (1 - i)/sqrt 2, -i, (-1 - i)/sqrt 2.
      __m256 e0 = y[0], e1 = y[2], e2 = y[4], e3 = y[6];
      __m256 o0 = y[1], o1 = y[3], o2 = y[5], o3 = y[7];
      dft4(e0, e1, e2, e3);
      dft4(o0, o1, o2, o3);
      const __m256 root_half = _mm256_set1_ps(0.70710678118654752f);
      const __m256 p1 = _mm256_add_ps(o1, times_minus_i(o1));
      const __m256 p3 = _mm256_sub_ps(times_minus_i(o3), o3);
      const __m256 t2 = V::swap_pairs(o2);
      __m256 x0 = _mm256_add_ps(e0, o0);
      __m256 x4 = _mm256_sub_ps(e0, o0);
      __m256 x1 = _mm256_fmadd_ps(p1, root_half, e1);
      __m256 x5 = _mm256_fnmadd_ps(p1, root_half, e1);
      __m256 x2 = plus_minus_i(e2, t2);
      __m256 x6 = minus_minus_i(e2, t2);
      __m256 x3 = _mm256_fmadd_ps(p3, root_half, e3);
      __m256 x7 = _mm256_fnmadd_ps(p3, root_half, e3);
      transpose4(x0, x1, x2, x3);
      transpose4(x4, x5, x6, x7);
      const __m256 lo[4] = {x0, x1, x2, x3};
      const __m256 hi[4] = {x4, x5, x6, x7};
      for (std::size_t c = 0; c < 4; ++c) {
        _mm256_storeu_ps(dst + 2 * place<Padded>(out + 8 * lane_group[c]), lo[c]);
        _mm256_storeu_ps(dst + 2 * place<Padded>(out + 8 * lane_group[c] + 4), hi[c]);
      }
    }
  }
}

}  // namespace

FREE_DSP_FFT_TARGET void first_pass_avx2(const VectorTables& t, const float* src, float* dst, bool conjugate,
                                         Layout layout) {
  using Pass = void (*)(const float*, float*, std::size_t, const std::uint32_t*);
  // [stages - 2][conjugate][padded]
  static constexpr Pass PASSES[2][2][2] = {
      {{first_pass<2, false, false>, first_pass<2, false, true>},
       {first_pass<2, true, false>, first_pass<2, true, true>}},
      {{first_pass<3, false, false>, first_pass<3, false, true>},
       {first_pass<3, true, false>, first_pass<3, true, true>}},
  };
  PASSES[t.first_log - 2][conjugate][layout.shift == PAD_SHIFT](src, dst, t.half, t.first_groups);
}

FREE_DSP_FFT_TARGET void radix4_pass_avx2(float* data, std::size_t size, std::size_t m, const float* tw,
                                          Layout layout) {
  radix4_pass(data, size, m, tw, layout);
}

// The parts of the forward's last pass that last_pass_vector leaves: j = 0,
// and every j when m = half/4 < 8 (n = 32), one value at a time.
FREE_DSP_FFT_TARGET void last_pass_rest_avx2(const VectorTables& t, const float* src, float* out, Layout layout) {
  const std::size_t half = t.half;
  const std::size_t m = half / 4;
  const float* split_tw = t.split_twiddles;
  if (m < 8) {
    // m = 4 = 2^first_log: the pass's twiddle block is W^2j, W^j, W^3j, each m long.
    const float* tw = t.twiddles + 2 * (m - (std::size_t{1} << t.first_log));
    // Fewer than 4 KiB of values: no gaps.
    const auto value = [&](std::size_t at) { return std::complex<float>(src[2 * at], src[2 * at + 1]); };
    const auto twiddle = [&](std::size_t at) { return std::complex<float>(tw[2 * at], tw[2 * at + 1]); };
    const auto quarters = [&](std::size_t j, std::complex<float>* z) {
      const std::complex<float> a = value(j);
      const std::complex<float> b = value(m + j) * twiddle(j);
      const std::complex<float> c = value(2 * m + j) * twiddle(m + j);
      const std::complex<float> d = value(3 * m + j) * twiddle(2 * m + j);
      const std::complex<float> s1 = a + b, d1 = a - b, s2 = c + d, d2 = c - d;
      const std::complex<float> rot(d2.imag(), -d2.real());
      z[0] = s1 + s2;
      z[1] = d1 + rot;
      z[2] = s1 - s2;
      z[3] = d1 - rot;
    };
    for (std::size_t j = 1; j <= m / 2; ++j) {
      std::complex<float> p[4], r[4];
      quarters(j, p);
      quarters(m - j, r);
      for (std::size_t q = 0; q < 4; ++q) {
        const std::size_t k = q * m + j;
        const std::size_t mk = half - k;
        const float wr = split_tw[2 * k], wi = split_tw[2 * k + 1];
        // The mirror's twiddle exp(-2 pi i (h - k) / n) is -conj(w).
        const float dd = p[q].real() - r[3 - q].real();
        const float ss = p[q].imag() + r[3 - q].imag();
        const float er = 0.5f * (p[q].real() + r[3 - q].real());
        const float ei = 0.5f * (p[q].imag() - r[3 - q].imag());
        out[2 * k] = er + 0.5f * (ss * wr + dd * wi);
        out[2 * k + 1] = ei + 0.5f * (ss * wi - dd * wr);
        out[2 * mk] = er - 0.5f * (ss * wr + dd * wi);
        out[2 * mk + 1] = 0.5f * (ss * wi - dd * wr) - ei;
      }
    }
  }
  // j = 0: Z[0] gives DC and Nyquist, Z[2m] = Z[h/2] is its own partner, and
  // Z[m] pairs with Z[3m]. Every twiddle is 1.
  const std::complex<float> a(src[0], src[1]);
  const std::complex<float> b(src[2 * layout.at(m)], src[2 * layout.at(m) + 1]);
  const std::complex<float> c(src[2 * layout.at(2 * m)], src[2 * layout.at(2 * m) + 1]);
  const std::complex<float> d(src[2 * layout.at(3 * m)], src[2 * layout.at(3 * m) + 1]);
  const std::complex<float> s1 = a + b, d1 = a - b, s2 = c + d, d2 = c - d;
  const std::complex<float> z0 = s1 + s2;
  const std::complex<float> z2 = s1 - s2;
  const std::complex<float> rot(d2.imag(), -d2.real());  // -i (c - d)
  const std::complex<float> z1 = d1 + rot;
  const std::complex<float> z3 = d1 - rot;
  out[0] = z0.real() + z0.imag();
  out[1] = z0.real() - z0.imag();
  out[4 * m] = z2.real();
  out[4 * m + 1] = -z2.imag();
  const float wr = split_tw[2 * m], wi = split_tw[2 * m + 1];
  const float vr = split_tw[6 * m], vi = split_tw[6 * m + 1];
  const float dd = z1.real() - z3.real();
  const float ss = z1.imag() + z3.imag();
  const float er = 0.5f * (z1.real() + z3.real());
  const float ei = 0.5f * (z1.imag() - z3.imag());
  out[2 * m] = er + 0.5f * (ss * wr + dd * wi);
  out[2 * m + 1] = ei + 0.5f * (ss * wi - dd * wr);
  out[6 * m] = er + 0.5f * (ss * vr - dd * vi);
  out[6 * m + 1] = 0.5f * (dd * vr + ss * vi) - ei;
}

// The inverse's split step for k = 1 .. half/2 - 1, four k at a time in place
// (k and half - k are read before either is written); returns the first k it
// left to the caller.
// Z[k] = E + P and Z[half-k] = conj(E - P), with E = (A + B*)/2 and
// P = i w* (A - B*)/2, which is (d wi - s wr, s wi + d wr)/2 for d + i s = A - B*.
FREE_DSP_FFT_TARGET std::size_t unsplit_avx2(const VectorTables& t, float* z) {
  const std::size_t half = t.half;
  const float* sines = t.split_sines;
  const float* cosines = t.split_cosines;
  const __m256 real_sign = _mm256_setr_ps(-0.f, 0.f, -0.f, 0.f, -0.f, 0.f, -0.f, 0.f);
  std::size_t k = 1;
  for (; k + 3 < half / 2; k += 4) {
    const std::size_t mk = half - k - 3;
    const __m256 a = _mm256_loadu_ps(z + 2 * k);
    const __m256 bc = V::conjugate(V::reverse(_mm256_loadu_ps(z + 2 * mk)));
    const __m256 sum = _mm256_add_ps(a, bc);
    const __m256 diff = _mm256_sub_ps(a, bc);
    const __m256 wi = _mm256_moveldup_ps(_mm256_loadu_ps(sines + 2 * k));          // (wi, wi) / 2
    const __m256 wr = _mm256_xor_ps(_mm256_loadu_ps(cosines + 2 * k), real_sign);  // (-wr, wr) / 2
    const __m256 p = _mm256_fmadd_ps(diff, wi, _mm256_mul_ps(V::swap_pairs(diff), wr));
    _mm256_storeu_ps(z + 2 * k, _mm256_fmadd_ps(sum, _mm256_set1_ps(0.5f), p));
    _mm256_storeu_ps(z + 2 * mk, V::reverse(_mm256_fmaddsub_ps(sum, V::half_conjugate(), p)));
  }
  return k;
}

// out = conj(src) / half for the inverse.
FREE_DSP_FFT_TARGET void conjugate_scaled_avx2(const float* src, float* out, std::size_t half, Layout layout) {
  const float s = 1.0f / float(half);
  const __m256 scale = _mm256_setr_ps(s, -s, s, -s, s, -s, s, -s);
  for (std::size_t i = 0; i < half; i += 4)
    _mm256_storeu_ps(out + 2 * i, _mm256_mul_ps(_mm256_loadu_ps(src + 2 * layout.at(i)), scale));
}

FREE_DSP_FFT_TARGET void forward_avx2(const VectorTables& t, float* z, float* work, Walk walk, Layout layout) {
  const std::size_t first = std::size_t{1} << t.first_log;
  first_pass_avx2(t, z, work, false, layout);
  radix4_passes(work, t.half, first, t.half / 16, t.twiddles, walk, layout);
  last_pass_vector(work, z, t.half, t.last, layout);
  last_pass_rest_avx2(t, work, z, layout);
}

// The split step is undone by the caller first.
FREE_DSP_FFT_TARGET void inverse_avx2(const VectorTables& t, float* z, float* work, Walk walk, Layout layout) {
  first_pass_avx2(t, z, work, true, layout);
  radix4_passes(work, t.half, std::size_t{1} << t.first_log, t.half / 4, t.twiddles, walk, layout);
  conjugate_scaled_avx2(work, z, t.half, layout);
}

#undef FREE_DSP_FFT_TARGET

}  // namespace free_dsp::fft_kernels
