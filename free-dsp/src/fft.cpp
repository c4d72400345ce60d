#include "free_dsp/fft.hpp"

#include <immintrin.h>

#include <cmath>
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

// One radix-2 stage of half-span m, one butterfly at a time. Shared by both paths
// so that the small stages are bit-identical between them.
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

// t = h * w on interleaved pairs, each product rounded and then one subtraction
// (real lanes) or addition (imaginary lanes): the scalar path's arithmetic.
// hr and hi hold each pair's real and imaginary part in both of its lanes; w
// holds (wr, wi) pairs.
__attribute__((target("avx2"))) inline __m256 exact_product(__m256 hr, __m256 hi, __m256 w) {
  const __m256 swapped = _mm256_permute_ps(w, 0xB1);  // (wi, wr)
  return _mm256_addsub_ps(_mm256_mul_ps(hr, w), _mm256_mul_ps(hi, swapped));
}

// Stages 1 and 2 (half-spans 1 and 2) on four complex values per vector, with
// the plain products of scalar_stage, so the results are bit-identical to it.
__attribute__((target("avx2"))) void first_stages_avx2(float* data, std::size_t half, const float* tw2) {
  // Stage 2 twiddles W(0), W(1) in both halves.
  const __m256 w2 = _mm256_castpd_ps(_mm256_broadcast_sd(reinterpret_cast<const double*>(tw2)));
  const __m256 w2b = _mm256_castpd_ps(_mm256_broadcast_sd(reinterpret_cast<const double*>(tw2 + 2)));
  const __m256 w_stage2 = _mm256_blend_ps(w2, w2b, 0xCC);  // W0 W1 | W0 W1
  const __m256 w_stage1 = _mm256_setr_ps(1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f);
  for (std::size_t i = 0; i < half; i += 4) {
    const __m256 v = _mm256_loadu_ps(data + 2 * i);  // z0 z1 | z2 z3
    // Stage 1: lo = z0, z2 and hi = z1, z3, each in both pair slots of its half.
    const __m256 lo1 = _mm256_permute_ps(v, 0x44);
    const __m256 hr1 = _mm256_permute_ps(v, 0xAA);
    const __m256 hi1 = _mm256_permute_ps(v, 0xFF);
    const __m256 t1 = exact_product(hr1, hi1, w_stage1);
    const __m256 s1 = _mm256_blend_ps(_mm256_add_ps(lo1, t1), _mm256_sub_ps(lo1, t1), 0xCC);
    // Stage 2: lo = first half, hi = second half.
    const __m256 lo2 = _mm256_permute2f128_ps(s1, s1, 0x00);
    const __m256 hh = _mm256_permute2f128_ps(s1, s1, 0x11);
    const __m256 t2 = exact_product(_mm256_moveldup_ps(hh), _mm256_movehdup_ps(hh), w_stage2);
    _mm256_storeu_ps(data + 2 * i, _mm256_blend_ps(_mm256_add_ps(lo2, t2), _mm256_sub_ps(lo2, t2), 0xF0));
  }
}

// Reverses the order of the four complex values in v.
__attribute__((target("avx2"))) inline __m256 reverse_pairs(__m256 v) {
  const __m256 swapped = _mm256_permute_ps(v, 0x4E);
  return _mm256_permute2f128_ps(swapped, swapped, 0x01);
}

