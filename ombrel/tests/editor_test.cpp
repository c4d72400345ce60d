// The product's editor through the view, as a window would drive it.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "golden.hpp"
#include "lattica/core/embedded.hpp"
#include "lattica/core/gesture.hpp"
#include "ombrel/artwork.hpp"
#include "ombrel/faceplate.hpp"
#include "ombrel/offscreen.hpp"
#include "ombrel/params.hpp"

namespace ombrel {
namespace {

namespace in = lattica::core::input;
using lattica::ControlId;
using lattica::Point;

// Resolves a control's name through Offscreen::control to its index in faceplate::CONTROLS, so the
// rect and id returned are the ones the faceplate lays out.
const lattica::Control& named(std::string_view name) {
  return faceplate::CONTROLS[Offscreen::control(name)->index()];
}

// Grows the control's rect by margin on every side before converting to physical pixels at scale.
// For example, a 40×40 control with margin 8 at scale 1 gives a 56×56 crop that starts 8 units up
// and left of the control.
lattica::core::Pixmap crop_control(const lattica::core::Pixmap& frame, const lattica::Control& c, float scale,
                                   float margin = 0.0f) {
  const auto r = lattica::core::to_physical(
      {c.rect.x - margin, c.rect.y - margin, c.rect.w + 2 * margin, c.rect.h + 2 * margin}, scale);
  // The physical rect is truncated to whole pixels by the casts, not rounded.
  return golden::crop(frame, std::uint32_t(r.x), std::uint32_t(r.y), std::uint32_t(r.w), std::uint32_t(r.h));
}

// Brackets the set with begin and end for the same parameter inside one edit call, so the value
// reaches the state as one complete gesture.
void set_param(Offscreen& editor, std::uint32_t param, float plain) {
  editor.state().edit([&](lattica::Edit& e) {
    e.begin(param);
    e.set(param, plain);
    e.end(param);
  });
}

// Each editor gets a tick at time 0 before its first render. At 2× only a crop of the frame is
// compared against its golden image.
TEST(EditorGolden, FaceAtDefaultsAtZoomOneAndTwo) {
  Offscreen editor;
  editor.tick(0.0);
  golden::expect_matches(editor.render(), "face_1x");
  editor.set_zoom(2.0f);
  // At 2× the product column tells the story: lettering, the mix knob, keys.
  golden::expect_matches(golden::crop(editor.render(), 0, 0, 376, 420), "face_2x_product");
}

// Each row uses a fresh editor, so only its own parameter differs from the defaults in the
// rendered knob.
TEST(EditorGolden, KnobsAtBothEndsAndTheMiddle) {
  struct Row {
    const char* knob;
    std::uint32_t param;
    float normalised;
    const char* golden;
  };
  const Row rows[] = {
      {"mix", Mix, 0.0f, "knob_mix_0"},
      {"mix", Mix, 0.5f, "knob_mix_50"},
      {"mix", Mix, 1.0f, "knob_mix_100"},
      {"resonance", Resonance, 0.5f, "knob_resonance_50"},
      {"tone", Tone, 1.0f, "knob_tone_100"},
  };
  for (const Row& row : rows) {
    Offscreen editor;
    // The row's normalised value goes through the parameter's own denormalize, so 0.5 means the
    // middle of that parameter's range in plain units.
    set_param(editor, row.param, PARAMS[row.param].denormalize(row.normalised));
    editor.tick(0.0);
    // The 8-unit margin keeps marks drawn just outside the knob's rect inside the compared crop.
    golden::expect_matches(crop_control(editor.render(), named(row.knob), 1.0f, 8.0f), row.golden);
  }
}

// At zoom 1 and 2 the faceplate comes from its own source pixel for pixel.
TEST(Editor, EmbeddedImagesAreNotResampledAtZoomOneAndTwo) {
  struct Row {
    float zoom;
    std::span<const std::uint8_t> png;
  };
  // The frame must match the decoded PNG's size exactly before any pixel comparison, so a
  // mis-sized render fails here instead of reading out of range.
  for (const Row& row : {Row{1.0f, artwork::FACEPLATE_1X}, Row{2.0f, artwork::FACEPLATE_2X}}) {
    Offscreen editor;
    editor.set_zoom(row.zoom);
    editor.tick(0.0);
    const auto& frame = editor.render();
    std::string error;
    const auto source = lattica::core::decode_png(row.png, error);
    ASSERT_TRUE(source) << error;
    ASSERT_EQ(frame.width(), source->width());
    ASSERT_EQ(frame.height(), source->height());
    // Bare faceplate: the strip above the controls, and the bottom band.
    std::size_t compared = 0;
    // Every third pixel in each direction is checked where its logical y, the pixel row divided by
    // zoom, is bare. At zoom 2, pixel row 620 maps to 310, which is beyond 305, so it is compared.
    for (std::uint32_t y = 0; y < frame.height(); y += 3) {
      for (std::uint32_t x = 0; x < frame.width(); x += 3) {
        const Point p{float(x) / row.zoom, float(y) / row.zoom};
        const bool bare = p.y < 20 || p.y > 305;
        if (!bare) continue;
        ASSERT_EQ(frame.pixel(x, y), source->pixel(x, y)) << row.zoom << " at " << x << "," << y;
        ++compared;
      }
    }
    // Requiring more than 1000 compared pixels keeps the test from passing when the bare bands
    // select nothing.
    EXPECT_GT(compared, 1000u);
  }
}

// Sends scripted pointer events to the editor. Each event carries the current now, and at() sets
// that time for the events that follow. A click is a down and an up at the same time and place.
struct Pointer {
  Offscreen& editor;
  double now = 0.0;
  void at(double t) { now = t; }
  void move(Point p) { editor.input({now, in::PointerMove{{}, p}}); }
  void down(Point p) { editor.input({now, in::PointerDown{{}, p, {}}}); }
  void up(Point p) { editor.input({now, in::PointerUp{{}, p, {}}}); }
  void click(Point p) {
    down(p);
    up(p);
  }
};

TEST(EditorInput, DraggingMixTurnsItAndItsTooltipFollowsTheValue) {
  Offscreen editor;
  editor.tick(0.0);
  Pointer ptr{editor};
  const Point c = named("mix").rect.centre();
  const float before = editor.state().model().get_normalized(Mix);
  ptr.move(c);
  ptr.down(c);
  // A press alone shows no tip; the tip only appears once the move passes the drag threshold.
  EXPECT_EQ(editor.view().tip(), nullptr) << "no tip before the drag";
  ptr.at(20);
  ptr.move({c.x, c.y + 10});  // past the drag threshold; Mix starts at 100 %
  ASSERT_NE(editor.view().tip(), nullptr) << "the tip shows from the drag start";
  EXPECT_EQ(editor.view().tip()->control(), named("mix").id);
  std::string first = editor.view().tip()->text();
  EXPECT_EQ(first, *editor.state().describe(named("mix").id));

  ptr.at(40);
  ptr.move({c.x, c.y + 50});  // 50 units down of 200 for the whole travel
  const float after = editor.state().model().get_normalized(Mix);
  EXPECT_NEAR(before - after, 0.25f, 0.01f);
  ASSERT_NE(editor.view().tip(), nullptr);
  EXPECT_NE(editor.view().tip()->text(), first);
  EXPECT_EQ(editor.view().tip()->text(), *editor.state().describe(named("mix").id));
  // While dragging, the view reports a vertical resize cursor.
  EXPECT_EQ(editor.view().cursor(editor.state()), lattica::CursorKind::VerticalResize);

  // The knob's pixels change with the value.
  const auto turned = crop_control(editor.render(), named("mix"), 1.0f);
  ptr.at(60);
  ptr.up({c.x, c.y + 50});
  EXPECT_EQ(editor.view().tip(), nullptr) << "the tip goes with the drag";
  // A single undo must restore the value from before the drag, so the whole drag is one undo step.
  // The knob's crop must then differ from the one taken mid-drag.
  EXPECT_TRUE(editor.state().undo());
  EXPECT_FLOAT_EQ(editor.state().model().get_normalized(Mix), before) << "the drag is one undo step";
  EXPECT_NE(crop_control(editor.render(), named("mix"), 1.0f), turned);
}

// Mix starts at 40 so that resetting it to the default is a visible change.
TEST(EditorInput, DoubleClickResetsMixAsOneUndoStep) {
  Offscreen editor;
  set_param(editor, Mix, 40.0f);
  editor.tick(0.0);
  Pointer ptr{editor};
  const Point c = named("mix").rect.centre();
  ptr.move(c);
  ptr.click(c);
  // The second click comes 100 time units after the first at the same point, and this pair is what
  // the test drives as a double-click.
  ptr.at(100);
  ptr.click(c);
  EXPECT_FLOAT_EQ(editor.state().model().value(Mix), PARAMS[Mix].default_value);
  EXPECT_TRUE(editor.state().undo());
  EXPECT_FLOAT_EQ(editor.state().model().value(Mix), 40.0f);
}

TEST(EditorInput, ClickOnGridTetLightsItAndDarkensTheOtherTwo) {
  Offscreen editor;
  editor.tick(0.0);
  const auto& frame = editor.render();
  const char* keys[] = {"grid_lin", "grid_irr", "grid_tet"};
  std::vector<lattica::core::Pixmap> before;
  // The crops are copied out at once, because frame only refers to what render returned.
  for (const char* k : keys) before.push_back(crop_control(frame, named(k), 1.0f));

  Pointer ptr{editor};
  ptr.move(named("grid_tet").rect.centre());
  ptr.click(named("grid_tet").rect.centre());
  ptr.move({500, 310});  // away, so no hover mark is left on the key
  EXPECT_FLOAT_EQ(editor.state().model().value(Grid), 2.0f);
  const auto& after = editor.render();
  // Samples the single pixel at the key's centre, where the lamp is drawn.
  const auto lamp = [&](const char* k) {
    const Point c = named(k).rect.centre();
    return after.pixel(std::uint32_t(c.x), std::uint32_t(c.y));
  };
  // The lit lamp is amber; the unlit keys are dark.
  EXPECT_GT(lamp("grid_tet").r, 180);
  EXPECT_GT(int(lamp("grid_tet").r) - int(lamp("grid_tet").b), 80);
  for (const char* k : {"grid_lin", "grid_irr"}) EXPECT_LT(lamp(k).r, 120) << k;
  // Only the two keys whose lamp changed look different (IRR is the default).
  EXPECT_EQ(crop_control(after, named("grid_lin"), 1.0f), before[0]);
  EXPECT_NE(crop_control(after, named("grid_irr"), 1.0f), before[1]);
  EXPECT_NE(crop_control(after, named("grid_tet"), 1.0f), before[2]);
  EXPECT_TRUE(editor.state().undo());
  EXPECT_FLOAT_EQ(editor.state().model().value(Grid), PARAMS[Grid].default_value);
}

// The sidechain key through the view: a click switches Source, lights the lamp
// and puts the scope's SIDECHAIN legend in the plot's top right corner, in the
// input spectrum's red; a second click takes both away again.
TEST(EditorInput, SidechainKeyLightsAndTheScopeSaysSidechain) {
  Offscreen editor;
  editor.tick(0.0);
  const lattica::Rect d = named("display").rect;
  // The corner of the plot where the legend stands: above the 0 dB line, right half.
  const auto reds = [&](const lattica::core::Pixmap& frame) {
    const lattica::core::Pixmap c = golden::crop(frame, std::uint32_t(d.x + d.w / 2), std::uint32_t(d.y + 4),
                                                 std::uint32_t(d.w / 2 - 4), 12);
    int n = 0;
    for (std::uint32_t y = 0; y < c.height(); ++y) {
      for (std::uint32_t x = 0; x < c.width(); ++x) {
        const auto p = c.pixel(x, y);
        if (int(p.r) - int(p.g) > 30) ++n;  // red: the grid is grey-blue, the background neutral
      }
    }
    return n;
  };
  const lattica::core::Pixmap lamp_before = crop_control(editor.render(), named("sidechain"), 1.0f);
  EXPECT_EQ(reds(editor.render()), 0) << "no legend while the analysis listens to the input";

  Pointer ptr{editor};
  const Point key = named("sidechain").rect.centre();
  ptr.move(key);
  ptr.click(key);
  ptr.move({500, 310});
  EXPECT_FLOAT_EQ(editor.state().model().value(Source), 1.0f);
  // The tick comes after the click and before the render that must show the lit lamp and the
  // legend.
  editor.tick(100.0);
  const auto& lit = editor.render();
  const auto lamp = lit.pixel(std::uint32_t(key.x), std::uint32_t(key.y));
  EXPECT_GT(lamp.r, 180);
  EXPECT_GT(int(lamp.r) - int(lamp.b), 80);
  EXPECT_GT(reds(lit), 20) << "the legend is drawn";

  ptr.at(600);
  ptr.move(key);
  ptr.click(key);
  ptr.move({500, 310});
  EXPECT_FLOAT_EQ(editor.state().model().value(Source), 0.0f);
  editor.tick(200.0);
  EXPECT_EQ(reds(editor.render()), 0);
  // After the second click the key's crop must equal the one from the start, so no lamp or hover
  // trace is left behind.
  EXPECT_EQ(crop_control(editor.render(), named("sidechain"), 1.0f), lamp_before);
}

// The tip waits for the pointer to rest for HOVER_HOLD_MS. Ticking to 50 below that shows nothing,
// while 20 past it shows the tip.
TEST(EditorInput, RestingPointerShowsTheTooltipUntilItMoves) {
  Offscreen editor;
  editor.tick(0.0);
  Pointer ptr{editor};
  const Point c = named("focus").rect.centre();
  ptr.move(c);
  editor.tick(lattica::core::GestureRecognizer::HOVER_HOLD_MS - 50);
  EXPECT_EQ(editor.view().tip(), nullptr);
  editor.tick(lattica::core::GestureRecognizer::HOVER_HOLD_MS + 20);
  ASSERT_NE(editor.view().tip(), nullptr);
  EXPECT_EQ(editor.view().tip()->text(), *editor.state().describe(named("focus").id));
  const lattica::Rect box = editor.view().tip()->rect();
  // The tip box must start at or below the knob's bottom edge and end at least 2 units inside the
  // faceplate's right edge.
  EXPECT_GE(box.y, named("focus").rect.y + named("focus").rect.h) << "below the knob";
  EXPECT_LE(box.x + box.w, faceplate::WIDTH - 2);
  ptr.at(600);
  // A one-unit move is enough to dismiss the resting tip.
  ptr.move({c.x + 1, c.y});
  EXPECT_EQ(editor.view().tip(), nullptr);
}

}  // namespace
}  // namespace ombrel
