// The editor's drawing cost on the product's face: a whole frame at zoom 1 and
// 2, the redraw after one knob turned, and the scope display alone. Goals: a
// full frame at zoom 2 under 8 ms, one knob under 0.3 ms.
#include <benchmark/benchmark.h>

#include <cmath>

#include "lattica/core/raster.hpp"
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

}  // namespace
