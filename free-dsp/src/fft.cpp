#include "free_dsp/fft.hpp"

#include <immintrin.h>

#include <cmath>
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

// Four butterflies per step on interleaved (re, im) lanes. The complex product is
// one multiply and one fused multiply-add/subtract, the only rounding difference
// from the scalar path.
__attribute__((target("avx2,fma"))) void butterfly_stages_avx2_fma(
    float* data, std::size_t half, std::size_t levels, const float* twiddles,
    const std::size_t* offsets, bool conjugate) {
  for (std::size_t s = 1; s <= levels; ++s) {
    const std::size_t m = std::size_t{1} << (s - 1);
    const float* tw = twiddles + offsets[s];
    if (m < 4) {
      scalar_stage(data, half, m, tw, conjugate);
      continue;
    }
    for (std::size_t chunk = 0; chunk < half; chunk += 2 * m) {
      float* lo = data + 2 * chunk;
      float* hi = lo + 2 * m;
      for (std::size_t j = 0; j < m; j += 4) {
        const __m256 w = _mm256_loadu_ps(tw + 2 * j);
        const __m256 wr = _mm256_moveldup_ps(w);
        const __m256 wi = _mm256_movehdup_ps(w);
        const __m256 h = _mm256_loadu_ps(hi + 2 * j);
        const __m256 swapped = _mm256_permute_ps(h, 0xB1);
        const __m256 cross = _mm256_mul_ps(wi, swapped);
        const __m256 t = conjugate ? _mm256_fmsubadd_ps(h, wr, cross) : _mm256_fmaddsub_ps(h, wr, cross);
        const __m256 l = _mm256_loadu_ps(lo + 2 * j);
        _mm256_storeu_ps(lo + 2 * j, _mm256_add_ps(l, t));
        _mm256_storeu_ps(hi + 2 * j, _mm256_sub_ps(l, t));
      }
    }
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
  float* d = data.data();
  for (std::size_t i = 0; i < half_; ++i) {
    const std::size_t r = bit_reversal_[i];
    if (i < r) {
      std::swap(d[2 * i], d[2 * r]);
      std::swap(d[2 * i + 1], d[2 * r + 1]);
    }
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
