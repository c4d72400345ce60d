#pragma once
// The editor opened by our test host in a parent window of its own on a
// private X server, read back from the server and driven with XTest input.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <clap/ext/gui.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/timer-support.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lattica/core/raster.hpp"
#include "test_support/xvfb.hpp"
#include "testhost/test_host.hpp"

namespace ombrel::gui_test {

constexpr char PLUGIN_ID[] = "labs.tarnwick.ombrel";
// The golden tolerance: per channel in 8-bit steps, and pixels beyond it per mille.
constexpr int TOLERANCE = 6;
constexpr double OUTLIERS_PER_MILLE = 2.0;

// The host side: module, plug-in, and an X connection of the host's own with
// its parent window.
class EditorHost {
 public:
  explicit EditorHost(testhost::Host& host) : host_(host) {
    std::string error;
    module_ = testhost::Module::open(OMBREL_MODULE_PATH, error);
    EXPECT_TRUE(module_) << error;
    if (!module_) return;
    plugin_ = testhost::Plugin::create(*module_, host_, PLUGIN_ID);
    EXPECT_TRUE(plugin_ && plugin_->init());
    gui = plugin_->extension<clap_plugin_gui>(CLAP_EXT_GUI);
    timer = plugin_->extension<clap_plugin_timer_support>(CLAP_EXT_TIMER_SUPPORT);
    params = plugin_->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    c_ = xcb_connect(nullptr, nullptr);
    EXPECT_FALSE(xcb_connection_has_error(c_));
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  }
  ~EditorHost() {
    plugin_.reset();
    module_.reset();
    if (parent_) xcb_destroy_window(c_, parent_);
    xcb_disconnect(c_);
  }

  const clap_plugin* plugin() const { return plugin_->get(); }
  testhost::Plugin& instance() { return *plugin_; }
  xcb_connection_t* conn() const { return c_; }
  xcb_window_t parent() const { return parent_; }
  xcb_window_t root() const { return screen_->root; }

