// What a host, a long session or bad audio can do to the built module: each
// case is driven through the published C interface as a host drives it.
#include <gtest/gtest.h>

#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <malloc.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own count (its interface header is not always installed).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "test_support/alloc_counter.hpp"
#include "testhost/memory_streams.hpp"
#include "instance_fixture.hpp"
#include "testhost/test_host.hpp"

namespace {

using Out = testhost::MemoryOut;
using In = testhost::MemoryIn;

constexpr clap_id MIX = 10, WIDTH = 7;
constexpr clap_id IDS[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17};
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// Bytes of heap in use, by whichever allocator the build runs on.
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// A version 1 blob holding the given records.
std::vector<std::uint8_t> blob(std::vector<std::pair<std::uint32_t, float>> records) {
  std::vector<std::uint8_t> b = {'W', 'E', 'F', 'T'};
  const auto u32 = [&b](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  u32(1);
  u32(static_cast<std::uint32_t>(records.size()));
  for (auto [id, value] : records) {
    u32(id);
    u32(std::bit_cast<std::uint32_t>(value));
  }
  return b;
}

// The value a saved blob holds for `id`, NaN when it holds none.
float saved_value(const std::vector<std::uint8_t>& bytes, clap_id id) {
  std::uint32_t count = 0;
  std::memcpy(&count, bytes.data() + 8, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t record_id = 0;
    float value = 0;
    std::memcpy(&record_id, bytes.data() + 12 + 8 * i, 4);
    std::memcpy(&value, bytes.data() + 16 + 8 * i, 4);
    if (record_id == id) return value;
  }
  return NaN;
}

class Hardening : public OmbrelInstanceTest {
 protected:
  void SetUp() override {
    OmbrelInstanceTest::SetUp();
    if (HasFatalFailure()) return;
    params = plugin->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    state = plugin->extension<clap_plugin_state>(CLAP_EXT_STATE);
    ASSERT_TRUE(params && state);
  }

  // Renders a stereo 220 Hz saw at 48 kHz through a fresh activation, in
  // blocks of 512, with `bad` written over the input at `at` in both channels;
  // answers the input as processed and the output, left then right.
  struct Render {
    std::vector<float> in, left, right;
  };
  Render render(std::size_t frames, std::size_t at, const std::vector<float>& bad) {
    Render r;
    r.in.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) r.in[i] = 0.5f * (2.0f * std::fmod(220.0f * i / 48000.0f, 1.0f) - 1.0f);
    std::copy(bad.begin(), bad.end(), r.in.begin() + static_cast<std::ptrdiff_t>(at));
    EXPECT_TRUE(plugin->activate(48000));
    constexpr uint32_t BLOCK = 512;
    testhost::AudioPort in(2, BLOCK), out(2, BLOCK);
    testhost::InputEvents none;
    testhost::OutputEvents out_events;
    for (std::size_t start = 0; start + BLOCK <= frames; start += BLOCK) {
      for (uint32_t c = 0; c < 2; ++c) std::copy_n(r.in.begin() + static_cast<std::ptrdiff_t>(start), BLOCK, in.channel(c));
      plugin->process(&in, &out, BLOCK, none, out_events);
      r.left.insert(r.left.end(), out.channel(0), out.channel(0) + BLOCK);
      r.right.insert(r.right.end(), out.channel(1), out.channel(1) + BLOCK);
    }
    plugin->deactivate();
    return r;
  }

  const clap_plugin_params* params = nullptr;
  const clap_plugin_state* state = nullptr;
};

TEST_F(Hardening, ActivateRefusesRatesOutsideTheSupportedRange) {
  const double refused[] = {0,      1,     2,    std::nan(""), -std::nan(""), 1e-300, 5,
                            999,    999.999, 768000.001, 768001, -48000, -1000, 1e300,
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (double rate : refused) {
    const std::size_t lines = host.log.size();
    bool ok = true;
    const std::size_t allocations = test_support::count_allocations([&] { ok = plugin->activate(rate); });
    EXPECT_FALSE(ok) << rate;
    ASSERT_EQ(host.log.size(), lines + 1) << rate << ": one log line";
    EXPECT_NE(host.log.back().message.find("is outside the supported range (1000 to 768000 Hz)"), std::string::npos)
        << host.log.back().message;
    EXPECT_LE(allocations, 4u) << rate << ": nothing is built for a refused rate (the host's log line aside)";
  }
  EXPECT_EQ(host.log[6].message, "sample rate 5 Hz is outside the supported range (1000 to 768000 Hz)");
  EXPECT_EQ(host.log[7].message, "sample rate 999 Hz is outside the supported range (1000 to 768000 Hz)");
}

// Every rate from 1 kHz to 768 kHz, the odd ones validators try among them:
// the plug-in activates, processes a tone with partials up to a quarter of the
// rate through the effect at full strength, and its output is finite, within
// the limiter's bound, and changed by the effect once the analysis has run.
TEST_F(Hardening, EveryRateFromOneKilohertzToSevenHundredSixtyEightProcesses) {
  const double rates[] = {1000, 1234.57, 8000, 22050, 44100, 48000, 96000, 192000, 384000, 768000};
  testhost::InputEvents strong;
  for (auto [id, v] : {std::pair{1u, 100.0}, {4u, 100.0}, {8u, 100.0}, {9u, 50.0}, {17u, 1.0}, {12u, 0.0}}) {
    strong.param_value(0, id, v);
  }
  const testhost::InputEvents none;
  testhost::OutputEvents out_events;
  for (double rate : rates) {
    ASSERT_TRUE(plugin->activate(rate, 1, 4096)) << rate;
    ASSERT_TRUE(plugin->start_processing());
    constexpr uint32_t BLOCK = 4096;
    testhost::AudioPort in(2, BLOCK), out(2, BLOCK);
    // Six partials of a tone the analysis resolves at this rate (eight bins
    // apart, 50 Hz at least), and on the right a partial at 0.45 of the rate,
    // beyond every resonator's limit.
    const double f0 = std::max(50.0, rate / 256.0);
    double effect = 0;
    const int blocks = 12;
    std::size_t t = 0;
    for (int block = 0; block < blocks; ++block) {
      for (uint32_t i = 0; i < BLOCK; ++i, ++t) {
        double x = 0;
        for (int k = 1; k <= 6; ++k) x += 0.1 * std::sin(2.0 * M_PI * f0 * k * double(t) / rate);
        in.channel(0)[i] = float(x);
        in.channel(1)[i] = float(x + 0.2 * std::sin(2.0 * M_PI * 0.45 * double(t)));
      }
      plugin->process(&in, &out, BLOCK, block == 0 ? strong : none, out_events);
      for (uint32_t c = 0; c < 2; ++c) {
        for (uint32_t i = 0; i < BLOCK; ++i) {
          const float y = out.channel(c)[i];
          ASSERT_TRUE(std::isfinite(y) && std::abs(y) <= 2.0f) << rate << " Hz: " << y << " at " << i;
        }
      }
      if (block >= blocks / 2) {
        for (uint32_t i = 0; i < BLOCK; ++i) effect += std::pow(double(out.channel(0)[i]) - in.channel(0)[i], 2.0);
      }
    }
    EXPECT_GT(effect / (BLOCK * blocks / 2), 1e-4) << rate << " Hz: the resonators sing";
    plugin->stop_processing();
    plugin->deactivate();
  }
}

TEST_F(Hardening, BadInputSamplesLeaveNoTrace) {
  constexpr std::size_t FRAMES = 48000, AT = 12000, FRAME = 2048;
  struct Case {
    const char* name;
    std::vector<float> samples;
  };
  std::vector<float> infinities(256), huge(512);
  for (std::size_t i = 0; i < infinities.size(); ++i) infinities[i] = i % 2 ? INF : -INF;
  for (std::size_t i = 0; i < huge.size(); ++i) huge[i] = i % 3 == 0 ? 1e30f : i % 3 == 1 ? -3e38f : 5000.0f;
  const Case cases[] = {{"one NaN", {NaN}}, {"a run of infinities", infinities}, {"absurdly large samples", huge}};

  // How strongly the effect works on the signal: the energy it adds or removes
  // over a quarter second starting one analysis frame after the bad samples.
  const auto effect = [](const Render& r, std::size_t from) {
    double e = 0;
    for (std::size_t i = from; i < from + 12000; ++i) e += std::pow(double(r.left[i]) - r.in[i], 2.0);
    return e;
  };
  const Render clean = render(FRAMES, AT, {});
  ASSERT_GT(effect(clean, AT + 512 + FRAME), 1.0) << "the effect is at work on the clean signal";

  for (const Case& c : cases) {
    const Render bad = render(FRAMES, AT, c.samples);
    const Render silent = render(FRAMES, AT, std::vector<float>(c.samples.size(), 0.0f));
    for (std::size_t i = 0; i < bad.left.size(); ++i) {
      ASSERT_TRUE(std::isfinite(bad.left[i]) && std::isfinite(bad.right[i])) << c.name << " at " << i;
    }
    // Bad samples count as silence everywhere: the rest of the output is what
    // silence in their place gives, sample for sample.
    EXPECT_EQ(bad.left, silent.left) << c.name;
    EXPECT_EQ(bad.right, silent.right) << c.name;
    const std::size_t after = AT + c.samples.size() + FRAME;
    EXPECT_GT(effect(bad, after), 0.5 * effect(clean, after)) << c.name << ": back at work one frame later";
  }
}

TEST_F(Hardening, EventLogStaysBoundedWithoutAnEditorWindow) {
  // Nine automated parameters, a block at a time, and a host that reads a value
  // after every block (so the editor state takes every change into its log).
  testhost::InputEvents ramps[2];
  for (int k = 0; k < 2; ++k) {
    for (clap_id id : {1, 4, 7, 8, 9, 10, 12, 13, 15}) ramps[k].param_value(0, id, 10.0 + 20.0 * k + id);
  }
  testhost::OutputEvents out_events;
  ASSERT_TRUE(plugin->activate(48000));
  ASSERT_TRUE(plugin->start_processing());
#if defined(__SANITIZE_ADDRESS__)
  constexpr int BLOCKS = 60000;  // the same path, fewer rounds at sanitizer speed
#else
  constexpr int BLOCKS = 1000000;
#endif
  double value = 0;
  std::size_t settled = 0;
  for (int block = 0; block < BLOCKS; ++block) {
    plugin->process(nullptr, 0, nullptr, 0, 64, ramps[block % 2], out_events);
    out_events.clear();
    ASSERT_TRUE(params->get_value(plugin->get(), MIX, &value));
    if (block == 20000) settled = heap_in_use();
  }
  EXPECT_EQ(value, 10.0 + 20.0 * ((BLOCKS - 1) % 2) + MIX);
  const std::size_t end = heap_in_use();
  EXPECT_LT(end, settled + 64 * 1024) << "heap grew from " << settled << " to " << end << " bytes";
  plugin->stop_processing();
}

TEST_F(Hardening, HostCallingBackFromInsideRequestFlushGetsCorrectAnswers) {
  // A load leaves changes for the host, so the plug-in asks it for a flush.
  // This host flushes, reads every value and saves at once, from inside.
  int callbacks = 0;
  std::vector<std::uint8_t> saved;
  host.on_request_flush = [&] {
    ++callbacks;
    testhost::InputEvents events;
    events.param_value(0, MIX, 30);
    testhost::OutputEvents out;
    params->flush(plugin->get(), events.get(), out.get());
    for (clap_id id : IDS) {
      double v = -1;
      EXPECT_TRUE(params->get_value(plugin->get(), id, &v)) << id;
    }
    double mix = -1, width = -1;
    EXPECT_TRUE(params->get_value(plugin->get(), MIX, &mix));
    EXPECT_TRUE(params->get_value(plugin->get(), WIDTH, &width));
    EXPECT_EQ(mix, 30) << "the host's own flush is seen at once";
    EXPECT_EQ(width, 100) << "the loaded value";
    Out stream;
    EXPECT_TRUE(state->save(plugin->get(), &stream.stream));
    saved = stream.bytes;
  };
  In in{blob({{WIDTH, 100}})};
  ASSERT_TRUE(state->load(plugin->get(), &in.stream));
  ASSERT_EQ(callbacks, 1);
  ASSERT_GE(saved.size(), 12u + 16 * 8);
  EXPECT_EQ(saved_value(saved, WIDTH), 100.0f);
  EXPECT_EQ(saved_value(saved, MIX), 30.0f);
  for (const auto& line : host.log) ADD_FAILURE() << "logged: " << line.message;
}

}  // namespace
