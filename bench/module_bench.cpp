// The built module driven through its CLAP entry as a host drives it: 10 s of
// the built-in demo at 48 kHz stereo in host blocks of 32 and of 512 samples,
// default and dense settings. Small host blocks are what live musicians run;
// the real-time factors of the two block sizes are compared in one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/demo.hpp"
#include "ombrel/params.hpp"
#include "testhost/test_host.hpp"

namespace {

constexpr double RATE = 48000.0;
constexpr double SECONDS = 10.0;

const ombrel::DemoSignal& demo() {
  static const ombrel::DemoSignal signal = ombrel::demo_signal(RATE, SECONDS);
  return signal;
}

struct Setting {
  ombrel::Param param;
  double value;
};

const std::vector<Setting> DEFAULT_SETTINGS = {{ombrel::Mode, 1}};
const std::vector<Setting> DENSE = {{ombrel::Mode, 1},      {ombrel::Resonance, 100}, {ombrel::Focus, 100},
                                    {ombrel::AAmount, 100}, {ombrel::BAmount, 100},   {ombrel::Threshold, 0}};

void run_module(benchmark::State& state, const std::vector<Setting>& settings) {
  const uint32_t block = static_cast<uint32_t>(state.range(0));
  std::string error;
  auto module = testhost::Module::open(OMBREL_MODULE_PATH, error);
  if (!module) {
    state.SkipWithError(error.c_str());
    return;
  }
  testhost::Host host;
  auto plugin = testhost::Plugin::create(*module, host, "labs.tarnwick.ombrel");
  if (!plugin || !plugin->init() || !plugin->activate(RATE, 1, 4096) || !plugin->start_processing()) {
    state.SkipWithError("the plug-in refused to start");
    return;
  }
  const ombrel::DemoSignal& in = demo();
  testhost::AudioPort input(2, block), output(2, block);
  testhost::OutputEvents out_events;
  out_events.reserve(4096);
  testhost::InputEvents first, none;
  for (const Setting& s : settings) first.param_value(0, ombrel::PARAMS[s.param].id, s.value);

  bool applied = false;
  for (auto _ : state) {
    for (std::size_t at = 0; at + block <= in.left.size(); at += block) {
      std::copy_n(in.left.data() + at, block, input.channel(0));
      std::copy_n(in.right.data() + at, block, input.channel(1));
      plugin->process(&input, &output, block, applied ? none : first, out_events);
      applied = true;
      out_events.clear();
    }
    benchmark::DoNotOptimize(output.channel(0));
  }
  state.counters["realtime_x"] =
      benchmark::Counter(SECONDS * double(state.iterations()), benchmark::Counter::kIsRate);
  plugin->stop_processing();
  plugin->deactivate();
}

// Input the host gives a plug-in: white noise at -12 dBFS, the same noise
// scaled into the denormal range (as hosts feed decaying or badly converted
// signals, and as a validator times it), or digital silence. Denormal input
// must cost no more than normal input: the engine takes it for the silence it
// is, so it should cost what silence costs.
void run_noise(benchmark::State& state, float scale) {
  constexpr uint32_t BLOCK = 512;
  std::string error;
  auto module = testhost::Module::open(OMBREL_MODULE_PATH, error);
  if (!module) {
    state.SkipWithError(error.c_str());
    return;
  }
  testhost::Host host;
  auto plugin = testhost::Plugin::create(*module, host, "labs.tarnwick.ombrel");
  if (!plugin || !plugin->init() || !plugin->activate(RATE, 1, 4096) || !plugin->start_processing()) {
    state.SkipWithError("the plug-in refused to start");
    return;
  }
  const std::size_t frames = std::size_t(RATE * SECONDS);
  std::vector<float> noise(frames);
  std::uint32_t seed = 1;
  for (float& x : noise) {
    seed = seed * 1664525u + 1013904223u;
    x = scale * (float(seed >> 8) / 8388608.0f - 1.0f);
  }
  testhost::AudioPort input(2, BLOCK), output(2, BLOCK);
  testhost::OutputEvents out_events;
  const testhost::InputEvents none;
  for (auto _ : state) {
    for (std::size_t at = 0; at + BLOCK <= frames; at += BLOCK) {
      std::copy_n(noise.data() + at, BLOCK, input.channel(0));
      std::copy_n(noise.data() + at, BLOCK, input.channel(1));
      plugin->process(&input, &output, BLOCK, none, out_events);
      out_events.clear();
    }
    benchmark::DoNotOptimize(output.channel(0));
  }
  state.counters["realtime_x"] =
      benchmark::Counter(SECONDS * double(state.iterations()), benchmark::Counter::kIsRate);
  plugin->stop_processing();
  plugin->deactivate();
}

// What one timed pass of a validator's denormal check costs the plug-in: a
// fresh activation at 44.1 kHz and 50 blocks of 512 samples of full-scale
// noise, or of noise in the denormal range, then deactivation.
void run_activation_pass(benchmark::State& state, float scale) {
  constexpr uint32_t BLOCK = 512;
  constexpr int BLOCKS = 50;
  std::string error;
  auto module = testhost::Module::open(OMBREL_MODULE_PATH, error);
  if (!module) {
    state.SkipWithError(error.c_str());
    return;
  }
  testhost::Host host;
  auto plugin = testhost::Plugin::create(*module, host, "labs.tarnwick.ombrel");
  if (!plugin || !plugin->init()) {
    state.SkipWithError("the plug-in refused to start");
    return;
  }
  std::vector<float> noise(std::size_t(BLOCK) * BLOCKS);
  std::uint32_t seed = 7;
  for (float& x : noise) {
    seed = seed * 1664525u + 1013904223u;
    x = scale * (float(seed >> 8) / 8388608.0f - 1.0f);
  }
  testhost::AudioPort input(2, BLOCK), output(2, BLOCK);
  testhost::OutputEvents out_events;
  const testhost::InputEvents none;
  for (auto _ : state) {
    plugin->activate(44100.0, 1, BLOCK);
    plugin->start_processing();
    for (int b = 0; b < BLOCKS; ++b) {
      std::copy_n(noise.data() + std::size_t(b) * BLOCK, BLOCK, input.channel(0));
      std::copy_n(noise.data() + std::size_t(b) * BLOCK, BLOCK, input.channel(1));
      plugin->process(&input, &output, BLOCK, none, out_events);
      out_events.clear();
    }
    benchmark::DoNotOptimize(output.channel(0));
    plugin->stop_processing();
    plugin->deactivate();
  }
}

void module_default(benchmark::State& state) { run_module(state, DEFAULT_SETTINGS); }
void module_pass_noise(benchmark::State& state) { run_activation_pass(state, 1.0f); }
void module_pass_denormal(benchmark::State& state) { run_activation_pass(state, 1.1754942e-38f); }
void module_noise(benchmark::State& state) { run_noise(state, 0.25f); }
void module_denormal_noise(benchmark::State& state) { run_noise(state, 1e-39f); }
void module_silence(benchmark::State& state) { run_noise(state, 0.0f); }
void module_dense(benchmark::State& state) { run_module(state, DENSE); }

}  // namespace

// Rates are per CPU second of this thread.
BENCHMARK(module_default)->Name("module/default/block")->Arg(32)->Arg(512)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(module_dense)->Name("module/dense/block")->Arg(32)->Arg(512)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(module_noise)->Name("module/input/noise")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(module_denormal_noise)->Name("module/input/denormal_noise")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(module_silence)->Name("module/input/silence")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(module_pass_noise)->Name("module/activation_pass/noise")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(module_pass_denormal)->Name("module/activation_pass/denormal")->Unit(benchmark::kMillisecond)->MinTime(1.0);
