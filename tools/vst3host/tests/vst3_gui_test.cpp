// The editor through the module's VST3 face: our VST3 host attaches the view
// into a parent window of its own on a private X server, serves its timers and
// X connection from a run loop of its own, resizes it and removes it.
#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <clap/ext/gui.h>
#include <clap/ext/state.h>
#include <dirent.h>
#include <glib.h>

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "ombrel/faceplate.hpp"
#include "ombrel/offscreen.hpp"
#include "ombrel/params.hpp"
#include "pluginterfaces/vst/vstspeaker.h"
#include "test_support/temp_dir.hpp"
#include "test_support/xvfb.hpp"
#include "testhost/test_host.hpp"
#include "vst3host/vst3_host.hpp"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr ParamID MIX = 10;

// The host's frame with its run loop: timers fire and descriptors are polled
// only inside run(), on the test's (main) thread.
class Frame final : public IPlugFrame, public Linux::IRunLoop {
 public:
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    if (FUnknownPrivate::iidEqual(iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
      *obj = static_cast<IPlugFrame*>(this);
      return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid) && offer_run_loop) {
      *obj = static_cast<Linux::IRunLoop*>(this);
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }

  tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* size) override {
    resizes.push_back({size->getWidth(), size->getHeight()});
    return view->onSize(size);
  }
  tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override {
    handler->addRef();
    handlers.push_back({handler, fd});
    return kResultOk;
  }
  tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override {
    const auto it = std::find_if(handlers.begin(), handlers.end(), [&](const auto& h) { return h.first == handler; });
    if (it == handlers.end()) return kInvalidArgument;
    it->first->release();
    handlers.erase(it);
    return kResultOk;
  }
  tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) override {
    handler->addRef();
    timers.push_back({handler, ms});
    return kResultOk;
  }
  tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override {
    const auto it = std::find_if(timers.begin(), timers.end(), [&](const auto& t) { return t.first == handler; });
    if (it == timers.end()) return kInvalidArgument;
    it->first->release();
    timers.erase(it);
    return kResultOk;
  }

  // Serves timers (each at its interval) and readable descriptors for `ms`.
  void run(int ms) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    auto next_tick = Clock::now();
    do {
      if (Clock::now() >= next_tick) {
        const auto due = timers;
        for (const auto& t : due) {
          t.first->onTimer();
          ++fired;
        }
        next_tick += std::chrono::milliseconds(due.empty() ? 16 : due.front().second);
      }
      std::vector<pollfd> fds;
      for (const auto& h : handlers) fds.push_back({h.second, POLLIN, 0});
      if (!fds.empty() && ::poll(fds.data(), fds.size(), 2) > 0) {
        const auto ready = handlers;
        for (std::size_t i = 0; i < fds.size() && i < ready.size(); ++i) {
          if (fds[i].revents) ready[i].first->onFDIsSet(ready[i].second);
        }
      } else if (fds.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    } while (Clock::now() < end);
  }

  bool offer_run_loop = true;
  std::vector<std::pair<Linux::IEventHandler*, Linux::FileDescriptor>> handlers;
  std::vector<std::pair<Linux::ITimerHandler*, Linux::TimerInterval>> timers;
  std::vector<std::pair<int32, int32>> resizes;
  int fired = 0;
};

