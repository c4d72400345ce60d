// Ombrel's engine on 10 s of the built-in demo at 48 kHz stereo, in host blocks
// of 512, at default settings and at a dense setting (Resonance 100 %, Focus
// 100 %, both boosts full, so 12 voices sound). Reports the real-time factor on
// one core; the goal for the dense setting is at least 300x.
#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "ombrel/demo.hpp"
#include "ombrel/engine.hpp"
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

void run_engine(benchmark::State& state, std::initializer_list<std::pair<ombrel::Param, float>> settings) {
  const ombrel::DemoSignal& in = demo();
  std::vector<float> left(in.left.size()), right(in.right.size());
  ombrel::OmbrelEngine engine(RATE);
  NullSink sink;
  std::size_t most_sounding = 0;
  // The plug-in shell runs the engine with denormals flushed to zero.
  const unsigned int saved_mode = _mm_getcsr();
  _mm_setcsr(saved_mode | 0x8040);
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < ombrel::PARAM_COUNT; ++i) {
      engine.set_param(lattica::ParamIndex(i), ombrel::PARAMS[i].default_value);
    }
    for (const auto& [index, value] : settings) engine.set_param(lattica::ParamIndex(index), value);
    engine.reset();
    left = in.left;
    right = in.right;
    state.ResumeTiming();
    for (std::size_t at = 0; at < left.size(); at += BLOCK) {
      const std::size_t n = std::min(BLOCK, left.size() - at);
      float* channels[2] = {left.data() + at, right.data() + at};
      engine.process(channels, n);
      engine.frame(sink);
      std::size_t sounding = 0;
      for (const ombrel::Voice& v : engine.bank().voices) sounding += v.state == ombrel::VoiceState::Playing;
      most_sounding = std::max(most_sounding, sounding);
    }
    benchmark::DoNotOptimize(left.data());
  }
  _mm_setcsr(saved_mode);
  state.counters["realtime_x"] =
      benchmark::Counter(SECONDS * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["voices"] = double(most_sounding);
}

void default_settings(benchmark::State& state) { run_engine(state, {{ombrel::Mode, 1}}); }

void dense(benchmark::State& state) {
  run_engine(state, {{ombrel::Mode, 1},
                     {ombrel::Resonance, 100},
                     {ombrel::Focus, 100},
                     {ombrel::AAmount, 100},
                     {ombrel::BAmount, 100},
                     {ombrel::Threshold, 0}});
}

}  // namespace

// Rates are per CPU second of this thread: the real-time factor of one core,
// whatever else the machine is running.
BENCHMARK(default_settings)->Name("engine/default")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(dense)->Name("engine/dense")->Unit(benchmark::kMillisecond)->MinTime(2.0);
