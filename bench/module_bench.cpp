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

void module_default(benchmark::State& state) { run_module(state, DEFAULT_SETTINGS); }
void module_dense(benchmark::State& state) { run_module(state, DENSE); }

}  // namespace

// Rates are per CPU second of this thread.
BENCHMARK(module_default)->Name("module/default/block")->Arg(32)->Arg(512)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(module_dense)->Name("module/dense/block")->Arg(32)->Arg(512)->Unit(benchmark::kMillisecond)->MinTime(2.0);