class Vst3Editor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.running()) << "Xvfb did not start";
    std::string error;
    module_ = vst3host::Module::open(OMBREL_MODULE_PATH, error);
    ASSERT_TRUE(module_) << error;
    plugin_ = vst3host::Plugin::create(*module_, &context_, error);
    ASSERT_TRUE(plugin_) << error;
    c_ = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c_));
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    parent_ = xcb_generate_id(c_);
    const uint32_t values[] = {screen_->black_pixel};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, parent_, screen_->root, 0, 0, 2000, 700, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL, values);
    xcb_map_window(c_, parent_);
    sync();
  }
  void TearDown() override {
    plugin_.reset();
    module_.reset();
    if (c_) {
      xcb_destroy_window(c_, parent_);
      xcb_disconnect(c_);
    }
  }
  void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  std::vector<xcb_window_t> children() {
    sync();
    std::vector<xcb_window_t> out;
    xcb_query_tree_reply_t* r = xcb_query_tree_reply(c_, xcb_query_tree(c_, parent_), nullptr);
    if (!r) return out;
    const xcb_window_t* kids = xcb_query_tree_children(r);
    out.assign(kids, kids + xcb_query_tree_children_length(r));
    free(r);
    return out;
  }
  std::pair<int, int> child_size() {
    const auto kids = children();
    if (kids.empty()) return {0, 0};
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, kids[0]), nullptr);
    std::pair<int, int> size{g ? g->width : 0, g ? g->height : 0};
    free(g);
    return size;
  }
  // How many different colours a row band of the editor window shows.
  std::size_t colours() {
    const auto kids = children();
    if (kids.empty()) return 0;
    xcb_get_image_reply_t* r = xcb_get_image_reply(
        c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, kids[0], 0, 100, 1000, 40, ~0u), nullptr);
    if (!r) return 0;
    const auto* words = reinterpret_cast<const uint32_t*>(xcb_get_image_data(r));
    std::vector<uint32_t> seen(words, words + 1000 * 40);
    free(r);
    for (auto& w : seen) w &= 0xffffffu;
    std::sort(seen.begin(), seen.end());
    return std::size_t(std::unique(seen.begin(), seen.end()) - seen.begin());
  }
  // Writes the editor window as the X server holds it to a binary PPM, for a
  // person to look at (OMBREL_VST3_SNAPSHOT=path).
  void snapshot(const char* path) {
    const auto kids = children();
    const auto [w, h] = child_size();
    if (kids.empty() || !path) return;
    FILE* f = std::fopen(path, "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (int y = 0; y < h; ++y) {
      xcb_get_image_reply_t* r = xcb_get_image_reply(
          c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, kids[0], 0, int16_t(y), uint16_t(w), 1, ~0u), nullptr);
      if (!r) break;
      const auto* words = reinterpret_cast<const uint32_t*>(xcb_get_image_data(r));
      for (int x = 0; x < w; ++x) {
        const unsigned char rgb[3] = {static_cast<unsigned char>(words[x] >> 16),
                                      static_cast<unsigned char>(words[x] >> 8), static_cast<unsigned char>(words[x])};
        std::fwrite(rgb, 1, 3, f);
      }
      free(r);
    }
    std::fclose(f);
  }
  // Real pointer input through the X server, in root coordinates (the parent
  // window sits at the root's origin).
  void fake(uint8_t type, uint8_t detail, int x, int y) {
    xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? screen_->root : XCB_NONE,
                        int16_t(x), int16_t(y), 0);
    sync();
  }
  IPlugView* make_view(Frame& frame) {
    IPlugView* view = plugin_->controller()->createView(ViewType::kEditor);
    if (view) view->setFrame(&frame);
    return view;
  }

  test_support::Xvfb xvfb_;
  HostApplication context_;
  std::unique_ptr<vst3host::Module> module_;
  std::unique_ptr<vst3host::Plugin> plugin_;
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_window_t parent_ = 0;
};

