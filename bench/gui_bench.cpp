// The editor's drawing cost on the product's face: a whole frame at zoom 1 and
// 2, the redraw after one knob turned, the scope display alone, and one scope
// frame as the editor makes it while music plays (an observation frame
// through the link, the view's tick, the recomposed scope). Goals: a full
// frame at zoom 2 under 8 ms, one knob under 0.3 ms, the scope frame under
// 0.5 ms at zoom 2. The preset browser on
// 2,000 presets in 40 folders: opening it, and typing one search character
// there (rebuild and redraw), each under 4 ms at zoom 2.
//
// In a real window on a private X server (Xvfb): one knob change from the input
// event to presented pixels (the event through the server, translation, view,
// compositor, MIT-SHM present and its completion), goal under 1 ms at zoom 2;
// and the idle editor (no change, no engine): no frame presented and under
// 0.5 % of a core, measured as the process's CPU time over two seconds of 16 ms
// timer ticks.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <optional>
#include <ctime>
#include <thread>

#include "lattica/bridge/link.hpp"
#include "lattica/core/embedded.hpp"
#include "lattica/core/raster.hpp"
#include "lattica/host/window.hpp"
#include "ombrel/observe.hpp"
#include "ombrel/state.hpp"
#include "test_support/xvfb.hpp"
#include "lattica/editor/browser.hpp"
#include "lattica/host/presets.hpp"
#include "ombrel/display.hpp"
#include "ombrel/faceplate.hpp"
#include "ombrel/offscreen.hpp"
#include "ombrel/params.hpp"

