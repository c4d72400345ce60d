// The AVX-512 kernel of RealPackedFft: the radix-4 passes and the forward's
// fused last pass of the AVX2 kernel on 512-bit vectors (eight complex values),
// with the same operations lane by lane, so its results are the AVX2 kernel's
// bit for bit. The first pass, the passes narrower than eight values and the
// one-value parts of the last pass are the AVX2 kernel's own.
#include <immintrin.h>

#include <algorithm>

#include "fft_kernels.hpp"

namespace free_dsp::fft_kernels {

namespace {

#define FREE_DSP_FFT_TARGET __attribute__((target("avx512f,avx2,fma")))

struct V {
  using T = __m512;
  static constexpr std::size_t LANES = 8;
  FREE_DSP_FFT_TARGET static T load(const float* p) { return _mm512_loadu_ps(p); }
  FREE_DSP_FFT_TARGET static void store(float* p, T v) { _mm512_storeu_ps(p, v); }
  FREE_DSP_FFT_TARGET static T set1(float x) { return _mm512_set1_ps(x); }
  FREE_DSP_FFT_TARGET static T add(T a, T b) { return _mm512_add_ps(a, b); }
  FREE_DSP_FFT_TARGET static T sub(T a, T b) { return _mm512_sub_ps(a, b); }
  FREE_DSP_FFT_TARGET static T mul(T a, T b) { return _mm512_mul_ps(a, b); }
  FREE_DSP_FFT_TARGET static T fmadd(T a, T b, T c) { return _mm512_fmadd_ps(a, b, c); }
  FREE_DSP_FFT_TARGET static T fmsub(T a, T b, T c) { return _mm512_fmsub_ps(a, b, c); }
  FREE_DSP_FFT_TARGET static T fmaddsub(T a, T b, T c) { return _mm512_fmaddsub_ps(a, b, c); }
  FREE_DSP_FFT_TARGET static T fmsubadd(T a, T b, T c) { return _mm512_fmsubadd_ps(a, b, c); }
  // a * 1 is exact, so this rounds once, as an add or subtract would.
  FREE_DSP_FFT_TARGET static T addsub(T a, T b) { return _mm512_fmaddsub_ps(a, _mm512_set1_ps(1.0f), b); }
  // The masked forms with every lane selected: the same instructions, without
  // the unmasked forms' undefined pass-through value that GCC 12 warns about.
  FREE_DSP_FFT_TARGET static T real_dup(T v) { return _mm512_mask_moveldup_ps(v, 0xFFFF, v); }
  FREE_DSP_FFT_TARGET static T imag_dup(T v) { return _mm512_mask_movehdup_ps(v, 0xFFFF, v); }
  FREE_DSP_FFT_TARGET static T swap_pairs(T v) { return _mm512_mask_permute_ps(v, 0xFFFF, v, 0xB1); }
  // Flips the sign bit of every imaginary part (the upper half of each 64-bit pair).
  FREE_DSP_FFT_TARGET static T conjugate(T v) {
    const __m512i sign = _mm512_set1_epi64(std::int64_t(0x8000000000000000ull));
    return _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(v), sign));
  }
  FREE_DSP_FFT_TARGET static T half_conjugate() {
    return _mm512_setr_ps(0.5f, -0.5f, 0.5f, -0.5f, 0.5f, -0.5f, 0.5f, -0.5f, 0.5f, -0.5f, 0.5f, -0.5f, 0.5f,
                          -0.5f, 0.5f, -0.5f);
  }
  FREE_DSP_FFT_TARGET static T reverse(T v) {
    const __m512i order = _mm512_setr_epi32(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    return _mm512_mask_permutexvar_ps(v, 0xFFFF, order, v);
  }
};

FREE_DSP_FFT_TARGET void narrow_pass(float* data, std::size_t size, std::size_t m, const float* tw,
                                     Layout layout) {
  radix4_pass_avx2(data, size, m, tw, layout);
}

#include "fft_passes.inc"

}  // namespace

// Below 64 values the last pass has fewer than eight j per twiddle block.
FREE_DSP_FFT_TARGET void forward_avx512(const VectorTables& t, float* z, float* work, Walk walk, Layout layout) {
  if (t.half < 64) {
    forward_avx2(t, z, work, walk, layout);
    return;
  }
  first_pass_avx2(t, z, work, false, layout);
  radix4_passes(work, t.half, std::size_t{1} << t.first_log, t.half / 16, t.twiddles, walk, layout);
  last_pass_vector(work, z, t.half, t.last, layout);
  last_pass_rest_avx2(t, work, z, layout);
}

FREE_DSP_FFT_TARGET void inverse_avx512(const VectorTables& t, float* z, float* work, Walk walk, Layout layout) {
  first_pass_avx2(t, z, work, true, layout);
  radix4_passes(work, t.half, std::size_t{1} << t.first_log, t.half / 4, t.twiddles, walk, layout);
  conjugate_scaled_avx2(work, z, t.half, layout);
}

#undef FREE_DSP_FFT_TARGET

}  // namespace free_dsp::fft_kernels