TEST_F(Vst3Editor, AttachesDrawsOnHostTimersSnapsResizesAndRemovesCleanly) {
  Frame frame;
  IPlugView* view = make_view(frame);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
  EXPECT_NE(view->isPlatformTypeSupported(kPlatformTypeHWND), kResultTrue);
  ViewRect size;
  ASSERT_EQ(view->getSize(&size), kResultOk);
  EXPECT_EQ(size.getWidth(), 1000);
  EXPECT_EQ(size.getHeight(), 330);

  ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(parent_)), kPlatformTypeX11EmbedWindowID), kResultOk);
  // The editor's 16 ms timer and its X connection live in the host's run loop.
  ASSERT_EQ(frame.timers.size(), 1u);
  EXPECT_EQ(frame.timers[0].second, 16u);
  EXPECT_EQ(frame.handlers.size(), 1u);
  frame.run(300);
  EXPECT_GE(frame.fired, 10);
  ASSERT_EQ(children().size(), 1u);
  EXPECT_EQ(child_size(), std::make_pair(1000, 330));
  EXPECT_GT(colours(), 8u) << "the faceplate was not drawn";
  snapshot(std::getenv("OMBREL_VST3_SNAPSHOT"));

  // A host drag to 1200 x 500 snaps to the 1.25 zoom step.
  ViewRect wanted(0, 0, 1200, 500);
  ASSERT_EQ(view->checkSizeConstraint(&wanted), kResultOk);
  EXPECT_EQ(wanted.getWidth(), 1250);
  EXPECT_EQ(wanted.getHeight(), 413);
  ASSERT_EQ(view->onSize(&wanted), kResultOk);
  frame.run(100);
  EXPECT_EQ(child_size(), std::make_pair(1250, 413));
  ASSERT_EQ(view->getSize(&size), kResultOk);
  EXPECT_EQ(size.getWidth(), 1250);

  ASSERT_EQ(view->removed(), kResultOk);
  EXPECT_TRUE(frame.timers.empty());
  EXPECT_TRUE(frame.handlers.empty());
  EXPECT_TRUE(children().empty());
  view->release();
}

TEST_F(Vst3Editor, SizeGivenBeforeAttachingIsKeptAndRestoredZoomAsksTheFrame) {
  Frame frame;
  IPlugView* view = make_view(frame);
  ASSERT_NE(view, nullptr);
  ViewRect early(0, 0, 1500, 495);
  ASSERT_EQ(view->onSize(&early), kResultOk);
  ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(parent_)), kPlatformTypeX11EmbedWindowID), kResultOk);
  frame.run(100);
  EXPECT_EQ(child_size(), std::make_pair(1500, 495));

  // A state saved at zoom 2 (made through the CLAP face) loaded while the view
  // is open: the plug-in asks the host's frame for the new size.
  std::string error;
  auto clap_module = testhost::Module::open(OMBREL_MODULE_PATH, error);
  ASSERT_TRUE(clap_module) << error;
  testhost::Host host;
  auto clap = testhost::Plugin::create(*clap_module, host, "labs.tarnwick.ombrel");
  ASSERT_TRUE(clap && clap->init());
  const auto* gui = clap->extension<clap_plugin_gui>(CLAP_EXT_GUI);
  ASSERT_TRUE(gui->create(clap->get(), CLAP_WINDOW_API_X11, false));
  ASSERT_TRUE(gui->set_size(clap->get(), 2000, 660));
  gui->destroy(clap->get());
  std::vector<std::uint8_t> blob;
  clap_ostream out{&blob, [](const clap_ostream* s, const void* b, uint64_t n) -> int64_t {
                     auto* v = static_cast<std::vector<std::uint8_t>*>(s->ctx);
                     v->insert(v->end(), static_cast<const std::uint8_t*>(b), static_cast<const std::uint8_t*>(b) + n);
                     return int64_t(n);
                   }};
  ASSERT_TRUE(clap->extension<clap_plugin_state>(CLAP_EXT_STATE)->save(clap->get(), &out));
  ASSERT_TRUE(plugin_->load(blob));
  ASSERT_EQ(frame.resizes.size(), 1u);
  EXPECT_EQ(frame.resizes[0], std::make_pair(2000, 660));
  frame.run(100);
  EXPECT_EQ(child_size(), std::make_pair(2000, 660));

  ASSERT_EQ(view->removed(), kResultOk);
  view->release();
}

// Mix's value in a saved state (the parameter records follow the 12-byte
// header as id and value pairs); -1 when absent.
double mix_in(const std::vector<std::uint8_t>& state) {
  if (state.size() < 12) return -1.0;
  uint32_t count = 0;
  std::memcpy(&count, state.data() + 8, 4);
  for (uint32_t i = 0; i < count && 12 + 8 * (i + 1) <= state.size(); ++i) {
    uint32_t id = 0;
    float value = 0.0f;
    std::memcpy(&id, state.data() + 12 + 8 * i, 4);
    std::memcpy(&value, state.data() + 16 + 8 * i, 4);
    if (id == MIX) return value;
  }
  return -1.0;
}

