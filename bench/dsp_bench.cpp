// DSP library throughput: our real transform at every analysis size (1024 to
// 8192) as planned and on each kernel, beside FFTW (single precision, FFTW_MEASURE) and
// KissFFT; the analysis path of one second of audio; and the resonator load of
// a full voice bank.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kiss_fftr.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "free_dsp/detector.hpp"
#include "free_dsp/fft.hpp"
#include "free_dsp/resonator.hpp"
#include "free_dsp/stft.hpp"

namespace {

constexpr std::size_t STFT_WINDOW = 2048;

std::vector<float> noise(std::size_t n) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (float& v : x) v = dist(rng);
  return x;
}

void fft_forward(benchmark::State& state, const free_dsp::RealPackedFft& fft) {
  const std::size_t n = fft.size();
  const std::vector<float> input = noise(n);
  std::vector<float> buf(n);
  for (auto _ : state) {
    // The transform is in place, so each run starts from a fresh copy.
    std::copy(input.begin(), input.end(), buf.begin());
    fft.forward(buf);
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(free_dsp::fft_kernel_name(fft.kernel())));
}

// What the analysis runs: the kernel the planner chose for this size on this
// processor (named in the label).
void BM_FftForward_Planned(benchmark::State& state) {
  fft_forward(state, free_dsp::RealPackedFft(std::size_t(state.range(0))));
}

// Every kernel, forced.
void BM_FftForward_Kernel(benchmark::State& state) {
  const auto kernel = free_dsp::FftKernel(state.range(1));
  if (!free_dsp::fft_kernel_supported(kernel)) {
    state.SkipWithError("processor without this kernel");
    return;
  }
  fft_forward(state, free_dsp::RealPackedFft(std::size_t(state.range(0)), kernel));
}

void every_kernel(benchmark::internal::Benchmark* b) {
  for (free_dsp::FftKernel kernel : free_dsp::FFT_KERNELS) {
    for (std::int64_t n = 1024; n <= 8192; n *= 2) b->Args({n, std::int64_t(kernel)});
  }
}

void BM_FftForward_FftwMeasure(benchmark::State& state) {
  const std::size_t N = std::size_t(state.range(0));
  const std::vector<float> input = noise(N);
  float* in = fftwf_alloc_real(N);
  fftwf_complex* out = fftwf_alloc_complex(N / 2 + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(int(N), in, out, FFTW_MEASURE);
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), in);
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(out);
  fftwf_free(in);
}

void BM_FftForward_KissFft(benchmark::State& state) {
  const std::size_t N = std::size_t(state.range(0));
  const std::vector<float> input = noise(N);
  kiss_fftr_cfg cfg = kiss_fftr_alloc(int(N), 0, nullptr, nullptr);
  std::vector<float> in(N);
  std::vector<kiss_fft_cpx> out(N / 2 + 1);
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), in.begin());
    kiss_fftr(cfg, in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  kiss_fftr_free(cfg);
}

// One second at 48 kHz through the effect's analyser (2048 / 512) with peak
// detection on every frame, pushed in host-sized blocks of 256.
void BM_StftWithPeaks48000(benchmark::State& state) {
  std::vector<float> input(48000);
  for (std::size_t i = 0; i < input.size(); ++i) {
    const double t = double(i) / 48000.0;
    input[i] = float(0.3 * std::sin(2 * std::numbers::pi * 220 * t) + 0.2 * std::sin(2 * std::numbers::pi * 660 * t) +
                     0.1 * std::sin(2 * std::numbers::pi * 1100 * t));
  }
  free_dsp::Stft stft(STFT_WINDOW, 4, STFT_WINDOW, 512);
  free_dsp::PeakDetector detector(STFT_WINDOW);
  detector.threshold = 6.0f;
  for (auto _ : state) {
    for (std::size_t at = 0; at < input.size(); at += 256) {
      stft.push(std::span<const float>(input.data() + at, std::min<std::size_t>(256, input.size() - at)),
                [&](const free_dsp::SpectrumFrame& f) { detector.detect(f, 48000.0f); });
    }
    benchmark::DoNotOptimize(detector.peaks().data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(input.size()));
}

// 24 voices, left and right resonators each, one stereo sample per iteration.
void BM_Resonators24Stereo(benchmark::State& state) {
  std::vector<free_dsp::Resonator> bank;
  for (int v = 0; v < 24; ++v) {
    for (int channel = 0; channel < 2; ++channel) {
      bank.emplace_back(48000.0, 110.0 * std::pow(2.0, v / 4.0));
      bank.back().set_damping(0.05);
    }
  }
  const std::vector<float> input = noise(4096);
  std::size_t i = 0;
  for (auto _ : state) {
    const double left = input[i & 4095];
    const double right = input[(i + 7) & 4095];
    double wet_l = 0.0, wet_r = 0.0;
    for (std::size_t v = 0; v < bank.size(); v += 2) {
      wet_l += bank[v].step(left).band;
      wet_r += bank[v + 1].step(right).band;
    }
    benchmark::DoNotOptimize(wet_l);
    benchmark::DoNotOptimize(wet_r);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// The analysis sizes. BM_FftForward_Kernel's second argument is the kernel
// (its position in FFT_KERNELS); its label names it.
BENCHMARK(BM_FftForward_Planned)->RangeMultiplier(2)->Range(1024, 8192);
BENCHMARK(BM_FftForward_Kernel)->Apply(every_kernel);
BENCHMARK(BM_FftForward_FftwMeasure)->RangeMultiplier(2)->Range(1024, 8192);
BENCHMARK(BM_FftForward_KissFft)->RangeMultiplier(2)->Range(1024, 8192);
BENCHMARK(BM_StftWithPeaks48000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Resonators24Stereo);
