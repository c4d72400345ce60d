/*
 * Real-input FFT of n floats, computed as a complex FFT of n/2 values followed by a split step
 * that separates the spectra of the even and odd samples; the packed result keeps DC in z[0] and
 * Nyquist in z[1]. The constructor builds every table once, including, from n/2 = 16 on, the
 * radix-4 and last-pass tables for the vector kernels in fft_kernels. forward() and inverse() run
 * a given kernel or the scalar code, and plan() picks a kernel from FFT_KERNEL_VARIABLE or by
 * timing, remembered per size.
 */
#include "free_dsp/fft.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numbers>
#include <string>

#include "fft_kernels.hpp"
#include "free_dsp/contract.hpp"

namespace free_dsp {

// The lambda runs once, on the first call, and the language makes that initialisation thread-safe;
// later calls only read the stored answer.
bool cpu_has_avx2_fma() {
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return supported;
}

bool cpu_has_avx512() {
  static const bool supported = [] {
    __builtin_cpu_init();
    return cpu_has_avx2_fma() && __builtin_cpu_supports("avx512f");
  }();
  return supported;
}

namespace {
// fft_kernel_name() indexes this by the FftKernel value, so the order must follow the
// enumeration's; these are also the names FFT_KERNEL_VARIABLE is matched against.
constexpr std::string_view KERNEL_NAMES[] = {"scalar", "avx2",           "avx2-blocked", "avx2-padded",
                                             "avx512", "avx512-blocked", "avx512-padded"};
}  // namespace

std::string_view fft_kernel_name(FftKernel kernel) { return KERNEL_NAMES[std::size_t(kernel)]; }

std::optional<FftKernel> fft_kernel_named(std::string_view name) {
  for (FftKernel kernel : FFT_KERNELS) {
    if (fft_kernel_name(kernel) == name) return kernel;
  }
  return std::nullopt;
}

bool fft_kernel_supported(FftKernel kernel) {
  switch (kernel) {
    case FftKernel::Scalar:
      return true;
    case FftKernel::Avx2:
    case FftKernel::Avx2Blocked:
    case FftKernel::Avx2Padded:
      return cpu_has_avx2_fma();
    case FftKernel::Avx512:
    case FftKernel::Avx512Blocked:
    case FftKernel::Avx512Padded:
      return cpu_has_avx512();
  }
  return false;
}

namespace {

// One radix-2 stage of half-span m, one butterfly at a time: the scalar path, and
// the vector path at sizes too small for four groups per vector.
void scalar_stage(float* data, std::size_t half, std::size_t m, const float* tw, bool conjugate) {
  // Blocks of 2m complex values: the first m become lo + w·hi, the last m lo - w·hi. With
  // conjugate set, w is replaced by its conjugate, turning the forward stages into inverse ones.
  // For m = 1 the pairs are values 0 and 1, 2 and 3, and so on, all with w = 1.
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
    // Stage s has half-span 2^(s-1); its twiddles start at offsets[s] = 2^s - 2 floats, just after
    // the 2^(s-1) - 1 complex values of the stages before it.
    scalar_stage(data, half, std::size_t{1} << (s - 1), twiddles + offsets[s], conjugate);
  }
}

// Deterministic noise for the planner's timings: the kernels' speed does not
// depend on the values, only that they are ordinary numbers.
std::vector<float> planning_signal(std::size_t n) {
  std::vector<float> x(n);
  // A 32-bit linear congruential sequence from a fixed seed, so every planning run times the same
  // input; the top 24 bits become a float in [-0.5, 0.5).
  std::uint32_t state = 0x9E3779B9u;
  for (float& v : x) {
    state = state * 1664525u + 1013904223u;
    v = float(state >> 8) / float(1u << 24) - 0.5f;
  }
  return x;
}


}  // namespace

