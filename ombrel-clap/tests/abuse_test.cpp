// Our test host abusing the built module for a bounded time, as a careless or
// hostile host would: random block sizes from 1 to 4096, random parameter
// events (unknown ids, out-of-range, infinite and NaN values, out of time
// order), bad input samples, random state loads (good, corrupted and garbage),
// activation at random sample rates (refused ones included), reset and flush
// from the audio thread, and from the main thread while the audio thread is
// processing (a flush and a reset that race process), while the main thread
// reads values, saves and converts text. Nothing may crash, no output sample
// may be NaN or infinite, and process may never allocate.
//
// The run lasts OMBREL_ABUSE_SECONDS seconds (5 by default) from a seed taken
// from OMBREL_ABUSE_SEED (printed, so a failure can be replayed).
#include <gtest/gtest.h>

#include <clap/ext/params.h>
#include <clap/ext/state.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_support/alloc_counter.hpp"
#include "testhost/memory_streams.hpp"
#include "testhost/test_host.hpp"

namespace {

using Out = testhost::MemoryOut;
using In = testhost::MemoryIn;

constexpr const char* ID = "labs.tarnwick.ombrel";
constexpr clap_id KNOWN_IDS[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18};
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

unsigned long env_number(const char* name, unsigned long fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoul(text, nullptr, 10) : fallback;
}

// A value a careless host might send or store: in range, at the ends, far out,
// infinite or not a number.
double wild_value(std::mt19937& rng) {
  switch (rng() % 8) {
    case 0: return NaN;
    case 1: return (rng() % 2 ? 1 : -1) * INF;
    case 2: return std::ldexp(double(rng()) - 2147483648.0, int(rng() % 200) - 40);
    case 3: return double(rng() % 3) * 100.0 - 50.0;
    default: return double(rng() % 20000) * 0.01;
  }
}

clap_id wild_id(std::mt19937& rng) {
  switch (rng() % 10) {
    case 0: return rng() % 40;  // unknown ids among them
    case 1: return CLAP_INVALID_ID;
    default: return KNOWN_IDS[rng() % std::size(KNOWN_IDS)];
  }
}

// A state blob of any version with random records, zoom and UI entries; often
// corrupted further, sometimes plain garbage.
std::vector<std::uint8_t> wild_blob(std::mt19937& rng) {
  std::vector<std::uint8_t> b;
  const auto u32 = [&b](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const auto u16 = [&b](std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  if (rng() % 8 == 0) {
    b.resize(rng() % 200);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
  }
  b = {'W', 'E', 'F', 'T'};
  const std::uint32_t version = 1 + rng() % 3;
  u32(version);
  const std::uint32_t count = rng() % 20;
  u32(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    u32(rng() % 16 == 0 ? 0xFFFFFFFFu : wild_id(rng));
    u32(std::bit_cast<std::uint32_t>(float(wild_value(rng))));
  }
  if (version >= 2) {
    const double zoom = rng() % 4 == 0 ? wild_value(rng) : 0.5 + 0.25 * (rng() % 8);
    u32(std::bit_cast<std::uint32_t>(float(zoom)));
  }
  if (version == 3) {
    const std::uint32_t entries = rng() % 4;
    u32(entries);
    for (std::uint32_t e = 0; e < 2 * entries; ++e) {
      const std::uint16_t len = static_cast<std::uint16_t>(rng() % 24);
      u16(len);
      for (std::uint16_t k = 0; k < len; ++k) {
        b.push_back(static_cast<std::uint8_t>(rng() % 3 ? 'a' + rng() % 26 : rng()));
      }
    }
  }
  if (rng() % 4 == 0 && !b.empty()) b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
  if (rng() % 6 == 0) b.resize(rng() % (b.size() + 1));
  return b;
}

struct Failures {
  std::atomic<int> non_finite{0};
  std::atomic<int> allocations{0};
  std::atomic<int> bad_status{0};
  std::atomic<long> blocks{0};
};

// One stretch of audio-thread life between an activation and its deactivation.
void audio_thread(testhost::Plugin& plugin, const clap_plugin_params* params, std::uint32_t seed, int blocks,
                  std::atomic<bool>& stop, Failures& failures) {
  std::mt19937 rng(seed);
  constexpr uint32_t MAX_BLOCK = 4096;
  testhost::AudioPort in(2, MAX_BLOCK), out(2, MAX_BLOCK);
  testhost::OutputEvents out_events;
  testhost::InputEvents events;
  double phase = 0;
  bool processing = false;
  for (int b = 0; b < blocks && !stop; ++b) {
    if (!processing && rng() % 4 != 0) processing = plugin.start_processing();
    const uint32_t frames = 1 + rng() % MAX_BLOCK;
    const uint32_t channels_in = rng() % 8 == 0 ? 1 : 2;
    for (uint32_t i = 0; i < frames; ++i) {
      phase += 0.01 + 0.002 * (b % 50);
      const float x = 0.6f * float(std::sin(phase)) + 0.2f * (float(rng() % 2001) / 1000.0f - 1.0f);
      in.channel(0)[i] = x;
      in.channel(1)[i] = -x;
    }
    if (rng() % 10 == 0) {
      for (int k = 0; k < 4; ++k) in.channel(rng() % 2)[rng() % frames] = float(wild_value(rng)) * 1e6f;
    }
    events.clear();
    const int count = int(rng() % 12);
    for (int e = 0; e < count; ++e) {
      const uint32_t time = rng() % 6 == 0 ? rng() % (frames + 100) : uint32_t(e) * frames / uint32_t(count);
      events.param_value(time, wild_id(rng), wild_value(rng));
    }
    out_events.clear();
    out_events.capacity = rng() % 5 == 0 ? rng() % 3 : SIZE_MAX;

    clap_audio_buffer in_port = *in.buffer();
    in_port.channel_count = channels_in;
    clap_process_status status = 0;
    const std::size_t allocations = test_support::count_allocations(
        [&] { status = plugin.process(&in_port, 1, out.buffer(), 1, frames, events, out_events); });
    failures.allocations += allocations != 0;
    failures.bad_status += status == CLAP_PROCESS_ERROR;
    for (uint32_t c = 0; c < 2; ++c) {
      for (uint32_t i = 0; i < frames; ++i) failures.non_finite += !std::isfinite(out.channel(c)[i]);
    }
    ++failures.blocks;

    switch (rng() % 16) {
      case 0:
        plugin.get()->reset(plugin.get());
        break;
      case 1:
      case 2:
        if (processing) {
          plugin.stop_processing();
          processing = false;
        }
        out_events.clear();
        params->flush(plugin.get(), events.get(), out_events.get());  // the audio-thread flush
        break;
      default:
        break;
    }
  }
  if (processing) plugin.stop_processing();
}

TEST(Abuse, TheModuleSurvivesAHostThatDoesEverythingWrong) {
  const unsigned long seconds = env_number("OMBREL_ABUSE_SECONDS", 5);
  const auto seed = static_cast<std::uint32_t>(env_number("OMBREL_ABUSE_SEED", std::random_device{}()));
  std::printf("abuse: %lu s, seed %u\n", seconds, seed);
  std::mt19937 rng(seed);

  std::string error;
  auto module = testhost::Module::open(OMBREL_MODULE_PATH, error);
  ASSERT_TRUE(module) << error;
  testhost::Host host;
  auto plugin = testhost::Plugin::create(*module, host, ID);
  ASSERT_TRUE(plugin && plugin->init());
  const auto* params = plugin->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
  const auto* state = plugin->extension<clap_plugin_state>(CLAP_EXT_STATE);
  ASSERT_TRUE(params && state);
  // A host that flushes and reads back at once when asked to.
  host.on_request_flush = [&] {
    testhost::InputEvents none;
    testhost::OutputEvents out;
    params->flush(plugin->get(), none.get(), out.get());
    double v = 0;
    params->get_value(plugin->get(), KNOWN_IDS[0], &v);
  };

  const double rates[] = {0, 5, NaN, 7999, 8000, 22050, 44100, 48000, 88200, 96000, 192000, 768000, 1e9};
  Failures failures;
  int activations = 0, loads_taken = 0, loads = 0;
  std::size_t detail_bytes = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    const double rate = rates[rng() % std::size(rates)];
    const bool active = plugin->activate(rate);
    activations += active;
    std::atomic<bool> stop{false};
    std::thread audio;
    if (active) {
      audio = std::thread(audio_thread, std::ref(*plugin), params, std::uint32_t(rng()), int(1 + rng() % 40),
                          std::ref(stop), std::ref(failures));
    }
    // The main thread keeps busy meanwhile, sometimes on the audio thread's turf.
    for (int k = 0, n = int(rng() % 30); k < n; ++k) {
      switch (rng() % 8) {
        case 0: {
          In in{wild_blob(rng)};
          ++loads;
          // A refused load writes its detail line to the standard error stream;
          // only that call's output is held back, so a sanitizer's report from
          // elsewhere is never hidden.
          testing::internal::CaptureStderr();
          loads_taken += state->load(plugin->get(), &in.stream);
          detail_bytes += testing::internal::GetCapturedStderr().size();
          break;
        }
        case 1: {
          Out out;
          out.max_chunk = 13;  // a host stream that takes the state in short writes
          EXPECT_TRUE(state->save(plugin->get(), &out.stream));
          break;
        }
        case 2: {
          testhost::InputEvents events;
          for (int e = 0; e < 4; ++e) events.param_value(0, wild_id(rng), wild_value(rng));
          testhost::OutputEvents out;
          params->flush(plugin->get(), events.get(), out.get());  // while processing: refused
          break;
        }
        case 3:
          if (active) plugin->get()->reset(plugin->get());  // races process: refused or done alone
          break;
        case 4: {
          char text[16];
          const clap_id id = wild_id(rng);
          if (params->value_to_text(plugin->get(), id, wild_value(rng), text, 1 + rng() % sizeof text)) {
            double v = 0;
            params->text_to_value(plugin->get(), id, text, &v);
          }
          break;
        }
        default: {
          for (clap_id id : KNOWN_IDS) {
            double v = 0;
            EXPECT_TRUE(params->get_value(plugin->get(), id, &v));
            EXPECT_TRUE(std::isfinite(v)) << id;
          }
          break;
        }
      }
      std::this_thread::yield();
    }
    if (audio.joinable()) {
      if (rng() % 4 == 0) stop = true;
      audio.join();
    }
    if (active) plugin->deactivate();
  }

  std::printf("abuse: %d activations, %ld blocks, %d of %d state loads taken, %zu log lines, %zu bytes on stderr\n",
              activations, failures.blocks.load(), loads_taken, loads, host.log.size(), detail_bytes);
  EXPECT_GT(activations, 0);
  EXPECT_GT(failures.blocks.load(), 0);
  EXPECT_EQ(failures.non_finite.load(), 0) << "output samples that are NaN or infinite";
  EXPECT_EQ(failures.allocations.load(), 0) << "process calls that allocated";
  EXPECT_EQ(failures.bad_status.load(), 0) << "blocks refused";
}

}  // namespace
