// ombrel-snapshot: draws the product's editor offscreen and writes the frame as
// a PNG. Optionally runs the engine on the demo signal so the scope shows live
// analysis, imports a preset file as the editor's import does, sets parameters
// by name and text, and rests the pointer on a control to show its tooltip.
//
//   ombrel-snapshot [--zoom 0.75|1|1.25|1.5|2] [--demo SECONDS] [--preset FILE] [--set NAME=VALUE]...
//                   [--hover CONTROL] [--open menu|browser|save-as] [--presets DIR]
//                   [--search TEXT] -o FILE
//
// --open draws the editor with that panel open: the right-button editor menu,
// the preset browser or the save-as dialog, over the user presets in DIR (a
// preset root with its folders; without --presets an empty temporary one).
// --search types TEXT into the browser's search field.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lattica/core/gesture.hpp"
#include "lattica/editor/presets.hpp"
#include "lattica/core/raster.hpp"
#include "lattica/host/presets.hpp"
#include "ombrel/demo.hpp"
#include "ombrel/engine.hpp"
#include "ombrel/faceplate.hpp"
#include "ombrel/offscreen.hpp"
#include "ombrel/params.hpp"

namespace {

constexpr std::string_view USAGE =
    "usage: ombrel-snapshot [--zoom 0.75|1|1.25|1.5|2] [--demo SECONDS] [--preset FILE] [--set NAME=VALUE]... "
    "[--hover CONTROL] [--open menu|browser|save-as] [--presets DIR] [--search TEXT] -o FILE\n";
constexpr double SAMPLE_RATE = 48000.0;
constexpr std::size_t BLOCK = 256;
constexpr double TICK_MS = 16.0;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "ombrel-snapshot: %s\n", message.c_str());
  std::exit(2);
}

struct Options {
  float zoom = 1.0f;
  double demo_seconds = 0.0;
  std::vector<std::pair<std::string, std::string>> sets;
  std::optional<std::string> hover;
  std::optional<std::string> open;
  std::optional<std::string> presets;
  std::optional<std::string> search;
  std::optional<std::string> preset;
  std::string output;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value after " + std::string(arg));
      return argv[++i];
    };
    if (arg == "--zoom") {
      const float z = std::strtof(value().c_str(), nullptr);
      if (std::find(ombrel::Offscreen::ZOOMS.begin(), ombrel::Offscreen::ZOOMS.end(), z) ==
          ombrel::Offscreen::ZOOMS.end()) {
        fail("zoom must be one of 0.75, 1, 1.25, 1.5, 2");
      }
      o.zoom = z;
    } else if (arg == "--demo") {
      o.demo_seconds = std::strtod(value().c_str(), nullptr);
      if (!(o.demo_seconds > 0.0 && o.demo_seconds <= 600.0)) fail("--demo takes seconds (0 .. 600]");
    } else if (arg == "--set") {
      const std::string kv = value();
      const auto eq = kv.find('=');
      if (eq == std::string::npos) fail("--set takes NAME=VALUE");
      o.sets.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (arg == "--preset") {
      o.preset = value();
    } else if (arg == "--hover") {
      o.hover = value();
    } else if (arg == "--open") {
      o.open = value();
      if (*o.open != "menu" && *o.open != "browser" && *o.open != "save-as") {
        fail("--open takes menu, browser or save-as");
      }
    } else if (arg == "--presets") {
      o.presets = value();
    } else if (arg == "--search") {
      o.search = value();
    } else if (arg == "-o") {
      o.output = value();
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(USAGE.data(), stdout);
      std::exit(0);
    } else {
      fail("unknown argument " + std::string(arg) + "\n" + std::string(USAGE));
    }
  }
  if (o.output.empty()) fail("no output file (-o FILE)\n" + std::string(USAGE));
  return o;
}

// The preset file through the editor's own import: the same file checks, reader
// and version check as a preset dropped on the editor.
void import_preset(ombrel::Offscreen& editor, const std::string& path) {
  const auto text = lattica::read_import_file(path);
  if (!text) fail("cannot import " + text.error());
  const auto imported = editor.state().import_preset_text(*text);
  if (!imported) fail("cannot import \"" + path + "\": " + imported.error());
}

