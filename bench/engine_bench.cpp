// Ombrel's engine on 10 s of the built-in demo at 48 kHz stereo, in host blocks
// of 512, at default settings and at a dense setting (Resonance 100 %, Focus
// 100 %, both boosts full, so 12 voices sound). Reports the real-time factor on
// one core; the goal for the dense setting is at least 300x. The sidechain
// rows run the dense setting with Source at Sidechain and the demo itself in
// the sidechain, so the analysis hears the same signal and wakes the same
// voices: their cost is to equal the dense rows'.
//
// The anchor beside them is the cheapest honest form of the resonator
// arithmetic alone: 24 double-precision band-pass resonators (12 per channel,
// bands side by side, four per AVX2 vector, fused multiply-adds), retuned every
// 32 samples with one tangent per band, on the same signal in the same blocks.
// The ratio engine / anchor (time per run) is what the engine's overhead is
// judged by; both are measured in one run so that the machine's load cancels.
#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <initializer_list>
#include <utility>
#include <vector>

#include "ombrel/demo.hpp"
#include "ombrel/engine.hpp"
#include "ombrel/limiter.hpp"
#include "ombrel/params.hpp"

namespace {

constexpr float RATE = 48000.0f;
constexpr double SECONDS = 10.0;
constexpr std::size_t BLOCK = 512;

const ombrel::DemoSignal& demo() {
  static const ombrel::DemoSignal signal = ombrel::demo_signal(RATE, SECONDS);
  return signal;
}

struct NullSink final : lattica::FrameSink {
  void frame(std::span<const std::uint32_t> words) override { benchmark::DoNotOptimize(words.data()); }
};

// 10 s of digital silence, the length of the demo.
const ombrel::DemoSignal& silence() {
  static const ombrel::DemoSignal signal = [] {
    ombrel::DemoSignal s = demo();
    std::fill(s.left.begin(), s.left.end(), 0.0f);
    std::fill(s.right.begin(), s.right.end(), 0.0f);
    return s;
  }();
  return signal;
}

constexpr std::initializer_list<std::pair<ombrel::Param, float>> DENSE = {
    {ombrel::Mode, 1},    {ombrel::Resonance, 100}, {ombrel::Focus, 100},
    {ombrel::AAmount, 100}, {ombrel::BAmount, 100},   {ombrel::Threshold, 0}};

// Sets the parameters to their defaults and then `settings`, and resets.
void prepare(ombrel::OmbrelEngine& engine, std::initializer_list<std::pair<ombrel::Param, float>> settings) {
  for (std::size_t i = 0; i < ombrel::PARAM_COUNT; ++i) {
    engine.set_param(lattica::ParamIndex(i), ombrel::PARAMS[i].default_value);
  }
  for (const auto& [index, value] : settings) engine.set_param(lattica::ParamIndex(index), value);
  engine.reset();
}

// The most voices playing at once after any block: counted in a run of its
// own, outside the timing.
std::size_t most_sounding(std::initializer_list<std::pair<ombrel::Param, float>> settings,
                          const ombrel::DemoSignal& in, const ombrel::DemoSignal* key) {
  ombrel::OmbrelEngine engine(RATE);
  prepare(engine, settings);
  std::vector<float> left = in.left, right = in.right;
  std::size_t most = 0;
  for (std::size_t at = 0; at < left.size(); at += BLOCK) {
    float* channels[2] = {left.data() + at, right.data() + at};
    const float* side[2] = {key ? key->left.data() + at : nullptr, key ? key->right.data() + at : nullptr};
    engine.process_with_sidechain(channels, std::span<const float* const>(side, key ? 2 : 0),
                                  std::min(BLOCK, left.size() - at));
    std::size_t sounding = 0;
    for (std::size_t v = 0; v < ombrel::Bank::VOICES; ++v) {
      sounding += engine.bank().voice_state(v) == ombrel::VoiceState::Playing;
    }
    most = std::max(most, sounding);
  }
  return most;
}

// observe: hand the engine's observation frame to a sink after every block, as
// the plug-in does while an editor reads telemetry. key: the sidechain, if any.
void run_engine(benchmark::State& state, std::initializer_list<std::pair<ombrel::Param, float>> settings,
                const ombrel::DemoSignal& in = demo(), bool observe = true, const ombrel::DemoSignal* key = nullptr) {
  std::vector<float> left(in.left.size()), right(in.right.size());
  ombrel::OmbrelEngine engine(RATE);
  NullSink sink;
  // The plug-in shell runs the engine with denormals flushed to zero.
  const unsigned int saved_mode = _mm_getcsr();
  _mm_setcsr(saved_mode | 0x8040);
  const std::size_t voices = most_sounding(settings, in, key);
  for (auto _ : state) {
    state.PauseTiming();
    prepare(engine, settings);
    left = in.left;
    right = in.right;
    state.ResumeTiming();
    for (std::size_t at = 0; at < left.size(); at += BLOCK) {
      const std::size_t n = std::min(BLOCK, left.size() - at);
      float* channels[2] = {left.data() + at, right.data() + at};
      const float* side[2] = {key ? key->left.data() + at : nullptr, key ? key->right.data() + at : nullptr};
      engine.process_with_sidechain(channels, std::span<const float* const>(side, key ? 2 : 0), n);
      if (observe) engine.frame(sink);
    }
    benchmark::DoNotOptimize(left.data());
  }
  _mm_setcsr(saved_mode);
  state.counters["realtime_x"] =
      benchmark::Counter(SECONDS * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["voices"] = double(voices);
}

// Without an editor the plug-in asks for no observation frames: the engine
// alone. The "_editor" forms add a frame after every block of 512, the most an
// open editor asks for.
void default_settings(benchmark::State& state) { run_engine(state, {{ombrel::Mode, 1}}, demo(), false); }
void default_editor(benchmark::State& state) { run_engine(state, {{ombrel::Mode, 1}}); }

void dense(benchmark::State& state) { run_engine(state, DENSE, demo(), false); }
void dense_editor(benchmark::State& state) { run_engine(state, DENSE); }

constexpr std::initializer_list<std::pair<ombrel::Param, float>> DENSE_SIDECHAIN = {
    {ombrel::Mode, 1},      {ombrel::Resonance, 100}, {ombrel::Focus, 100},   {ombrel::AAmount, 100},
    {ombrel::BAmount, 100}, {ombrel::Threshold, 0},   {ombrel::Source, 1}};
void dense_sidechain(benchmark::State& state) { run_engine(state, DENSE_SIDECHAIN, demo(), false, &demo()); }
void default_sidechain(benchmark::State& state) {
  run_engine(state, {{ombrel::Mode, 1}, {ombrel::Source, 1}}, demo(), false, &demo());
}

// The dense setting on a silent input, with no editor open (no observation
// frames, as in the plug-in): the goal is under 2 % of dense on the demo.
void silent(benchmark::State& state) { run_engine(state, DENSE, silence(), false); }

// The output limiter alone, one channel, on 10 s at 48 kHz in blocks of 512:
// the demo's left channel as it is (below full scale: the delay line and the
// interpolation only) and doubled (peaks about 6 dB over full scale: the curve
// at twice the rate and the decimator run on every over).
void limiter(benchmark::State& state, double gain) {
  std::vector<double> in(demo().left.size());
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = gain * double(demo().left[i]);
  std::vector<float> out(in.size());
  ombrel::Limiter limiter;
  for (auto _ : state) {
    limiter.clear();
    for (std::size_t at = 0; at < in.size(); at += BLOCK) {
      limiter.process(in.data() + at, out.data() + at, std::min(BLOCK, in.size() - at));
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["realtime_x"] =
      benchmark::Counter(SECONDS * double(state.iterations()), benchmark::Counter::kIsRate);
}
void limiter_quiet(benchmark::State& state) { limiter(state, 1.0); }
void limiter_over(benchmark::State& state) { limiter(state, 4.0); }

// The anchor's bank: per channel three vectors of four bands. Coefficients and
// states as in the engine's resonators (trapezoidal state-variable form).
constexpr std::size_t ANCHOR_BANDS = 12;
constexpr std::size_t ANCHOR_VECTORS = ANCHOR_BANDS / 4;
constexpr std::size_t RETUNE = 32;

struct alignas(32) AnchorBank {
  double a1[2][ANCHOR_BANDS];
  double a2[2][ANCHOR_BANDS];
  double a3[2][ANCHOR_BANDS];
  double ic1[2][ANCHOR_BANDS];
  double ic2[2][ANCHOR_BANDS];
  double gain[2][ANCHOR_BANDS];
  double frequency[2][ANCHOR_BANDS];
  double glide[2][ANCHOR_BANDS];
};

// One tangent per band: frequencies glide up and down by a few cents so that
// every retuning is a real one.
[[gnu::noinline]] void retune(AnchorBank& b, double rate, std::uint64_t block) {
  const double damping = 0.05;
  const bool up = (block / 64) % 2 == 0;
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t j = 0; j < ANCHOR_BANDS; ++j) {
      b.frequency[c][j] *= up ? b.glide[c][j] : 1.0 / b.glide[c][j];
      const double g = std::tan(std::numbers::pi * b.frequency[c][j] / rate);
      const double a1 = 1.0 / (1.0 + g * (g + damping));
      b.a1[c][j] = a1;
      b.a2[c][j] = g * a1;
      b.a3[c][j] = g * g * a1;
    }
  }
}

// n <= RETUNE samples of both channels, in place: out = sum of gain * band.
// Both channels' six vectors run in one sample loop, so six independent
// dependency chains hide the latency of the arithmetic.
__attribute__((target("avx2,fma"))) void anchor_run(AnchorBank& b, float* left, float* right, std::size_t n) {
  constexpr std::size_t V = 2 * ANCHOR_VECTORS;
  __m256d a1[V], a2[V], a3[V], ic1[V], ic2[V], gain[V];
  for (std::size_t v = 0; v < V; ++v) {
    const std::size_t c = v / ANCHOR_VECTORS;
    const std::size_t j = 4 * (v % ANCHOR_VECTORS);
    a1[v] = _mm256_load_pd(&b.a1[c][j]);
    a2[v] = _mm256_load_pd(&b.a2[c][j]);
    a3[v] = _mm256_load_pd(&b.a3[c][j]);
    ic1[v] = _mm256_load_pd(&b.ic1[c][j]);
    ic2[v] = _mm256_load_pd(&b.ic2[c][j]);
    gain[v] = _mm256_load_pd(&b.gain[c][j]);
  }
  const __m256d two = _mm256_set1_pd(2.0);
  for (std::size_t i = 0; i < n; ++i) {
    const __m256d in[2] = {_mm256_set1_pd(double(left[i])), _mm256_set1_pd(double(right[i]))};
    __m256d sum[2] = {_mm256_setzero_pd(), _mm256_setzero_pd()};
    for (std::size_t v = 0; v < V; ++v) {
      const std::size_t c = v / ANCHOR_VECTORS;
      const __m256d d = _mm256_sub_pd(in[c], ic2[v]);
      const __m256d band = _mm256_fmadd_pd(a1[v], ic1[v], _mm256_mul_pd(a2[v], d));
      const __m256d low = _mm256_fmadd_pd(a3[v], d, _mm256_fmadd_pd(a2[v], ic1[v], ic2[v]));
      ic1[v] = _mm256_fmsub_pd(two, band, ic1[v]);
      ic2[v] = _mm256_fmsub_pd(two, low, ic2[v]);
      sum[c] = _mm256_fmadd_pd(gain[v], band, sum[c]);
    }
    // Both channels' horizontal sums at once: {l0+l1, r0+r1, l2+l3, r2+r3}.
    const __m256d pairs = _mm256_hadd_pd(sum[0], sum[1]);
    const __m128d total = _mm_add_pd(_mm256_castpd256_pd128(pairs), _mm256_extractf128_pd(pairs, 1));
    left[i] = float(_mm_cvtsd_f64(total));
    right[i] = float(_mm_cvtsd_f64(_mm_unpackhi_pd(total, total)));
  }
  for (std::size_t v = 0; v < V; ++v) {
    const std::size_t c = v / ANCHOR_VECTORS;
    const std::size_t j = 4 * (v % ANCHOR_VECTORS);
    _mm256_store_pd(&b.ic1[c][j], ic1[v]);
    _mm256_store_pd(&b.ic2[c][j], ic2[v]);
  }
}

void anchor(benchmark::State& state) {
  const ombrel::DemoSignal& in = demo();
  std::vector<float> left(in.left.size()), right(in.right.size());
  AnchorBank bank{};
  const unsigned int saved_mode = _mm_getcsr();
  _mm_setcsr(saved_mode | 0x8040);
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t c = 0; c < 2; ++c) {
      for (std::size_t j = 0; j < ANCHOR_BANDS; ++j) {
        bank.frequency[c][j] = 110.0 * std::pow(2.0, double(j) * 0.5 + double(c) / 12.0);
        bank.glide[c][j] = std::pow(2.0, 0.1 / 1200.0);
        bank.gain[c][j] = 0.05;
        bank.ic1[c][j] = bank.ic2[c][j] = 0.0;
      }
    }
    left = in.left;
    right = in.right;
    std::uint64_t control = 0;
    std::size_t position = RETUNE;
    state.ResumeTiming();
    for (std::size_t at = 0; at < left.size(); at += BLOCK) {
      const std::size_t n = std::min(BLOCK, left.size() - at);
      for (std::size_t done = 0; done < n;) {
        if (position == RETUNE) {
          retune(bank, double(RATE), control++);
          position = 0;
        }
        const std::size_t chunk = std::min(n - done, RETUNE - position);
        anchor_run(bank, left.data() + at + done, right.data() + at + done, chunk);
        position += chunk;
        done += chunk;
      }
    }
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
  _mm_setcsr(saved_mode);
  state.counters["realtime_x"] =
      benchmark::Counter(SECONDS * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

// Rates are per CPU second of this thread: the real-time factor of one core,
// whatever else the machine is running.
BENCHMARK(default_settings)->Name("engine/default")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(dense)->Name("engine/dense")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(default_sidechain)->Name("engine/default_sidechain")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(dense_sidechain)->Name("engine/dense_sidechain")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(default_editor)->Name("engine/default_editor")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(dense_editor)->Name("engine/dense_editor")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(silent)->Name("engine/dense_silent")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(limiter_quiet)->Name("limiter/below_full_scale")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(limiter_over)->Name("limiter/driven_over")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(anchor)->Name("anchor/24_resonators")->Unit(benchmark::kMillisecond)->MinTime(2.0);