// Two instances fed the same sawtooth in lockstep: the one whose editor is
// dragged, and an untouched reference. Answers whether their last blocks
// differ.
struct Lockstep {
  vst3host::Plugin* played;
  vst3host::Plugin* reference;
  std::vector<float> input = std::vector<float>(256);
  double phase = 0.0;
  bool run(int blocks, vst3host::ParameterChanges* changes = nullptr, vst3host::ParameterChanges* out = nullptr) {
    bool differ = false;
    for (int b = 0; b < blocks; ++b) {
      for (float& x : input) {
        x = float(0.4 * (2.0 * phase - 1.0));
        phase += 220.0 / 48000.0;
        if (phase >= 1.0) phase -= 1.0;
      }
      std::vector<float> a = input, a2 = input, r = input, r2 = input;
      float* pa[2] = {a.data(), a2.data()};
      float* pr[2] = {r.data(), r2.data()};
      vst3host::ParameterChanges none, ignored;
      EXPECT_EQ(played->process(pa, pa, 2, 256, changes ? changes : &none, out ? out : &ignored), kResultOk);
      EXPECT_EQ(reference->process(pr, pr, 2, 256, &none, &ignored), kResultOk);
      if (changes) changes->clear();
      differ = a != r;
    }
    return differ;
  }
};

class Vst3EditorConnected : public Vst3Editor, public ::testing::WithParamInterface<vst3host::Connection> {
 protected:
  void connect() {
    std::string error;
    plugin_ = vst3host::Plugin::create(*module_, &context_, error, GetParam());
    ASSERT_TRUE(plugin_) << error;
    plugin_->controller()->setComponentHandler(&handler_);
  }
  // Mix starts at 100 %; a drag of 50 units down is a quarter of its travel.
  void drag_mix(Frame& frame) {
    const lattica::Point centre =
        ombrel::faceplate::CONTROLS[ombrel::Offscreen::control("mix")->index()].rect.centre();
    const int x = int(std::lround(centre.x)), y = int(std::lround(centre.y));
    fake(XCB_MOTION_NOTIFY, 0, x, y);
    frame.run(20);
    fake(XCB_BUTTON_PRESS, 1, 0, 0);
    frame.run(20);
    for (int k = 1; k <= 10; ++k) {
      fake(XCB_MOTION_NOTIFY, 0, x, y + 5 * k);
      frame.run(10);
    }
    fake(XCB_BUTTON_RELEASE, 1, 0, 0);
    frame.run(40);
  }
  vst3host::RecordingHandler handler_;
};

