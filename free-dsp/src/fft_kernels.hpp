#pragma once
// Entry points of the vector kernels of RealPackedFft (internal to the library).
// Every vector kernel computes the same butterflies with the same operations,
// so all give bit-identical results; they differ only in vector width and in
// the order their passes visit the data.
#include <cstddef>
#include <cstdint>

namespace free_dsp::fft_kernels {

// The tables a vector kernel reads, owned by the RealPackedFft.
struct VectorTables {
  std::size_t half;       // n/2 complex values
  std::size_t first_log;  // stages done by the first pass: 2 or 3
  const std::uint32_t* first_groups;
  // Radix-4 passes of quarter-span m = 2^first_log, 4 times that, ... half/4,
  // one after the other: the pass of m starts at float 2 (m - 2^first_log).
  // Within a pass, blocks of B = min(8, m) values j: B twiddles W^2j, then B
  // of W^j, then B of W^3j (W = exp(-2 pi i / 4m)), so a pass reads one stream.
  const float* twiddles;
  // The forward's last pass fused with the split step, in the order it reads
  // them: per block of B = min(8, m/2) values j (m = half/4), the twiddles at j
  // and at m - j - B + 1 (as above), then the split sines and cosines at
  // k = qm + j for the quarters q = 0 .. 3 (see split_sines).
  const float* last;
  const float* split_sines;     // per k < n/2: (wi/2, -wi/2)
  const float* split_cosines;   // per k < n/2: (wr/2, wr/2)
  const float* split_twiddles;  // per k < n/2: (wr, wi) of exp(-2 pi i k / n)
};

// How a kernel walks the radix-4 passes: each pass over the whole array, or
// blocks of BLOCK values through all of their passes before the next block
// (then the wider passes over the whole array).
enum class Walk { Breadth, Blocked };
inline constexpr std::size_t BLOCK = 256;

// Floats of the tables above for half complex values, and their contents.
std::size_t last_table_floats(std::size_t half);
void fill_tables(std::size_t half, std::size_t first_log, const float* split_sines, const float* split_cosines,
                 float* twiddles, float* last);

// Work holds n floats aligned to 64 bytes. The caller checks the processor,
// and undoes the split step before an inverse (unsplit_avx2 helps).
void forward_avx2(const VectorTables& t, float* z, float* work, Walk walk);
void inverse_avx2(const VectorTables& t, float* z, float* work, Walk walk);
void forward_avx512(const VectorTables& t, float* z, float* work, Walk walk);
void inverse_avx512(const VectorTables& t, float* z, float* work, Walk walk);

// Pieces of the AVX2 kernel the wider one shares.
void first_pass_avx2(const VectorTables& t, const float* src, float* dst, bool conjugate);
void radix4_pass_avx2(float* data, std::size_t size, std::size_t m, const float* tw);
void last_pass_rest_avx2(const VectorTables& t, const float* src, float* out);
std::size_t unsplit_avx2(const VectorTables& t, float* z);
void conjugate_scaled_avx2(const float* src, float* out, std::size_t half);

}  // namespace free_dsp::fft_kernels
