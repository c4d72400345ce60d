/*
 * Bridges a VST3 IPlugView to the hosted CLAP plug-in's "clap.gui" and serves the editor's timer
 * and descriptor requests through a Linux::IRunLoop. Each registered timer or descriptor becomes a
 * Timer or Watch handler owned by the view; the run loop calls it, it calls the plug-in, then
 * `after_plugin_call` passes the editor's edits on. The plug-in has one editor, so views
 * coordinate through the HostedPlugin's `editor_services` and `attached_views()`: opening in one
 * view closes it in another, and removing the showing view hands it to the newest remaining one.
 * `drop_handlers` is the single place handlers are unhooked and released.
 */
#include "view.hpp"

#include <clap/ext/gui.h>
#include <clap/ext/timer-support.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "glib_loop.hpp"
#include "lattica/clap/clap_next.hpp"
#include "vst_util.hpp"

namespace lattica::vst3 {

using namespace Steinberg;

// One host timer: the run loop calls it, it calls the plug-in's timer. A
// handler the host still holds after the view dropped it calls nothing.
class PlugView::Timer final : public SingleInterface<Linux::ITimerHandler> {
 public:
  Timer(PlugView* view, clap_id id) : view(view), id(id) {}
  virtual ~Timer() = default;
  // The view is copied into `keep` and add-ref'd because the plug-in's timer callback may
  // unregister this timer or close the editor, which nulls `view` and could release the view's
  // last outside reference before `after_plugin_call` runs.
  void PLUGIN_API onTimer() override {
    if (!view || !view->plugin_) return;
    const clap_plugin* plugin = view->plugin_->plugin();
    const auto* ext =
        static_cast<const clap_plugin_timer_support*>(plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
    PlugView* keep = view;
    keep->addRef();
    if (ext && ext->on_timer) ext->on_timer(plugin, id);
    keep->after_plugin_call();
    keep->release();
  }

  PlugView* view;
  const clap_id id;
};

// One watched descriptor: the run loop calls it when the descriptor is ready.
class PlugView::Watch final : public SingleInterface<Linux::IEventHandler> {
 public:
  Watch(PlugView* view, int fd) : view(view), fd(fd) {}
  virtual ~Watch() = default;
  // The run loop does not say which condition fired, so the plug-in is always told the descriptor
  // is readable.
  void PLUGIN_API onFDIsSet(Linux::FileDescriptor) override {
    if (!view || !view->plugin_) return;
    const clap_plugin* plugin = view->plugin_->plugin();
    const auto* ext = static_cast<const clap_plugin_posix_fd_support*>(
        plugin->get_extension(plugin, CLAP_EXT_POSIX_FD_SUPPORT));
    // Same reason as in the timer: `view` may be nulled by the plug-in's callback, so a counted
    // copy is used.
    PlugView* keep = view;
    keep->addRef();
    if (ext && ext->on_fd) ext->on_fd(plugin, fd, CLAP_POSIX_FD_READ);
    keep->after_plugin_call();
    keep->release();
  }

