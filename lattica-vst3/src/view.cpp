#include "view.hpp"

#include <clap/ext/gui.h>
#include <clap/ext/timer-support.h>

#include <algorithm>
#include <cstring>

#include "lattica/clap/clap_next.hpp"
#include "vst_util.hpp"

namespace lattica::vst3 {

using namespace Steinberg;

// One host timer: the run loop calls it, it calls the plug-in's timer.
class PlugView::Timer final : public Linux::ITimerHandler {
 public:
  Timer(const clap_plugin* plugin, clap_id id) : plugin_(plugin), id(id) {}
  virtual ~Timer() = default;
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    if (is<FUnknown>(iid) || is<Linux::ITimerHandler>(iid)) {
      *obj = static_cast<Linux::ITimerHandler*>(this);
      addRef();
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return ++refs_; }
  uint32 PLUGIN_API release() override {
    const uint32 left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  void PLUGIN_API onTimer() override {
    const auto* ext = static_cast<const clap_plugin_timer_support*>(
        plugin_->get_extension(plugin_, CLAP_EXT_TIMER_SUPPORT));
    if (ext && ext->on_timer) ext->on_timer(plugin_, id);
  }

 private:
  std::atomic<uint32> refs_{1};
  const clap_plugin* plugin_;

 public:
  const clap_id id;
};

// One watched descriptor: the run loop calls it when the descriptor is ready.
class PlugView::Watch final : public Linux::IEventHandler {
 public:
  Watch(const clap_plugin* plugin, int fd) : plugin_(plugin), fd(fd) {}
  virtual ~Watch() = default;
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    if (is<FUnknown>(iid) || is<Linux::IEventHandler>(iid)) {
      *obj = static_cast<Linux::IEventHandler*>(this);
      addRef();
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return ++refs_; }
  uint32 PLUGIN_API release() override {
    const uint32 left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  void PLUGIN_API onFDIsSet(Linux::FileDescriptor) override {
    const auto* ext = static_cast<const clap_plugin_posix_fd_support*>(
        plugin_->get_extension(plugin_, CLAP_EXT_POSIX_FD_SUPPORT));
    if (ext && ext->on_fd) ext->on_fd(plugin_, fd, CLAP_POSIX_FD_READ);
  }

 private:
  std::atomic<uint32> refs_{1};
  const clap_plugin* plugin_;

 public:
  const int fd;
};

PlugView::PlugView(HostedPlugin& plugin, FUnknown* owner) : plugin_(&plugin), owner_(owner) {
  if (owner_) owner_->addRef();
  gui_ = static_cast<const clap_plugin_gui*>(plugin.plugin()->get_extension(plugin.plugin(), CLAP_EXT_GUI));
  plugin_->add_view(this);
}

PlugView::~PlugView() {
  if (attached_) removed();
  if (plugin_) plugin_->remove_view(this);
  if (frame_) frame_->release();
  if (run_loop_) run_loop_->release();
  if (owner_) owner_->release();
}

tresult PLUGIN_API PlugView::queryInterface(const TUID iid, void** obj) {
  if (!obj) return kInvalidArgument;
  if (is<FUnknown>(iid) || is<IPlugView>(iid)) {
    *obj = static_cast<IPlugView*>(this);
  } else if (is<IPlugViewContentScaleSupport>(iid)) {
    *obj = static_cast<IPlugViewContentScaleSupport*>(this);
  } else {
    *obj = nullptr;
    return kNoInterface;
  }
  addRef();
  return kResultOk;
}

uint32 PLUGIN_API PlugView::addRef() { return ++refs_; }

uint32 PLUGIN_API PlugView::release() {
  const uint32 left = --refs_;
  if (left == 0) delete this;
  return left;
}

tresult PLUGIN_API PlugView::isPlatformTypeSupported(FIDString type) {
  return gui_ && type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
}

Linux::IRunLoop* PlugView::run_loop() {
  if (!run_loop_ && frame_) {
    void* found = nullptr;
    if (frame_->queryInterface(Linux::IRunLoop::iid, &found) == kResultOk) {
      run_loop_ = static_cast<Linux::IRunLoop*>(found);
    }
  }
  return run_loop_;
}

tresult PLUGIN_API PlugView::attached(void* parent, FIDString type) {
  if (!gui_ || !parent || isPlatformTypeSupported(type) != kResultTrue) return kResultFalse;
  if (attached_) removed();
  const clap_plugin* p = plugin_->plugin();
  try {
    plugin_->editor_services = this;
    if (!gui_->create(p, CLAP_WINDOW_API_X11, false)) {
      plugin_->editor_services = nullptr;
      return kResultFalse;
    }
    if (pending_size_) gui_->set_size(p, pending_size_->first, pending_size_->second);
    pending_size_.reset();
    clap_window window{};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = reinterpret_cast<clap_xwnd>(parent);
    if (!gui_->set_parent(p, &window)) {
      gui_->destroy(p);
      drop_handlers();
      plugin_->editor_services = nullptr;
      return kResultFalse;
    }
    gui_->show(p);
    attached_ = true;
    return kResultOk;
  } catch (...) {
    plugin_->editor_services = nullptr;
    return kResultFalse;
  }
}

tresult PLUGIN_API PlugView::removed() {
  if (!attached_ || !gui_) return kResultFalse;
  attached_ = false;
  const clap_plugin* p = plugin_->plugin();
  gui_->hide(p);
  gui_->destroy(p);
  // The plug-in unregisters what it registered; whatever is left goes here.
  drop_handlers();
  plugin_->editor_services = nullptr;
  return kResultOk;
}

void PlugView::plugin_closing() {
  // The plug-in closes its own editor as it is destroyed; the host's run loop
  // must not call into it afterwards.
  drop_handlers();
  if (plugin_) plugin_->editor_services = nullptr;
  attached_ = false;
  gui_ = nullptr;
  plugin_ = nullptr;
}

void PlugView::drop_handlers() {
  for (Timer* t : timers_) {
    if (run_loop_) run_loop_->unregisterTimer(t);
    t->release();
  }
  timers_.clear();
  for (Watch* w : watches_) {
    if (run_loop_) run_loop_->unregisterEventHandler(w);
    w->release();
  }
  watches_.clear();
}

tresult PLUGIN_API PlugView::onWheel(float) { return kResultFalse; }
tresult PLUGIN_API PlugView::onKeyDown(char16, int16, int16) { return kResultFalse; }
tresult PLUGIN_API PlugView::onKeyUp(char16, int16, int16) { return kResultFalse; }
tresult PLUGIN_API PlugView::onFocus(TBool) { return kResultOk; }

tresult PLUGIN_API PlugView::getSize(ViewRect* size) {
  if (!gui_ || !size) return kInvalidArgument;
  uint32_t w = 0, h = 0;
  if (!gui_->get_size(plugin_->plugin(), &w, &h)) return kResultFalse;
  size->left = size->top = 0;
  size->right = int32(w);
  size->bottom = int32(h);
  return kResultOk;
}

tresult PLUGIN_API PlugView::onSize(ViewRect* size) {
  if (!gui_ || !size) return kInvalidArgument;
  const auto w = uint32_t(std::max<int32>(0, size->getWidth()));
  const auto h = uint32_t(std::max<int32>(0, size->getHeight()));
  if (!attached_) {
    pending_size_ = {w, h};
    return kResultOk;
  }
  return gui_->set_size(plugin_->plugin(), w, h) ? kResultOk : kResultFalse;
}

tresult PLUGIN_API PlugView::setFrame(IPlugFrame* frame) {
  if (frame == frame_) return kResultOk;
  if (run_loop_) {
    // Handlers live in the old frame's run loop.
    drop_handlers();
    run_loop_->release();
    run_loop_ = nullptr;
  }
  if (frame_) frame_->release();
  frame_ = frame;
  if (frame_) frame_->addRef();
  return kResultOk;
}

tresult PLUGIN_API PlugView::canResize() { return gui_ ? kResultTrue : kResultFalse; }

tresult PLUGIN_API PlugView::checkSizeConstraint(ViewRect* rect) {
  if (!gui_ || !rect) return kInvalidArgument;
  uint32_t w = uint32_t(std::max<int32>(0, rect->getWidth()));
  uint32_t h = uint32_t(std::max<int32>(0, rect->getHeight()));
  if (!gui_->adjust_size(plugin_->plugin(), &w, &h)) return kResultFalse;
  rect->right = rect->left + int32(w);
  rect->bottom = rect->top + int32(h);
  return kResultOk;
}

tresult PLUGIN_API PlugView::setContentScaleFactor(ScaleFactor factor) {
  if (!gui_) return kResultFalse;
  return gui_->set_scale(plugin_->plugin(), double(factor)) ? kResultOk : kResultFalse;
}

bool PlugView::register_timer(std::uint32_t period_ms, clap_id* id) {
  Linux::IRunLoop* loop = run_loop();
  if (!loop || !plugin_) return false;
  auto* timer = new Timer(plugin_->plugin(), next_timer_);
  if (loop->registerTimer(timer, std::max<std::uint32_t>(1, period_ms)) != kResultOk) {
    timer->release();
    return false;
  }
  timers_.push_back(timer);
  *id = next_timer_++;
  return true;
}

bool PlugView::unregister_timer(clap_id id) {
  const auto it = std::find_if(timers_.begin(), timers_.end(), [id](const Timer* t) { return t->id == id; });
  if (it == timers_.end()) return false;
  if (run_loop_) run_loop_->unregisterTimer(*it);
  (*it)->release();
  timers_.erase(it);
  return true;
}

bool PlugView::register_fd(int fd) {
  Linux::IRunLoop* loop = run_loop();
  if (!loop || !plugin_ || fd < 0) return false;
  auto* watch = new Watch(plugin_->plugin(), fd);
  if (loop->registerEventHandler(watch, fd) != kResultOk) {
    watch->release();
    return false;
  }
  watches_.push_back(watch);
  return true;
}

bool PlugView::unregister_fd(int fd) {
  const auto it = std::find_if(watches_.begin(), watches_.end(), [fd](const Watch* w) { return w->fd == fd; });
  if (it == watches_.end()) return false;
  if (run_loop_) run_loop_->unregisterEventHandler(*it);
  (*it)->release();
  watches_.erase(it);
  return true;
}

bool PlugView::request_resize(std::uint32_t width, std::uint32_t height) {
  if (!frame_ || !attached_) return false;
  ViewRect rect(0, 0, int32(width), int32(height));
  return frame_->resizeView(this, &rect) == kResultOk;
}

}  // namespace lattica::vst3
