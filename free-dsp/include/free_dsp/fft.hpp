#pragma once
// Real FFT with the spectrum packed into the input's own n floats:
//   [0] DC, [1] Nyquist, [2k], [2k+1] real and imaginary part of bin k (1 <= k < n/2).
// Bin k is X[k] = sum_j x[j] exp(-2 pi i j k / n), unscaled; inverse scales by 1/n,
// so inverse(forward(x)) gives x back to single-precision rounding.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace free_dsp {

// The implementations of the transforms. Scalar: radix-2 stages in plain
// single precision, on any x86-64. The others (see fft_kernels.hpp in the
// sources) need AVX2 and FMA, and the Avx512 ones AVX-512F too: a first pass
// of 4- or 8-point DFTs that also does the bit reversal, radix-4 passes, and a
// last pass fused with the split step; sizes below 32 take the scalar
// arithmetic. They compute the same butterflies with the same operations, so
// they give the same bits. They differ in vector width (256 or 512 bits), in
// the order the passes visit the data (Blocked: blocks of 256 values through
// all of their narrow passes before the next block) and in the layout of their
// work array (Padded: a 64-byte gap after every 4 KiB, so that the quarters of
// the wide passes do not sit a multiple of 4 KiB apart).
enum class FftKernel { Scalar, Avx2, Avx2Blocked, Avx2Padded, Avx512, Avx512Blocked, Avx512Padded };
inline constexpr FftKernel FFT_KERNELS[] = {FftKernel::Scalar,       FftKernel::Avx2,   FftKernel::Avx2Blocked,
                                            FftKernel::Avx2Padded,   FftKernel::Avx512, FftKernel::Avx512Blocked,
                                            FftKernel::Avx512Padded};

// The environment variable that forces one kernel for every size, by name
// (for reproducing a report, or a test on one kernel). [any-thread]
inline constexpr const char* FFT_KERNEL_VARIABLE = "FREE_DSP_FFT_KERNEL";

// "scalar", "avx2", "avx2-blocked", "avx2-padded", "avx512", "avx512-blocked",
// "avx512-padded". [any-thread]
std::string_view fft_kernel_name(FftKernel kernel);
// The kernel of that name, if any. [any-thread]
std::optional<FftKernel> fft_kernel_named(std::string_view name);

// True when the processor has AVX2 and FMA. Detected once per process, then a
// cached read. [any-thread]
bool cpu_has_avx2_fma();
// True when it has those and AVX-512F as well. [any-thread]
bool cpu_has_avx512();
// True when the processor runs the kernel. [any-thread]
bool fft_kernel_supported(FftKernel kernel);

class RealPackedFft {
 public:
  // Builds every table for size n and plans: the kernel named by
  // FFT_KERNEL_VARIABLE if set and supported (else a message on stderr), else
  // on a processor with AVX2 the fastest vector kernel at this size, measured
  // the first time a size is planned in this process (about a millisecond,
  // medians of repeated timings) and then reused for every object of that
  // size; Scalar without AVX2. [main-thread] (allocates; may take a lock)
  // Refused: n < 4 or not a power of two ("n must be a power of 2 and >= 4, got {}").
  explicit RealPackedFft(std::size_t n);
  // The same with the kernel given. Refused as above; a kernel the processor
  // lacks ("the FFT kernel {} needs a processor that has it").
  RealPackedFft(std::size_t n, FftKernel kernel);

  std::size_t size() const { return n_; }
  // The kernel forward() and inverse() run. [any-thread]
  FftKernel kernel() const { return kernel_; }

  // The transforms use a work buffer inside the object: one call at a time per
  // object (each STFT owns its own objects).
  // Real samples in, packed spectrum out, in place. [audio-thread] (no allocation)
  // Refused: buf.size() != n ("buf length must equal n").
  void forward(std::span<float> buf) const { forward(buf, kernel_); }
  // The same with another kernel (refused as in the constructor).
  void forward(std::span<float> buf, FftKernel kernel) const;

  // Packed spectrum in, real samples out, in place. [audio-thread] (no allocation)
  // Refused: freq.size() != n ("freq length must equal n").
  void inverse(std::span<float> freq) const { inverse(freq, kernel_); }
  void inverse(std::span<float> freq, FftKernel kernel) const;

  // Puts the n/2 complex values (float pairs) of data into bit-reversed order.
  // [any-thread] Refused: data.size() != n.
  void bit_reverse(std::span<float> data) const;

 private:
  void scalar_forward(float* z) const;
  void scalar_inverse(float* z) const;
  void unsplit(float* z, bool vector) const;
  // The transform on a vector kernel (after unsplit() for the inverse).
  void vector_transform(float* z, FftKernel kernel, bool inverse) const;
  void check_supported(FftKernel kernel) const;
  FftKernel plan() const;
  FftKernel fastest_vector_kernel() const;
  float* work() const;

  // Tables of the scalar path: bit reversal, then radix-2 stages, then the split.
  std::vector<std::size_t> bit_reversal_;   // n/2 entries
  std::vector<std::uint32_t> swaps_;        // the pairs (i, rev(i)) with i < rev(i), flattened
  std::vector<float> stage_twiddles_;       // n - 2 used, n reserved
  std::vector<std::size_t> stage_offsets_;  // levels + 1, counted in floats
  std::vector<float> split_twiddles_;       // n floats: exp(-2 pi i k / n), k < n/2

  // Tables of the vector kernels (empty when they take the scalar arithmetic
  // at this size); their layout is described in fft_kernels.hpp.
  std::size_t first_log_ = 0;                // 2 or 3 stages in the first pass; 0: no vector path
  std::vector<std::uint32_t> first_groups_;  // output group of each block of the first pass
  std::vector<float> radix4_twiddles_;       // every radix-4 pass, blocks in the order a pass reads them
  std::vector<float> last_pass_table_;       // twiddles and split factors of the fused last pass
  std::vector<float> split_sines_;           // per k < n/2: (wi/2, -wi/2)
  std::vector<float> split_cosines_;         // per k < n/2: (wr/2, wr/2)
  // Work space of n/2 complex values in the padded layout (which holds the
  // plain one) plus room to align it to 64 bytes. The transforms write it, so
  // one object serves one call at a time.
  mutable std::vector<float> work_;

  std::size_t n_;
  std::size_t half_;
  std::size_t levels_;
  FftKernel kernel_ = FftKernel::Scalar;
};

}  // namespace free_dsp
