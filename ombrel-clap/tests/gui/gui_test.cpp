// The editor inside a host's X11 window, on a private X server: pixels read
// back from the server, input through XTest, the host's side of "clap.gui",
// timers and parameter flushes.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "editor_host.hpp"
#include "lattica/clap/badge.hpp"
#include "lattica/core/gesture.hpp"
#include "ombrel/faceplate.hpp"
#include "ombrel/offscreen.hpp"
#include "ombrel/params.hpp"
#include "ombrel/state.hpp"

namespace ombrel::gui_test {
namespace {

using lattica::core::Pixmap;

class Gui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new test_support::Xvfb(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server_->running()) << "Xvfb did not start"; }

  static test_support::Xvfb* server_;
  testhost::Host host;
};
test_support::Xvfb* Gui::server_ = nullptr;

// ombrel-snapshot's rendering of the untouched editor at `scale`, with the badge.
Pixmap offscreen(float scale, const std::optional<std::string>& hover = std::nullopt) {
  Offscreen o;
  o.set_zoom(scale);
  o.view().set_badge(lattica::build_badge(ombrel::PRODUCT_VERSION));
  o.tick(0.0);
  if (hover) {
    const lattica::Point centre = faceplate::CONTROLS[Offscreen::control(*hover)->index()].rect.centre();
    o.input({0.0, lattica::core::input::PointerMove{{}, centre}});
    o.tick(lattica::core::GestureRecognizer::HOVER_HOLD_MS + 1.0);
  }
  return o.render();
}

void save_png(const Pixmap& p, const std::string& name) {
  const auto png = lattica::core::encode_png(p.as_ref());
  std::ofstream(std::string(OMBREL_TEST_OUTPUT_DIR) + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

// The physical centre of a control at `scale`.
std::pair<int, int> centre_of(const char* name, double scale) {
  const lattica::Point c = faceplate::CONTROLS[Offscreen::control(name)->index()].rect.centre();
  return {int(std::lround(c.x * scale)), int(std::lround(c.y * scale))};
}

constexpr clap_id MIX_ID = 10;

TEST_F(Gui, WindowShowsTheSnapshotAtEveryZoomAndHostScale) {
  for (const double scale : {1.0, 2.0}) {
    for (const float zoom : Offscreen::ZOOMS) {
      EditorHost editor(host);
      ASSERT_TRUE(editor.open(zoom, scale));
      ASSERT_EQ(editor.children().size(), 1u) << "exactly one child under the host's window";
      const Pixmap shown = editor.read_back();
      const Pixmap expected = offscreen(float(zoom * scale));
      ASSERT_EQ(shown.width(), expected.width()) << zoom << " x " << scale;
      ASSERT_EQ(shown.height(), expected.height()) << zoom << " x " << scale;
      const auto [per_mille, worst] = difference(shown, expected);
      if (per_mille > OUTLIERS_PER_MILLE) save_png(shown, "window_failed.png");
      EXPECT_LE(per_mille, OUTLIERS_PER_MILLE) << "zoom " << zoom << " scale " << scale << " worst " << worst;
      if (zoom == 1.0f && scale == 1.0) save_png(shown, "window_zoom1.png");
      editor.close();
    }
  }
}

// The plain values of parameter `id` the host saw, and its gesture marks.
struct Seen {
  int begins = 0, ends = 0;
  std::vector<double> values;
};
Seen seen(const testhost::OutputEvents& out, clap_id id) {
  Seen s;
  for (const auto& e : out.params()) {
    if (e.id != id) continue;
    if (e.type == CLAP_EVENT_PARAM_GESTURE_BEGIN) ++s.begins;
    if (e.type == CLAP_EVENT_PARAM_GESTURE_END) ++s.ends;
    if (e.type == CLAP_EVENT_PARAM_VALUE) s.values.push_back(e.value);
  }
  return s;
}

TEST_F(Gui, DragDoubleClickAndWheelReachTheHost) {
  EditorHost editor(host);
  ASSERT_TRUE(editor.open());
  const auto [x, y] = centre_of("mix", 1.0);
  editor.move(x, y);
  editor.run(20);
  editor.press(1);
  editor.run(20);
  for (int k = 1; k <= 10; ++k) {
    editor.move(x, y + 5 * k);  // 50 units down: a quarter of the travel
    editor.run(10);
  }
  editor.release(1);
  editor.run(40);
  EXPECT_GT(host.flush_requests, 0) << "the timer asks the host for a flush";
  const Seen drag = seen(editor.flush(), MIX_ID);
  EXPECT_EQ(drag.begins, 1);
  EXPECT_EQ(drag.ends, 1);
  ASSERT_FALSE(drag.values.empty());
  EXPECT_NEAR(drag.values.back(), 75.0, 2.0);
  EXPECT_NEAR(editor.value(MIX_ID), 75.0, 2.0);

  // A double-click puts the default back.
  editor.move(x, y);
  editor.run(20);
  for (int k = 0; k < 2; ++k) {
    editor.press(1);
    editor.run(5);
    editor.release(1);
    editor.run(5);
  }
  editor.run(40);
  editor.flush();
  EXPECT_DOUBLE_EQ(editor.value(MIX_ID), 100.0);

  // One wheel step up on A Amount moves it by a hundredth of its range.
  const lattica::ParamSpec& amount = PARAMS[0];
  const double before = editor.value(amount.id);
  const auto [ax, ay] = centre_of("a_amount", 1.0);
  editor.move(ax, ay);
  editor.run(20);
  editor.press(4);
  editor.release(4);
  editor.run(40);
  editor.flush();
  EXPECT_NEAR(editor.value(amount.id) - before, 0.01 * (amount.max - amount.min), 1e-3);
}

TEST_F(Gui, KeysTheEditorDoesNotTakeGoToTheHostWindow) {
  EditorHost editor(host);
  ASSERT_TRUE(editor.open());
  editor.move(20, 20);
  editor.run(20);
  // Drop what the parent saw so far.
  while (xcb_generic_event_t* e = xcb_poll_for_event(editor.conn())) free(e);
  const uint8_t keycode_a = 38;
  editor.key(keycode_a);
  editor.run(40);
  bool forwarded = false;
  while (xcb_generic_event_t* e = xcb_poll_for_event(editor.conn())) {
    if (e->response_type == (XCB_KEY_PRESS | 0x80)) {
      const auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
      forwarded = forwarded || (k->detail == keycode_a && k->event == editor.parent());
    }
    free(e);
  }
  EXPECT_TRUE(forwarded);
}

TEST_F(Gui, HoveringShowsTheTooltip) {
  EditorHost editor(host);
  ASSERT_TRUE(editor.open());
  const auto [x, y] = centre_of("mix", 1.0);
  editor.move(x, y);
  editor.run(int(lattica::core::GestureRecognizer::HOVER_HOLD_MS) + 150);
  const Pixmap shown = editor.read_back();
  save_png(shown, "window_tooltip.png");
  const auto [per_mille, worst] = difference(shown, offscreen(1.0f, "mix"));
  EXPECT_LE(per_mille, OUTLIERS_PER_MILLE) << "worst " << worst;
  // And it is not the plain face.
  EXPECT_GT(difference(shown, offscreen(1.0f)).first, 0.1);
}

}  // namespace
}  // namespace ombrel::gui_test