  PlugView* view;
  const int fd;
};

// The view starts with one reference held by its creator; `owner` and `host_context` get one each,
// released in the destructor. `gui_` stays null for a plug-in without "clap.gui", which makes
// every platform type unsupported.
PlugView::PlugView(HostedPlugin& plugin, FUnknown* owner, EditDelivery* edits, FUnknown* host_context)
    : plugin_(&plugin), owner_(owner), edits_(edits), host_context_(host_context) {
  if (owner_) owner_->addRef();
  if (host_context_) host_context_->addRef();
  gui_ = static_cast<const clap_plugin_gui*>(plugin.plugin()->get_extension(plugin.plugin(), CLAP_EXT_GUI));
  plugin_->add_view(this);
}

PlugView::~PlugView() {
  // Closing the editor and unhooking handlers comes before the frame and run loop are released,
  // since `drop_handlers` still needs `run_loop_`.
  if (attached_) removed();
  if (plugin_) plugin_->remove_view(this);
  if (frame_) frame_->release();
  if (run_loop_) run_loop_->release();
  if (host_context_) host_context_->release();
  if (owner_) owner_->release();
}

void PlugView::after_plugin_call() {
  if (edits_) edits_->deliver_edits();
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
  if (run_loop_) return run_loop_;
  // Looks in the frame first, then the host context; the first one answering IRunLoop is cached,
  // and the reference queryInterface added is released in `setFrame` or the destructor.
  for (FUnknown* source : {static_cast<FUnknown*>(frame_), host_context_}) {
    void* found = nullptr;
    if (source && source->queryInterface(Linux::IRunLoop::iid, &found) == kResultOk && found) {
      run_loop_ = static_cast<Linux::IRunLoop*>(found);
      return run_loop_;
    }
  }
  // Neither offered a run loop, so the GLib main loop is used; this may still be null, which
  // callers check.
  run_loop_ = glib_run_loop();
  return run_loop_;
}

bool PlugView::open_editor() {
  const clap_plugin* p = plugin_->plugin();
  // The plug-in has one editor: closed where it shows now, with what that
  // view registered for it.
  if (plugin_->editor_services && plugin_->editor_services != this) {
    EditorServices* other = plugin_->editor_services;
    gui_->hide(p);
    gui_->destroy(p);
    other->editor_taken();
    plugin_->editor_services = nullptr;
  }
  // Set before `create` because the plug-in may register timers or descriptors during creation,
  // and those calls must reach this view.
  plugin_->editor_services = this;
  if (!gui_->create(p, CLAP_WINDOW_API_X11, false)) {
    plugin_->editor_services = nullptr;
    return false;
  }
  // A size given by `onSize` before the editor existed is applied now, before embedding, and then
  // forgotten.
  if (pending_size_) gui_->set_size(p, pending_size_->first, pending_size_->second);
  pending_size_.reset();
  clap_window window{};
  window.api = CLAP_WINDOW_API_X11;
  window.x11 = reinterpret_cast<clap_xwnd>(parent_);
  if (!gui_->set_parent(p, &window)) {
    // Whatever the plug-in registered during `create` is unhooked, since the editor it belonged to
    // is gone.
    gui_->destroy(p);
    drop_handlers();
    plugin_->editor_services = nullptr;
    return false;
  }
  gui_->show(p);
  showing_ = true;
  return true;
}

tresult PLUGIN_API PlugView::attached(void* parent, FIDString type) {
  if (!plugin_ || !gui_ || !parent || isPlatformTypeSupported(type) != kResultTrue) return kResultFalse;
  // A second `attached` without `removed` first closes the earlier embedding.
  if (attached_) removed();
  parent_ = parent;
  try {
    if (!open_editor()) return kResultFalse;
    attached_ = true;
    // Appended last, so this view counts as the newest; `removed` searches from the back.
    plugin_->attached_views().push_back(this);
    after_plugin_call();
    return kResultOk;
  } catch (...) {
    // Only this view's own claim on the editor is cleared, so a claim made by another view stays.
    if (plugin_->editor_services == this) plugin_->editor_services = nullptr;
    return kResultFalse;
  }
}

tresult PLUGIN_API PlugView::removed() {
  if (!attached_ || !gui_ || !plugin_) return kResultFalse;
  attached_ = false;
  // This view leaves the list before the hand-back loop below, so it is never asked to take the
  // editor back from itself.
  std::erase(plugin_->attached_views(), static_cast<EditorServices*>(this));
  // A view that lost the editor to another one has nothing to close and must not hand the editor
  // away.
  if (!showing_) return kResultOk;
  showing_ = false;
  const clap_plugin* p = plugin_->plugin();
  gui_->hide(p);
  gui_->destroy(p);
  // The plug-in unregisters what it registered; whatever is left goes here.
  drop_handlers();
  plugin_->editor_services = nullptr;
  // Closing ends a drag still running: that edit goes out too.
  after_plugin_call();
  // The newest view still attached shows the editor again.
  auto& others = plugin_->attached_views();
  // Newest first; the loop stops at the first view that reopens the editor, and a view that
  // refuses is skipped.
  for (auto it = others.rbegin(); it != others.rend(); ++it) {
    if ((*it)->take_editor_back()) break;
  }
  return kResultOk;
}

void PlugView::editor_taken() {
  // `attached_` stays true, so `take_editor_back` can reopen the editor here later.
  drop_handlers();
  showing_ = false;
}

bool PlugView::take_editor_back() {
  // Refusing when already showing or detached lets the hand-back loop in `removed` move on to the
  // next view.
  if (!attached_ || !plugin_ || !gui_ || showing_) return false;
  try {
    const bool opened = open_editor();
    after_plugin_call();
    return opened;
  } catch (...) {
    return false;
  }
}

void PlugView::plugin_closing() {
  // The plug-in closes its own editor as it is destroyed; the host's run loop
  // must not call into it afterwards.
  drop_handlers();
  // Only the editor claim, attachment and gui pointer are cleared; the run loop and frame stay
  // held until the destructor.
  if (plugin_) plugin_->editor_services = nullptr;
  attached_ = false;
  showing_ = false;
  gui_ = nullptr;
  plugin_ = nullptr;
}

void PlugView::drop_handlers() {
  for (Timer* t : timers_) {
    // Nulled first so a handler the host still calls after this point does nothing; then our one
    // reference is released.
    t->view = nullptr;
    if (run_loop_) run_loop_->unregisterTimer(t);
    t->release();
  }
  timers_.clear();
  for (Watch* w : watches_) {
    w->view = nullptr;
    if (run_loop_) run_loop_->unregisterEventHandler(w);
    w->release();
  }
  watches_.clear();
  // Timers still waiting for a run loop belong to the same editor and are dropped with it.
  waiting_timers_.clear();
}

tresult PLUGIN_API PlugView::onWheel(float) { return kResultFalse; }
tresult PLUGIN_API PlugView::onKeyDown(char16, int16, int16) { return kResultFalse; }
tresult PLUGIN_API PlugView::onKeyUp(char16, int16, int16) { return kResultFalse; }
tresult PLUGIN_API PlugView::onFocus(TBool) { return kResultOk; }

tresult PLUGIN_API PlugView::getSize(ViewRect* size) {
  if (!gui_ || !plugin_ || !size) return kInvalidArgument;
  uint32_t w = 0, h = 0;
  if (!gui_->get_size(plugin_->plugin(), &w, &h)) return kResultFalse;
  size->left = size->top = 0;
  size->right = int32(w);
  size->bottom = int32(h);
  return kResultOk;
}

tresult PLUGIN_API PlugView::onSize(ViewRect* size) {
  if (!gui_ || !size) return kInvalidArgument;
  // Negative widths or heights become 0 before the unsigned conversion.
  const auto w = uint32_t(std::max<int32>(0, size->getWidth()));
  const auto h = uint32_t(std::max<int32>(0, size->getHeight()));
  if (!attached_ || !showing_ || !plugin_) {
    // For example, `onSize` with 800 by 600 before `attached` stores {800, 600}, and `open_editor`
    // applies it after `create`.
    pending_size_ = {w, h};
    return kResultOk;
  }
  return gui_->set_size(plugin_->plugin(), w, h) ? kResultOk : kResultFalse;
}

tresult PLUGIN_API PlugView::setFrame(IPlugFrame* frame) {
  if (frame == frame_) return kResultOk;
  // Handlers were registered with the old frame's run loop, so they are unhooked there and the
  // loop is forgotten; the next `run_loop()` looks through the new frame.
  if (run_loop_) {
    // Handlers live in the old frame's run loop.
    drop_handlers();
    run_loop_->release();
    run_loop_ = nullptr;
  }
  if (frame_) frame_->release();
  frame_ = frame;
  if (frame_) frame_->addRef();
  serve_waiting_timers();
  return kResultOk;
}

void PlugView::serve_waiting_timers() {
  if (waiting_timers_.empty() || !plugin_) return;
  Linux::IRunLoop* loop = run_loop();
  if (!loop) return;
  // The list is emptied before registering, so a timer whose registration fails is dropped rather
  // than retried.
  const auto waiting = std::exchange(waiting_timers_, {});
  for (const auto& [id, period] : waiting) {
    auto* timer = new Timer(this, id);
    if (loop->registerTimer(timer, period) != kResultOk) {
      timer->release();
      continue;
    }
    timers_.push_back(timer);
  }
}

tresult PLUGIN_API PlugView::canResize() { return gui_ ? kResultTrue : kResultFalse; }

tresult PLUGIN_API PlugView::checkSizeConstraint(ViewRect* rect) {
  if (!gui_ || !plugin_ || !rect) return kInvalidArgument;
  uint32_t w = uint32_t(std::max<int32>(0, rect->getWidth()));
  uint32_t h = uint32_t(std::max<int32>(0, rect->getHeight()));
  if (!gui_->adjust_size(plugin_->plugin(), &w, &h)) return kResultFalse;
  // The left and top corner is kept; only right and bottom move to the plug-in's adjusted size.
  rect->right = rect->left + int32(w);
  rect->bottom = rect->top + int32(h);
  return kResultOk;
}

tresult PLUGIN_API PlugView::setContentScaleFactor(ScaleFactor factor) {
  if (!gui_ || !plugin_) return kResultFalse;
  return gui_->set_scale(plugin_->plugin(), double(factor)) ? kResultOk : kResultFalse;
}

bool PlugView::register_timer(std::uint32_t period_ms, clap_id* id) {
  if (!plugin_) return false;
  // A period of 0 is raised to 1 ms.
  const std::uint32_t period = std::max<std::uint32_t>(1, period_ms);
  Linux::IRunLoop* loop = run_loop();
  if (!loop) {
    // Kept for a run loop that may come with a later frame. Accepting it also
    // keeps the plug-in from waking a thread of its own for a host that could
    // never call it back.
    waiting_timers_.push_back({next_timer_, period});
    *id = next_timer_++;
    return true;
  }
  auto* timer = new Timer(this, next_timer_);
  if (loop->registerTimer(timer, period) != kResultOk) {
    timer->release();
    return false;
  }
  timers_.push_back(timer);
  *id = next_timer_++;
  return true;
}

bool PlugView::unregister_timer(clap_id id) {
  // A timer still waiting for a run loop is removed from that list and never registered.
  if (std::erase_if(waiting_timers_, [id](const auto& t) { return t.first == id; }) > 0) return true;
  const auto it = std::find_if(timers_.begin(), timers_.end(), [id](const Timer* t) { return t->id == id; });
  if (it == timers_.end()) return false;
  (*it)->view = nullptr;
  if (run_loop_) run_loop_->unregisterTimer(*it);
  (*it)->release();
  timers_.erase(it);
  return true;
}

bool PlugView::register_fd(int fd) {
  Linux::IRunLoop* loop = run_loop();
  // Unlike timers, descriptors are not kept while no run loop is found; a negative descriptor is
  // refused.
  if (!loop || !plugin_ || fd < 0) return false;
  auto* watch = new Watch(this, fd);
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
  (*it)->view = nullptr;
  if (run_loop_) run_loop_->unregisterEventHandler(*it);
  (*it)->release();
  watches_.erase(it);
  return true;
}

bool PlugView::request_resize(std::uint32_t width, std::uint32_t height) {
  // Only the view showing the editor forwards resizes to its frame.
  if (!frame_ || !attached_ || !showing_) return false;
  ViewRect rect(0, 0, int32(width), int32(height));
  return frame_->resizeView(this, &rect) == kResultOk;
}

}  // namespace lattica::vst3