namespace {

ombrel::Observation scene() {
  ombrel::Observation o;
  o.sample_rate = 48000.0f;
  for (std::size_t k = 0; k < ombrel::SPECTRUM_POINTS; ++k) o.spectrum[k] = -30.0f + 10.0f * std::sin(float(k) * 0.3f);
  for (std::size_t v = 0; v < 12; ++v) {
    o.voices[v] = {110.0f * float(v + 1), 0.6f, 0.02f, ombrel::VoiceKind::Playing};
  }
  for (std::size_t p = 0; p < 16; ++p) o.peaks[p] = {110.0f * float(p + 1), 0.5f};
  o.peak_count = 16;
  o.width = 0.02f;
  o.dry_gain = 0.7f;
  o.wet_gain = 0.7f;
  return o;
}

void full_frame(benchmark::State& st, float zoom) {
  ombrel::Offscreen editor;
  editor.set_zoom(zoom);
  editor.tick(0.0);
  editor.render();  // decodes and caches the artwork
  for (auto _ : st) {
    editor.view().set_scale(zoom);  // damages the whole frame
    benchmark::DoNotOptimize(editor.render().words().data());
  }
}
BENCHMARK_CAPTURE(full_frame, zoom_1, 1.0f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(full_frame, zoom_2, 2.0f)->Unit(benchmark::kMillisecond);

void one_knob(benchmark::State& st, float zoom) {
  ombrel::Offscreen editor;
  editor.set_zoom(zoom);
  editor.tick(0.0);
  editor.render();
  float value = 0.0f;
  for (auto _ : st) {
    value = value > 0.9f ? 0.0f : value + 0.01f;
    editor.state().edit([&](lattica::Edit& e) {
      e.begin(ombrel::Mix);
      e.set(ombrel::Mix, ombrel::PARAMS[ombrel::Mix].denormalize(value));
      e.end(ombrel::Mix);
    });
    benchmark::DoNotOptimize(editor.render().words().data());
  }
}
BENCHMARK_CAPTURE(one_knob, zoom_1, 1.0f)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(one_knob, zoom_2, 2.0f)->Unit(benchmark::kMicrosecond);

void scope_display(benchmark::State& st, float zoom) {
  ombrel::ScopeDisplay display;
  display.push(scene());
  const lattica::Rect r = ombrel::faceplate::CONTROLS[ombrel::faceplate::DISPLAY.index()].rect;
  lattica::core::Pixmap target(std::uint32_t(std::lround(r.w * zoom)), std::uint32_t(std::lround(r.h * zoom)));
  const auto transform = lattica::core::Transform::scale(zoom, zoom).pre_translate(-r.x, -r.y);
  for (auto _ : st) {
    display.draw(target.as_mut(), r, transform);
    benchmark::DoNotOptimize(target.words().data());
  }
}
BENCHMARK_CAPTURE(scope_display, zoom_1, 1.0f)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(scope_display, zoom_2, 2.0f)->Unit(benchmark::kMicrosecond);

// An engine that only publishes the observation frame it is given.
struct SceneEngine final : lattica::Engine {
  std::array<std::uint32_t, ombrel::FRAME_WORDS> words{};
  void set_param(lattica::ParamIndex, float) override {}
  void process(std::span<float* const>, std::size_t) override {}
  void reset() override {}
  void frame(lattica::FrameSink& sink) override { sink.frame(words); }
};

void scope_frame(benchmark::State& st, float zoom) {
  ombrel::Offscreen editor;
  editor.set_zoom(zoom);
  editor.tick(0.0);
  editor.render();
  SceneEngine engine;
  ombrel::Observation o = scene();
  std::array<float, 16> silence{};
  float* channels[] = {silence.data()};
  double now = 0.0;
  for (auto _ : st) {
    // Each frame a little different, as the held spectrum falls and moves.
    o.time += 1600;
    for (std::size_t k = 0; k < ombrel::SPECTRUM_POINTS; ++k) o.spectrum[k] += (k + o.time / 1600) % 3 == 0 ? 0.5f : -0.25f;
    std::array<float, ombrel::FRAME_WORDS> words{};
    o.to_frame(words);
    for (std::size_t i = 0; i < words.size(); ++i) engine.words[i] = std::bit_cast<std::uint32_t>(words[i]);
    editor.process(engine, channels, silence.size());
    editor.tick(now += 33.0);
    benchmark::DoNotOptimize(editor.render().words().data());
  }
}
BENCHMARK_CAPTURE(scope_frame, zoom_1, 1.0f)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(scope_frame, zoom_2, 2.0f)->Unit(benchmark::kMicrosecond);

// The editor in a window of its own under a parent on a private X server.
class LiveWindow {
 public:
  // `settle`: timer ticks run after opening.
  explicit LiveWindow(float zoom, int settle = 20) {
    std::vector<float> defaults;
    for (const auto& spec : ombrel::PARAMS) defaults.push_back(spec.default_value);
    auto ends = lattica::bridge_with_frame(defaults, defaults.size(), 1024, ombrel::FRAME_WORDS);
    link_.emplace(std::move(ends.engine));
    state_ = lattica::Exclusive<lattica::EditorState>(
        ombrel::state(std::make_unique<lattica::UiLink>(std::move(ends.ui))));
    c_ = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    parent_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, parent_, screen->root, 0, 0, uint16_t(1000 * zoom),
                      uint16_t(330 * zoom), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(c_, parent_);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    lattica::host::WindowSettings settings;
    settings.title = "Ombrel";
    settings.zoom = zoom;
    std::string error;
    // The faceplate as the plug-in gives it.
    window_ = lattica::host::EmbeddedWindow::open(parent_, settings, state_, ombrel::UI.raster(), 1.0, error);
    if (!window_) return;
    for (int i = 0; i < settle; ++i) {
      window_->tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
  }
  ~LiveWindow() {
    window_.reset();
    xcb_destroy_window(c_, parent_);
    xcb_disconnect(c_);
  }
  lattica::host::EmbeddedWindow* window() { return window_.get(); }

  // A wheel step on the control `name` sent through the X server, then the
  // window's events until the new frame is on the server.
  void wheel_and_present(const char* name, bool up, float zoom) {
    const lattica::Point c = ombrel::faceplate::CONTROLS[ombrel::Offscreen::control(name)->index()].rect.centre();
    xcb_button_press_event_t e{};
    e.response_type = XCB_BUTTON_PRESS;
    e.detail = up ? 4 : 5;
    e.event = window_->xid();
    e.event_x = int16_t(c.x * zoom);
    e.event_y = int16_t(c.y * zoom);
    e.same_screen = 1;
    const std::uint64_t before = window_->presents();
    xcb_send_event(c_, 0, window_->xid(), XCB_EVENT_MASK_BUTTON_PRESS, reinterpret_cast<const char*>(&e));
    xcb_flush(c_);
    for (;;) {
      window_->pump();
      if (window_->presents() > before && !window_->presenting()) return;
      pollfd p{window_->fd(), POLLIN, 0};
      ::poll(&p, 1, 5);
    }
  }

 private:
  std::optional<lattica::Link> link_;
  lattica::Exclusive<lattica::EditorState> state_;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t parent_ = 0;
  std::unique_ptr<lattica::host::EmbeddedWindow> window_;
};

test_support::Xvfb& server() {
  static test_support::Xvfb xvfb("2200x800x24");
  return xvfb;
}

void window_knob_to_pixels(benchmark::State& st, float zoom) {
  if (!server().running()) return st.SkipWithError("Xvfb did not start");
  LiveWindow live(zoom);
  if (!live.window()) return st.SkipWithError("the window did not open");
  st.counters["shm"] = live.window()->uses_shm() ? 1 : 0;
  bool up = true;
  for (auto _ : st) {
    live.wheel_and_present("a_amount", up, zoom);
    up = !up;
  }
}
BENCHMARK_CAPTURE(window_knob_to_pixels, zoom_1, 1.0f)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(window_knob_to_pixels, zoom_2, 2.0f)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Opening the editor (state, window and first frame): the first editor of the
// process decodes the artwork; one opened while another is open finds it
// decoded.
void window_open(benchmark::State& st, bool another_open) {
  if (!server().running()) return st.SkipWithError("Xvfb did not start");
  std::optional<LiveWindow> keeper;
  if (another_open) keeper.emplace(1.0f, 0);
  for (auto _ : st) {
    auto live = std::make_unique<LiveWindow>(1.0f, 0);
    if (!live->window()) return st.SkipWithError("the window did not open");
    st.PauseTiming();
    live.reset();
    st.ResumeTiming();
  }
}
BENCHMARK_CAPTURE(window_open, first, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(window_open, second, true)->Unit(benchmark::kMillisecond)->UseRealTime();

double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void window_idle(benchmark::State& st) {
  if (!server().running()) return st.SkipWithError("Xvfb did not start");
  LiveWindow live(2.0f);
  if (!live.window()) return st.SkipWithError("the window did not open");
  for (auto _ : st) {
    const std::uint64_t frames = live.window()->presents();
    const double cpu = process_cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 125; ++i) {  // two seconds of 16 ms timer ticks
      live.window()->tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    st.counters["cpu_percent"] = 100.0 * (process_cpu_ms() - cpu) / wall;
    st.counters["frames"] = double(live.window()->presents() - frames);
  }
}
BENCHMARK(window_idle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// A preset root with 40 folders of 50 presets each, made once.
const std::filesystem::path& big_store() {
  static const std::filesystem::path root = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "ombrel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    for (int f = 0; f < 40; ++f) {
      const auto dir = std::filesystem::path(pattern) / ("Folder " + std::to_string(f));
      std::filesystem::create_directories(dir);
      for (int p = 0; p < 50; ++p) std::ofstream(dir / ("Preset " + std::to_string(p) + ".preset")) << "name = x\n";
    }
    return std::filesystem::path(pattern);
  }();
  return root;
}

void browser_open(benchmark::State& st) {
  ombrel::Offscreen editor;
  editor.state().set_presets(std::make_unique<lattica::DirStore>(big_store()), {});
  editor.set_zoom(2.0f);
  editor.tick(0.0);
  editor.render();
  for (auto _ : st) {
    editor.view().open_panel(editor.state(), lattica::browser_for(editor.state()));
    benchmark::DoNotOptimize(editor.render().words().data());
    st.PauseTiming();
    editor.view().close_panel();
    editor.render();
    st.ResumeTiming();
  }
}
BENCHMARK(browser_open)->Unit(benchmark::kMillisecond);

// The part of opening that is the store's listing of 2,000 files.
void store_tree(benchmark::State& st) {
  lattica::DirStore store(big_store());
  for (auto _ : st) benchmark::DoNotOptimize(store.tree().size());
}
BENCHMARK(store_tree)->Unit(benchmark::kMillisecond);

void browser_search_key(benchmark::State& st) {
  namespace in = lattica::core::input;
  ombrel::Offscreen editor;
  editor.state().set_presets(std::make_unique<lattica::DirStore>(big_store()), {});
  editor.set_zoom(2.0f);
  editor.tick(0.0);
  editor.view().open_panel(editor.state(), lattica::browser_for(editor.state()));
  editor.render();
  double now = 1.0;
  bool typed = false;
  for (auto _ : st) {
    // Alternately type "7" and delete it: each is one search change.
    const lattica::Key key = typed ? lattica::Key{lattica::NamedKey::Backspace} : lattica::Key{U'7'};
    typed = !typed;
    editor.input({now += 1.0, in::KeyEvent{key, {}, true}});
    benchmark::DoNotOptimize(editor.render().words().data());
  }
}
BENCHMARK(browser_search_key)->Unit(benchmark::kMillisecond);

}  // namespace