// The editor shows the instance that plays whether the host joins component
// and controller directly or through forwarding proxies (as Ardour does): a
// drag changes that instance's sound and saved state, and the host hears it as
// one gesture whose last value is the knob's. The host's echo of the values
// (through the queues and setParamNormalized) changes nothing further.
TEST_P(Vst3EditorConnected, AKnobDragChangesThePlayingInstanceAndReachesTheHostAsOneGesture) {
  connect();
  std::string error;
  auto reference = vst3host::Plugin::create(*module_, &context_, error);
  ASSERT_TRUE(reference) << error;
  ASSERT_TRUE(plugin_->start(48000.0, 256, SpeakerArr::kStereo));
  ASSERT_TRUE(reference->start(48000.0, 256, SpeakerArr::kStereo));
  Lockstep audio{plugin_.get(), reference.get()};
  EXPECT_FALSE(audio.run(8)) << "untouched, the two instances sound the same";

  Frame frame;
  IPlugView* view = make_view(frame);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(parent_)), kPlatformTypeX11EmbedWindowID), kResultOk);
  frame.run(60);
  drag_mix(frame);

  // One gesture on Mix and nothing else.
  const auto& calls = handler_.calls;
  ASSERT_GE(calls.size(), 3u) << handler_.text();
  EXPECT_EQ(calls.front().kind, vst3host::RecordingHandler::Call::Begin) << handler_.text();
  EXPECT_EQ(calls.back().kind, vst3host::RecordingHandler::Call::End) << handler_.text();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].id, MIX) << handler_.text();
    if (i > 0 && i + 1 < calls.size()) {
      EXPECT_EQ(calls[i].kind, vst3host::RecordingHandler::Call::Perform) << i;
    }
  }
  const double final_value = calls[calls.size() - 2].value;
  EXPECT_NEAR(final_value, 0.75, 0.02);
  EXPECT_EQ(plugin_->controller()->getParamNormalized(MIX), final_value);

  // The playing instance took it: its sound and its saved state.
  vst3host::ParameterChanges out;
  EXPECT_TRUE(audio.run(4, nullptr, &out)) << "the drag did not change the sound";
  EXPECT_EQ(out.getParameterCount(), 0) << "the edit was told to the host twice";
  std::vector<std::uint8_t> state;
  ASSERT_TRUE(plugin_->save(state));
  EXPECT_FLOAT_EQ(float(mix_in(state)), float(final_value * 100.0)) << "the knob's value is not the saved one";

  // The host echoes every performed value back, as hosts do.
  const std::size_t heard = calls.size();
  vst3host::ParameterChanges echo;
  int32 at = 0;
  for (const auto& [id, value] : handler_.performed()) {
    echo.add(id, at, value);
    at += 8;
  }
  for (const auto& [id, value] : handler_.performed()) plugin_->controller()->setParamNormalized(id, value);
  audio.run(1, &echo, &out);
  frame.run(60);
  audio.run(2, nullptr, &out);
  frame.run(60);
  EXPECT_EQ(handler_.calls.size(), heard) << handler_.text();
  EXPECT_EQ(out.getParameterCount(), 0);
  std::vector<std::uint8_t> again;
  ASSERT_TRUE(plugin_->save(again));
  EXPECT_EQ(again, state);
  EXPECT_EQ(plugin_->controller()->getParamNormalized(MIX), final_value);

  ASSERT_EQ(view->removed(), kResultOk);
  view->release();
  EXPECT_EQ(handler_.calls.size(), heard);
}

INSTANTIATE_TEST_SUITE_P(Hosts, Vst3EditorConnected,
                         ::testing::Values(vst3host::Connection::Direct, vst3host::Connection::Proxy),
                         [](const auto& row) {
                           return row.param == vst3host::Connection::Direct ? std::string("Direct")
                                                                            : std::string("Proxy");
                         });

class Vst3EditorApart : public Vst3EditorConnected {};

// A host that runs component and controller apart (no handshake ever comes):
// the editor edits the controller's own instance, and the host hears every
// edit; the values it passes on reach the component's sound and state.
TEST_P(Vst3EditorApart, WithoutAHandshakeTheEditorWorksOnTheControllersSideAndTheHostHearsIt) {
  connect();
  ASSERT_TRUE(plugin_->start(48000.0, 256, SpeakerArr::kStereo));
  Frame frame;
  IPlugView* view = make_view(frame);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(parent_)), kPlatformTypeX11EmbedWindowID), kResultOk);
  frame.run(60);
  drag_mix(frame);
  const auto performed = handler_.performed();
  ASSERT_FALSE(performed.empty()) << handler_.text();
  EXPECT_EQ(handler_.calls.front().kind, vst3host::RecordingHandler::Call::Begin);
  EXPECT_EQ(handler_.calls.back().kind, vst3host::RecordingHandler::Call::End);
  const double final_value = performed.back().second;
  EXPECT_NEAR(final_value, 0.75, 0.02);

  // The component hears nothing until the host passes the values on.
  std::vector<std::uint8_t> state;
  ASSERT_TRUE(plugin_->save(state));
  EXPECT_EQ(mix_in(state), 100.0);
  vst3host::ParameterChanges echo, out;
  for (const auto& [id, value] : performed) echo.add(id, 0, value);
  std::vector<float> l(256, 0.1f), r(256, 0.1f);
  float* io[2] = {l.data(), r.data()};
  ASSERT_EQ(plugin_->process(io, io, 2, 256, &echo, &out), kResultOk);
  for (const auto& [id, value] : performed) plugin_->controller()->setParamNormalized(id, value);
  frame.run(60);
  ASSERT_TRUE(plugin_->save(state));
  EXPECT_FLOAT_EQ(float(mix_in(state)), float(final_value * 100.0));
  EXPECT_EQ(handler_.performed().size(), performed.size()) << "the echo came back as an edit";

  ASSERT_EQ(view->removed(), kResultOk);
  view->release();
}

