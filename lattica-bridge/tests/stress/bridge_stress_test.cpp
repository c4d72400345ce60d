// Two threads on one bridge, as in a running plug-in: the editor thread sends
// gestures and values, loads whole sets and reads host values and telemetry;
// the audio thread runs ui_to_host, publishes host values and writes telemetry.
// Run under ThreadSanitizer; the checks below catch lost or torn data.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "lattica/bridge/engine.hpp"
#include "lattica/bridge/link.hpp"
#include "lattica/bridge/native.hpp"

namespace lattica {
namespace {

constexpr std::size_t PARAMS = 16;
constexpr ParamIndex EDITED = 8;  // 0..7 edited in the editor, 8..15 by the host
constexpr std::size_t FRAME = 326;

class StressEngine final : public Engine {
 public:
  void set_param(ParamIndex index, float value) override {
    if (index < PARAMS) values[index] = value;
  }
  void process(std::span<float* const>, std::size_t) override {}
  void reset() override {}
  void frame(FrameSink& sink) override { sink.frame(std::span(words).first(length)); }

  // Every frame is `length` copies of one word, so a torn copy shows.
  void next_frame(std::uint32_t word) {
    words.fill(word);
    length = word % FRAME + 1;
  }

  std::array<float, PARAMS> values{};
  std::array<std::uint32_t, FRAME> words{};
  std::size_t length = 0;
};

// Checks the host's view: gestures strictly alternate begin, end per parameter.
// Its output queue refuses every seventh event, as a full host queue would.
class StressHost final : public HostEventSink {
 public:
  bool param_value(ParamIndex index, float) override {
    if (refuse()) return false;
    if (index >= EDITED) ++faults;
    return true;
  }
  bool gesture_begin(ParamIndex index) override {
    if (refuse()) return false;
    if (open[index]) ++faults;
    open[index] = true;
    return true;
  }
  bool gesture_end(ParamIndex index) override {
    if (refuse()) return false;
    if (!open[index]) ++faults;
    open[index] = false;
    return true;
  }
  std::array<bool, PARAMS> open{};
  int faults = 0;

 private:
  bool refuse() { return ++pushes % 7 == 0; }
  unsigned pushes = 0;
};

class LatestHostValues final : public HostValueSink {
 public:
  void host_value(ParamIndex index, float value) override {
    if (index < EDITED || value < seen[index]) ++faults;  // published values only grow
    seen[index] = value;
  }
  std::array<float, PARAMS> seen{};
  int faults = 0;
};

class BridgeStress : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BridgeStress, TwoThreadsLoseNothing) {
  constexpr int ROUNDS = 3000;
  auto ends = bridge_with_frame(std::vector<float>(PARAMS, 0.0f), PARAMS, GetParam(), FRAME);
  UiLink ui = std::move(ends.ui);
  Link link(std::move(ends.engine));
  StressEngine engine;
  StressHost host;
  std::array<float, PARAMS> published{};
  std::atomic<bool> done{false};

  std::thread audio([&] {
    std::vector<float> left(64, 0.25f), right(64, -0.5f);
    float* channels[] = {left.data(), right.data()};
    for (std::uint32_t b = 1; !done.load(std::memory_order_acquire); ++b) {
      link.ui_to_host(host, &engine);
      const ParamIndex i = EDITED + b % (PARAMS - EDITED);
      published[i] = static_cast<float>(b);
      link.publish_host(i, published[i]);
      engine.next_frame(b);
      link.write_block(channels, left.size(), engine);
    }
  });

  std::array<float, PARAMS> final_values{};
  LatestHostValues host_values;
  int torn_frames = 0;
  std::uint32_t last_frame_word = 0;
  std::vector<float> scope(TelemetryBlock::SCOPE_LEN);
  for (int k = 1; k <= ROUNDS; ++k) {
    const ParamIndex i = static_cast<ParamIndex>(k) % EDITED;
    const float v = static_cast<float>(k);
    ui.send(EngineEvent::begin_gesture(i));
    ui.send(EngineEvent::set_param(i, v));
    ui.send(EngineEvent::end_gesture(i));
    final_values[i] = v;
    if (k % 501 == 0) {
      std::vector<float> set(PARAMS, v + 0.5f);
      ui.load(set);
      for (ParamIndex p = 0; p < EDITED; ++p) final_values[p] = v + 0.5f;
    }
    if (k % 16 == 0) {
      ui.poll_host(host_values);
      TelemetryReader& t = ui.telemetry();
      if (t.poll_frame()) {
        const auto frame = t.frame();
        const std::uint32_t w = frame.empty() ? 0 : frame[0];
        bool whole = frame.size() == w % FRAME + 1 && w >= last_frame_word;
        for (const std::uint32_t x : frame) whole = whole && x == w;
        if (!whole) ++torn_frames;
        last_frame_word = w;
      }
      t.take_peaks();
      t.scope(std::span<float, TelemetryBlock::SCOPE_LEN>(scope));
    }
  }
  done.store(true, std::memory_order_release);
  audio.join();

  // The blocks after the editor stopped deliver whatever was still pending; an
  // event the host refused in the last of them is owed to the next, so a few
  // blocks bring everything through (the host refuses one push in seven).
  for (int block = 0; block < 4; ++block) link.ui_to_host(host, &engine);
  for (ParamIndex p = 0; p < EDITED; ++p) EXPECT_EQ(engine.values[p], final_values[p]) << p;
  EXPECT_EQ(host.faults, 0);
  for (ParamIndex p = 0; p < PARAMS; ++p) EXPECT_FALSE(host.open[p]) << p;
  ui.poll_host(host_values);
  EXPECT_EQ(host_values.faults, 0);
  for (ParamIndex p = EDITED; p < PARAMS; ++p) EXPECT_EQ(host_values.seen[p], published[p]) << p;
  EXPECT_EQ(torn_frames, 0);
  // The tiny queue must actually have exercised the resync path.
  if (GetParam() < 64) {
    EXPECT_GT(ui.overflow_count(), 0u);
  }
}

// The full queue of the product, and a tiny one that overflows all the time.
INSTANTIATE_TEST_SUITE_P(Capacities, BridgeStress, ::testing::Values(1024, 8));

}  // namespace
}  // namespace lattica