void apply_sets(ombrel::Offscreen& editor, const Options& o) {
  for (const auto& [name, text] : o.sets) {
    const auto spec = std::find_if(ombrel::PARAMS.begin(), ombrel::PARAMS.end(),
                                   [&](const lattica::ParamSpec& s) { return s.name == name; });
    if (spec == ombrel::PARAMS.end()) fail("no parameter named \"" + name + "\"");
    const std::optional<float> plain = spec->parse(text);
    if (!plain) fail("\"" + text + "\" is not a value of \"" + name + "\"");
    const auto index = static_cast<std::uint32_t>(spec - ombrel::PARAMS.begin());
    editor.state().edit([&](lattica::Edit& edit) {
      edit.begin(index);
      edit.set(index, *plain);
      edit.end(index);
    });
  }
}

// Opens the asked-for panel with real input, as a musician would.
void open_panel(ombrel::Offscreen& editor, const Options& o, double& now) {
  namespace in = lattica::core::input;
  std::filesystem::path root;
  if (o.presets) {
    root = *o.presets;
  } else {
    std::string pattern = (std::filesystem::temp_directory_path() / "ombrel-snapshot-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make a temporary preset folder");
    root = pattern;
  }
  editor.state().set_presets(std::make_unique<lattica::DirStore>(root), {});
  const lattica::Point at{470.0f, 40.0f};
  const auto click = [&](lattica::Point p, lattica::PointerButton::Which which) {
    editor.input({now += 1.0, in::PointerMove{{}, p}});
    editor.input({now += 1.0, in::PointerDown{{}, p, {which, 0}}});
    editor.input({now += 1.0, in::PointerUp{{}, p, {which, 0}}});
  };
  click(at, lattica::PointerButton::Right);
  if (*o.open == "menu") return;
  // Rows: the heading, Undo, Redo, Browse presets…, Save preset, Save preset as…
  const std::size_t row = *o.open == "browser" ? 3 : 5;
  const lattica::Rect r = *editor.view().top_panel_rect();
  click({r.x + 20.0f, r.y + 3.0f + 18.0f * static_cast<float>(row) + 9.0f}, lattica::PointerButton::Left);
  if (o.search) {
    for (char c : *o.search) editor.input({now += 1.0, in::KeyEvent{static_cast<char32_t>(c), {}, true}});
  }
  editor.tick(now += 16.0);
  // Leave the pointer off the panel so no row shows its hover.
  editor.input({now += 1.0, in::PointerMove{{}, {2.0f, 2.0f}}});
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  ombrel::Offscreen editor;
  editor.set_zoom(o.zoom);
  if (o.preset) import_preset(editor, *o.preset);
  apply_sets(editor, o);

  double now = 0.0;
  editor.tick(now);
  if (o.hover) {
    const auto id = ombrel::Offscreen::control(*o.hover);
    if (!id) fail("no control named \"" + *o.hover + "\"");
    const lattica::Point centre = ombrel::faceplate::CONTROLS[id->index()].rect.centre();
    editor.input({now, lattica::core::input::PointerMove{{}, centre}});
  }
  if (o.demo_seconds > 0.0) {
    ombrel::OmbrelEngine engine(static_cast<float>(SAMPLE_RATE));
    editor.link().seed_engine(engine);
    ombrel::DemoSignal demo = ombrel::demo_signal(SAMPLE_RATE, o.demo_seconds);
    const std::size_t total = demo.left.size();
    double next_tick = TICK_MS;
    for (std::size_t at = 0; at < total; at += BLOCK) {
      const std::size_t n = std::min(BLOCK, total - at);
      float* channels[] = {demo.left.data() + at, demo.right.data() + at};
      editor.process(engine, channels, n);
      now = double(at + n) / SAMPLE_RATE * 1000.0;
      if (now >= next_tick) {
        editor.tick(now);
        next_tick += TICK_MS;
      }
    }
    editor.tick(now);
  }

  // The pointer rests from the start, so the tooltip is up when the demo ends
  // and the scope is still live.
  const double hold_ms = lattica::core::GestureRecognizer::HOVER_HOLD_MS + 1.0;
  if (o.hover && now < hold_ms) editor.tick(hold_ms);
  if (o.open) open_panel(editor, o, now);
  const lattica::core::Pixmap& frame = editor.render();
  const auto png = lattica::core::encode_png(frame.as_ref());
  std::ofstream out(o.output, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  if (!out) fail("cannot write " + o.output);
  std::printf("%s: %ux%u\n", o.output.c_str(), frame.width(), frame.height());
  return 0;
}