  // create → set_scale → set_size for `zoom` → get_size → parent window →
  // set_parent → show, then a few timer ticks.
  bool open(float zoom = 1.0f, double scale = 1.0) {
    if (!gui->create(plugin(), CLAP_WINDOW_API_X11, false)) return false;
    if (!gui->set_scale(plugin(), scale)) return false;
    const uint32_t w = uint32_t(std::lround(1000.0 * zoom * scale)), h = uint32_t(std::lround(330.0 * zoom * scale));
    if (!gui->set_size(plugin(), w, h)) return false;
    if (!make_parent()) return false;
    clap_window window{CLAP_WINDOW_API_X11, {}};
    window.x11 = parent_;
    if (!gui->set_parent(plugin(), &window)) return false;
    gui->show(plugin());
    run(60);
    return true;
  }
  bool make_parent() {
    if (parent_) return true;
    uint32_t w = 0, h = 0;
    gui->get_size(plugin(), &w, &h);
    parent_ = xcb_generate_id(c_);
    const uint32_t values[] = {screen_->black_pixel, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, parent_, screen_->root, 0, int16_t(origin_y), uint16_t(w), uint16_t(h), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    xcb_map_window(c_, parent_);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // sync
    return true;
  }
  void close() { gui->destroy(plugin()); }
  // The host drops the instance (its editor open or not).
  void destroy_instance() { plugin_.reset(); }
  void resize_parent(uint32_t w, uint32_t h) {
    const uint32_t size[] = {w, h};
    xcb_configure_window(c_, parent_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // sync
  }

  // The host's registered timers.
  auto timers() const { return host_.timers; }

  // Fires the host's registered timers every 16 ms for `ms` milliseconds.
  void run(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      const auto timers = host_.timers;
      for (const auto& [id, period] : timers) timer->on_timer(plugin(), id);
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    } while (std::chrono::steady_clock::now() < end);
  }

  // The editor window: the parent's only child.
  std::vector<xcb_window_t> children() const {
    std::vector<xcb_window_t> out;
    xcb_query_tree_reply_t* r = xcb_query_tree_reply(c_, xcb_query_tree(c_, parent_), nullptr);
    if (!r) return out;
    const xcb_window_t* kids = xcb_query_tree_children(r);
    out.assign(kids, kids + xcb_query_tree_children_length(r));
    free(r);
    return out;
  }
  std::pair<uint32_t, uint32_t> child_size() const {
    const auto kids = children();
    if (kids.empty()) return {0, 0};
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, kids[0]), nullptr);
    std::pair<uint32_t, uint32_t> size{g ? g->width : 0, g ? g->height : 0};
    free(g);
    return size;
  }
  // The editor window's pixels as the X server holds them.
  lattica::core::Pixmap read_back() const {
    const auto kids = children();
    if (kids.empty()) return {};
    const auto [w, h] = child_size();
    lattica::core::Pixmap out(w, h);
    // Rows in bands, so no reply exceeds the request limits.
    const uint32_t band = std::max<uint32_t>(1, (1u << 20) / (w * 4));
    for (uint32_t y = 0; y < h; y += band) {
      const uint32_t rows = std::min(band, h - y);
      xcb_get_image_reply_t* r = xcb_get_image_reply(
          c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, kids[0], 0, int16_t(y), uint16_t(w), uint16_t(rows), ~0u),
          nullptr);
      if (!r) return {};
      const auto* words = reinterpret_cast<const uint32_t*>(xcb_get_image_data(r));
      for (uint32_t k = 0; k < rows * w; ++k) out.words()[std::size_t(y) * w + k] = words[k] | 0xff000000u;
      free(r);
    }
    return out;
  }

  // Real input through the X server.
  void move(int x, int y) { fake(XCB_MOTION_NOTIFY, 0, x, y); }
  // A move to (x, y) in the parent window.
  void move_in(int x, int y) { move(x, y + origin_y); }
  void press(uint8_t button) { fake(XCB_BUTTON_PRESS, button, 0, 0); }
  void release(uint8_t button) { fake(XCB_BUTTON_RELEASE, button, 0, 0); }
  void key(uint8_t keycode) {
    fake(XCB_KEY_PRESS, keycode, 0, 0);
    fake(XCB_KEY_RELEASE, keycode, 0, 0);
  }

  // The parameter flush the host runs when asked: the events the plug-in sent.
  testhost::OutputEvents flush() {
    testhost::InputEvents in;
    testhost::OutputEvents out;
    params->flush(plugin(), in.get(), out.get());
    return out;
  }
  double value(clap_id id) {
    double v = -1.0;
    params->get_value(plugin(), id, &v);
    return v;
  }

  // Where the parent window goes on the screen (set before it is made).
  int origin_y = 0;
  const clap_plugin_gui* gui = nullptr;
  const clap_plugin_timer_support* timer = nullptr;
  const clap_plugin_params* params = nullptr;

 private:
  void fake(uint8_t type, uint8_t detail, int x, int y) {
    xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? screen_->root : XCB_NONE,
                        int16_t(x), int16_t(y), 0);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // sync
  }

  testhost::Host& host_;
  std::unique_ptr<testhost::Module> module_;
  std::unique_ptr<testhost::Plugin> plugin_;
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_window_t parent_ = 0;
};

// Pixels beyond the golden tolerance, per mille, and the largest difference.
inline std::pair<double, int> difference(const lattica::core::Pixmap& a, const lattica::core::Pixmap& b) {
  if (a.width() != b.width() || a.height() != b.height() || a.width() == 0) return {1000.0, 255};
  std::size_t outliers = 0;
  int worst = 0;
  for (std::uint32_t y = 0; y < a.height(); ++y) {
    for (std::uint32_t x = 0; x < a.width(); ++x) {
      const auto p = a.as_ref().pixel(x, y), q = b.as_ref().pixel(x, y);
      int d = 0;
      for (const int e : {p.r - q.r, p.g - q.g, p.b - q.b}) d = std::max(d, std::abs(e));
      worst = std::max(worst, d);
      if (d > TOLERANCE) ++outliers;
    }
  }
  return {1000.0 * double(outliers) / double(std::size_t{a.width()} * a.height()), worst};
}

}  // namespace ombrel::gui_test
