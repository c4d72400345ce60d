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

// Which butterfly implementation runs the radix-2 stages.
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
  void stages(float* data, FftPath path, bool conjugate) const;

  std::vector<std::size_t> bit_reversal_;   // n/2 entries
  std::vector<std::uint32_t> swaps_;        // the pairs (i, rev(i)) with i < rev(i), flattened
  std::vector<float> stage_twiddles_;       // n - 2 used, n reserved
  std::vector<std::size_t> stage_offsets_;  // levels + 1, counted in floats
  std::vector<float> split_twiddles_;       // n floats: exp(-2 pi i k / n), k < n/2
  std::size_t n_;
  std::size_t half_;
  std::size_t levels_;
};

}  // namespace free_dsp
