#pragma once
// Entry points of the vector kernels of RealPackedFft (internal to the library).
// Every vector kernel computes the same butterflies with the same operations,
// so all give bit-identical results; they differ only in vector width, in the
// order their passes visit the data and in the layout of their work array.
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

// Where value i of the work array lives. A padded layout leaves PAD unused
// values (64 bytes) after every 2^PAD_SHIFT values (4 KiB), so that values a
// multiple of 4 KiB apart in the transform's order (the quarters of the wide
// radix-4 passes) are not a multiple of 4 KiB apart in memory: such addresses
// share a cache set and their low 12 bits, which some processors' caches and
// load-store ordering handle slowly. Vectors of consecutive values never cross
// a gap where they start at a multiple of their length.
inline constexpr std::size_t PAD_SHIFT = 9;
inline constexpr std::size_t PAD = 8;
struct Layout {
  std::size_t shift;  // PAD_SHIFT, or 63: no gaps
  constexpr std::size_t at(std::size_t i) const { return i + (i >> shift) * PAD; }
};
inline constexpr Layout PLAIN{63};
inline constexpr Layout PADDED{PAD_SHIFT};
// The same with the layout fixed when compiling, for the inner loops.
template <bool Padded>
constexpr std::size_t place(std::size_t i) {
  if constexpr (Padded) {
    return PADDED.at(i);
  } else {
    return i;
  }
}
// Floats of work array for half values in either layout (plus room to align it).
inline constexpr std::size_t work_floats(std::size_t half) { return 2 * PADDED.at(half) + 16; }
static_assert(BLOCK <= (std::size_t{1} << PAD_SHIFT), "a block lies within one stretch between gaps");

// Floats of the tables above for half complex values, and their contents.
std::size_t last_table_floats(std::size_t half);
void fill_tables(std::size_t half, std::size_t first_log, const float* split_sines, const float* split_cosines,
                 float* twiddles, float* last);

// Work holds work_floats(n/2) floats, aligned to 64 bytes. The caller checks
// the processor, and undoes the split step before an inverse (unsplit_avx2).
void forward_avx2(const VectorTables& t, float* z, float* work, Walk walk, Layout layout);
void inverse_avx2(const VectorTables& t, float* z, float* work, Walk walk, Layout layout);
void forward_avx512(const VectorTables& t, float* z, float* work, Walk walk, Layout layout);
void inverse_avx512(const VectorTables& t, float* z, float* work, Walk walk, Layout layout);

// Pieces of the AVX2 kernel the wider one shares.
void first_pass_avx2(const VectorTables& t, const float* src, float* dst, bool conjugate, Layout layout);
void radix4_pass_avx2(float* data, std::size_t size, std::size_t m, const float* tw, Layout layout);
void last_pass_rest_avx2(const VectorTables& t, const float* src, float* out, Layout layout);
std::size_t unsplit_avx2(const VectorTables& t, float* z);
void conjugate_scaled_avx2(const float* src, float* out, std::size_t half, Layout layout);

}  // namespace free_dsp::fft_kernels