namespace fft_kernels {

std::size_t last_table_floats(std::size_t half) {
  const std::size_t m = half / 4;
  // Each step of fill_tables' last loop writes two blocks of three factors (12 b floats) and eight
  // runs of split factors (16 b floats), and the steps cover top / 2 values: 28 · top / 2 = 14 ·
  // top. Below a quarter of 8 there is no last-pass table.
  return m < 8 ? 0 : 14 * m;
}

namespace {

// Appends W^(factor j) for j = from .. from + count - 1, W = exp(-2 pi i / span).
void append_twiddles(float*& out, std::size_t factor, std::size_t from, std::size_t count, std::size_t span) {
  for (std::size_t j = from; j < from + count; ++j) {
    // The angle is formed in double from the whole product factor · j, so large indices lose no
    // precision before the result is rounded to float.
    const double angle = -2.0 * std::numbers::pi * double(factor * j) / double(span);
    *out++ = float(std::cos(angle));
    *out++ = float(std::sin(angle));
  }
}

// The twiddle block of b values from j on of the pass of quarter-span m.
void append_block(float*& out, std::size_t m, std::size_t j, std::size_t b) {
  // Within each block the factors are stored as W^2j first, then W^j, then W^3j, each for all b
  // values of j; that order is the table's layout.
  for (std::size_t factor : {2u, 1u, 3u}) append_twiddles(out, factor, j, b, 4 * m);
}

}  // namespace

void fill_tables(std::size_t half, std::size_t first_log, const float* split_sines, const float* split_cosines,
                 float* twiddles, float* last) {
  const std::size_t top = half / 4;
  // Radix-4 passes from quarter-span 2^first_log up by factors of 4 to half / 4, in blocks of at
  // most 8. For half 64 and first_log 2: m = 4 gives one block of 4 and m = 16 two of 8, 24 + 96 =
  // 120 floats, the size of radix4_twiddles_.
  for (std::size_t m = std::size_t{1} << first_log; m <= top; m *= 4) {
    const std::size_t b = std::min<std::size_t>(8, m);
    for (std::size_t j = 0; j < m; j += b) append_block(twiddles, m, j, b);
  }
  if (top < 8) return;
  const std::size_t b = std::min<std::size_t>(8, top / 2);
  // Pairs the block starting at j with its mirror ending at top - j, then copies the split sines
  // and cosines of the four quarters at q · top + j. For top 16, b is 8 and the single step covers
  // j = 1 .. 8 and 8 .. 15.
  for (std::size_t j = 1; j <= top / 2; j += b) {
    append_block(last, top, j, b);
    append_block(last, top, top - j - b + 1, b);
    for (const float* factors : {split_sines, split_cosines}) {
      for (std::size_t q = 0; q < 4; ++q) {
        last = std::copy_n(factors + 2 * (q * top + j), 2 * b, last);
      }
    }
  }
}

}  // namespace fft_kernels

// Delegating builds every table first with the scalar kernel, so plan() can run forward() while it
// times the candidates.
RealPackedFft::RealPackedFft(std::size_t n) : RealPackedFft(n, FftKernel::Scalar) { kernel_ = plan(); }

