// Hosts trust the output constant mask: several skip or zero a channel the
// plug-in marks constant, and a fuzzing validator checks every mark over the
// host's whole buffer, not only the block. These tests keep buffers as that
// validator does (as long as the largest block, the input written over their
// whole length, out-of-place outputs marked unwritten before each block) and
// drive the built module with its habits: odd rates, random block sizes,
// parameter events, constant inputs, in-place and out-of-place buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "instance_fixture.hpp"
#include "testhost/test_host.hpp"

namespace {

constexpr uint32_t MAX_FRAMES = 4096;
constexpr clap_id MODE = 17;
// What a host writes into an output buffer to see whether the plug-in wrote it.
const float UNWRITTEN = std::numeric_limits<float>::quiet_NaN();

// Two stereo sets of host buffers, handed over in place (the input's channels
// are the output's) or out of place.
struct Buffers {
  std::vector<float> in[2], out[2];
  float* in_ptr[2];
  float* out_ptr[2];
  clap_audio_buffer input{}, output{};
  bool in_place = false;

  Buffers() {
    for (int c = 0; c < 2; ++c) {
      in[c].assign(MAX_FRAMES, 0.0f);
      out[c].assign(MAX_FRAMES, 0.0f);
      in_ptr[c] = in[c].data();
      out_ptr[c] = out[c].data();
    }
  }
  // Fills the whole input: constant channels (bits of `constant`) with
  // `value`, the others with noise; then marks out-of-place outputs unwritten.
  void prepare(bool place, uint64_t constant, float value, std::mt19937& rng) {
    in_place = place;
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (int c = 0; c < 2; ++c) {
      if ((constant >> c) & 1u) {
        std::fill(in[c].begin(), in[c].end(), value);
      } else {
        for (float& x : in[c]) x = noise(rng);
      }
      if (!in_place) std::fill(out[c].begin(), out[c].end(), UNWRITTEN);
    }
    input.data32 = in_ptr;
    input.channel_count = 2;
    input.constant_mask = constant;
    output.data32 = in_place ? in_ptr : out_ptr;
    output.channel_count = 2;
    output.constant_mask = 0xff;  // stale bits a host left behind
  }
};

// Where a mark is false, a line saying so; empty when every mark holds. A mark
// must hold for the block (every sample 0) and for the host's whole buffer as
// the validator reads it (every sample the plug-in or the host wrote equal).
std::string false_marks(const clap_audio_buffer& out, uint32_t frames) {
  std::string failures;
  for (uint32_t c = 0; c < out.channel_count; ++c) {
    if (!((out.constant_mask >> c) & 1u)) continue;
    const float* x = out.data32[c];
    if (!std::all_of(x, x + frames, [](float v) { return v == 0.0f; })) {
      failures += "channel " + std::to_string(c) + " marked constant sounds within the block; ";
    }
    float low = INFINITY, high = 0.0f;
    for (uint32_t i = 0; i < MAX_FRAMES; ++i) {
      if (std::isnan(x[i])) continue;
      low = std::min(low, std::abs(x[i]));
      high = std::max(high, std::abs(x[i]));
    }
    if (high > low) {
      failures += "channel " + std::to_string(c) + " marked constant sounds in the host's buffer (" +
                  std::to_string(20.0 * std::log10(0.5 * (high - low))) + " dBFS); ";
    }
  }
  return failures;
}

class ConstantOutput : public OmbrelInstanceTest {
 protected:
  clap_process_status run(Buffers& b, uint32_t frames, const testhost::InputEvents& events) {
    out_events.clear();
    return plugin->process(&b.input, 1, &b.output, 1, frames, events, out_events);
  }
  testhost::OutputEvents out_events;
};

// The validator's failing sequence: 11,025 Hz, a silent (constant) left input
// and noise on the right, blocks of 901 to 4,096 samples with "Mode" toggled
// by several events at sample 0, the last of them ending in Mono, then a
// 927-sample block without events. In Mono the engine writes the processed
// left channel to both outputs, zeros here, while the host's channel 1 goes on
// sounding beyond the block. A full-length block keeps its marks.
TEST_F(ConstantOutput, ModeTogglingBlocksThenAShortMonoBlock) {
  for (const bool in_place : {true, false}) {
    std::mt19937 rng(11025);
    ASSERT_TRUE(plugin->activate(11025, 1, MAX_FRAMES));
    ASSERT_TRUE(plugin->start_processing());
    Buffers b;
    for (int block = 0; block < 24; ++block) {
      testhost::InputEvents events;
      events.param_value(0, MODE, 1);
      events.param_value(0, 10, 20.0 + block);  // Mix
      events.param_value(0, MODE, 0);
      events.param_value(0, MODE, block % 2 ? 0 : 1);
      const uint32_t frames = 901 + rng() % (MAX_FRAMES - 900);
      b.prepare(in_place, 1, 0.0f, rng);
      run(b, frames, events);
      EXPECT_EQ(false_marks(b.output, frames), "") << (in_place ? "in place" : "out of place") << ", block "
                                                   << block << " of " << frames;
    }
    const testhost::InputEvents none;  // the block before ended in Mono
    b.prepare(in_place, 1, 0.0f, rng);
    run(b, 927, none);
    EXPECT_EQ(false_marks(b.output, 927), "") << (in_place ? "in place" : "out of place");

    // Mono still sounds each channel's own dry signal, so only silence on both
    // inputs lets the output fall silent: once the resonators and the limiter's
    // delay have emptied, a full-length block is marked on both channels.
    uint64_t marked = 0;
    for (int block = 0; block < 8 && marked != 3u; ++block) {
      b.prepare(in_place, 3, 0.0f, rng);
      run(b, MAX_FRAMES, none);
      EXPECT_EQ(false_marks(b.output, MAX_FRAMES), "") << "silent block " << block;
      marked = b.output.constant_mask;
    }
    EXPECT_EQ(marked, 3u) << "a full-length silent block is marked, both channels";
    plugin->stop_processing();
    plugin->deactivate();
  }
}

// About two thousand blocks of the validator's fuzzing: random rates, sizes,
// parameter events (every parameter, any value in range), constant inputs of
// zero or of a value, in-place and out-of-place buffers.
TEST_F(ConstantOutput, FuzzedBlocksMarkOnlyWhatIsConstant) {
  struct Range {
    clap_id id;
    double min, max;
    bool stepped;
  };
  constexpr Range RANGES[] = {{1, 0, 100, false}, {2, 0, 7, true},   {3, 0, 7, true},     {4, 0, 100, false},
                              {5, 0, 7, true},    {6, 0, 7, true},   {7, 10, 200, false}, {8, 0, 100, false},
                              {9, 0, 100, false}, {10, 0, 100, false}, {12, 0, 30, false}, {13, -6, 6, false},
                              {14, 0, 2, true},   {15, 0, 100, false}, {16, 0, 1, true},   {17, 0, 1, true}};
  const double rates[] = {1000, 11025, 22050, 44100, 48000, 96000};
  int marked = 0;
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    std::mt19937 rng(seed);
    const double rate = rates[rng() % std::size(rates)];
    ASSERT_TRUE(plugin->activate(rate, 1, MAX_FRAMES));
    ASSERT_TRUE(plugin->start_processing());
    Buffers b;
    for (int block = 0; block < 200; ++block) {
      // Full-length blocks now and then, so that marks are made and checked.
      const uint32_t frames = rng() % 4 == 0 ? MAX_FRAMES : 1 + rng() % MAX_FRAMES;
      const uint64_t constant = rng() % 4;
      b.prepare(rng() % 2 == 0, constant, rng() % 2 ? 0.0f : 0.3f, rng);
      struct Change {
        uint32_t time;
        clap_id id;
        double value;
      };
      std::vector<Change> changes;
      for (int e = int(rng() % 6); e > 0; --e) {
        const Range& p = RANGES[rng() % std::size(RANGES)];
        double v = p.min + (p.max - p.min) * (double(rng()) / double(rng.max()));
        if (p.stepped) v = std::round(v);
        changes.push_back({rng() % 3 == 0 ? 0 : uint32_t(rng() % frames), p.id, v});
      }
      std::stable_sort(changes.begin(), changes.end(),
                       [](const Change& x, const Change& y) { return x.time < y.time; });
      testhost::InputEvents events;
      for (const Change& ch : changes) events.param_value(ch.time, ch.id, ch.value);
      ASSERT_EQ(run(b, frames, events), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
      marked += b.output.constant_mask != 0;
      ASSERT_EQ(false_marks(b.output, frames), "")
          << "seed " << seed << ", block " << block << " of " << frames << " at " << rate << " Hz, "
          << (b.in_place ? "in place" : "out of place") << ", constant inputs " << constant;
    }
    plugin->stop_processing();
    plugin->deactivate();
  }
  EXPECT_GT(marked, 0) << "silent full-length blocks are still marked";
}

}  // namespace
