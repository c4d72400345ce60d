// The editor inside a host's X11 window, on a private X server: pixels read
// back from the server, input through XTest, the host's side of "clap.gui",
// timers and parameter flushes.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <optional>
#include <thread>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <xcb/res.h>
#include <xcb/xfixes.h>

#include "editor_host.hpp"
#include "lattica/bridge/link.hpp"
#include "lattica/core/embedded.hpp"
#include "lattica/host/window.hpp"
#include "test_support/host_signals.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"
#include "lattica/clap/badge.hpp"
#include "lattica/core/gesture.hpp"
#include "ombrel/faceplate.hpp"
#include "ombrel/observe.hpp"
#include "ombrel/offscreen.hpp"
#include "ombrel/params.hpp"
#include "ombrel/state.hpp"

namespace ombrel::gui_test {
namespace {

using lattica::core::Pixmap;

// A fixture for every editor test here: the suite shares one X server, and each test gets a fresh
// host, because gtest builds a new fixture object per test; so `host.timers`,
// `host.resize_requests` and `host.flush_requests` start empty in every test.
class Gui : public ::testing::Test {
 protected:
  // The server is made once for the whole suite and lives until TearDownTestSuite, so state a test
  // leaves on it, such as root-window properties, is seen by the tests after it.
  static void SetUpTestSuite() { server_ = new test_support::Xvfb(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // An ASSERT in SetUp stops the test body, so no test runs against a server that failed to start.
  void SetUp() override { ASSERT_TRUE(server_->running()) << "Xvfb did not start"; }

  static test_support::Xvfb* server_;
  testhost::Host host;
};
// The out-of-class definition of the static pointer, null until SetUpTestSuite runs.
test_support::Xvfb* Gui::server_ = nullptr;

// ombrel-snapshot's rendering of the untouched editor at `scale`, with the badge.
Pixmap offscreen(float scale, const std::optional<std::string>& hover = std::nullopt) {
  // The reference image comes from the offscreen renderer, with no window or X server involved, so
  // comparing it with the window's pixels tests only the embedding.
  Offscreen o;
  // The test passes the product of editor zoom and host scale here, so the reference has the same
  // physical size as the window: zoom 1.25 at scale 2 renders at 2.5.
  o.set_zoom(scale);
  // The reference carries the same version badge, so the badge's pixels match too.
  o.view().set_badge(lattica::build_badge(ombrel::PRODUCT_VERSION));
  o.tick(0.0);
  if (hover) {
    // Control rects are in face units at zoom 1; the hover stays in those units because the
    // Offscreen applies its own zoom.
    const lattica::Point centre = faceplate::CONTROLS[Offscreen::control(*hover)->index()].rect.centre();
    o.input({0.0, lattica::core::input::PointerMove{{}, centre}});
    // One millisecond past the hover hold, so the recogniser counts the hold as complete and the
    // tooltip is drawn in this frame.
    o.tick(lattica::core::GestureRecognizer::HOVER_HOLD_MS + 1.0);
  }
  return o.render();
}

void save_png(const Pixmap& p, const std::string& name) {
  // The PNG goes to the test output directory; a later call with the same name overwrites it.
  const auto png = lattica::core::encode_png(p.as_ref());
  std::ofstream(std::string(OMBREL_TEST_OUTPUT_DIR) + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

// The physical centre of a control at `scale`.
std::pair<int, int> centre_of(const char* name, double scale) {
  // The rect is in face units; multiplying by `scale` and rounding gives window pixels. For
  // example, a centre at (120.5, 80) at scale 2 gives (241, 160). With the parent at the screen's
  // origin, these are also root coordinates for `move`.
  const lattica::Point c = faceplate::CONTROLS[Offscreen::control(name)->index()].rect.centre();
  return {int(std::lround(c.x * scale)), int(std::lround(c.y * scale))};
}

// The parameter id the tests read back and look for in flushed events for the Mix knob.
constexpr clap_id MIX_ID = 10;

// "clap.posix-fd-support" as the plug-in offers it.
struct clap_plugin_posix_fd_support_like {
  // Only the callback is declared. The cast of the extension pointer later relies on `on_fd` being
  // that struct's first member.
  void (*on_fd)(const clap_plugin*, int, uint32_t);
};

// Each test of this class runs once per host scale given to INSTANTIATE_TEST_SUITE_P.
class GuiAtHostScale : public Gui, public ::testing::WithParamInterface<double> {};

TEST_P(GuiAtHostScale, WindowShowsTheSnapshotAtEveryZoom) {
  // The host scale; `open` multiplies it into both the requested size and set_scale.
  const double scale = GetParam();
  {
    for (const float zoom : Offscreen::ZOOMS) {
      // A new instance and a new parent window for each zoom, so no zoom starts from the window of
      // the one before.
      EditorHost editor(host);
      ASSERT_TRUE(editor.open(zoom, scale));
      // `read_back` reads the first child only, so a second child would make the comparison
      // meaningless.
      ASSERT_EQ(editor.children().size(), 1u) << "exactly one child under the host's window";
      const Pixmap shown = editor.read_back();
      const Pixmap expected = offscreen(float(zoom * scale));
      // The sizes must match exactly first: `difference` returns 1000 per mille for any size
      // mismatch, which would hide the real cause.
      ASSERT_EQ(shown.width(), expected.width()) << zoom << " x " << scale;
      ASSERT_EQ(shown.height(), expected.height()) << zoom << " x " << scale;
      const auto [per_mille, worst] = difference(shown, expected);
      // The failing frame is written before the expectation is reported, so it is on disk for
      // inspection.
      if (per_mille > OUTLIERS_PER_MILLE) save_png(shown, "window_failed.png");
      EXPECT_LE(per_mille, OUTLIERS_PER_MILLE) << "zoom " << zoom << " scale " << scale << " worst " << worst;
      // Exact float and double comparisons hold here because 1.0 is exactly representable and is
      // passed through unchanged.
      if (zoom == 1.0f && scale == 1.0) save_png(shown, "window_zoom1.png");
      editor.close();
    }
  }
}

// Scale 2 doubles every physical size, so each zoom is checked at twice its pixel count as well.
INSTANTIATE_TEST_SUITE_P(HostScales, GuiAtHostScale, ::testing::Values(1.0, 2.0));

// The plain values of parameter `id` the host saw, and its gesture marks.
struct Seen {
  // Gesture begins and ends are counted apart from values, so a test can demand exactly one of
  // each around any number of value changes.
  int begins = 0, ends = 0;
  // Kept in event order, so `values.back()` is the last value the host saw.
  std::vector<double> values;
};
Seen seen(const testhost::OutputEvents& out, clap_id id) {
  Seen s;
  // Events for other parameters are skipped; one flush can carry several parameters' changes.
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
  // Scale 1 matches the default `open()`, so face units and window pixels coincide.
  const auto [x, y] = centre_of("mix", 1.0);
  editor.move(x, y);
  // The timer ticks in `run` are what let the editor read and act on the X events; without them
  // the press and moves would queue unread.
  editor.run(20);
  editor.press(1);
  editor.run(20);
  for (int k = 1; k <= 10; ++k) {
    // Ten steps of 5 pixels make 50 pixels down. The expected 75 follows from Mix starting at 100,
    // the default restored below: a quarter of the travel is 25 units off 100.
    editor.move(x, y + 5 * k);  // 50 units down: a quarter of the travel
    editor.run(10);
  }
  editor.release(1);
  // The release ends the gesture; the ticks after it let the timer ask the host for a flush.
  editor.run(40);
  EXPECT_GT(host.flush_requests, 0) << "the timer asks the host for a flush";
  // The host's flush collects what the editor queued: exactly one begin, one end, and the values
  // between them.
  const Seen drag = seen(editor.flush(), MIX_ID);
  EXPECT_EQ(drag.begins, 1);
  EXPECT_EQ(drag.ends, 1);
  ASSERT_FALSE(drag.values.empty());
  EXPECT_NEAR(drag.values.back(), 75.0, 2.0);
  // The plug-in's own value agrees with the last flushed value, so the edit reached the processing
  // side as well as the host.
  EXPECT_NEAR(editor.value(MIX_ID), 75.0, 2.0);

  // A double-click puts the default back.
  editor.move(x, y);
  editor.run(20);
  // Two press-and-release pairs 5 ms apart, short enough to count as a double-click rather than
  // two clicks.
  for (int k = 0; k < 2; ++k) {
    editor.press(1);
    editor.run(5);
    editor.release(1);
    editor.run(5);
  }
  editor.run(40);
  // The flush is needed before reading the value; the output events are not checked here.
  editor.flush();
  EXPECT_DOUBLE_EQ(editor.value(MIX_ID), 100.0);

  // One wheel step up on A Amount moves it by a hundredth of its range.
  const lattica::ParamSpec& amount = PARAMS[0];
  const double before = editor.value(amount.id);
  const auto [ax, ay] = centre_of("a_amount", 1.0);
  editor.move(ax, ay);
  editor.run(20);
  // Button 4 is the wheel's upward step in X, delivered as a press and release with no motion
  // between them.
  editor.press(4);
  editor.release(4);
  editor.run(40);
  editor.flush();
  // One step is a hundredth of the range: for a range of 0 to 100, that is a change of 1.0,
  // checked to within 1e-3.
  EXPECT_NEAR(editor.value(amount.id) - before, 0.01 * (amount.max - amount.min), 1e-3);

  // A click on the sidechain key, the one key right of the grid keys, switches
  // Source to Sidechain as one gesture.
  const clap_id source = PARAMS[Source].id;
  const auto [sx, sy] = centre_of("sidechain", 1.0);
  editor.move(sx, sy);
  editor.run(20);
  editor.press(1);
  editor.run(5);
  editor.release(1);
  editor.run(40);
  const Seen key = seen(editor.flush(), source);
  EXPECT_EQ(key.begins, 1);
  EXPECT_EQ(key.ends, 1);
  // Exactly one value, 1.0, inside one gesture: the click sets Source directly, with no
  // intermediate values.
  EXPECT_EQ(key.values, std::vector<double>{1.0});
  EXPECT_EQ(editor.value(source), 1.0);
}

TEST_F(Gui, KeysTheEditorDoesNotTakeGoToTheHostWindow) {
  EditorHost editor(host);
  ASSERT_TRUE(editor.open());
  // The pointer goes inside the editor first, so the key press is delivered to the editor's window
  // and not to the parent.
  editor.move(20, 20);
  editor.run(20);
  // Drop what the parent saw so far.
  while (xcb_generic_event_t* e = xcb_poll_for_event(editor.conn())) free(e);
  // The keycode is used as it stands: the test only checks that the same keycode comes back on the
  // parent.
  const uint8_t keycode_a = 38;
  editor.key(keycode_a);
  editor.run(40);
  bool forwarded = false;
  while (xcb_generic_event_t* e = xcb_poll_for_event(editor.conn())) {
    // The high bit in `response_type` marks an event sent with SendEvent. Only a press the editor
    // forwarded to the parent matches, not one the server delivered directly.
    if (e->response_type == (XCB_KEY_PRESS | 0x80)) {
      const auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
      // Both the keycode and the target window must match, so a press on another window does not
      // count.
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
  // Waiting the hover hold plus 150 ms covers the hold and the timer ticks that then draw the
  // tooltip.
  editor.run(int(lattica::core::GestureRecognizer::HOVER_HOLD_MS) + 150);
  const Pixmap shown = editor.read_back();
  save_png(shown, "window_tooltip.png");
  // The reference is the Offscreen with the same hover applied, so the tooltip itself must match
  // within the golden tolerance.
  const auto [per_mille, worst] = difference(shown, offscreen(1.0f, "mix"));
  EXPECT_LE(per_mille, OUTLIERS_PER_MILLE) << "worst " << worst;
  // And it is not the plain face.
  EXPECT_GT(difference(shown, offscreen(1.0f)).first, 0.1);
}

// The cursor the server shows now: size, hot spot and pixels.
std::vector<uint32_t> cursor_image(xcb_connection_t* c) {
  // XFixes requires a client to announce its version before its other requests, so the version
  // query comes first; its reply is discarded.
  free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
  xcb_xfixes_get_cursor_image_reply_t* r =
      xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr);
  // A failed reply gives an empty vector. The test asserts the arrow's image is not empty, so a
  // missing reply cannot pass as a match.
  if (!r) return {};
  // Size and hot spot lead the vector, so two cursors compare equal only when size, hot spot and
  // every pixel match.
  std::vector<uint32_t> image = {r->width, r->height, r->xhot, r->yhot};
  const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(r);
  image.insert(image.end(), pixels, pixels + xcb_xfixes_get_cursor_image_cursor_image_length(r));
  free(r);
  return image;
}

TEST_F(Gui, CursorFollowsTheControlUnderThePointer) {
  EditorHost editor(host);
  ASSERT_TRUE(editor.open());
  // Each probe moves the pointer, gives the editor 40 ms of ticks to switch cursor, then reads the
  // cursor the server shows.
  const auto at = [&](int x, int y) {
    editor.move(x, y);
    editor.run(40);
    return cursor_image(editor.conn());
  };
  // Far outside the 1000 by 330 editor at the screen's origin, so this is the cursor without the
  // editor's influence.
  const auto outside = at(3000, 1200);
  const auto arrow = at(990, 8);  // bare face
  const auto [kx, ky] = centre_of("mix", 1.0);
  const auto knob = at(kx, ky);
  const auto [bx, by] = centre_of("mono", 1.0);
  const auto key = at(bx, by);
  ASSERT_FALSE(arrow.empty());
  EXPECT_NE(arrow, outside) << "the editor sets its own cursor";
  EXPECT_NE(knob, arrow) << "knobs show the vertical resize cursor";
  EXPECT_NE(key, arrow) << "keys show the pointing hand";
  EXPECT_NE(key, knob);
  // A second visit to the same bare spot must give back the arrow, so cursor changes are undone as
  // well as made.
  EXPECT_EQ(at(990, 8), arrow) << "and back to the arrow";
}

TEST_F(Gui, SizesSnapToTheZoomSteps) {
  EditorHost editor(host);
  const clap_plugin_gui* gui = editor.gui;
  // Sizes can be adjusted before any parent window exists, so no window is made here.
  ASSERT_TRUE(gui->create(editor.plugin(), CLAP_WINDOW_API_X11, false));
  const struct {
    uint32_t w, h, want_w, want_h;
  } cases[] = {{1200, 500, 1250, 413}, {10, 10, 750, 248}, {1000, 330, 1000, 330}, {5000, 5000, 2000, 660},
               {1500, 330, 1250, 413}};
  for (const auto& c : cases) {
    uint32_t w = c.w, h = c.h;
    ASSERT_TRUE(gui->adjust_size(editor.plugin(), &w, &h));
    EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h;
    uint32_t w2 = w, h2 = h;
    // Feeding an adjusted size back in must return it unchanged, or a host that re-adjusts would
    // see the size creep.
    gui->adjust_size(editor.plugin(), &w2, &h2);
    EXPECT_EQ(std::pair(w2, h2), std::pair(w, h)) << "adjust_size is idempotent";
  }
  ASSERT_TRUE(gui->set_scale(editor.plugin(), 2.0));
  // 2500 by 825 is zoom 1.25 at scale 2; the next scale cases keep that zoom.
  ASSERT_TRUE(gui->set_size(editor.plugin(), 2500, 825));
  uint32_t w = 0, h = 0;
  gui->get_size(editor.plugin(), &w, &h);
  EXPECT_EQ(std::pair(w, h), std::pair(2500u, 825u));
  // Floating windows and Wayland are both refused; `create` with floating set fails the same way.
  EXPECT_FALSE(gui->is_api_supported(editor.plugin(), CLAP_WINDOW_API_X11, true));
  EXPECT_FALSE(gui->is_api_supported(editor.plugin(), CLAP_WINDOW_API_WAYLAND, false));
  EXPECT_FALSE(gui->create(editor.plugin(), CLAP_WINDOW_API_X11, true));
  // A scale out of range is taken; the window is sized with it clamped to
  // 0.25–8 (a host sending 100 for 100 % still gets a bounded window).
  const struct {
    double scale;
    uint32_t w, h;
  } scales[] = {{100.0, 10000, 3300}, {0.1, 313, 103}, {1.5, 1875, 619}, {8.0, 10000, 3300}};
  for (const auto& s : scales) {
    EXPECT_TRUE(gui->set_scale(editor.plugin(), s.scale)) << s.scale;
    gui->get_size(editor.plugin(), &w, &h);
    EXPECT_EQ(std::pair(w, h), std::pair(s.w, s.h)) << "zoom 1.25 at scale " << s.scale;
  }
}

TEST_F(Gui, WithoutAHostScaleTheDesktopDpiDecides) {
  EditorHost editor(host);
  // The resource database the editor reads from the root window when no host scale is given; 192
  // dpi is twice the usual 96.
  const std::string db = "Xft.antialias:\t1\nXft.dpi:\t192\n";
  xcb_change_property(editor.conn(), XCB_PROP_MODE_REPLACE, editor.root(), XCB_ATOM_RESOURCE_MANAGER,
                      XCB_ATOM_STRING, 8, uint32_t(db.size()), db.data());
  // A round trip, so the property is on the server before `create` reads it.
  free(xcb_get_input_focus_reply(editor.conn(), xcb_get_input_focus(editor.conn()), nullptr));
  ASSERT_TRUE(editor.gui->create(editor.plugin(), CLAP_WINDOW_API_X11, false));
  uint32_t w = 0, h = 0;
  editor.gui->get_size(editor.plugin(), &w, &h);
  // 1000 by 330 at the desktop's factor of 2 gives 2000 by 660.
  EXPECT_EQ(std::pair(w, h), std::pair(2000u, 660u)) << "the size before set_parent includes the desktop scale";
  // A host scale, once given, wins over the desktop dpi: the size falls back to 1000 by 330.
  ASSERT_TRUE(editor.gui->set_scale(editor.plugin(), 1.0));
  editor.gui->get_size(editor.plugin(), &w, &h);
  EXPECT_EQ(std::pair(w, h), std::pair(1000u, 330u));
  editor.close();
  // The server is shared by the suite, so the dpi property is removed again; otherwise later tests
  // would open at twice the size.
  xcb_delete_property(editor.conn(), editor.root(), XCB_ATOM_RESOURCE_MANAGER);
  xcb_flush(editor.conn());
}

TEST_F(Gui, SetSizeResizesTheOpenWindow) {
  EditorHost editor(host);
  ASSERT_TRUE(editor.open());
  // 1200 by 500 is snapped as adjust_size does, to zoom 1.25 (1250 by 413).
  ASSERT_TRUE(editor.gui->set_size(editor.plugin(), 1200, 500));
  // The editor's window follows only once the host resizes its own window to match.
  editor.resize_parent(1250, 413);  // the host follows with its own window
  editor.run(40);
  EXPECT_EQ(editor.child_size(), std::pair(1250u, 413u));
  // set_size comes from the host, so the editor never sends a resize request back to it.
  EXPECT_TRUE(host.resize_requests.empty()) << "set_size never asks the host back";
  const auto [per_mille, worst] = difference(editor.read_back(), offscreen(1.25f));
  EXPECT_LE(per_mille, OUTLIERS_PER_MILLE) << worst;
}

// A saved state whose editor zoom is `zoom`.
std::vector<uint8_t> state_with_zoom(testhost::Host& host, float zoom) {
  // A separate instance, shared host, whose only job is to produce a saved state.
  EditorHost other(host);
  other.gui->create(other.plugin(), CLAP_WINDOW_API_X11, false);
  // The size at zoom 1.5 is 1500 by 495. The zoom is kept in the state after the editor is
  // destroyed, and that is what the save records.
  other.gui->set_size(other.plugin(), uint32_t(1000 * zoom), uint32_t(330 * zoom));
  other.gui->destroy(other.plugin());
  const auto* state = other.instance().extension<clap_plugin_state>(CLAP_EXT_STATE);
  std::vector<uint8_t> blob;
  // The stream appends every byte and reports it all written, so `save` never sees a short write.
  clap_ostream out{&blob, [](const clap_ostream* s, const void* data, uint64_t size) -> int64_t {
                     auto& b = *static_cast<std::vector<uint8_t>*>(s->ctx);
                     b.insert(b.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
                     return int64_t(size);
                   }};
  EXPECT_TRUE(state->save(other.plugin(), &out));
  return blob;
}

bool load(EditorHost& editor, const std::vector<uint8_t>& blob) {
  struct Reader {
    const std::vector<uint8_t>* blob;
    std::size_t at = 0;
  } reader{&blob};
  clap_istream in{&reader, [](const clap_istream* s, void* data, uint64_t size) -> int64_t {
                    auto& r = *static_cast<Reader*>(s->ctx);
                    // Once `at` reaches the end, `n` is 0; a zero return tells `load` that the
                    // stream has ended.
                    const std::size_t n = std::min<std::size_t>(size, r.blob->size() - r.at);
                    std::memcpy(data, r.blob->data() + r.at, n);
                    r.at += n;
                    return int64_t(n);
                  }};
  return editor.instance().extension<clap_plugin_state>(CLAP_EXT_STATE)->load(editor.plugin(), &in);
}

TEST_F(Gui, LoadedZoomWaitsForTheHostsConsent) {
  const std::vector<uint8_t> blob = state_with_zoom(host, 1.5f);
  EditorHost editor(host);
  ASSERT_TRUE(editor.open());
  // The host refuses resizes, so a loaded zoom can only ask and must not resize on its own.
  host.accept_resize = false;
  ASSERT_TRUE(load(editor, blob));
  editor.run(40);
  // Exactly one request for the loaded zoom's size, made on the timer ticks after the load.
  ASSERT_EQ(host.resize_requests.size(), 1u);
  EXPECT_EQ(host.resize_requests[0], std::pair(1500u, 495u));
  EXPECT_EQ(editor.child_size(), std::pair(1000u, 330u)) << "refused: the zoom stays";
  host.accept_resize = true;
  // A second load of the same blob with consent: the window and get_size both move to zoom 1.5.
  ASSERT_TRUE(load(editor, blob));
  editor.run(40);
  EXPECT_EQ(editor.child_size(), std::pair(1500u, 495u));
  uint32_t w = 0, h = 0;
  editor.gui->get_size(editor.plugin(), &w, &h);
  EXPECT_EQ(std::pair(w, h), std::pair(1500u, 495u));
}

// The right-button menu's zoom steps go through the host as a restored zoom
// does: a refused request changes nothing, an accepted one resizes the window.
TEST_F(Gui, TheEditorMenusZoomStepAsksTheHost) {
  EditorHost editor(host);
  ASSERT_TRUE(editor.open());
  // Each click moves first and ticks around the press and release, so the editor sees hover, press
  // and release in order.
  const auto click = [&](int x, int y, uint8_t button) {
    editor.move(x, y);
    editor.run(20);
    editor.press(button);
    editor.run(10);
    editor.release(button);
    editor.run(40);
  };
  // The menu opens at the pointer; its last row opens the zoom steps beside
  // it, which sit against the face's bottom edge.
  const auto choose_200 = [&] {
    // Button 3 is the right button; the menu opens at the pointer.
    click(20, 20, 3);
    click(40, 266, 1);   // "Zoom  100 %  ›"
    // The coordinates of the "200 %" row in the submenu that opens beside the menu's last row.
    click(222, 316, 1);  // "200 %"
  };
  host.accept_resize = false;
  choose_200();
  ASSERT_EQ(host.resize_requests.size(), 1u);
  // 2000 by 660 is the face at zoom 2. Refused, the child keeps its size, as with a restored zoom.
  EXPECT_EQ(host.resize_requests[0], std::pair(2000u, 660u));
  EXPECT_EQ(editor.child_size(), std::pair(1000u, 330u)) << "refused: the zoom stays";
  host.accept_resize = true;
  choose_200();
  // The second attempt asks again, so requests are not suppressed after a refusal.
  ASSERT_EQ(host.resize_requests.size(), 2u);
  EXPECT_EQ(editor.child_size(), std::pair(2000u, 660u));
  uint32_t w = 0, h = 0;
  editor.gui->get_size(editor.plugin(), &w, &h);
  EXPECT_EQ(std::pair(w, h), std::pair(2000u, 660u));
}

TEST_F(Gui, AfterTheHostHidesAndShowsItsWindowTheEditorIsCurrent) {
  const std::vector<uint8_t> blob = [&] {
    EditorHost other(host);
    other.instance().extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    testhost::InputEvents in;
    // Mix is set to 30 through a flush in another instance; the saved state then carries that
    // value.
    in.param_value(0, MIX_ID, 30.0);
    testhost::OutputEvents out;
    other.params->flush(other.plugin(), in.get(), out.get());
    std::vector<uint8_t> bytes;
    clap_ostream stream{&bytes, [](const clap_ostream* s, const void* data, uint64_t size) -> int64_t {
                          auto& b = *static_cast<std::vector<uint8_t>*>(s->ctx);
                          b.insert(b.end(), static_cast<const uint8_t*>(data),
                                   static_cast<const uint8_t*>(data) + size);
                          return int64_t(size);
                        }};
    other.instance().extension<clap_plugin_state>(CLAP_EXT_STATE)->save(other.plugin(), &stream);
    return bytes;
  }();
  EditorHost editor(host);
  ASSERT_TRUE(editor.open());
  // Unmapping the host's window hides the editor; the ticks let the editor learn of it before the
  // load.
  xcb_unmap_window(editor.conn(), editor.parent());
  xcb_flush(editor.conn());
  editor.run(40);
  ASSERT_TRUE(load(editor, blob));  // Mix changes while the window is hidden
  editor.run(40);
  xcb_map_window(editor.conn(), editor.parent());
  xcb_flush(editor.conn());
  // After mapping, 60 ms of ticks give the editor time to redraw what changed while it was hidden.
  editor.run(60);
  Offscreen expected;
  expected.view().set_badge(lattica::build_badge(ombrel::PRODUCT_VERSION));
  // The expected face gets the same Mix edit as a whole gesture, so only the knob's position
  // differs from the default face.
  expected.state().edit([](lattica::Edit& e) {
    e.begin(uint32_t(Mix));
    e.set(uint32_t(Mix), 30.0f);
    e.end(uint32_t(Mix));
  });
  expected.tick(0.0);
  const auto [per_mille, worst] = difference(editor.read_back(), expected.render());
  EXPECT_LE(per_mille, OUTLIERS_PER_MILLE) << worst;
}

// The editor window opened straight under a host window that sits inside a
// top-level of the host's own, with the edits a test makes on its state.
class HostedEditor {
 public:
  // A bare editor with no plug-in instance: its state talks through a bridge whose engine end this
  // object holds, so a test can drive edits and count frames directly.
  HostedEditor() {
    std::vector<float> defaults;
    for (const auto& spec : PARAMS) defaults.push_back(spec.default_value);
    // The editor starts from every parameter's default, in PARAMS order.
    auto ends = lattica::bridge_with_frame(defaults, defaults.size(), 1024, FRAME_WORDS);
    // The engine end is kept for the lifetime of this object, alongside the UI end handed to the
    // state.
    link_.emplace(std::move(ends.engine));
    state_ = lattica::Exclusive<lattica::EditorState>(
        ombrel::state(std::make_unique<lattica::UiLink>(std::move(ends.ui))));
    c_ = xcb_connect(nullptr, nullptr);
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    // The root holds a top-level window, and the top-level holds the window the editor opens
    // under; this is the two-level nesting a test can hide from above.
    top_ = window(screen_->root, 0, 0, 1000, 330);
    parent_ = window(top_, 0, 0, 1000, 330);
    // A round trip, so both windows exist on the server before the editor opens under `parent_`.
    sync();
    lattica::host::WindowSettings settings;
    settings.title = "Ombrel";
    std::string error;
    // On failure `editor_` is null and `error` says why; the test asserts `editor()` before using
    // it.
    editor_ = lattica::host::EmbeddedWindow::open(
        parent_, settings, state_,
        std::make_unique<lattica::core::EmbeddedRaster>(faceplate::FACEPLATE, lattica::core::Colour::rgba8(32, 32, 36)),
        1.0, error);
  }
  ~HostedEditor() {
    // The editor goes first, while its parent still exists. Destroying `top_` then also destroys
    // `parent_`, its child.
    editor_.reset();
    xcb_destroy_window(c_, top_);
    // The cover is a top-level of its own, so it is destroyed separately when it was made.
    if (cover_) xcb_destroy_window(c_, cover_);
    xcb_disconnect(c_);
  }
  lattica::host::EmbeddedWindow* editor() { return editor_.get(); }
  xcb_connection_t* conn() { return c_; }
  xcb_window_t top() const { return top_; }
  // A top-level window of another program over the whole editor, made once.
  xcb_window_t cover() {
    // Made unmapped, at 1200 by 500 from the origin, so mapping it covers the whole 1000 by 330
    // editor.
    if (!cover_) cover_ = window(screen_->root, 0, 0, 1200, 500, false);
    return cover_;
  }
  // A round trip through the server: every request sent before it has been processed when it
  // returns.
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  // Timer ticks for `ms`, each after a change of Mix, which damages its knob.
  void edit_and_tick(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      // The state may be held elsewhere at this moment; then this pass only ticks without editing.
      if (auto use = state_.try_use()) {
        // Mix climbs by 1 each tick and wraps: 90 goes to 91, then 91 goes back to 10, so each
        // tick changes the knob and damages it.
        mix_ = mix_ > 90.0f ? 10.0f : mix_ + 1.0f;
        (*use)->edit([&](lattica::Edit& e) {
          e.begin(uint32_t(Mix));
          e.set(uint32_t(Mix), mix_);
          e.end(uint32_t(Mix));
        });
      }
      editor_->tick();
      // About 16 ms per tick, so 200 ms gives roughly a dozen ticks with an edit each.
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
  }

 private:
  xcb_window_t window(xcb_window_t parent, int16_t x, int16_t y, uint16_t w, uint16_t h, bool map = true) {
    const xcb_window_t id = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, id, parent, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, 0, nullptr);
    if (map) xcb_map_window(c_, id);
    return id;
  }

  std::optional<lattica::Link> link_;
  lattica::Exclusive<lattica::EditorState> state_;
  xcb_connection_t* c_ = nullptr;
  const xcb_screen_t* screen_ = nullptr;
  xcb_window_t top_ = 0, parent_ = 0, cover_ = 0;
  std::unique_ptr<lattica::host::EmbeddedWindow> editor_;
  // Mix's value in the last edit, starting at 10.
  float mix_ = 10.0f;
};

// A host hides an editor by unmapping a window above the one it gave us, or
// another window covers it: while it cannot be seen nothing is drawn or sent,
// and once it can, the frame shows what changed meanwhile.
TEST_F(Gui, NothingIsDrawnWhileTheEditorCannotBeSeen) {
  struct Case {
    const char* name;
    void (*hide)(HostedEditor&);
    void (*show)(HostedEditor&);
  };
  const Case cases[] = {
      {"the host's top-level unmapped", [](HostedEditor& h) { xcb_unmap_window(h.conn(), h.top()); },
       [](HostedEditor& h) { xcb_map_window(h.conn(), h.top()); }},
      {"another window over it", [](HostedEditor& h) { xcb_map_window(h.conn(), h.cover()); },
       [](HostedEditor& h) { xcb_unmap_window(h.conn(), h.cover()); }},
  };
  for (const Case& c : cases) {
    HostedEditor hosted;
    ASSERT_TRUE(hosted.editor()) << c.name;
    hosted.edit_and_tick(200);
    // The count of frames presented so far; every check below compares counts taken at different
    // times.
    const std::uint64_t shown = hosted.editor()->presents();
    ASSERT_GT(shown, 2u) << c.name << ": the edits are drawn while the editor is seen";

    c.hide(hosted);
    // A round trip, so the hide has reached the server before the ticks begin.
    hosted.sync();
    // The first 600 ms lets the editor notice that it is hidden; the count is taken only after
    // that.
    hosted.edit_and_tick(600);  // the window learns of it within a few ticks
    const std::uint64_t hidden = hosted.editor()->presents();
    hosted.edit_and_tick(600);
    EXPECT_EQ(hosted.editor()->presents(), hidden) << c.name << ": nothing drawn while hidden";
    // At 16 ms per tick, 600 ms is roughly 37 ticks; fewer than 25 frames means drawing stopped
    // well within them.
    EXPECT_LT(hidden - shown, 25u) << c.name << ": drawing stops soon after it is hidden";

    c.show(hosted);
    hosted.sync();
    hosted.edit_and_tick(200);
    // Showing again must lead to new presents while edits continue, so the first case's windows do
    // not stay dark.
    EXPECT_GT(hosted.editor()->presents(), hidden) << c.name << ": drawn again once seen";
  }
}

TEST_F(Gui, ClosingDuringADragEndsTheGesture) {
  EditorHost editor(host);
  ASSERT_TRUE(editor.open());
  const auto [x, y] = centre_of("mix", 1.0);
  editor.move(x, y);
  editor.run(20);
  editor.press(1);
  editor.run(20);
  editor.move(x, y + 20);
  editor.run(40);
  // The editor is closed with the button still held and the drag in progress.
  editor.close();
  // The flush must still show one begin and one end: closing ends the open gesture for the host.
  const Seen drag = seen(editor.flush(), MIX_ID);
  EXPECT_EQ(drag.begins, 1);
  EXPECT_EQ(drag.ends, 1);
  EXPECT_TRUE(editor.children().empty());
  // The release keeps the button from staying down on the shared server for the tests that follow.
  editor.release(1);
}

// The shared-memory segments this process made that still exist (attached by
// us or by the X server); other processes' segments are not counted.
int shm_segments() {
  // The kernel's list of System V shared-memory segments, one line per segment after a header
  // line.
  std::ifstream in("/proc/sysvipc/shm");
  std::string line;
  std::getline(in, line);  // header
  int count = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    long key, id, perms, size, cpid;
    // The fifth field is the creator's pid, so only segments made by this process are counted.
    if (fields >> key >> id >> perms >> size >> cpid && cpid == long(getpid())) ++count;
  }
  return count;
}

// The X resources held by the client that made `window`.
int resources_of_client_owning(xcb_connection_t* c, xcb_window_t window) {
  // Each client's resource ids share a base under a mask, so the owner of a window is the client
  // whose base equals the window id with the mask bits cleared.
  xcb_res_query_clients_reply_t* clients = xcb_res_query_clients_reply(c, xcb_res_query_clients(c), nullptr);
  if (!clients) return -1;
  uint32_t base = 0;
  for (auto it = xcb_res_query_clients_clients_iterator(clients); it.rem; xcb_res_client_next(&it)) {
    if ((window & ~it.data->resource_mask) == it.data->resource_base) base = it.data->resource_base;
  }
  free(clients);
  xcb_res_query_client_resources_reply_t* r =
      xcb_res_query_client_resources_reply(c, xcb_res_query_client_resources(c, base), nullptr);
  if (!r) return -1;
  int total = 0;
  // Resources are summed over every type, so a leak of any kind changes the total.
  for (auto it = xcb_res_query_client_resources_types_iterator(r); it.rem; xcb_res_type_next(&it)) {
    total += int(it.data->count);
  }
  // Returns -1 when either reply fails, which can never equal a real count.
  free(r);
  return total;
}

TEST_F(Gui, ManyOpenCloseCyclesLeaveNothingBehind) {
  // A second editor stays open, so the shared connection lives through the
  // cycles and whatever they leave behind would still be counted.
  testhost::Host keeper_host;
  EditorHost keeper(keeper_host);
  // The keeper's editor stays open through all the cycles, so the connection the editors share
  // stays alive and its resources can be counted.
  ASSERT_TRUE(keeper.open());
  // The keeper's editor window identifies the client that owns the editors' resources.
  const xcb_window_t keeper_window = keeper.children().at(0);
  EditorHost editor(host);
  ASSERT_TRUE(editor.instance().activate(48000.0, 1, 256));
  // Processing is active through the cycles, so opening and closing happen while audio runs.
  ASSERT_TRUE(editor.instance().start_processing());
  testhost::AudioPort in(2, 256), out(2, 256);
  testhost::InputEvents events;
  testhost::OutputEvents outputs;
  // The parent is made once and reused by every cycle, so its own resources and segments are in
  // the baseline.
  ASSERT_TRUE(editor.make_parent());
  // The baseline is taken before any editor of this instance exists.
  const int segments = shm_segments();
  // One cycle first, so the connection's lasting resources (cursors) exist.
  const int resources = [&] {
    // The first cycle runs before the count, so resources that last for the connection's life,
    // such as cursors, are already in the baseline.
    editor.gui->create(editor.plugin(), CLAP_WINDOW_API_X11, false);
    clap_window window{CLAP_WINDOW_API_X11, {}};
    window.x11 = editor.parent();
    editor.gui->set_parent(editor.plugin(), &window);
    editor.close();
    return resources_of_client_owning(editor.conn(), keeper_window);
  }();
  ASSERT_GT(resources, 0);
  for (int cycle = 0; cycle < 200; ++cycle) {
    for (uint32_t k = 0; k < 256; ++k) {
      // Each cycle's block continues the same sine, so the engine sees a steady signal between
      // editor cycles.
      in.channel(0)[k] = in.channel(1)[k] = 0.5f * std::sin(0.05f * float(cycle * 256 + k));
    }
    editor.instance().process(&in, &out, 256, events, outputs);
    outputs.clear();
    ASSERT_TRUE(editor.gui->create(editor.plugin(), CLAP_WINDOW_API_X11, false));
    clap_window window{CLAP_WINDOW_API_X11, {}};
    window.x11 = editor.parent();
    ASSERT_TRUE(editor.gui->set_parent(editor.plugin(), &window)) << cycle;
    // A single pass of the do-while loop in `run`, so the timers fire at least once while the
    // editor is open.
    editor.run(1);
    editor.close();
    // Closing must unregister every timer the editor registered.
    EXPECT_TRUE(host.timers.empty());
  }
  EXPECT_TRUE(editor.children().empty());
  // The server detaches in its own time; give it a moment.
  for (int i = 0; i < 50 && shm_segments() != segments; ++i) keeper.run(20);
  EXPECT_EQ(shm_segments(), segments) << "every segment is released";
  EXPECT_EQ(resources_of_client_owning(editor.conn(), keeper_window), resources) << "every X resource is freed";
  editor.instance().stop_processing();
}

TEST_F(Gui, HostDestroyingItsWindowFirstIsSurvived) {
  EditorHost editor(host);
  ASSERT_TRUE(editor.open());
  // The parent is destroyed under the open editor before the plug-in is told anything.
  xcb_destroy_window(editor.conn(), editor.parent());
  xcb_flush(editor.conn());
  editor.run(40);
  // The close still runs after the editor's window has gone with its parent.
  editor.close();
  // And the next window opens as usual.
  EditorHost again(host);
  ASSERT_TRUE(again.open());
  EXPECT_EQ(again.children().size(), 1u);
}

TEST_F(Gui, ALostXServerClosesTheEditorCleanly) {
  // DISPLAY is saved so it can be restored after the second server is gone.
  const std::string display = std::getenv("DISPLAY");
  {
    auto doomed = std::make_unique<test_support::Xvfb>("1200x400x24");
    ASSERT_TRUE(doomed->running());
    EditorHost editor(host);
    ASSERT_TRUE(editor.open());
    // The editor's connection now points at a server that no longer exists; the ticks and the
    // close must still return.
    doomed.reset();  // the server goes away under the open editor
    editor.run(60);
    editor.close();
  }
  ::setenv("DISPLAY", display.c_str(), 1);
  // The next editor gets a working connection again.
  EditorHost again(host);
  ASSERT_TRUE(again.open());
  // The new editor opens with one child window, so the plug-in has not kept the dead connection as
  // its shared one.
  EXPECT_EQ(again.children().size(), 1u);
}

TEST_F(Gui, WorksWithoutHostTimersAndWithTheHostWatchingTheConnection) {
  // Without host timers, the editor can only be driven through the file descriptor the host
  // watches for it.
  host.offer_timer = false;
  host.offer_posix_fd = true;
  EditorHost editor(host);
  ASSERT_TRUE(editor.open());
  // One descriptor, the editor's X connection, registered with the host.
  ASSERT_EQ(host.fds.size(), 1u) << "the connection's descriptor is watched";
  const auto* fd_ext = static_cast<const clap_plugin_posix_fd_support_like*>(
      editor.plugin()->get_extension(editor.plugin(), "clap.posix-fd-support"));
  ASSERT_TRUE(fd_ext);
  // The watcher thread asks for callbacks; the host answers them on its thread.
  const auto serve = [&](int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      // The exchange reads and clears the request count, so each batch of requests gets one
      // main-thread callback.
      if (host.callback_requests.exchange(0) > 0) editor.plugin()->on_main_thread(editor.plugin());
      // Flag 1 is CLAP_POSIX_FD_READ; the host reports the connection readable on every pass,
      // whether or not data waits.
      fd_ext->on_fd(editor.plugin(), host.fds[0], 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  serve(100);
  const auto [per_mille, worst] = difference(editor.read_back(), offscreen(1.0f));
  EXPECT_LE(per_mille, OUTLIERS_PER_MILLE) << worst;
  const auto [x, y] = centre_of("mix", 1.0);
  editor.move(x, y);
  serve(20);
  editor.press(1);
  serve(20);
  editor.move(x, y + 40);
  serve(20);
  editor.release(1);
  serve(60);
  EXPECT_GT(host.flush_requests, 0);
  editor.flush();
  // Forty pixels down is a fifth of the 200-pixel travel, so Mix moves from 100 to 80.
  EXPECT_NEAR(editor.value(MIX_ID), 80.0, 2.0);
  editor.close();
  // Closing must unregister the descriptor, just as closing unregisters the timers.
  EXPECT_TRUE(host.fds.empty());
}

TEST_F(Gui, CallsFromAnotherThreadAreRefused) {
  // The host now answers thread checks, and the other thread is not the main thread.
  host.offer_thread_check = true;
  EditorHost editor(host);
  ASSERT_TRUE(editor.gui->create(editor.plugin(), CLAP_WINDOW_API_X11, false));
  bool resized = true, sized = true;
  std::thread([&] {
    // Both calls from the other thread must return false without side effects.
    resized = editor.gui->set_size(editor.plugin(), 2000, 660);
    uint32_t w = 0, h = 0;
    sized = editor.gui->get_size(editor.plugin(), &w, &h);
  }).join();
  EXPECT_FALSE(resized);
  EXPECT_FALSE(sized);
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(editor.gui->get_size(editor.plugin(), &w, &h));
  // The size is still the default 1000 by 330, so the refused set_size changed nothing.
  EXPECT_EQ(std::pair(w, h), std::pair(1000u, 330u));
}

// A tiny XDND source of our own: offers "text/uri-list" to the editor's window,
// drops, answers the selection request and records the target's replies.
class DragSource {
 public:
  // The source is an input-only 1 by 1 window on the host's connection, so the editor's replies
  // arrive on the connection `serve` drains.
  DragSource(EditorHost& editor, std::string uris) : editor_(editor), uris_(std::move(uris)) {
    xcb_connection_t* c = editor.conn();
    window_ = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, editor.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    // Every atom the exchange uses is interned once, by name, before the drag begins.
    for (auto [name, atom] : {std::pair{"XdndEnter", &enter_}, {"XdndPosition", &position_},
                              {"XdndDrop", &drop_}, {"XdndStatus", &status_}, {"XdndFinished", &finished_},
                              {"XdndSelection", &selection_}, {"text/uri-list", &uri_list_},
                              {"XdndActionCopy", &copy_}}) {
      xcb_intern_atom_reply_t* r =
          xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
      *atom = r->atom;
      free(r);
    }
    // Owning XdndSelection is what routes the target's request for the dropped data to this
    // window.
    xcb_set_selection_owner(c, window_, selection_, XCB_CURRENT_TIME);
  }
  ~DragSource() { xcb_destroy_window(editor_.conn(), window_); }

  // Enter, move to (x, y) in root coordinates and drop on the editor's window.
  void drag_and_drop(int x, int y) {
    const xcb_window_t target = editor_.children().at(0);
    // XdndEnter: the source window, the protocol version in the top byte of the second word, and
    // the uri list as the first offered type.
    send(target, enter_, {window_, 5u << 24, uri_list_, 0, 0});
    // XdndPosition packs root x into the high 16 bits and y into the low 16 bits, and asks for the
    // copy action.
    send(target, position_, {window_, 0, uint32_t(x) << 16 | uint32_t(y), XCB_CURRENT_TIME, copy_});
    // Serving between steps lets the editor tick and answer with XdndStatus before the drop.
    serve(100);
    send(target, drop_, {window_, 0, XCB_CURRENT_TIME, 0, 0});
    // After the drop, the editor requests the selection and ends with XdndFinished; 200 ms covers
    // both.
    serve(200);
  }
  bool accepted = false;  // XdndStatus said copy
  bool finished = false;
  bool finished_ok = false;

 private:
  void send(xcb_window_t target, xcb_atom_t type, std::array<uint32_t, 5> data) {
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = target;
    m.type = type;
    for (int i = 0; i < 5; ++i) m.data.data32[i] = data[std::size_t(i)];
    // With an empty event mask, X delivers the event to the client that created the target window,
    // here the editor.
    xcb_send_event(editor_.conn(), 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
    xcb_flush(editor_.conn());
  }
  void serve(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      // The editor is ticked between reads, since it answers only on its timer.
      editor_.run(1);
      // This drains every event on the host's connection, including any unrelated to the drag.
      while (xcb_generic_event_t* e = xcb_poll_for_event(editor_.conn())) {
        handle(e);
        free(e);
      }
    }
  }
  void handle(xcb_generic_event_t* e) {
    xcb_connection_t* c = editor_.conn();
    // The sent-event bit is masked off, because the editor's replies come through SendEvent.
    if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
      const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
      // Accepted means bit 0 of the second word is set and the action is copy.
      if (m->type == status_) accepted = (m->data.data32[1] & 1) && m->data.data32[4] == copy_;
      if (m->type == finished_) {
        finished = true;
        // Bit 0 of the second word reports whether the target took the drop.
        finished_ok = m->data.data32[1] & 1;
      }
    } else if ((e->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
      const auto* r = reinterpret_cast<xcb_selection_request_event_t*>(e);
      xcb_selection_notify_event_t n{};
      n.response_type = XCB_SELECTION_NOTIFY;
      n.requestor = r->requestor;
      n.selection = r->selection;
      n.target = r->target;
      n.time = r->time;
      // A property of None tells the requestor that its target was refused; only the uri list is
      // served.
      n.property = XCB_ATOM_NONE;
      if (r->target == uri_list_) {
        // The uri list is written as 8-bit data on the requestor's property before the notify, so
        // it is there when the editor reads it.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, r->property, uri_list_, 8,
                            uint32_t(uris_.size()), uris_.data());
        n.property = r->property;
      }
      xcb_send_event(c, 0, r->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
      xcb_flush(c);
    }
  }

  EditorHost& editor_;
  std::string uris_;
  xcb_window_t window_ = 0;
  xcb_atom_t enter_{}, position_{}, drop_{}, status_{}, finished_{}, selection_{}, uri_list_{}, copy_{};
};

TEST_F(Gui, DroppedPresetFilesAreApplied) {
  test_support::TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  // A preset with Mix at 42 %, written as the editor writes them.
  const std::string path = (dir.path() / "Forty Two.preset").string();
  {
    Offscreen o;
    o.state().edit([](lattica::Edit& e) {
      e.begin(uint32_t(Mix));
      e.set(uint32_t(Mix), 42.0f);
      e.end(uint32_t(Mix));
    });
    // The file holds the text the editor itself produces for its current sound, so it reads back
    // as a valid preset.
    std::ofstream(path) << o.state().current_preset_text().second;
  }
  EditorHost editor(host);
  ASSERT_TRUE(editor.open());
  const struct {
    std::string uris;
    bool accepted;
    double mix;
  } cases[] = {
      {"http://example.com/Forty%20Two.preset\r\n", false, 100.0},
      {"file://" + (dir.path() / "missing.preset").string() + "\r\n", true, 100.0},
      {"file://" + dir.path().string() + "/Forty%20Two.preset\r\n", true, 42.0},
  };
  for (const auto& c : cases) {
    DragSource source(editor, c.uris);
    source.drag_and_drop(500, 150);
    EXPECT_TRUE(source.accepted) << "a uri list is welcome while it is over us";
    EXPECT_TRUE(source.finished) << c.uris;
    // The http case must finish unsuccessfully; the missing-file case must finish successfully yet
    // leave Mix unchanged.
    EXPECT_EQ(source.finished_ok, c.accepted) << c.uris;
    // The flush comes before reading Mix, so values from the drop are current.
    editor.flush();
    EXPECT_NEAR(editor.value(MIX_ID), c.mix, 1e-3) << c.uris;
  }
  ::unsetenv("XDG_DATA_HOME");
}

// A server without MIT-SHM (as over a remote connection): PutImage bands.
class GuiWithoutShm : public ::testing::Test {
 protected:
  // A separate server started with the MIT-SHM extension disabled, so the editor must present
  // without shared memory. The 4096 by 1400 screen fits zoom 2's 2000 by 660.
  static void SetUpTestSuite() { server_ = new test_support::Xvfb("4096x1400x24", {"-extension", "MIT-SHM"}); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static test_support::Xvfb* server_;
  testhost::Host host;
};
test_support::Xvfb* GuiWithoutShm::server_ = nullptr;

TEST_F(GuiWithoutShm, PresentsThroughPutImage) {
  ASSERT_TRUE(server_->running());
  for (const float zoom : {1.0f, 2.0f}) {
    EditorHost editor(host);
    ASSERT_TRUE(editor.open(zoom, 1.0));
    const auto [per_mille, worst] = difference(editor.read_back(), offscreen(zoom));
    EXPECT_LE(per_mille, OUTLIERS_PER_MILLE) << zoom << " worst " << worst;
    // Button 4 is a wheel step on wherever the pointer rests, to make one more frame through the
    // same path before the close.
    editor.press(4);  // a change after the first frame goes through the same path
    editor.close();
  }
}

}  // namespace
}  // namespace ombrel::gui_test

namespace ombrel::gui_test {
namespace {

// ---- Several instances, the host's signal settings and the keyboard.

using Env = test_support::ScopedEnv;

// The preset text of the default sound with Mix at `mix`.
std::string preset_with_mix(float mix) {
  Offscreen o;
  // The edit is a whole gesture, as the editor makes, so the preset text reflects a finished
  // change.
  o.state().edit([&](lattica::Edit& e) {
    e.begin(uint32_t(Mix));
    e.set(uint32_t(Mix), mix);
    e.end(uint32_t(Mix));
  });
  // The second member of the pair is the preset's text.
  return o.state().current_preset_text().second;
}

// A user preset store with two presets, no portal, and a dialog program of our
// own answering imports with $OMBREL_TEST_IMPORT and exports with
// $OMBREL_TEST_EXPORT.
struct Desk {
  test_support::TempDir dir;
  // Members are built in declaration order, so `dir` exists before `store` is derived from it.
  std::filesystem::path store = dir.path() / std::string(PRODUCT_NAME) / "presets";
  Env data{"XDG_DATA_HOME", dir.path().string()};
  // The session bus points at a socket path inside the temporary directory that is never created,
  // so no portal can answer.
  Env no_bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()};
  test_support::DialogStandIn dialog{
      "zenity", "case \"$*\" in *--save*) echo \"$OMBREL_TEST_EXPORT\" ;; *) echo \"$OMBREL_TEST_IMPORT\" ;; esac"};
  Desk() {
    // Two presets in the user store give Previous and Next something to step between.
    std::filesystem::create_directories(store);
    std::ofstream(store / "Alpha.preset") << preset_with_mix(20.0f);
    std::ofstream(store / "Beta.preset") << preset_with_mix(60.0f);
  }
  std::filesystem::path file(const std::string& name, float mix) const {
    // Files made here lie outside the store, as a user's files to import or drop.
    const auto path = dir.path() / name;
    std::ofstream(path) << preset_with_mix(mix);
    return path;
  }
};

// Fires the timers of every editor in turn, the last one's first, for `ms`.
void run_all(std::initializer_list<EditorHost*> editors, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    // Editors are served last first, each in turn, so no one editor's timers always run before the
    // others'.
    for (auto it = std::rbegin(editors); it != std::rend(editors); ++it) {
      // A copy, so timers added or removed during a tick do not disturb the loop over them.
      const auto timers = (*it)->timers();
      for (const auto& [id, period] : timers) (*it)->timer->on_timer((*it)->plugin(), id);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  } while (std::chrono::steady_clock::now() < end);
}

// The editor menu: opened with the right button on the bare face at (990, 8),
// where it shows at (808, 8), rows of 18 below a 3-unit margin.
constexpr int MENU_X = 990, MENU_Y = 8;
// The menu shows at y 8 with a 3-unit margin, so row 0's 18-unit band starts at 11 and centres at
// 20; row 13, ZOOM, centres at 20 + 234 = 254. An x of 903 falls inside the menu's width.
std::pair<int, int> menu_row(std::size_t row) { return {903, 20 + 18 * int(row)}; }
enum MenuRow : std::size_t {
  // Row 0 is left unnamed; the named rows count on from 1.
  UNDO = 1, REDO, BROWSE, SAVE, SAVE_AS, PREVIOUS, NEXT, INIT, RANDOM, IMPORT, EXPORT_PRESET, EXPORT_ALL, ZOOM
};
constexpr uint8_t KEY_ESCAPE = 9, KEY_RETURN = 36;

void open_menu(EditorHost& e, std::initializer_list<EditorHost*> all) {
  // Coordinates are within the parent, so `move_in` adds the window's screen offset.
  e.move_in(MENU_X, MENU_Y);
  run_all(all, 30);
  // Button 3 opens the menu; its release right after completes the click.
  e.press(3);
  e.release(3);
  run_all(all, 40);
}

void click_in(EditorHost& e, std::pair<int, int> at, std::initializer_list<EditorHost*> all) {
  e.move_in(at.first, at.second);
  run_all(all, 30);
  e.press(1);
  e.release(1);
  // 60 ms of ticks after the click, so the chosen action can start.
  run_all(all, 60);
}

void choose(EditorHost& e, std::size_t row, std::initializer_list<EditorHost*> all) {
  open_menu(e, all);
  click_in(e, menu_row(row), all);
}

struct Look {
  std::vector<double> values;
  Pixmap pixels;
  std::pair<uint32_t, uint32_t> size;
};
Look look(EditorHost& e) {
  Look l;
  // The flush first, so edits the editor has queued reach the plug-in before the values are read.
  e.flush();
  for (const auto& spec : PARAMS) l.values.push_back(e.value(spec.id));
  l.pixels = e.read_back();
  l.size = e.child_size();
  return l;
}

TEST_F(Gui, TwoEditorsInOneProcessEachActOnlyOnTheirOwnInstance) {
  Desk desk;
  const auto gamma = desk.file("Gamma.preset", 33.0f);
  const auto delta = desk.file("Delta.preset", 12.0f);
  testhost::Host host_b;
  EditorHost a(host), b(host_b);
  // B's window starts below A's 330 rows, so the two never overlap and pointer input reaches only
  // one.
  b.origin_y = 400;
  ASSERT_TRUE(a.open());
  ASSERT_TRUE(b.open());
  const auto all = {&a, &b};
  // Something to undo in both.
  for (EditorHost* e : {&a, &b}) {
    const auto [x, y] = centre_of("mix", 1.0);
    e->move_in(x, y);
    run_all(all, 30);
    // Button 5 is the wheel's downward step; each editor gets one change, so Undo has something to
    // act on.
    e->press(5);
    e->release(5);
    run_all(all, 60);
  }
  enum class Shows { Values, Pixels, File, Size };
  const struct {
    const char* action;
    std::optional<std::size_t> row;  // none: a drop
    Shows shows;
  } cases[] = {
      {"Undo", UNDO, Shows::Values},
      {"Redo", REDO, Shows::Values},
      {"Browse presets", BROWSE, Shows::Pixels},
      {"Save preset", SAVE, Shows::Pixels},
      {"Save preset as", SAVE_AS, Shows::Pixels},
      {"Previous preset", PREVIOUS, Shows::Values},
      {"Next preset", NEXT, Shows::Values},
      {"Init", INIT, Shows::Values},
      {"Random", RANDOM, Shows::Values},
      {"Import", IMPORT, Shows::Values},
      {"Export preset", EXPORT_PRESET, Shows::File},
      {"Export all user presets", EXPORT_ALL, Shows::File},
      {"Zoom 150 %", ZOOM, Shows::Size},
      {"Drop a preset file", std::nullopt, Shows::Values},
  };
  int exports = 0;
  for (const auto& c : cases) {
    for (const bool a_acts : {true, false}) {
      EditorHost& actor = a_acts ? a : b;
      EditorHost& other = a_acts ? b : a;
      SCOPED_TRACE(std::string(c.action) + (a_acts ? " in A" : " in B"));
      // Next is chosen first so the sound differs from Init, and choosing Init can change the
      // values.
      if (c.action == std::string("Init")) {  // a sound Init changes
        choose(actor, NEXT, all);
      }
      Env import("OMBREL_TEST_IMPORT", gamma.string());
      // A numbered name per run, so an export found on disk was made by this action.
      const auto exported = desk.dir.path() / ("export " + std::to_string(++exports) + ".preset");
      Env export_to("OMBREL_TEST_EXPORT", exported.string());
      // The pointer on the actor's bare face; the other's own last message
      // has gone from its display.
      actor.move_in(MENU_X, MENU_Y);
      // Waiting past the flash time clears any message the last action left, so it cannot show as
      // a pixel difference.
      run_all(all, int(lattica::FLASH_MS) + 100);
      const Look actor_before = look(actor), other_before = look(other);
      if (c.row) {
        choose(actor, *c.row, all);
        // In the zoom submenu, y 244 + 54 = 298 is the row this test takes for 150 %.
        if (c.shows == Shows::Size) click_in(actor, {950, 244 + 18 * 3}, all);  // 150 % in the zoom menu
      } else {
        DragSource source(actor, "file://" + delta.string() + "\r\n");
        // The drop's y is in root coordinates, so B's offset is added.
        source.drag_and_drop(500, 150 + actor.origin_y);
      }
      run_all(all, 300);  // dialogs answer, imports land
      const Look actor_after = look(actor), other_after = look(other);
      switch (c.shows) {
        case Shows::Values: EXPECT_NE(actor_after.values, actor_before.values); break;
        case Shows::Pixels: EXPECT_GT(difference(actor_after.pixels, actor_before.pixels).first, 1.0); break;
        case Shows::File: EXPECT_TRUE(std::filesystem::exists(exported)); break;
        case Shows::Size: EXPECT_EQ(actor_after.size, std::pair(1500u, 495u)); break;
      }
      EXPECT_EQ(other_after.values, other_before.values) << "the other instance's sound is untouched";
      // A zero per-mille difference: not a single pixel beyond the tolerance changed on the other
      // editor.
      EXPECT_EQ(difference(other_after.pixels, other_before.pixels).first, 0.0) << "and so is its face";
      EXPECT_EQ(other_after.size, other_before.size);
      // Back to the face alone for the next action.
      if (c.shows == Shows::Pixels) {
        // Escape closes the panel the action opened, so the next action starts from the bare face.
        actor.key(KEY_ESCAPE);
        run_all(all, 60);
      }
      if (c.shows == Shows::Size) {
        // The zoom goes back to 1 through set_size, as a host would do it.
        actor.gui->set_size(actor.plugin(), 1000, 330);
        run_all(all, 60);
      }
    }
  }
}

// A dialog program that is still open when the host drops the instance:
// whatever the host did with SIGTERM and SIGCHLD, the destroy returns at once
// and the dialog goes, with no zombie left.
TEST_F(Gui, DestroyingAnInstanceWithAnOpenDialogNeverWaits) {
  Desk desk;
  const struct {
    const char* name;
    test_support::SignalSettings signals;
    bool real_zenity;
  } cases[] = {
      {"SIGTERM blocked, SIGCHLD ignored, zenity", {true, false, true}, true},
      {"SIGTERM ignored, a dialog that sleeps", {false, true, false}, false},
      {"default signals, a dialog that sleeps", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case with the real dialog program is skipped when it is not installed.
    if (c.real_zenity && ::access("/usr/bin/zenity", X_OK) != 0) continue;
    test_support::HostSignals signals(c.signals);
    std::optional<test_support::DialogStandIn> sleeper;
    std::optional<Env> real_path;
    if (c.real_zenity) {
      // PATH is limited to the system directories, so the installed dialog program runs.
      real_path.emplace("PATH", "/usr/bin:/bin");
    } else {
      // With exec, the shell is replaced by sleep, so the dialog process is named sleep in /proc.
      sleeper.emplace("zenity", "exec sleep 10");
    }
    EditorHost editor(host);
    ASSERT_TRUE(editor.open());
    choose(editor, IMPORT, {&editor});
    // The dialog program: our child, found by its parent's pid.
    std::optional<pid_t> dialog;
    for (int i = 0; i < 500 && !dialog; ++i) {
      for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // A process name may contain spaces or parentheses, so parsing starts after the last
        // closing parenthesis; state and parent pid follow it.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        // A child of this process with the expected name is the dialog.
        if (ppid == long(::getpid()) && line.find(c.real_zenity ? "(zenity)" : "(sleep)") != std::string::npos) {
          dialog = pid_t(std::stol(entry.path().filename().string()));
        }
      }
      // Up to 500 rounds of 10 ms ticks, about five seconds, for the dialog to start.
      if (!dialog) editor.run(10);
    }
    ASSERT_TRUE(dialog) << "the dialog started";
    const auto before = std::chrono::steady_clock::now();
    editor.close();
    editor.destroy_instance();
    const auto took = std::chrono::steady_clock::now() - before;
    // Closing and destroying together must return within 100 ms while the dialog is still open.
    EXPECT_LT(took, std::chrono::milliseconds(100));
    // Within three seconds the dialog must be gone and reaped, leaving no zombie process.
    EXPECT_TRUE(test_support::wait_gone(*dialog, std::chrono::milliseconds(3000))) << "no dialog and no zombie";
  }
}

// The file chosen in the dialog is imported, with SIGTERM blocked and SIGCHLD
// ignored in the host.
TEST_F(Gui, AChosenFileIsImportedWhenTheHostIgnoresSigchld) {
  Desk desk;
  const auto gamma = desk.file("Gamma.preset", 33.0f);
  Env import("OMBREL_TEST_IMPORT", gamma.string());
  // The same signal settings as the first case of the test above: SIGTERM blocked and SIGCHLD
  // ignored.
  test_support::HostSignals signals({true, false, true});
  EditorHost editor(host);
  ASSERT_TRUE(editor.open());
  choose(editor, IMPORT, {&editor});
  editor.run(300);
  editor.flush();
  EXPECT_NEAR(editor.value(MIX_ID), 33.0, 1e-3);
}

// The KeyPress events the host's window received since the last call.
int host_key_presses(EditorHost& editor) {
  int presses = 0;
  while (xcb_generic_event_t* e = xcb_poll_for_event(editor.conn())) {
    // The sent-event bit is masked, so presses the server delivers and presses the editor forwards
    // are both counted.
    if ((e->response_type & 0x7f) == XCB_KEY_PRESS) ++presses;
    // Every other event on the connection is discarded along the way.
    free(e);
  }
  return presses;
}

// Typing a name into Save As keeps going to the field when the pointer leaves
// the editor: no letter becomes a host shortcut.
TEST_F(Gui, ATextFieldKeepsTheKeyboardWhenThePointerLeaves) {
  Desk desk;
  EditorHost editor(host);
  ASSERT_TRUE(editor.open());
  choose(editor, SAVE_AS, {&editor});
  // Far outside both the editor and the host's window, which share the screen's origin.
  editor.move(3000, 1200);  // out of the editor and of the host's window
  editor.run(60);
  // Called only to drain what came before the typing, so the count below starts at zero.
  host_key_presses(editor);
  for (const uint8_t key : {uint8_t(52), uint8_t(26), uint8_t(40), KEY_RETURN}) {  // z e d, Enter
    editor.key(key);
    editor.run(30);
  }
  editor.run(100);
  EXPECT_EQ(host_key_presses(editor), 0) << "no key reached the host";
  // The file appears in the user store under the typed name, so the typed letters and Enter all
  // reached the field.
  EXPECT_TRUE(std::filesystem::exists(desk.store / "zed.preset")) << "the name was typed into the field";
}

// Escape closes the menu or dialog on top, and does not reach the host.
TEST_F(Gui, EscapeClosesTheInnermostPanel) {
  Desk desk;
  EditorHost editor(host);
  ASSERT_TRUE(editor.open());
  editor.move_in(MENU_X, MENU_Y);
  editor.run(60);
  // The plain face with the pointer on its bare spot, as the cases return to it.
  const Pixmap plain = editor.read_back();
  const struct {
    const char* name;
    std::vector<std::size_t> rows;  // menu rows chosen after opening it
  } cases[] = {{"the menu", {}}, {"the zoom menu", {ZOOM}}, {"Save As", {SAVE_AS}}, {"the browser", {BROWSE}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open_menu(editor, {&editor});
    // Rows are clicked in order after the menu opens: the zoom row opens its submenu, and the
    // others open their panels.
    for (const std::size_t row : c.rows) click_in(editor, menu_row(row), {&editor});
    // The pointer goes back to the same bare spot, so only the open panel separates this frame
    // from the plain one.
    editor.move_in(MENU_X, MENU_Y);
    editor.run(60);
    EXPECT_GT(difference(editor.read_back(), plain).first, 1.0) << "a panel is open";
    host_key_presses(editor);
    editor.key(KEY_ESCAPE);
    editor.run(60);
    // After Escape, the face matches the plain one within the golden tolerance, so the panel has
    // closed.
    EXPECT_LE(difference(editor.read_back(), plain).first, OUTLIERS_PER_MILLE) << "Escape closed it";
    EXPECT_EQ(host_key_presses(editor), 0);
  }
  // With nothing open, Escape is the host's again.
  editor.key(KEY_ESCAPE);
  editor.run(60);
  // Exactly one press reaches the host, the forwarded Escape.
  EXPECT_EQ(host_key_presses(editor), 1);
}

// A host that resizes its window without set_size: the editor follows with the
// nearest zoom step, and reports that size.
TEST_F(Gui, TheEditorFollowsTheHostsWindowSize) {
  EditorHost editor(host);
  ASSERT_TRUE(editor.open());
  const struct {
    uint32_t w, h, want_w, want_h;
  } cases[] = {{1500, 495, 1500, 495}, {1200, 400, 1250, 413}, {2000, 700, 2000, 660}, {1000, 330, 1000, 330}};
  for (const auto& c : cases) {
    editor.resize_parent(c.w, c.h);
    editor.run(60);
    // The editor's own window takes the snapped size, even where the host's window stays larger.
    EXPECT_EQ(editor.child_size(), std::pair(c.want_w, c.want_h)) << c.w << "x" << c.h;
    uint32_t w = 0, h = 0;
    editor.gui->get_size(editor.plugin(), &w, &h);
    EXPECT_EQ(std::pair(w, h), std::pair(c.want_w, c.want_h));
  }
  EXPECT_TRUE(host.resize_requests.empty()) << "nothing is asked of the host in return";
}

// Our writes to a dead X server never raise SIGPIPE in the host: with its
// default action the host would die; blocked, it would stay pending. Each case
// runs in a child process of its own.
TEST_F(Gui, ALostServerRaisesNoSigpipeInTheHost) {
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "SIGPIPE blocked" : "SIGPIPE default");
    // Each case runs in a child process, so a SIGPIPE death ends the child and not the test
    // binary.
    const pid_t child = ::fork();
    if (child == 0) {
      struct sigaction sa {};
      // The child resets SIGPIPE to its default action, whatever it inherited, and then blocks or
      // unblocks it for its case.
      sa.sa_handler = SIG_DFL;
      ::sigaction(SIGPIPE, &sa, nullptr);
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      ::pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &pipe, nullptr);
      auto doomed = std::make_unique<test_support::Xvfb>("1200x400x24");
      // Exit codes 3 and 4 report setup failures, kept apart from the SIGPIPE result.
      if (!doomed->running()) ::_exit(3);
      testhost::Host h;
      auto editor = std::make_unique<EditorHost>(h);
      if (!editor->open()) ::_exit(4);
      doomed.reset();  // the server goes away under the open editor
      // Writes before anything was read from the dead connection.
      editor->gui->set_size(editor->plugin(), 2000, 660);
      editor->gui->hide(editor->plugin());
      editor->run(40);
      sigset_t pending;
      sigpending(&pending);
      ::_exit(sigismember(&pending, SIGPIPE) == 1 ? 5 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A signal death fails the case and names the signal.
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
  }
}

}  // namespace
}  // namespace ombrel::gui_test
