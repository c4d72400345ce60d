// The editor through the module's VST3 face: our VST3 host attaches the view
// into a parent window of its own on a private X server, serves its timers and
// X connection from a run loop of its own, resizes it and removes it.
#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <clap/ext/gui.h>
#include <clap/ext/state.h>

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "ombrel/faceplate.hpp"
#include "ombrel/offscreen.hpp"
#include "pluginterfaces/vst/vstspeaker.h"
#include "test_support/xvfb.hpp"
#include "testhost/test_host.hpp"
#include "vst3host/vst3_host.hpp"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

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

TEST_F(Vst3Editor, AKnobDraggedInTheEditorReachesTheHostInTheNextProcessCall) {
  ASSERT_TRUE(plugin_->start(48000.0, 256, SpeakerArr::kStereo));
  Frame frame;
  IPlugView* view = make_view(frame);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(parent_)), kPlatformTypeX11EmbedWindowID), kResultOk);
  frame.run(60);
  // Mix starts at 100 %; a drag of 50 units down is a quarter of its travel.
  const lattica::Point centre = ombrel::faceplate::CONTROLS[ombrel::Offscreen::control("mix")->index()].rect.centre();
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

  std::vector<float> l(256, 0.1f), r(256, 0.1f);
  float* io[2] = {l.data(), r.data()};
  vst3host::ParameterChanges in, out;
  ASSERT_EQ(plugin_->process(io, io, 2, 256, &in, &out), kResultOk);
  IParamValueQueue* mix = nullptr;
  for (int32 i = 0; i < out.getParameterCount(); ++i) {
    if (out.getParameterData(i)->getParameterId() == 10) mix = out.getParameterData(i);
  }
  ASSERT_NE(mix, nullptr) << "no output change for Mix";
  ASSERT_GT(mix->getPointCount(), 0);
  int32 offset = -1;
  ParamValue value = -1.0;
  ASSERT_EQ(mix->getPoint(mix->getPointCount() - 1, offset, value), kResultOk);
  EXPECT_EQ(offset, 0);
  EXPECT_NEAR(value, 0.75, 0.02);
  // Nothing is sent twice.
  in.clear();
  out.clear();
  ASSERT_EQ(plugin_->process(io, io, 2, 256, &in, &out), kResultOk);
  EXPECT_EQ(out.getParameterCount(), 0);

  ASSERT_EQ(view->removed(), kResultOk);
  view->release();
}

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

TEST_F(Vst3Editor, WithoutARunLoopTheViewStillOpensAndCloses) {
  Frame frame;
  frame.offer_run_loop = false;
  IPlugView* view = make_view(frame);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(parent_)), kPlatformTypeX11EmbedWindowID), kResultOk);
  EXPECT_TRUE(frame.timers.empty());
  EXPECT_EQ(children().size(), 1u);
  ASSERT_EQ(view->removed(), kResultOk);
  view->release();
  EXPECT_TRUE(children().empty());
}

}  // namespace