RealPackedFft::RealPackedFft(std::size_t n, FftKernel kernel) : n_(n), half_(n / 2), levels_(0), kernel_(kernel) {
  // n & (n - 1) clears the lowest set bit, so it is zero only for a power of two or for 0, which n
  // < 4 already rejects.
  if (n < 4 || (n & (n - 1)) != 0) {
    contract_failure("n must be a power of 2 and >= 4, got " + number_text(n));
  }
  check_supported(kernel);
  while ((std::size_t{1} << levels_) < half_) ++levels_;

  bit_reversal_.resize(half_);
  for (std::size_t i = 0; i < half_; ++i) {
    std::size_t r = 0;
    // Reverses the low levels_ bits of i. For half 8, 1 becomes 4 and 3 becomes 6, while 2 and 5
    // map to themselves. Only pairs with i < r are listed, so each swap happens once and fixed
    // points not at all.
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
  // Stage s stores the 2^(s-1) twiddles exp(-2 pi i h / 2^s); over all stages that is half - 1
  // complex values, within the n floats reserved.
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
  // W^k = exp(-2 pi i k / n) for k < half; the split steps read it at both k and half - k.
  for (std::size_t k = 0; k < half_; ++k) {
    const double angle = -2.0 * std::numbers::pi * double(k) / double(n);
    split_twiddles_[2 * k] = float(std::cos(angle));
    split_twiddles_[2 * k + 1] = float(std::sin(angle));
  }

  // The vector kernels from n/2 = 16 on (their first pass puts four groups of
  // at least 4 values in each vector); smaller sizes take the scalar arithmetic
  // on every kernel.
  if (half_ < 16 || (half_ < 32 && levels_ % 2 == 1)) return;
  // The first pass covers 2^first_log values so that an even number of levels is left for the
  // radix-4 passes: half 32 (5 levels) takes first_log 3 and one radix-4 pass, half 64 takes 2 and
  // two passes.
  first_log_ = (levels_ % 2 == 0) ? 2 : 3;
  const std::size_t groups = half_ >> first_log_;
  const std::size_t group_bits = levels_ - first_log_;
  for (std::size_t q = 0; q < groups / 4; ++q) {
    std::size_t g = 0;
    // Bit-reverses every fourth group index over group_bits bits. For half 64 (16 groups, 4 bits)
    // the indices 0, 4, 8, 12 become 0, 2, 1, 3.
    for (std::size_t b = 0; b < group_bits; ++b) g |= ((4 * q >> b) & 1) << (group_bits - 1 - b);
    first_groups_.push_back(std::uint32_t(g));
  }
  split_sines_.resize(n);
  split_cosines_.resize(n);
  for (std::size_t k = 0; k < half_; ++k) {
    const double angle = -2.0 * std::numbers::pi * double(k) / double(n);
    const float wr = float(std::cos(angle));
    const float wi = float(std::sin(angle));
    // The halving of the split is folded in: split_sines_ holds (wi/2, -wi/2) and split_cosines_
    // (wr/2, wr/2) for each k.
    split_sines_[2 * k] = 0.5f * wi;
    split_sines_[2 * k + 1] = -0.5f * wi;
    split_cosines_[2 * k] = 0.5f * wr;
    split_cosines_[2 * k + 1] = 0.5f * wr;
  }
  // Exactly what fill_tables writes: a pass of quarter-span m stores 3m factors, and the passes
  // from 2^first_log up by 4 to half / 4 add up to half - 2^first_log complex values.
  radix4_twiddles_.resize(2 * (half_ - (std::size_t{1} << first_log_)));
  last_pass_table_.resize(fft_kernels::last_table_floats(half_));
  fft_kernels::fill_tables(half_, first_log_, split_sines_.data(), split_cosines_.data(), radix4_twiddles_.data(),
                           last_pass_table_.data());
  work_.resize(fft_kernels::work_floats(half_));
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
  // Rounds up to the next 64-byte boundary: data lying 40 bytes past one moves on 24 bytes, 6
  // floats.
  return work_.data() + ((64 - at % 64) % 64) / sizeof(float);
}

void RealPackedFft::check_supported(FftKernel kernel) const {
  if (!fft_kernel_supported(kernel)) {
    contract_failure("the FFT kernel " + std::string(fft_kernel_name(kernel)) + " needs a processor that has it");
  }
}

namespace {

fft_kernels::Walk walk_of(FftKernel kernel) {
  return (kernel == FftKernel::Avx2Blocked || kernel == FftKernel::Avx512Blocked) ? fft_kernels::Walk::Blocked
                                                                                   : fft_kernels::Walk::Breadth;
}

fft_kernels::Layout layout_of(FftKernel kernel) {
  return (kernel == FftKernel::Avx2Padded || kernel == FftKernel::Avx512Padded) ? fft_kernels::PADDED
                                                                                 : fft_kernels::PLAIN;
}

bool wide(FftKernel kernel) {
  return kernel == FftKernel::Avx512 || kernel == FftKernel::Avx512Blocked || kernel == FftKernel::Avx512Padded;
}

}  // namespace

void RealPackedFft::forward(std::span<float> buf, FftKernel kernel) const {
  check_equal(buf.size(), n_, "buf length must equal n");
  check_supported(kernel);
  // first_log_ 0 means the vector tables were never built, so every kernel takes the scalar code.
  if (kernel == FftKernel::Scalar || first_log_ == 0) {
    scalar_forward(buf.data());
  } else {
    vector_transform(buf.data(), kernel, false);
  }
}

void RealPackedFft::inverse(std::span<float> freq, FftKernel kernel) const {
  check_equal(freq.size(), n_, "freq length must equal n");
  check_supported(kernel);
  if (kernel == FftKernel::Scalar || first_log_ == 0) {
    scalar_inverse(freq.data());
  } else {
    // The inverse undoes the split first, partly with AVX2, and then runs the complex transform in
    // the chosen kernel.
    unsplit(freq.data(), true);
    vector_transform(freq.data(), kernel, true);
  }
}

void RealPackedFft::vector_transform(float* z, FftKernel kernel, bool inverse) const {
  const fft_kernels::VectorTables t{half_,
                                    first_log_,
                                    first_groups_.data(),
                                    radix4_twiddles_.data(),
                                    last_pass_table_.data(),
                                    split_sines_.data(),
                                    split_cosines_.data(),
                                    split_twiddles_.data()};
  const fft_kernels::Walk walk = walk_of(kernel);
  const fft_kernels::Layout layout = layout_of(kernel);
  if (wide(kernel)) {
    (inverse ? fft_kernels::inverse_avx512 : fft_kernels::forward_avx512)(t, z, work(), walk, layout);
  } else {
    (inverse ? fft_kernels::inverse_avx2 : fft_kernels::forward_avx2)(t, z, work(), walk, layout);
  }
}

FftKernel RealPackedFft::plan() const {
  // Without AVX2 and FMA there is nothing to choose, and FFT_KERNEL_VARIABLE is not read.
  if (!cpu_has_avx2_fma()) return FftKernel::Scalar;
  // A forced name that is unknown or unsupported here is reported once per process and then set
  // aside in favour of timing.
  if (const char* forced = std::getenv(FFT_KERNEL_VARIABLE); forced != nullptr && *forced != '\0') {
    const std::optional<FftKernel> kernel = fft_kernel_named(forced);
    if (kernel && fft_kernel_supported(*kernel)) return *kernel;
    static std::once_flag told;
    std::call_once(told, [forced] {
      std::fprintf(stderr, "%s: no FFT kernel named \"%s\" runs on this processor; measuring instead\n",
                   FFT_KERNEL_VARIABLE, forced);
    });
  }
  // Every vector kernel runs the same scalar code at these sizes.
  if (first_log_ == 0) return FftKernel::Avx2;
  // One choice per size per process: two objects of one size always run the
  // same kernel, and only the first pays for the measurement.
  static std::mutex mutex;
  // One slot per level count, at levels_ + 1: n 1024 has half 512, 9 levels and slot 10.
  static std::array<std::optional<FftKernel>, 64> chosen;
  // The lock is held through the timing, so an object of any size constructed meanwhile waits for
  // the measurement to end.
  const std::lock_guard<std::mutex> lock(mutex);
  std::optional<FftKernel>& choice = chosen[levels_ + 1];
  if (!choice) choice = fastest_vector_kernel();
  return *choice;
}

// Rounds of timings of every supported vector kernel in turn, each round a
// batch of transforms of a fresh copy of the same signal; the kernel with the
// smallest median batch time wins (the earlier one in FFT_KERNELS on a tie).
// Taking turns and medians keeps a busy machine from favouring one kernel.
FftKernel RealPackedFft::fastest_vector_kernel() const {
  std::vector<FftKernel> candidates;
  for (FftKernel kernel : FFT_KERNELS) {
    if (kernel == FftKernel::Scalar || !fft_kernel_supported(kernel)) continue;
    // Up to one block the blocked walk is the whole-array walk, and up to
    // 4 KiB of values the padded layout is the plain one.
    if (walk_of(kernel) == fft_kernels::Walk::Blocked && half_ <= fft_kernels::BLOCK) continue;
    if (layout_of(kernel).shift == fft_kernels::PAD_SHIFT && half_ <= (std::size_t{1} << fft_kernels::PAD_SHIFT)) {
      continue;
    }
    candidates.push_back(kernel);
  }
  constexpr std::size_t ROUNDS = 15;
  // About 16384 values per batch: n 1024 runs 16 transforms, and from n 8192 on the minimum of 2
  // applies.
  const std::size_t batch = std::max<std::size_t>(2, 16384 / n_);
  const std::vector<float> signal = planning_signal(n_);
  std::vector<float> buf(n_);
  std::vector<std::vector<double>> times(candidates.size());
  const auto run = [&](FftKernel kernel) {
    for (std::size_t b = 0; b < batch; ++b) {
      std::copy(signal.begin(), signal.end(), buf.begin());
      forward(buf, kernel);
    }
  };
  for (FftKernel kernel : candidates) run(kernel);  // tables and code into the caches
  for (std::size_t round = 0; round < ROUNDS; ++round) {
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      const auto start = std::chrono::steady_clock::now();
      run(candidates[c]);
      times[c].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  std::size_t best = 0;
  double best_time = 0.0;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    std::vector<double>& t = times[c];
    std::nth_element(t.begin(), t.begin() + std::ptrdiff_t(t.size() / 2), t.end());
    const double median = t[t.size() / 2];
    if (c == 0 || median < best_time) {
      best = c;
      best_time = median;
    }
  }
  return candidates[best];
}

void RealPackedFft::scalar_forward(float* z) const {
  // Bit reversal then decimation-in-time stages give the complex FFT of the values, with the even
  // samples as real parts and the odd samples as imaginary parts.
  bit_reverse(std::span<float>(z, n_));
  scalar_stages(z, half_, levels_, stage_twiddles_.data(), stage_offsets_.data(), false);

  // Value 0's real part is the sum of the even samples and its imaginary part that of the odd
  // ones, so their sum is the DC term and their difference the Nyquist term, packed into the two
  // floats.
  const float a = z[0];
  const float b = z[1];
  z[0] = a + b;
  z[1] = a - b;
  // At k = half / 2 the split formula reduces to negating the imaginary part (d = 0 and W = -i
  // there), so it is done here and the loop stops below it.
  z[2 * (half_ / 2) + 1] = -z[2 * (half_ / 2) + 1];
  if (half_ < 4) return;

  const float* w = split_twiddles_.data();
  // Each k updates itself and its mirror half - k from the same four inputs, so one pass over k <
  // half / 2 covers both halves; er and ei form the even-sample part, and the w and v terms rotate
  // the odd part.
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
  // Reverses the packing in scalar_forward: half the sum and half the difference restore value 0
  // of the complex transform.
  z[0] = 0.5f * (dc + nyquist);
  z[1] = 0.5f * (dc - nyquist);
  z[2 * (half_ / 2) + 1] = -z[2 * (half_ / 2) + 1];
  if (half_ < 4) return;
  const float* w = split_twiddles_.data();
  std::size_t first = 1;
  if (vector) {
    const fft_kernels::VectorTables t{half_, first_log_, nullptr, nullptr, nullptr, split_sines_.data(),
                                      split_cosines_.data(), split_twiddles_.data()};
    first = fft_kernels::unsplit_avx2(t, z);
  }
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
  // The unscaled complex stages leave a factor of half, removed here: n 8 scales by 0.25.
  const float scale = 1.0f / float(half_);
  for (std::size_t i = 0; i < n_; ++i) z[i] *= scale;
}

}  // namespace free_dsp