INSTANTIATE_TEST_SUITE_P(Hosts, Vst3EditorApart, ::testing::Values(vst3host::Connection::None),
                         [](const auto&) { return std::string("None"); });

class Vst3EditorMenus : public Vst3EditorConnected {};

// Preset loads, Init, Random and undo chosen from the editor's menu reach the
// host as edits (each change a begin, perform, end), in the order made, and
// the host's controller values follow them.
TEST_P(Vst3EditorMenus, PresetInitRandomAndUndoFromTheMenuReachTheHost) {
  test_support::TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  std::filesystem::create_directories(dir.path() / "Ombrel" / "presets");
  {
    ombrel::Offscreen o;
    o.state().edit([](lattica::Edit& e) {
      e.begin(uint32_t(ombrel::Mix));
      e.set(uint32_t(ombrel::Mix), 42.0f);
      e.end(uint32_t(ombrel::Mix));
    });
    std::ofstream(dir.path() / "Ombrel" / "presets" / "Forty Two.preset") << o.state().current_preset_text().second;
  }
  connect();
  ::unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(plugin_->start(48000.0, 256, SpeakerArr::kStereo));
  Frame frame;
  IPlugView* view = make_view(frame);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(parent_)), kPlatformTypeX11EmbedWindowID), kResultOk);
  frame.run(60);
  const auto click = [&](int x, int y, uint8_t button) {
    fake(XCB_MOTION_NOTIFY, 0, x, y);
    frame.run(20);
    fake(XCB_BUTTON_PRESS, button, 0, 0);
    frame.run(10);
    fake(XCB_BUTTON_RELEASE, button, 0, 0);
    frame.run(40);
  };
  // The menu opens at the pointer, one 18-unit row after another.
  const auto choose = [&](int row) {
    click(20, 20, 3);
    click(40, 32 + 18 * row, 1);
    frame.run(40);
  };
  struct Step {
    const char* what;
    int row;
  };
  using Call = vst3host::RecordingHandler::Call;
  for (const Step& step : {Step{"next preset", 7}, Step{"Init", 8}, Step{"Random", 9}, Step{"Undo", 1}}) {
    const std::size_t before = handler_.calls.size();
    choose(step.row);
    // The edits, and apart from them whether the host was told the project
    // changed in ways no parameter shows (the preset's name).
    std::vector<Call> c;
    bool dirty = false;
    for (std::size_t i = before; i < handler_.calls.size(); ++i) {
      if (handler_.calls[i].kind == Call::Dirty) {
        dirty = true;
      } else {
        c.push_back(handler_.calls[i]);
      }
    }
    EXPECT_FALSE(c.empty()) << step.what << " did not reach the host";
    EXPECT_EQ(c.size() % 3, 0u) << step.what << "\n" << handler_.text();
    if (std::string(step.what) != "Undo") {
      EXPECT_TRUE(dirty) << step.what << "\n" << handler_.text();
    }
    // Every change is a whole gesture: begin, perform, end on one parameter.
    for (std::size_t i = 0; i + 3 <= c.size(); i += 3) {
      EXPECT_EQ(c[i].kind, vst3host::RecordingHandler::Call::Begin) << step.what;
      EXPECT_EQ(c[i + 1].kind, vst3host::RecordingHandler::Call::Perform) << step.what;
      EXPECT_EQ(c[i + 2].kind, vst3host::RecordingHandler::Call::End) << step.what;
      EXPECT_TRUE(c[i].id == c[i + 1].id && c[i + 1].id == c[i + 2].id) << step.what;
      EXPECT_EQ(plugin_->controller()->getParamNormalized(c[i + 1].id), c[i + 1].value)
          << step.what << " param " << c[i + 1].id;
    }
    if (std::string(step.what) == "next preset") {
      // Next walks the factory presets before the user's: the first is
      // Singing Harmonics, with Mix at 20 %.
      EXPECT_NEAR(plugin_->controller()->getParamNormalized(MIX), 0.20, 1e-6);
    }
    if (std::string(step.what) == "Init") {
      EXPECT_EQ(plugin_->controller()->getParamNormalized(MIX), 1.0);
    }
  }
  // Undo of Random brings back the Init sound the host was told of.
  EXPECT_EQ(plugin_->controller()->getParamNormalized(MIX), 1.0);

  ASSERT_EQ(view->removed(), kResultOk);
  view->release();
}

