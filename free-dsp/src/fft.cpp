#include "free_dsp/fft.hpp"

#include <immintrin.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "free_dsp/contract.hpp"

namespace free_dsp {

bool cpu_has_avx2_fma() {
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return supported;
}

FftPath detected_fft_path() { return cpu_has_avx2_fma() ? FftPath::Avx2Fma : FftPath::Scalar; }

namespace {

// One radix-2 stage of half-span m, one butterfly at a time: the scalar path, and
// the vector path at sizes too small for four groups per vector.
void scalar_stage(float* data, std::size_t half, std::size_t m, const float* tw, bool conjugate) {
  for (std::size_t chunk = 0; chunk < half; chunk += 2 * m) {
    float* lo = data + 2 * chunk;
    float* hi = lo + 2 * m;
    for (std::size_t j = 0; j < m; ++j) {
      const float wr = tw[2 * j];
      const float wi = tw[2 * j + 1];
      const float hr = hi[2 * j];
      const float him = hi[2 * j + 1];
      float tr;
      float ti;
      if (conjugate) {
        tr = hr * wr + him * wi;
        ti = him * wr - hr * wi;
      } else {
        tr = hr * wr - him * wi;
        ti = hr * wi + him * wr;
      }
      const float lr = lo[2 * j];
      const float li = lo[2 * j + 1];
      lo[2 * j] = lr + tr;
      lo[2 * j + 1] = li + ti;
      hi[2 * j] = lr - tr;
      hi[2 * j + 1] = li - ti;
    }
  }
}

void scalar_stages(float* data, std::size_t half, std::size_t levels, const float* twiddles,
                   const std::size_t* offsets, bool conjugate) {
  for (std::size_t s = 1; s <= levels; ++s) {
    scalar_stage(data, half, std::size_t{1} << (s - 1), twiddles + offsets[s], conjugate);
  }
}

#define FREE_DSP_AVX2_FMA __attribute__((target("avx2,fma")))

// The vector path. Data are interleaved complex values (re, im), four per
// 256-bit vector.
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

FREE_DSP_AVX2_FMA inline __m256 swap_pairs(__m256 v) { return _mm256_permute_ps(v, 0xB1); }

FREE_DSP_AVX2_FMA inline __m256 odd_sign() {
  return _mm256_setr_ps(0.f, -0.f, 0.f, -0.f, 0.f, -0.f, 0.f, -0.f);
}

// v * w for four complex values each.
FREE_DSP_AVX2_FMA inline __m256 complex_product(__m256 v, __m256 w) {
  const __m256 wr = _mm256_moveldup_ps(w);
  const __m256 wi = _mm256_movehdup_ps(w);
  return _mm256_fmaddsub_ps(v, wr, _mm256_mul_ps(swap_pairs(v), wi));
}

// a + (-i) b and a - (-i) b, given t = swap_pairs(b).
FREE_DSP_AVX2_FMA inline __m256 plus_minus_i(__m256 a, __m256 t) {
  return _mm256_fmsubadd_ps(a, _mm256_set1_ps(1.0f), t);  // (ar + bi, ai - br)
}
FREE_DSP_AVX2_FMA inline __m256 minus_minus_i(__m256 a, __m256 t) {
  return _mm256_addsub_ps(a, t);  // (ar - bi, ai + br)
}

// (-i) v
FREE_DSP_AVX2_FMA inline __m256 times_minus_i(__m256 v) { return _mm256_xor_ps(swap_pairs(v), odd_sign()); }

// Reverses the order of the four complex values in v.
FREE_DSP_AVX2_FMA inline __m256 reverse_pairs(__m256 v) {
  const __m256 swapped = _mm256_permute_ps(v, 0x4E);
  return _mm256_permute2f128_ps(swapped, swapped, 0x01);
}

// Four-point DFT on the lanes of y0..y3, in place (x[k] = sum_u y[u] (-i)^(uk)).
FREE_DSP_AVX2_FMA inline void dft4(__m256& y0, __m256& y1, __m256& y2, __m256& y3) {
  const __m256 s02 = _mm256_add_ps(y0, y2);
  const __m256 d02 = _mm256_sub_ps(y0, y2);
  const __m256 s13 = _mm256_add_ps(y1, y3);
  const __m256 t = swap_pairs(_mm256_sub_ps(y1, y3));
  y0 = _mm256_add_ps(s02, s13);
  y2 = _mm256_sub_ps(s02, s13);
  y1 = plus_minus_i(d02, t);
  y3 = minus_minus_i(d02, t);
}

// Rows r0..r3 of four complex values each become columns: afterwards ri holds
// the i-th value of every input row.
FREE_DSP_AVX2_FMA inline void transpose4(__m256& r0, __m256& r1, __m256& r2, __m256& r3) {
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
template <int Log, bool Conjugate>
FREE_DSP_AVX2_FMA void first_pass(const float* src, float* dst, std::size_t half,
                                  const std::uint32_t* groups) {
  constexpr std::size_t RADIX = std::size_t{1} << Log;
  const std::size_t stride = half / RADIX;
  const std::size_t lane_group[4] = {0, stride / 2, stride / 4, 3 * stride / 4};
  const __m256 conj = Conjugate ? odd_sign() : _mm256_setzero_ps();
  for (std::size_t q = 0; q < stride / 4; ++q) {
    const float* in = src + 8 * q;
    __m256 y[RADIX];
    for (std::size_t u = 0; u < RADIX; ++u) {
      y[u] = _mm256_loadu_ps(in + 2 * stride * u);
      if constexpr (Conjugate) y[u] = _mm256_xor_ps(y[u], conj);
    }
    float* out = dst + 2 * RADIX * std::size_t(groups[q]);
    if constexpr (Log == 2) {
      dft4(y[0], y[1], y[2], y[3]);
      transpose4(y[0], y[1], y[2], y[3]);
      for (std::size_t c = 0; c < 4; ++c) _mm256_storeu_ps(out + 8 * lane_group[c], y[c]);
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
      const __m256 t2 = swap_pairs(o2);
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
        _mm256_storeu_ps(out + 16 * lane_group[c], lo[c]);
        _mm256_storeu_ps(out + 16 * lane_group[c] + 8, hi[c]);
      }
    }
  }
}

// Two radix-2 stages on the quarters a, b, c, d of a chunk (b, c, d already
// multiplied by their twiddles W^2j, W^j, W^3j of the chunk size).
FREE_DSP_AVX2_FMA inline void radix4(__m256& a, __m256& b, __m256& c, __m256& d) {
  const __m256 s1 = _mm256_add_ps(a, b);
  const __m256 d1 = _mm256_sub_ps(a, b);
  const __m256 s2 = _mm256_add_ps(c, d);
  const __m256 t = swap_pairs(_mm256_sub_ps(c, d));
  a = _mm256_add_ps(s1, s2);
  c = _mm256_sub_ps(s1, s2);
  b = plus_minus_i(d1, t);
  d = minus_minus_i(d1, t);
}

// Loads four values j .. j+3 of each quarter of a chunk of 4m and does the
// radix-4 step on them; tw holds the pass's three twiddle arrays of m values.
FREE_DSP_AVX2_FMA inline void radix4_at(const float* chunk, std::size_t m, std::size_t j, const float* tw,
                                        __m256& a, __m256& b, __m256& c, __m256& d) {
  a = _mm256_loadu_ps(chunk + 2 * j);
  b = complex_product(_mm256_loadu_ps(chunk + 2 * (m + j)), _mm256_loadu_ps(tw + 2 * j));
  c = complex_product(_mm256_loadu_ps(chunk + 2 * (2 * m + j)), _mm256_loadu_ps(tw + 2 * (m + j)));
  d = complex_product(_mm256_loadu_ps(chunk + 2 * (3 * m + j)), _mm256_loadu_ps(tw + 2 * (2 * m + j)));
  radix4(a, b, c, d);
}

// One radix-4 pass of quarter-span m (a multiple of 4), in place.
FREE_DSP_AVX2_FMA void radix4_pass(float* data, std::size_t half, std::size_t m, const float* tw) {
  for (std::size_t chunk = 0; chunk < half; chunk += 4 * m) {
    float* base = data + 2 * chunk;
    for (std::size_t j = 0; j < m; j += 4) {
      __m256 a, b, c, d;
      radix4_at(base, m, j, tw, a, b, c, d);
      _mm256_storeu_ps(base + 2 * j, a);
      _mm256_storeu_ps(base + 2 * (m + j), b);
      _mm256_storeu_ps(base + 2 * (2 * m + j), c);
      _mm256_storeu_ps(base + 2 * (3 * m + j), d);
    }
  }
}

// The split step for four pairs: a holds Z[k .. k+3], b holds Z[h-k .. h-k-3]
// (h = n/2) in the same lane order. Writes X[k .. k+3] to x_k and
// X[h-k .. h-k-3] in that lane order to x_mirror. sines and cosines point at k in the
// split tables. X[k] = (A + B*)/2 - i w (A - B*)/2 and X[h-k] is the conjugate
// of (A + B*)/2 + i w (A - B*)/2, with w = exp(-2 pi i k / n).
FREE_DSP_AVX2_FMA inline void split4(__m256 a, __m256 b, const float* sines, const float* cosines,
                                     __m256& x_k, __m256& x_mirror) {
  const __m256 bc = _mm256_xor_ps(b, odd_sign());
  const __m256 sum = _mm256_add_ps(a, bc);
  const __m256 diff = _mm256_sub_ps(a, bc);
  // i w (A - B*)/2 with its real and imaginary parts swapped.
  const __m256 rotated = _mm256_fmadd_ps(diff, _mm256_loadu_ps(sines),
                                         _mm256_mul_ps(swap_pairs(diff), _mm256_loadu_ps(cosines)));
  x_k = _mm256_fmsubadd_ps(sum, _mm256_set1_ps(0.5f), rotated);
  x_mirror =
      _mm256_fmsub_ps(sum, _mm256_setr_ps(0.5f, -0.5f, 0.5f, -0.5f, 0.5f, -0.5f, 0.5f, -0.5f), rotated);
}

// The last radix-4 pass (quarter-span m = half/4 >= 4) fused with the split
// step: reads the work buffer, writes the packed spectrum to out.
FREE_DSP_AVX2_FMA void last_pass_and_split(const float* src, float* out, std::size_t half, const float* tw,
                                           const float* sines, const float* cosines, const float* split_tw) {
  const std::size_t m = half / 4;
  // Values j = 1 .. m/2 and their mirrors m - j cover every quarter position
  // except j = 0; four j per step.
  for (std::size_t j = 1; j + 3 <= m / 2; j += 4) {
    const std::size_t jm = m - j - 3;
    __m256 p[4], r[4];
    radix4_at(src, m, j, tw, p[0], p[1], p[2], p[3]);
    radix4_at(src, m, jm, tw, r[0], r[1], r[2], r[3]);
    for (__m256& v : r) v = reverse_pairs(v);  // lanes now hold m - j .. m - j - 3
    // Quarter q at j pairs with quarter 3 - q at m - j: k = qm + j, h - k = (3 - q)m + m - j.
    for (std::size_t q = 0; q < 4; ++q) {
      const std::size_t k = q * m + j;
      __m256 x_k, x_mirror;
      split4(p[q], r[3 - q], sines + 2 * k, cosines + 2 * k, x_k, x_mirror);
      _mm256_storeu_ps(out + 2 * k, x_k);
      _mm256_storeu_ps(out + 2 * ((3 - q) * m + jm), reverse_pairs(x_mirror));
    }
  }
  // m = 4 (n = 32) leaves j = 1, 2 to one value at a time.
  if (m < 8) {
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
  const std::complex<float> b(src[2 * m], src[2 * m + 1]);
  const std::complex<float> c(src[4 * m], src[4 * m + 1]);
  const std::complex<float> d(src[6 * m], src[6 * m + 1]);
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
// left to the caller. Z[k] = E + P and Z[half-k] = conj(E - P), with E = (A + B*)/2
// and P = i w* (A - B*)/2, which is (d wi - s wr, s wi + d wr)/2 for d + i s = A - B*.
FREE_DSP_AVX2_FMA std::size_t unsplit_avx2(float* z, std::size_t half, const float* sines,
                                           const float* cosines) {
  const __m256 real_sign = _mm256_setr_ps(-0.f, 0.f, -0.f, 0.f, -0.f, 0.f, -0.f, 0.f);
  std::size_t k = 1;
  for (; k + 3 < half / 2; k += 4) {
    const std::size_t mk = half - k - 3;
    const __m256 a = _mm256_loadu_ps(z + 2 * k);
    const __m256 bc = _mm256_xor_ps(reverse_pairs(_mm256_loadu_ps(z + 2 * mk)), odd_sign());
    const __m256 sum = _mm256_add_ps(a, bc);
    const __m256 diff = _mm256_sub_ps(a, bc);
    const __m256 wi = _mm256_moveldup_ps(_mm256_loadu_ps(sines + 2 * k));          // (wi, wi) / 2
    const __m256 wr = _mm256_xor_ps(_mm256_loadu_ps(cosines + 2 * k), real_sign);  // (-wr, wr) / 2
    const __m256 p = _mm256_fmadd_ps(diff, wi, _mm256_mul_ps(swap_pairs(diff), wr));
    const __m256 half_pm = _mm256_setr_ps(0.5f, -0.5f, 0.5f, -0.5f, 0.5f, -0.5f, 0.5f, -0.5f);
    _mm256_storeu_ps(z + 2 * k, _mm256_fmadd_ps(sum, _mm256_set1_ps(0.5f), p));
    _mm256_storeu_ps(z + 2 * mk, reverse_pairs(_mm256_fmaddsub_ps(sum, half_pm, p)));
  }
  return k;
}

// out = conj(src) / half for the inverse.
FREE_DSP_AVX2_FMA void conjugate_scaled(const float* src, float* out, std::size_t half) {
  const float s = 1.0f / float(half);
  const __m256 scale = _mm256_setr_ps(s, -s, s, -s, s, -s, s, -s);
  for (std::size_t i = 0; i < 2 * half; i += 8)
    _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_loadu_ps(src + i), scale));
}

#undef FREE_DSP_AVX2_FMA

}  // namespace

RealPackedFft::RealPackedFft(std::size_t n) : n_(n), half_(n / 2), levels_(0) {
  if (n < 4 || (n & (n - 1)) != 0) {
    contract_failure("n must be a power of 2 and >= 4, got " + number_text(n));
  }
  while ((std::size_t{1} << levels_) < half_) ++levels_;

  bit_reversal_.resize(half_);
  for (std::size_t i = 0; i < half_; ++i) {
    std::size_t r = 0;
    for (std::size_t b = 0; b < levels_; ++b) r |= ((i >> b) & 1) << (levels_ - 1 - b);
    bit_reversal_[i] = r;
    if (i < r) {
      swaps_.push_back(std::uint32_t(i));
      swaps_.push_back(std::uint32_t(r));
    }
  }

  // Angles, cosines and sines in double; only the stored result is rounded, so the
  // tables are as exact as single precision allows at every size.
  stage_twiddles_.reserve(n);
  for (std::size_t s = 1; s <= levels_; ++s) {
    const std::size_t span = std::size_t{1} << s;
    for (std::size_t h = 0; h < span / 2; ++h) {
      const double angle = -2.0 * std::numbers::pi * double(h) / double(span);
      stage_twiddles_.push_back(float(std::cos(angle)));
      stage_twiddles_.push_back(float(std::sin(angle)));
    }
  }

  stage_offsets_.resize(levels_ + 1);
  stage_offsets_[0] = 0;
  for (std::size_t s = 1; s <= levels_; ++s) stage_offsets_[s] = (std::size_t{1} << s) - 2;

  split_twiddles_.resize(n);
  for (std::size_t k = 0; k < half_; ++k) {
    const double angle = -2.0 * std::numbers::pi * double(k) / double(n);
    split_twiddles_[2 * k] = float(std::cos(angle));
    split_twiddles_[2 * k + 1] = float(std::sin(angle));
  }

  // The vector path from n/2 = 16 on (its first pass puts four groups of at
  // least 4 values in each vector); smaller sizes take the scalar arithmetic on
  // both paths.
  if (half_ < 16 || (half_ < 32 && levels_ % 2 == 1)) return;
  first_log_ = (levels_ % 2 == 0) ? 2 : 3;
  const std::size_t groups = half_ >> first_log_;
  const std::size_t group_bits = levels_ - first_log_;
  for (std::size_t q = 0; q < groups / 4; ++q) {
    std::size_t g = 0;
    for (std::size_t b = 0; b < group_bits; ++b) g |= ((4 * q >> b) & 1) << (group_bits - 1 - b);
    first_groups_.push_back(std::uint32_t(g));
  }
  // Quarter-span m = radix, 4 radix, ..., half/4: arrays W^2j, W^j, W^3j (j < m)
  // of the chunk size 4m, in the order a pass reads them.
  for (std::size_t m = std::size_t{1} << first_log_; m <= half_ / 4; m *= 4) {
    for (std::size_t factor : {2u, 1u, 3u}) {
      for (std::size_t j = 0; j < m; ++j) {
        const double angle = -2.0 * std::numbers::pi * double(factor * j) / double(4 * m);
        radix4_twiddles_.push_back(float(std::cos(angle)));
        radix4_twiddles_.push_back(float(std::sin(angle)));
      }
    }
  }
  split_sines_.resize(n);
  split_cosines_.resize(n);
  for (std::size_t k = 0; k < half_; ++k) {
    const double angle = -2.0 * std::numbers::pi * double(k) / double(n);
    const float wr = float(std::cos(angle));
    const float wi = float(std::sin(angle));
    split_sines_[2 * k] = 0.5f * wi;
    split_sines_[2 * k + 1] = -0.5f * wi;
    split_cosines_[2 * k] = 0.5f * wr;
    split_cosines_[2 * k + 1] = 0.5f * wr;
  }
  work_.resize(n + 16);
}

void RealPackedFft::bit_reverse(std::span<float> data) const {
  check_equal(data.size(), n_, "data length must equal n");
  // Each complex value moves as one 8-byte word; only the pairs that swap are listed.
  float* d = data.data();
  for (std::size_t p = 0; p < swaps_.size(); p += 2) {
    float* a = d + 2 * std::size_t(swaps_[p]);
    float* b = d + 2 * std::size_t(swaps_[p + 1]);
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    std::memcpy(a, &y, sizeof y);
    std::memcpy(b, &x, sizeof x);
  }
}

float* RealPackedFft::work() const {
  // Aligned at every call: a copied object's buffer may sit elsewhere.
  const auto at = reinterpret_cast<std::uintptr_t>(work_.data());
  return work_.data() + ((64 - at % 64) % 64) / sizeof(float);
}

void RealPackedFft::forward(std::span<float> buf, FftPath path) const {
  check_equal(buf.size(), n_, "buf length must equal n");
  if (path == FftPath::Avx2Fma) {
    if (!cpu_has_avx2_fma()) contract_failure("the AVX2+FMA path needs a processor with AVX2 and FMA");
    if (first_log_ != 0) {
      vector_forward(buf.data());
      return;
    }
  }
  scalar_forward(buf.data());
}

void RealPackedFft::inverse(std::span<float> freq, FftPath path) const {
  check_equal(freq.size(), n_, "freq length must equal n");
  if (path == FftPath::Avx2Fma) {
    if (!cpu_has_avx2_fma()) contract_failure("the AVX2+FMA path needs a processor with AVX2 and FMA");
    if (first_log_ != 0) {
      vector_inverse(freq.data());
      return;
    }
  }
  scalar_inverse(freq.data());
}

void RealPackedFft::vector_forward(float* z) const {
  float* w = work();
  if (first_log_ == 2) {
    first_pass<2, false>(z, w, half_, first_groups_.data());
  } else {
    first_pass<3, false>(z, w, half_, first_groups_.data());
  }
  const float* tw = radix4_twiddles_.data();
  std::size_t m = std::size_t{1} << first_log_;
  for (; m < half_ / 4; m *= 4) {
    radix4_pass(w, half_, m, tw);
    tw += 6 * m;
  }
  last_pass_and_split(w, z, half_, tw, split_sines_.data(), split_cosines_.data(), split_twiddles_.data());
}

void RealPackedFft::vector_inverse(float* z) const {
  unsplit(z, true);
  float* w = work();
  if (first_log_ == 2) {
    first_pass<2, true>(z, w, half_, first_groups_.data());
  } else {
    first_pass<3, true>(z, w, half_, first_groups_.data());
  }
  const float* tw = radix4_twiddles_.data();
  for (std::size_t m = std::size_t{1} << first_log_; m <= half_ / 4; m *= 4) {
    radix4_pass(w, half_, m, tw);
    tw += 6 * m;
  }
  conjugate_scaled(w, z, half_);
}

void RealPackedFft::scalar_forward(float* z) const {
  bit_reverse(std::span<float>(z, n_));
  scalar_stages(z, half_, levels_, stage_twiddles_.data(), stage_offsets_.data(), false);

  const float a = z[0];
  const float b = z[1];
  z[0] = a + b;
  z[1] = a - b;
  z[2 * (half_ / 2) + 1] = -z[2 * (half_ / 2) + 1];
  if (half_ < 4) return;

  const float* w = split_twiddles_.data();
  for (std::size_t k = 1; k < half_ / 2; ++k) {
    const std::size_t mk = half_ - k;
    const float are = z[2 * k], aim = z[2 * k + 1];
    const float bre = z[2 * mk], bim = z[2 * mk + 1];
    const float wr = w[2 * k], wi = w[2 * k + 1];
    const float vr = w[2 * mk], vi = w[2 * mk + 1];
    const float d = are - bre;
    const float s = aim + bim;
    const float er = 0.5f * (are + bre);
    const float ei = 0.5f * (aim - bim);
    z[2 * k] = er + 0.5f * (s * wr + d * wi);
    z[2 * k + 1] = ei + 0.5f * (s * wi - d * wr);
    const float gr = 0.5f * (s * vr - d * vi);
    const float gi = 0.5f * (d * vr + s * vi);
    z[2 * mk] = er + gr;
    z[2 * mk + 1] = gi - ei;
  }
}

void RealPackedFft::unsplit(float* z, bool vector) const {
  const float dc = z[0];
  const float nyquist = z[1];
  z[0] = 0.5f * (dc + nyquist);
  z[1] = 0.5f * (dc - nyquist);
  z[2 * (half_ / 2) + 1] = -z[2 * (half_ / 2) + 1];
  if (half_ < 4) return;
  const float* w = split_twiddles_.data();
  const std::size_t first = vector ? unsplit_avx2(z, half_, split_sines_.data(), split_cosines_.data()) : 1;
  for (std::size_t k = first; k < half_ / 2; ++k) {
    const std::size_t mk = half_ - k;
    const float are = z[2 * k], aim = z[2 * k + 1];
    const float bre = z[2 * mk], bim = z[2 * mk + 1];
    const float wr = w[2 * k], wi = w[2 * k + 1];
    const float vr = w[2 * mk], vi = w[2 * mk + 1];
    const float d = are - bre;
    const float s = aim + bim;
    const float er = 0.5f * (are + bre);
    const float ei = 0.5f * (aim - bim);
    z[2 * k] = er + 0.5f * (d * wi - s * wr);
    z[2 * k + 1] = ei + 0.5f * (s * wi + d * wr);
    z[2 * mk] = 0.5f * (-d * vi - s * vr) + er;
    z[2 * mk + 1] = 0.5f * (s * vi - d * vr) - ei;
  }
}

void RealPackedFft::scalar_inverse(float* z) const {
  unsplit(z, false);
  bit_reverse(std::span<float>(z, n_));
  scalar_stages(z, half_, levels_, stage_twiddles_.data(), stage_offsets_.data(), true);
  const float scale = 1.0f / float(half_);
  for (std::size_t i = 0; i < n_; ++i) z[i] *= scale;
}

}  // namespace free_dsp