// The forward split step for k = 1 .. n/4 - 1, four k at a time, with the
// operations of the scalar loop (no fused products), so bit-identical to it.
__attribute__((target("avx2"))) void forward_split_avx2(float* z, std::size_t half, const float* w) {
  const __m256 one_half = _mm256_set1_ps(0.5f);
  const __m256 sign = _mm256_set1_ps(-0.0f);
  std::size_t k = 1;
  for (; k + 3 < half / 2; k += 4) {
    const std::size_t mk = half - k - 3;  // B holds positions half-k .. half-k-3
    const __m256 a = _mm256_loadu_ps(z + 2 * k);
    const __m256 b = reverse_pairs(_mm256_loadu_ps(z + 2 * mk));
    const __m256 wk = _mm256_loadu_ps(w + 2 * k);
    const __m256 vk = reverse_pairs(_mm256_loadu_ps(w + 2 * mk));
    const __m256 sum = _mm256_add_ps(a, b);   // are + bre, s
    const __m256 diff = _mm256_sub_ps(a, b);  // d, aim - bim
    const __m256 s = _mm256_movehdup_ps(sum);
    const __m256 d = _mm256_moveldup_ps(diff);
    const __m256 e = _mm256_mul_ps(one_half, _mm256_blend_ps(sum, diff, 0xAA));  // er, ei
    // (s wr + d wi, s wi - d wr)
    const __m256 x = _mm256_addsub_ps(_mm256_mul_ps(s, wk),
                                      _mm256_xor_ps(_mm256_mul_ps(d, _mm256_permute_ps(wk, 0xB1)), sign));
    const __m256 xk = _mm256_add_ps(e, _mm256_mul_ps(one_half, x));
    // G = 0.5 (s vr - d vi, s vi + d vr)
    const __m256 g = _mm256_mul_ps(one_half, _mm256_addsub_ps(_mm256_mul_ps(s, vk),
                                                              _mm256_mul_ps(d, _mm256_permute_ps(vk, 0xB1))));
    const __m256 xm = _mm256_blend_ps(_mm256_add_ps(e, g), _mm256_sub_ps(g, e), 0xAA);  // er + gr, gi - ei
    _mm256_storeu_ps(z + 2 * k, xk);
    _mm256_storeu_ps(z + 2 * mk, reverse_pairs(xm));
  }
  for (; k < half / 2; ++k) {
    const std::size_t mk = half - k;
    const float are = z[2 * k], aim = z[2 * k + 1];
    const float bre = z[2 * mk], bim = z[2 * mk + 1];
    const float wr = w[2 * k], wi = w[2 * k + 1];
    const float vr = w[2 * mk], vi = w[2 * mk + 1];
    const float dd = are - bre;
    const float ss = aim + bim;
    const float er = 0.5f * (are + bre);
    const float ei = 0.5f * (aim - bim);
    z[2 * k] = er + 0.5f * (ss * wr + dd * wi);
    z[2 * k + 1] = ei + 0.5f * (ss * wi - dd * wr);
    const float gr = 0.5f * (ss * vr - dd * vi);
    const float gi = 0.5f * (dd * vr + ss * vi);
    z[2 * mk] = er + gr;
    z[2 * mk + 1] = gi - ei;
  }
}

// Four butterflies on interleaved (re, im) lanes. The complex product is one
// multiply and one fused multiply-add/subtract, the only rounding difference
// from the scalar path.
__attribute__((target("avx2,fma"))) inline void butterflies(__m256& lo, __m256& hi, __m256 w, bool conjugate) {
  const __m256 wr = _mm256_moveldup_ps(w);
  const __m256 wi = _mm256_movehdup_ps(w);
  const __m256 swapped = _mm256_permute_ps(hi, 0xB1);
  const __m256 cross = _mm256_mul_ps(wi, swapped);
  const __m256 t = conjugate ? _mm256_fmsubadd_ps(hi, wr, cross) : _mm256_fmaddsub_ps(hi, wr, cross);
  const __m256 l = lo;
  lo = _mm256_add_ps(l, t);
  hi = _mm256_sub_ps(l, t);
}

