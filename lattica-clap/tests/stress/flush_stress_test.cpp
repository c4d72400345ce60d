// A host that misbehaves: its main thread flushes parameters, reads values and
// edits in the editor while its audio thread processes, starting and stopping
// processing now and then. Run under ThreadSanitizer: the engine and the link
// must only ever be touched by one thread at a time, and what the host hears
// must stay a consistent story.
#include <gtest/gtest.h>

#include <clap/ext/params.h>

#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "lattica/clap/entry.hpp"
#include "testhost/test_host.hpp"

namespace lattica {
namespace {

constexpr std::size_t PARAMS = 4;

// Plain fields written by every call: two threads inside at once are a race.
class StressEngine final : public Engine {
 public:
  void set_param(ParamIndex index, float value) override {
    if (index < PARAMS) values[index] = value;
    ++calls;
  }
  void process(std::span<float* const> channels, std::size_t frames) override {
    for (float* c : channels) {
      for (std::size_t i = 0; i < frames; ++i) c[i] += values[0] * 0.0f;
    }
    ++calls;
  }
  void reset() override { ++calls; }
  void frame(FrameSink&) override {}

  std::array<float, PARAMS> values{};
  std::uint64_t calls = 0;
};

constexpr std::string_view FEATURES[] = {"audio-effect"};
const ParamSpec STRESS_PARAMS[] = {
    continuous("A", 0, 100, 0).id(1),
    continuous("B", 0, 100, 0).id(2),
    continuous("C", 0, 100, 0).id(3),
    continuous("D", 0, 100, 0).id(4),
};

EditorState* g_editor = nullptr;  // the instance's editor state, main thread only

class StressProduct : public LatticaPlugin {
 public:
  std::string_view id() const override { return "labs.tarnwick.stress"; }
  std::string_view name() const override { return "Stress"; }
  std::string_view vendor() const override { return "Tarnwick Labs"; }
  std::string_view version() const override { return "1.0.0"; }
  std::span<const std::string_view> features() const override { return FEATURES; }
  std::span<const ParamSpec> params() const override { return STRESS_PARAMS; }
  std::unique_ptr<Engine> engine(float) const override { return std::make_unique<StressEngine>(); }
  std::unique_ptr<EditorState> state(std::unique_ptr<EngineLink> link) const override {
    auto s = LatticaPlugin::state(std::move(link));
    g_editor = s.get();
    return s;
  }
  std::unique_ptr<PresetStore> preset_store() const override { return nullptr; }
};

const clap_plugin_entry STRESS_ENTRY = clap_entry_for<StressProduct>();

// Every event the host takes, from either thread, in the order taken: gesture
// events per parameter must alternate begin, end.
struct HostStory {
  std::mutex mutex;
  std::array<bool, PARAMS + 1> open{};
  int faults = 0;

  void watch(testhost::OutputEvents& out) {
    out.on_push = [this](const clap_event_header* h) {
      const std::lock_guard<std::mutex> lock(mutex);
      if (h->type != CLAP_EVENT_PARAM_GESTURE_BEGIN && h->type != CLAP_EVENT_PARAM_GESTURE_END) return;
      const auto* e = reinterpret_cast<const clap_event_param_gesture*>(h);
      if (e->param_id == 0 || e->param_id > PARAMS) {
        ++faults;
        return;
      }
      const bool begin = h->type == CLAP_EVENT_PARAM_GESTURE_BEGIN;
      if (open[e->param_id] == begin) ++faults;
      open[e->param_id] = begin;
    };
  }
};

TEST(FlushStress, MainThreadFlushesRacingProcessNeverShareTheEngine) {
  std::string error;
  auto module = testhost::Module::from_entry(&STRESS_ENTRY, error);
  ASSERT_TRUE(module) << error;
  testhost::Host host;
  auto plugin = testhost::Plugin::create(*module, host, "labs.tarnwick.stress");
  ASSERT_TRUE(plugin && plugin->init());
  ASSERT_TRUE(g_editor);
  const auto* params = plugin->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
  ASSERT_TRUE(params);
  ASSERT_TRUE(plugin->activate(48000));

  std::atomic<bool> done{false};
  HostStory story;
  std::thread audio([&] {
    testhost::AudioPort in(2, 64), out(2, 64);
    testhost::InputEvents events;
    events.param_value(0, 2, 10);
    testhost::OutputEvents out_events;
    story.watch(out_events);
    for (int round = 0; round < 300; ++round) {
      plugin->start_processing();
      for (int block = 0; block < 20; ++block) {
        out_events.clear();
        out_events.capacity = block % 3 == 0 ? 1 : SIZE_MAX;  // a queue that is sometimes full
        plugin->process(&in, &out, 64, events, out_events);
      }
      plugin->stop_processing();
      // Between runs the host flushes on the audio thread as well.
      out_events.clear();
      params->flush(plugin->get(), events.get(), out_events.get());
      std::this_thread::yield();
    }
    done = true;
  });

  testhost::InputEvents host_events;
  host_events.param_value(0, 3, 20);
  testhost::OutputEvents main_out;
  story.watch(main_out);
  std::uint32_t step = 0;
  while (!done) {
    ++step;
    g_editor->edit([step](Edit& e) {
      e.begin(0);
      e.set(0, float(step % 100));
      if (step % 2) e.end(0);
    });
    main_out.clear();
    params->flush(plugin->get(), host_events.get(), main_out.get());
    double value = 0;
    EXPECT_TRUE(params->get_value(plugin->get(), 3, &value));
  }
  audio.join();
  EXPECT_EQ(story.faults, 0) << "the host heard an end without a begin, or a begin twice";

  // Quiet again: a main-thread flush while not processing reaches the engine,
  // and the editor sees the host's value at once.
  g_editor->edit([](Edit& e) { e.end(0); });
  testhost::InputEvents last;
  last.param_value(0, 4, 55);
  main_out.clear();
  params->flush(plugin->get(), last.get(), main_out.get());
  double value = 0;
  ASSERT_TRUE(params->get_value(plugin->get(), 4, &value));
  EXPECT_EQ(value, 55);
  plugin->deactivate();
}

}  // namespace
}  // namespace lattica
