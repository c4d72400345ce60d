// The editor's drawing cost on the product's face: a whole frame at zoom 1 and
// 2, the redraw after one knob turned, and the scope display alone. Goals: a
// full frame at zoom 2 under 8 ms, one knob under 0.3 ms. The preset browser on
// 2,000 presets in 40 folders: opening it, and typing one search character
// there (rebuild and redraw), each under 4 ms at zoom 2.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "lattica/core/raster.hpp"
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