INSTANTIATE_TEST_SUITE_P(Hosts, Vst3EditorMenus, ::testing::Values(vst3host::Connection::Proxy),
                         [](const auto&) { return std::string("Proxy"); });

TEST_F(Vst3Editor, HundredAttachAndRemoveCyclesLeaveNothingBehind) {
  Frame frame;
  for (int i = 0; i < 100; ++i) {
    IPlugView* view = make_view(frame);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(parent_)), kPlatformTypeX11EmbedWindowID),
              kResultOk);
    frame.run(i % 10 == 0 ? 40 : 2);
    ASSERT_EQ(view->removed(), kResultOk);
    ASSERT_TRUE(frame.timers.empty()) << i;
    ASSERT_TRUE(frame.handlers.empty()) << i;
    view->release();
  }
  EXPECT_TRUE(children().empty());
}

TEST_F(Vst3Editor, AComponentTerminatedUnderAnOpenViewTakesTheEditorAndItsHandlersAlong) {
  Frame frame;
  IPlugView* view = make_view(frame);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(parent_)), kPlatformTypeX11EmbedWindowID), kResultOk);
  frame.run(40);
  ASSERT_FALSE(frame.timers.empty());
  // A careless host: the component goes before the view.
  plugin_->component()->terminate();
  EXPECT_TRUE(frame.timers.empty());
  EXPECT_TRUE(frame.handlers.empty());
  EXPECT_TRUE(children().empty());
  ViewRect size;
  EXPECT_NE(view->getSize(&size), kResultOk);
  EXPECT_NE(view->removed(), kResultOk);
  view->release();
}

// The threads of this process.
std::size_t threads() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

TEST_F(Vst3Editor, WithoutARunLoopTheViewStillOpensAndClosesAndWakesNoThread) {
  Frame frame;
  frame.offer_run_loop = false;
  IPlugView* view = make_view(frame);
  ASSERT_NE(view, nullptr);
  const std::size_t before = threads();
  ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(parent_)), kPlatformTypeX11EmbedWindowID), kResultOk);
  EXPECT_TRUE(frame.timers.empty());
  EXPECT_EQ(children().size(), 1u);
  EXPECT_EQ(threads(), before) << "a thread was started to wake an editor nobody can call";
  ASSERT_EQ(view->removed(), kResultOk);
  view->release();
  EXPECT_TRUE(children().empty());
}