// Stages with half-span m >= 4, four butterflies per step. Two consecutive
// stages run in one pass over each chunk of 4m values, holding the four
// quarters in registers between them; every butterfly is the same as in a
// stage-by-stage pass, so only the number of loads and stores changes.
__attribute__((target("avx2,fma"))) void butterfly_stages_avx2_fma(
    float* data, std::size_t half, std::size_t levels, const float* twiddles,
    const std::size_t* offsets, bool conjugate) {
  std::size_t s = 1;
  if (!conjugate && levels >= 2) {
    first_stages_avx2(data, half, twiddles + offsets[2]);
    s = 3;
  }
  while (s <= levels) {
    const std::size_t m = std::size_t{1} << (s - 1);
    const float* tw = twiddles + offsets[s];
    if (m < 4) {
      scalar_stage(data, half, m, tw, conjugate);
      ++s;
      continue;
    }
    if (s + 1 <= levels) {
      const float* tw_next = twiddles + offsets[s + 1];
      for (std::size_t chunk = 0; chunk < half; chunk += 4 * m) {
        float* q0 = data + 2 * chunk;
        float* q1 = q0 + 2 * m;
        float* q2 = q1 + 2 * m;
        float* q3 = q2 + 2 * m;
        for (std::size_t j = 0; j < m; j += 4) {
          __m256 a = _mm256_loadu_ps(q0 + 2 * j);
          __m256 b = _mm256_loadu_ps(q1 + 2 * j);
          __m256 c = _mm256_loadu_ps(q2 + 2 * j);
          __m256 d = _mm256_loadu_ps(q3 + 2 * j);
          const __m256 w = _mm256_loadu_ps(tw + 2 * j);
          butterflies(a, b, w, conjugate);
          butterflies(c, d, w, conjugate);
          butterflies(a, c, _mm256_loadu_ps(tw_next + 2 * j), conjugate);
          butterflies(b, d, _mm256_loadu_ps(tw_next + 2 * (j + m)), conjugate);
          _mm256_storeu_ps(q0 + 2 * j, a);
          _mm256_storeu_ps(q1 + 2 * j, b);
          _mm256_storeu_ps(q2 + 2 * j, c);
          _mm256_storeu_ps(q3 + 2 * j, d);
        }
      }
      s += 2;
      continue;
    }
    for (std::size_t chunk = 0; chunk < half; chunk += 2 * m) {
      float* lo = data + 2 * chunk;
      float* hi = lo + 2 * m;
      for (std::size_t j = 0; j < m; j += 4) {
        __m256 l = _mm256_loadu_ps(lo + 2 * j);
        __m256 h = _mm256_loadu_ps(hi + 2 * j);
        butterflies(l, h, _mm256_loadu_ps(tw + 2 * j), conjugate);
        _mm256_storeu_ps(lo + 2 * j, l);
        _mm256_storeu_ps(hi + 2 * j, h);
      }
    }
    ++s;
  }
}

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

void RealPackedFft::stages(float* data, FftPath path, bool conjugate) const {
  if (path == FftPath::Avx2Fma) {
    if (!cpu_has_avx2_fma()) contract_failure("the AVX2+FMA path needs a processor with AVX2 and FMA");
    butterfly_stages_avx2_fma(data, half_, levels_, stage_twiddles_.data(), stage_offsets_.data(),
                              conjugate);
  } else {
    scalar_stages(data, half_, levels_, stage_twiddles_.data(), stage_offsets_.data(), conjugate);
  }
}

void RealPackedFft::forward(std::span<float> buf, FftPath path) const {
  check_equal(buf.size(), n_, "buf length must equal n");
  float* z = buf.data();
  bit_reverse(buf);
  stages(z, path, false);

  const float a = z[0];
  const float b = z[1];
  z[0] = a + b;
  z[1] = a - b;
  z[2 * (half_ / 2) + 1] = -z[2 * (half_ / 2) + 1];
  if (half_ < 4) return;

  const float* w = split_twiddles_.data();
  if (path == FftPath::Avx2Fma) {
    forward_split_avx2(z, half_, w);
    return;
  }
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

void RealPackedFft::inverse(std::span<float> freq, FftPath path) const {
  check_equal(freq.size(), n_, "freq length must equal n");
  float* z = freq.data();
  const float dc = z[0];
  const float nyquist = z[1];
  z[0] = 0.5f * (dc + nyquist);
  z[1] = 0.5f * (dc - nyquist);
  z[2 * (half_ / 2) + 1] = -z[2 * (half_ / 2) + 1];
  if (half_ >= 4) {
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
      z[2 * k] = er + 0.5f * (d * wi - s * wr);
      z[2 * k + 1] = ei + 0.5f * (s * wi + d * wr);
      z[2 * mk] = 0.5f * (-d * vi - s * vr) + er;
      z[2 * mk + 1] = 0.5f * (s * vi - d * vr) - ei;
    }
  }
  bit_reverse(freq);
  stages(z, path, true);
  const float scale = 1.0f / float(half_);
  for (std::size_t i = 0; i < n_; ++i) z[i] *= scale;
}

}  // namespace free_dsp
