#include "free_dsp/fft.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "test_support/alloc_counter.hpp"

namespace {

using free_dsp::FftKernel;
using free_dsp::RealPackedFft;

// The sizes the analysis uses, and every size the transform supports up to
// twice the largest of them.
constexpr std::size_t ANALYSIS_SIZES[] = {1024, 2048, 4096, 8192};
constexpr std::size_t LARGEST_SIZE = 16384;

std::vector<float> random_signal(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (float& v : x) v = dist(rng);
  return x;
}

float max_abs(const std::vector<float>& v) {
  float m = 0.0f;
  for (float x : v) m = std::max(m, std::fabs(x));
  return m;
}

// Relative RMS error of forward() against a double-precision DFT of the same
// float input, over the whole packed spectrum and several random inputs:
// sqrt(sum |X - X_ref|^2 / sum |X_ref|^2).
double relative_rms_error(const RealPackedFft& fft, FftKernel kernel) {
  constexpr unsigned SEEDS = 3;
  const std::size_t n = fft.size();
  // The reference spectra of each size, computed once for every kernel.
  static std::map<std::size_t, std::vector<std::complex<double>>> references;
  std::vector<std::complex<double>>& ref = references[n];
  if (ref.empty()) {
    std::vector<double> cosines(n), sines(n);
    for (std::size_t j = 0; j < n; ++j) {
      cosines[j] = std::cos(-2.0 * std::numbers::pi * double(j) / double(n));
      sines[j] = std::sin(-2.0 * std::numbers::pi * double(j) / double(n));
    }
    for (unsigned seed = 0; seed < SEEDS; ++seed) {
      const std::vector<float> x = random_signal(n, 500u + 17u * seed + unsigned(n));
      for (std::size_t k = 0; k <= n / 2; ++k) {
        double re = 0.0;
        double im = 0.0;
        for (std::size_t j = 0, at = 0; j < n; ++j, at = (at + k) & (n - 1)) {
          re += double(x[j]) * cosines[at];
          im += double(x[j]) * sines[at];
        }
        ref.emplace_back(re, im);
      }
    }
  }
  double err = 0.0;
  double ref_power = 0.0;
  for (unsigned seed = 0; seed < SEEDS; ++seed) {
    std::vector<float> y = random_signal(n, 500u + 17u * seed + unsigned(n));
    fft.forward(y, kernel);
    for (std::size_t k = 0; k <= n / 2; ++k) {
      const std::complex<double> acc = ref[seed * (n / 2 + 1) + k];
      std::complex<double> got;
      if (k == 0) {
        got = {y[0], 0.0};
      } else if (k == n / 2) {
        got = {y[1], 0.0};
      } else {
        got = {y[2 * k], y[2 * k + 1]};
      }
      err += std::norm(got - acc);
      ref_power += std::norm(acc);
    }
  }
  return std::sqrt(err / ref_power);
}

class FftOnKernel : public ::testing::TestWithParam<FftKernel> {
 protected:
  void SetUp() override {
    if (!free_dsp::fft_kernel_supported(GetParam())) {
      GTEST_SKIP() << "processor without the " << free_dsp::fft_kernel_name(GetParam()) << " kernel";
    }
  }
  FftKernel kernel() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Kernels, FftOnKernel, ::testing::ValuesIn(free_dsp::FFT_KERNELS),
                         [](const ::testing::TestParamInfo<FftKernel>& param_info) {
                           std::string name(free_dsp::fft_kernel_name(param_info.param));
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Exact-valued inputs whose packed spectra are known in closed form.
TEST_P(FftOnKernel, KnownSpectraAtEverySize) {
  for (std::size_t n = 4; n <= LARGEST_SIZE; n *= 2) {
    SCOPED_TRACE(n);
    const RealPackedFft fft(n);
    const float tol = 2e-6f * float(n);

    std::vector<float> constant(n, 0.75f);
    fft.forward(constant, kernel());
    EXPECT_NEAR(constant[0], 0.75f * float(n), tol);
    for (std::size_t i = 1; i < n; ++i) EXPECT_NEAR(constant[i], 0.0f, tol) << i;

    std::vector<float> alternating(n);
    for (std::size_t i = 0; i < n; ++i) alternating[i] = (i % 2 == 0) ? 1.0f : -1.0f;
    fft.forward(alternating, kernel());
    EXPECT_NEAR(alternating[0], 0.0f, tol);
    EXPECT_NEAR(alternating[1], float(n), tol);
    for (std::size_t i = 2; i < n; ++i) EXPECT_NEAR(alternating[i], 0.0f, tol) << i;

    for (std::size_t k = 1; k < n / 2; k += std::max<std::size_t>(1, n / 16)) {
      SCOPED_TRACE(k);
      std::vector<float> c(n), s(n);
      for (std::size_t j = 0; j < n; ++j) {
        const double phase = 2.0 * std::numbers::pi * double(k * j % n) / double(n);
        c[j] = float(std::cos(phase));
        s[j] = float(std::sin(phase));
      }
      fft.forward(c, kernel());
      fft.forward(s, kernel());
      for (std::size_t i = 0; i < n; ++i) {
        const float want_c = (i == 2 * k) ? float(n) / 2 : 0.0f;
        const float want_s = (i == 2 * k + 1) ? -float(n) / 2 : 0.0f;
        ASSERT_NEAR(c[i], want_c, tol) << "cosine, float " << i;
        ASSERT_NEAR(s[i], want_s, tol) << "sine, float " << i;
      }
    }
  }
}

// n = 4 has one stage and a split step of only DC/Nyquist and the sign of bin 1.
TEST_P(FftOnKernel, SizeFourMatchesHandDft) {
  const RealPackedFft fft(4);
  std::vector<float> x{1.0f, 2.0f, 3.0f, 5.0f};
  fft.forward(x, kernel());
  // X0 = 11, X2 = 1 - 2 + 3 - 5 = -3, X1 = (1 - 3) + i(-2 + 5)... = -2 + 3i.
  EXPECT_EQ(x, (std::vector<float>{11.0f, -3.0f, -2.0f, 3.0f}));
  fft.inverse(x, kernel());
  EXPECT_EQ(x, (std::vector<float>{1.0f, 2.0f, 3.0f, 5.0f}));
}

TEST_P(FftOnKernel, InverseUndoesForwardAtEverySize) {
  for (std::size_t n = 4; n <= LARGEST_SIZE; n *= 2) {
    SCOPED_TRACE(n);
    const RealPackedFft fft(n);
    const std::vector<float> x = random_signal(n, unsigned(n));
    std::vector<float> y = x;
    fft.forward(y, kernel());
    fft.inverse(y, kernel());
    // Error of a radix-2 transform grows with the number of stages.
    const float tol = 2.0f * std::numeric_limits<float>::epsilon() * float(std::log2(n) + 1);
    for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(y[i], x[i], tol) << i;
  }
}

TEST_P(FftOnKernel, MatchesDoublePrecisionDft) {
  for (std::size_t n = 4; n <= 1024; n *= 2) {
    SCOPED_TRACE(n);
    const RealPackedFft fft(n);
    const std::vector<float> x = random_signal(n, 1000u + unsigned(n));
    std::vector<float> y = x;
    fft.forward(y, kernel());

    std::vector<std::complex<double>> ref(n / 2 + 1);
    double largest = 0.0;
    for (std::size_t k = 0; k <= n / 2; ++k) {
      std::complex<double> acc;
      for (std::size_t j = 0; j < n; ++j) {
        acc += double(x[j]) * std::polar(1.0, -2.0 * std::numbers::pi * double(k * j % n) / double(n));
      }
      ref[k] = acc;
      largest = std::max(largest, std::abs(acc));
    }
    const double tol = largest * 8.0 * std::numeric_limits<float>::epsilon() * std::log2(double(n));
    EXPECT_NEAR(y[0], ref[0].real(), tol);
    EXPECT_NEAR(y[1], ref[n / 2].real(), tol);
    for (std::size_t k = 1; k < n / 2; ++k) {
      ASSERT_NEAR(y[2 * k], ref[k].real(), tol) << "bin " << k;
      ASSERT_NEAR(y[2 * k + 1], ref[k].imag(), tol) << "bin " << k;
    }
  }
}

// Relative RMS error against a double-precision DFT, in units of the float
// epsilon. The bounds are the errors of the plain radix-2 transform (bit
// reversal, then one stage per pass, then the split step) on each path, rounded
// up in the fourth digit: a faster factorisation must not be less accurate. At
// n = 4 the transform is exact up to the reference's own rounding. From 8192
// on, both columns hold the scalar path's radix-2 error.
struct ErrorBound {
  std::size_t n;
  double scalar;
  double vector;
};
constexpr ErrorBound ERROR_BOUNDS[] = {
    {4, 1e-6, 1e-6},       {8, 0.3774, 0.3774},   {16, 0.4877, 0.5009},  {32, 0.6367, 0.6310},
    {64, 0.7920, 0.7632},  {128, 0.8213, 0.8068}, {256, 0.9067, 0.8246}, {512, 0.9529, 0.9307},
    {1024, 1.040, 0.9701}, {2048, 1.076, 1.021},  {4096, 1.137, 1.089},  {8192, 1.182, 1.182},
};

TEST_P(FftOnKernel, NoLessAccurateThanRadix2AgainstDoublePrecisionDft) {
  for (const ErrorBound& row : ERROR_BOUNDS) {
    const RealPackedFft fft(row.n);
    const double error = relative_rms_error(fft, kernel()) / std::numeric_limits<float>::epsilon();
    EXPECT_LE(error, kernel() == FftKernel::Scalar ? row.scalar : row.vector) << "n = " << row.n;
  }
}

// The transforms keep a work buffer inside the object; copies and moves (the
// STFT keeps its transforms in a vector) and buffers at any float offset give
// the same result.
TEST_P(FftOnKernel, ResultIndependentOfObjectCopiesAndBufferPlacement) {
  for (std::size_t n : {32u, 64u, 2048u, 8192u}) {
    SCOPED_TRACE(n);
    RealPackedFft original(n, kernel());
    const std::vector<float> x = random_signal(n, 99);
    std::vector<float> want = x;
    original.forward(want, kernel());

    const RealPackedFft copy = original;
    const RealPackedFft moved = std::move(original);
    std::vector<float> storage(n + 3);
    for (std::size_t offset = 0; offset < 3; ++offset) {
      std::span<float> buf(storage.data() + offset, n);
      std::copy(x.begin(), x.end(), buf.begin());
      copy.forward(buf, kernel());
      EXPECT_TRUE(std::equal(buf.begin(), buf.end(), want.begin())) << "copy, offset " << offset;
      std::copy(x.begin(), x.end(), buf.begin());
      moved.forward(buf, kernel());
      EXPECT_TRUE(std::equal(buf.begin(), buf.end(), want.begin())) << "moved, offset " << offset;
    }
  }
}

TEST_P(FftOnKernel, TransformsDoNotAllocate) {
  for (std::size_t n : ANALYSIS_SIZES) {
    SCOPED_TRACE(n);
    const RealPackedFft fft(n, kernel());
    std::vector<float> x = random_signal(n, 7);
    EXPECT_NO_ALLOC(fft.forward(x));
    EXPECT_NO_ALLOC(fft.inverse(x));
    EXPECT_NO_ALLOC(fft.forward(x, kernel()));
    EXPECT_NO_ALLOC(fft.inverse(x, kernel()));
  }
}

// The scalar path against every vector kernel, at every size up to the
// analysis's largest.
TEST_P(FftOnKernel, AgreesWithScalarWithinFewUlpOfLargestMagnitude) {
  for (std::size_t n = 4; n <= ANALYSIS_SIZES[3]; n *= 2) {
    SCOPED_TRACE(n);
    const RealPackedFft fft(n, kernel());
    for (unsigned seed = 0; seed < 4; ++seed) {
      std::vector<float> a = random_signal(n, seed * 31u + unsigned(n));
      std::vector<float> b = a;
      fft.forward(a, FftKernel::Scalar);
      fft.forward(b);
      const float ulp = max_abs(a) * std::numeric_limits<float>::epsilon();
      for (std::size_t i = 0; i < n; ++i) ASSERT_LE(std::fabs(a[i] - b[i]), 4.0f * ulp) << i;
      b = a;  // compare the inverses on the same spectrum
      fft.inverse(a, FftKernel::Scalar);
      fft.inverse(b);
      const float ulp_time = max_abs(a) * std::numeric_limits<float>::epsilon();
      for (std::size_t i = 0; i < n; ++i) ASSERT_LE(std::fabs(a[i] - b[i]), 4.0f * ulp_time) << i;
    }
  }
}

// Whichever vector kernel the planner picks, the bits are the same: two
// instances, two processes or a render and a live host may pick differently.
TEST_P(FftOnKernel, VectorKernelGivesTheAvx2KernelsBits) {
  if (kernel() == FftKernel::Scalar) GTEST_SKIP() << "the scalar path rounds differently";
  for (std::size_t n = 4; n <= LARGEST_SIZE; n *= 2) {
    SCOPED_TRACE(n);
    const RealPackedFft reference(n, FftKernel::Avx2);
    const RealPackedFft fft(n, kernel());
    for (unsigned seed = 0; seed < 2; ++seed) {
      std::vector<float> want = random_signal(n, seed * 7u + unsigned(n));
      std::vector<float> got = want;
      reference.forward(want);
      fft.forward(got);
      ASSERT_EQ(std::memcmp(want.data(), got.data(), n * sizeof(float)), 0) << "forward";
      reference.inverse(want);
      fft.inverse(got);
      ASSERT_EQ(std::memcmp(want.data(), got.data(), n * sizeof(float)), 0) << "inverse";
    }
  }
}

// Sets an environment variable for one scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedVariable() { unsetenv(name_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
};

TEST(FftPlan, EverySizeGetsOneSupportedKernelPerProcess) {
  for (std::size_t n = 4; n <= LARGEST_SIZE; n *= 2) {
    SCOPED_TRACE(n);
    const RealPackedFft first(n);
    const RealPackedFft second(n);
    EXPECT_EQ(first.kernel(), second.kernel());
    EXPECT_TRUE(free_dsp::fft_kernel_supported(first.kernel()));
    EXPECT_EQ(first.kernel() == FftKernel::Scalar, !free_dsp::cpu_has_avx2_fma());
  }
}

TEST(FftPlan, EnvironmentForcesAKernelByNameAndIgnoresUnknownNames) {
  for (FftKernel kernel : free_dsp::FFT_KERNELS) {
    EXPECT_EQ(free_dsp::fft_kernel_named(free_dsp::fft_kernel_name(kernel)), kernel);
  }
  EXPECT_EQ(free_dsp::fft_kernel_named("fastest"), std::nullopt);
  const FftKernel planned = RealPackedFft(2048).kernel();
  for (FftKernel kernel : free_dsp::FFT_KERNELS) {
    SCOPED_TRACE(free_dsp::fft_kernel_name(kernel));
    const ScopedVariable forced(free_dsp::FFT_KERNEL_VARIABLE, std::string(free_dsp::fft_kernel_name(kernel)).c_str());
    const bool runs = free_dsp::fft_kernel_supported(kernel) && free_dsp::cpu_has_avx2_fma();
    EXPECT_EQ(RealPackedFft(2048).kernel(), runs ? kernel : planned);
  }
  const ScopedVariable unknown(free_dsp::FFT_KERNEL_VARIABLE, "fastest");
  EXPECT_EQ(RealPackedFft(2048).kernel(), planned);
}

TEST(Fft, BitReverseSwapsPairsIntoReversedOrder) {
  const RealPackedFft fft(16);  // 8 complex values, 3 index bits
  std::vector<float> data(16);
  for (std::size_t i = 0; i < 8; ++i) {
    data[2 * i] = float(i);
    data[2 * i + 1] = -float(i);
  }
  fft.bit_reverse(data);
  const std::size_t reversed[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(data[2 * i], float(reversed[i]));
    EXPECT_EQ(data[2 * i + 1], -float(reversed[i]));
  }
}

TEST(FftDeathTest, RefusesSizesThatAreNotPowersOfTwoFromFour) {
  for (std::size_t n : {0u, 1u, 2u, 3u, 6u, 1000u}) {
    EXPECT_DEATH(RealPackedFft{n}, "n must be a power of 2 and >= 4, got " + std::to_string(n) + "\n");
  }
}

TEST(FftDeathTest, RefusesBuffersOfTheWrongLength) {
  const RealPackedFft fft(8);
  std::vector<float> short_buf(7);
  std::vector<float> long_buf(16);
  EXPECT_DEATH(fft.forward(short_buf), "buf length must equal n\n  left: 7\n right: 8");
  EXPECT_DEATH(fft.inverse(long_buf), "freq length must equal n\n  left: 16\n right: 8");
}

}  // namespace
