/*
 * Exposes the host process's running GLib main loop to the plug-in as a VST3 Linux run loop. The
 * GLib functions are looked up once among symbols already loaded into the process. glib_run_loop
 * hands out a loop only when every one of them was found and the calling thread owns the default
 * main context. Each registered file descriptor or timer becomes a GLib source whose callback data
 * is a heap-allocated Source record. The loop keeps those records in entries_; unregistering or
 * destruction removes the source, releases the handler and frees the record.
 */
#include "glib_loop.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "vst_util.hpp"

namespace lattica::vst3 {

using namespace Steinberg;

namespace {

// The few GLib calls used, by their published C signatures.
using GSourceFunc = int (*)(void* data);
using GUnixFdFunc = int (*)(int fd, unsigned condition, void* data);
struct GLib {
  void* (*main_context_default)() = nullptr;
  int (*main_context_is_owner)(void* context) = nullptr;
  unsigned (*timeout_add)(unsigned interval, GSourceFunc function, void* data) = nullptr;
  unsigned (*unix_fd_add)(int fd, unsigned condition, GUnixFdFunc function, void* data) = nullptr;
  int (*source_remove)(unsigned id) = nullptr;

  bool ok() const { return main_context_default && main_context_is_owner && timeout_add && unix_fd_add && source_remove; }
};

constexpr unsigned G_IO_IN = 1, G_IO_ERR = 8, G_IO_HUP = 16;
constexpr int G_SOURCE_CONTINUE = 1;

// Only a GLib the host already loaded: never loaded here.
const GLib& glib() {
  // Looked up on the first call only; as a function-local static it is initialised once even
  // across threads, and a symbol that is not found stays null and makes ok() false.
  static const GLib found = [] {
    GLib g;
    // RTLD_DEFAULT searches only objects already loaded into the process and never loads a
    // library.
    const auto sym = [](const char* name) { return ::dlsym(RTLD_DEFAULT, name); };
    g.main_context_default = reinterpret_cast<void* (*)()>(sym("g_main_context_default"));
    g.main_context_is_owner = reinterpret_cast<int (*)(void*)>(sym("g_main_context_is_owner"));
    g.timeout_add = reinterpret_cast<unsigned (*)(unsigned, GSourceFunc, void*)>(sym("g_timeout_add"));
    g.unix_fd_add = reinterpret_cast<unsigned (*)(int, unsigned, GUnixFdFunc, void*)>(sym("g_unix_fd_add"));
    g.source_remove = reinterpret_cast<int (*)(unsigned)>(sym("g_source_remove"));
    return g;
  }();
  return found;
}

class GLibRunLoop final : public SingleInterface<Linux::IRunLoop> {
 public:
  ~GLibRunLoop() {
    for (Source* s : entries_) {
      // Each source still registered is removed from GLib and its handler released before the
      // record is freed.
      remove(*s);
      delete s;
    }
  }

  tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override {
    if (!handler || fd < 0) return kInvalidArgument;
    // Allocated on the heap so that its address, which GLib keeps as callback data, stays valid as
    // entries_ grows.
    auto* entry = new Source{handler, nullptr, fd, 0};
    // Readable, error and hang-up conditions all wake the handler.
    entry->id = glib().unix_fd_add(fd, G_IO_IN | G_IO_ERR | G_IO_HUP, &GLibRunLoop::on_fd, entry);
    // GLib returns id 0 when it adds no source; the record is then freed, nothing is kept and no
    // reference is taken.
    if (entry->id == 0) {
      delete entry;
      return kResultFalse;
    }
    handler->addRef();
    entries_.push_back(entry);
    return kResultOk;
  }
  tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override {
    return drop([handler](const Source& s) { return s.events == handler; });
  }
  tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) override {
    if (!handler) return kInvalidArgument;
    auto* entry = new Source{nullptr, handler, -1, 0};
    // Intervals below 1 ms, including 0 and negative values, are raised to 1 ms.
    entry->id = glib().timeout_add(unsigned(std::max<Linux::TimerInterval>(1, ms)), &GLibRunLoop::on_timer, entry);
    if (entry->id == 0) {
      delete entry;
      return kResultFalse;
    }
    handler->addRef();
    entries_.push_back(entry);
    return kResultOk;
  }
  tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override {
    return drop([handler](const Source& s) { return s.timer == handler; });
  }

 private:
  struct Source {
    Linux::IEventHandler* events;
    Linux::ITimerHandler* timer;
    int fd;
    unsigned id;
  };

  static int on_fd(int fd, unsigned, void* data) {
    static_cast<Source*>(data)->events->onFDIsSet(fd);
    // Returning G_SOURCE_CONTINUE keeps the source alive until remove calls source_remove.
    return G_SOURCE_CONTINUE;
  }
  static int on_timer(void* data) {
    static_cast<Source*>(data)->timer->onTimer();
    return G_SOURCE_CONTINUE;
  }
  void remove(const Source& s) {
    glib().source_remove(s.id);
    if (s.events) s.events->release();
    if (s.timer) s.timer->release();
  }
  template <class F>
  tresult drop(F matches) {
    // Only the first matching record is dropped, so a handler registered twice needs two
    // unregister calls; with no match the result is kInvalidArgument.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (!matches(*entries_[i])) continue;
      remove(*entries_[i]);
      delete entries_[i];
      entries_.erase(entries_.begin() + std::ptrdiff_t(i));
      return kResultOk;
    }
    return kInvalidArgument;
  }

  std::vector<Source*> entries_;  // what GLib calls back with, one per source
};

}  // namespace

Linux::IRunLoop* glib_run_loop() {
  const GLib& g = glib();
  if (!g.ok()) return nullptr;
  void* context = g.main_context_default();
  if (!context || !g.main_context_is_owner(context)) return nullptr;
  return new GLibRunLoop();
}

}  // namespace lattica::vst3