// A host whose frame offers no run loop but whose toolkit runs GLib's main
// loop on its main thread (GTK and Qt hosts): the editor is pumped from that
// loop, with no thread of its own, and a drag reaches the host.
TEST_F(Vst3Editor, WithoutARunLoopTheHostsGLibLoopPumpsTheEditor) {
  vst3host::RecordingHandler handler;
  plugin_->controller()->setComponentHandler(&handler);
  Frame frame;
  frame.offer_run_loop = false;
  IPlugView* view = make_view(frame);
  ASSERT_NE(view, nullptr);
  GMainContext* context = g_main_context_default();
  ASSERT_TRUE(g_main_context_acquire(context));
  const std::size_t before = threads();
  ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(parent_)), kPlatformTypeX11EmbedWindowID), kResultOk);
  const auto run = [&](int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (!g_main_context_iteration(context, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  run(60);
  const lattica::Point centre = ombrel::faceplate::CONTROLS[ombrel::Offscreen::control("mix")->index()].rect.centre();
  const int x = int(std::lround(centre.x)), y = int(std::lround(centre.y));
  fake(XCB_MOTION_NOTIFY, 0, x, y);
  run(20);
  fake(XCB_BUTTON_PRESS, 1, 0, 0);
  run(20);
  for (int k = 1; k <= 10; ++k) {
    fake(XCB_MOTION_NOTIFY, 0, x, y + 5 * k);
    run(10);
  }
  fake(XCB_BUTTON_RELEASE, 1, 0, 0);
  run(60);
  EXPECT_EQ(threads(), before);
  const auto performed = handler.performed();
  ASSERT_FALSE(performed.empty()) << "the editor was not pumped";
  EXPECT_NEAR(performed.back().second, 0.75, 0.02);
  ASSERT_EQ(view->removed(), kResultOk);
  view->release();
  run(20);
  g_main_context_release(context);
  EXPECT_TRUE(children().empty());
  plugin_->controller()->setComponentHandler(nullptr);
}

// Two views over one controller share the plug-in's one editor: the newest
// attached shows it, and whichever is removed first, the other keeps working.
TEST_F(Vst3Editor, TwoViewsOpenAndCloseInAnyOrder) {
  xcb_window_t second = xcb_generate_id(c_);
  const uint32_t values[] = {screen_->black_pixel};
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, second, screen_->root, 0, 700, 2000, 700, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL, values);
  xcb_map_window(c_, second);
  sync();
  const auto kids_of = [&](xcb_window_t w) {
    sync();
    xcb_query_tree_reply_t* r = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
    const std::size_t n = r ? std::size_t(xcb_query_tree_children_length(r)) : 0;
    free(r);
    return n;
  };
  for (const bool newest_first : {true, false}) {
    Frame frame;
    IPlugView* a = make_view(frame);
    IPlugView* b = make_view(frame);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->attached(reinterpret_cast<void*>(uintptr_t(parent_)), kPlatformTypeX11EmbedWindowID), kResultOk);
    frame.run(40);
    ASSERT_EQ(b->attached(reinterpret_cast<void*>(uintptr_t(second)), kPlatformTypeX11EmbedWindowID), kResultOk);
    frame.run(40);
    EXPECT_EQ(kids_of(parent_), 0u);
    EXPECT_EQ(kids_of(second), 1u);
    EXPECT_EQ(frame.timers.size(), 1u) << "one editor, one timer";
    IPlugView* first = newest_first ? b : a;
    IPlugView* last = newest_first ? a : b;
    ASSERT_EQ(first->removed(), kResultOk);
    frame.run(40);
    // The remaining view shows the editor and it keeps ticking.
    const xcb_window_t remaining = newest_first ? parent_ : second;
    EXPECT_EQ(kids_of(remaining), 1u) << (newest_first ? "newest removed first" : "oldest removed first");
    EXPECT_EQ(frame.timers.size(), 1u);
    const int fired = frame.fired;
    frame.run(100);
    EXPECT_GT(frame.fired, fired);
    ViewRect size;
    EXPECT_EQ(last->getSize(&size), kResultOk);
    ASSERT_EQ(last->removed(), kResultOk);
    EXPECT_TRUE(frame.timers.empty());
    EXPECT_TRUE(frame.handlers.empty());
    EXPECT_EQ(kids_of(parent_) + kids_of(second), 0u);
    first->release();
    last->release();
  }
  xcb_destroy_window(c_, second);
}

}  // namespace
