#pragma once
// Real FFT with the spectrum packed into the input's own n floats:
//   [0] DC, [1] Nyquist, [2k], [2k+1] real and imaginary part of bin k (1 <= k < n/2).
// Bin k is X[k] = sum_j x[j] exp(-2 pi i j k / n), unscaled; inverse scales by 1/n,
// so inverse(forward(x)) gives x back to single-precision rounding.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace free_dsp {

// Which implementation runs the transforms: Scalar (radix-2 stages in plain
// single precision) or Avx2Fma (radix-4 passes on 256-bit vectors with fused
// products; sizes below 32 take the scalar arithmetic).
enum class FftPath { Scalar, Avx2Fma };

// True when the processor has AVX2 and FMA. Detected once per process, then a
// cached read. [any-thread]
bool cpu_has_avx2_fma();

// The path forward() and inverse() take: Avx2Fma when the processor supports it,
// else Scalar. [any-thread]
FftPath detected_fft_path();

class RealPackedFft {
 public:
  // Builds every table for size n. [main-thread] (allocates)
  // Refused: n < 4 or not a power of two ("n must be a power of 2 and >= 4, got {}").
  explicit RealPackedFft(std::size_t n);

  std::size_t size() const { return n_; }

  // The transforms use a work buffer inside the object: one call at a time per
  // object (each STFT owns its own objects).
  // Real samples in, packed spectrum out, in place. [audio-thread] (no allocation)
  // Refused: buf.size() != n ("buf length must equal n").
  void forward(std::span<float> buf) const { forward(buf, detected_fft_path()); }
  // The same on an explicit path; Avx2Fma on a processor without it is refused.
  void forward(std::span<float> buf, FftPath path) const;

  // Packed spectrum in, real samples out, in place. [audio-thread] (no allocation)
  // Refused: freq.size() != n ("freq length must equal n").
  void inverse(std::span<float> freq) const { inverse(freq, detected_fft_path()); }
  void inverse(std::span<float> freq, FftPath path) const;

  // Puts the n/2 complex values (float pairs) of data into bit-reversed order.
  // [any-thread] Refused: data.size() != n.
  void bit_reverse(std::span<float> data) const;

 private:
  void scalar_forward(float* z) const;
  void scalar_inverse(float* z) const;
  void unsplit(float* z, bool vector) const;
  void vector_forward(float* z) const;
  void vector_inverse(float* z) const;
  float* work() const;

  // Tables of the scalar path: bit reversal, then radix-2 stages, then the split.
  std::vector<std::size_t> bit_reversal_;   // n/2 entries
  std::vector<std::uint32_t> swaps_;        // the pairs (i, rev(i)) with i < rev(i), flattened
  std::vector<float> stage_twiddles_;       // n - 2 used, n reserved
  std::vector<std::size_t> stage_offsets_;  // levels + 1, counted in floats
  std::vector<float> split_twiddles_;       // n floats: exp(-2 pi i k / n), k < n/2

  // Tables of the vector path (empty when it is not used for this size): one
  // pass that reads the input in bit-reversed groups and does the first 2 or 3
  // stages in registers, radix-4 passes, and a last radix-4 pass fused with the
  // split. See fft.cpp.
  std::size_t first_log_ = 0;                // 2 or 3 stages in the first pass; 0: no vector path
  std::vector<std::uint32_t> first_groups_;  // output group of each block of the first pass
  std::vector<float> radix4_twiddles_;       // per pass of quarter-span m: 3 arrays of m complex
  std::vector<float> split_sines_;           // per k < n/2: (wi/2, -wi/2)
  std::vector<float> split_cosines_;         // per k < n/2: (wr/2, wr/2)
  // Work space of n complex-value slots plus room to align it to 64 bytes. The
  // transforms write it, so one object serves one call at a time.
  mutable std::vector<float> work_;

  std::size_t n_;
  std::size_t half_;
  std::size_t levels_;
};

}  // namespace free_dsp
