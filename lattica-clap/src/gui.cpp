// "clap.gui", "clap.timer-support" and "clap.posix-fd-support": when the editor
// window opens, what size it has at each zoom and host scale, and what pumps it.
#include "gui.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <clap/ext/params.h>
#include <clap/ext/thread-check.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "build_stamp.hpp"
#include "instance.hpp"
#include "lattica/core/zoom.hpp"
#include "lattica/host/window.hpp"

namespace lattica {

namespace {

// The period of both the host timer and the watcher's clock: 16 ms, about 62 ticks a second.
constexpr std::uint32_t TIMER_MS = 16;
constexpr const char* OPEN_FAILED = "could not open the editor window";
constexpr const char* NOT_MAIN_THREAD = "editor call from a thread other than the main thread refused";

// Waits on the X connection and a 16 ms clock for a host without timers and
// asks the host to call the plug-in back on its main thread; nothing of the
// editor runs here.
class Watcher {
 public:
  // If the stop pipe cannot be made, both ends stay -1. poll ignores a negative descriptor, so the
  // thread then stops only through quit_, up to one period later.
  Watcher(const clap_host* host, int fd) {
    if (::pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
    thread_ = std::thread([this, host, fd] { run(host, fd); });
  }
  ~Watcher() {
    // The byte wakes a poll waiting on the pipe; quit_ covers a thread that has not reached its
    // poll yet.
    if (stop_[1] >= 0) {
      const char byte = 1;
      [[maybe_unused]] const auto n = ::write(stop_[1], &byte, 1);
    }
    quit_.store(true);
    // Joined before the pipe is closed, so the thread never polls a closed or reused descriptor.
    thread_.join();
    for (int f : stop_) {
      if (f >= 0) ::close(f);
    }
  }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

 private:
  void run(const clap_host* host, int fd) {
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now() + std::chrono::milliseconds(TIMER_MS);
    while (!quit_.load()) {
      // Milliseconds until the next tick. This goes negative once overdue, and it is clamped to 0
      // below so poll does not wait.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      pollfd p[2] = {{stop_[0], POLLIN, 0}, {fd, POLLIN, 0}};
      const int n = ::poll(p, 2, static_cast<int>(std::max<long long>(0, left)));
      if (quit_.load() || (n > 0 && p[0].revents)) return;
      const bool readable = n > 0 && (p[1].revents & (POLLIN | POLLERR | POLLHUP));
      // An interrupted or early return with nothing readable waits out the rest of the period.
      if (!readable && Clock::now() < next) continue;
      // Every 16 ms, and whenever the connection has input, the host is asked for a main-thread
      // callback. gui_on_main_thread ticks the editor there only while a watcher exists.
      if (host->request_callback) host->request_callback(host);
      next = Clock::now() + std::chrono::milliseconds(TIMER_MS);
      // The main thread reads the socket later: pause briefly so an unread
      // socket does not turn into a flood of requests.
      if (readable) {
        pollfd s{stop_[0], POLLIN, 0};
        // A stop byte during this 2 ms pause still ends the thread at once.
        if (::poll(&s, 1, 2) > 0) return;
      }
    }
  }

  // The thread polls the read end [0]; the destructor writes to the write end [1].
  int stop_[2] = {-1, -1};
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

}  // namespace

// Per-instance editor state, made lazily by gui_of and kept in the instance's main-thread record.
// `created` follows the host's create and destroy; `window` exists only from a successful
// set_parent until close.
struct GuiState {
  Instance* instance = nullptr;
  const clap_host* host = nullptr;
  bool created = false;
  double scale = 1.0;  // as the host gave it; see sizing_scale
  std::unique_ptr<host::EmbeddedWindow> window;
  const clap_host_timer_support* timer_ext = nullptr;
  clap_id timer_id = 0;
  // True only after register_timer succeeded; close and on_timer trust timer_id only then.
  bool timer = false;
  const clap_host_posix_fd_support* fd_ext = nullptr;
  int fd = -1;  // registered with this instance's host
  std::unique_ptr<Watcher> watcher;
  std::uint64_t ticks = 0;

  void close();
  ~GuiState() { close(); }
};

namespace {

// The open editors of this process; one of them has the shared connection's
// descriptor registered with its host.
std::vector<GuiState*>& open_editors() {
  static std::vector<GuiState*> editors;
  return editors;
}

const void* host_extension(const clap_host* host, const char* id) {
  return host && host->get_extension ? host->get_extension(host, id) : nullptr;
}

// Registers the shared connection's descriptor with this editor's host only when no open editor
// has it registered. The host must offer both register and unregister, so hand_over_fd can always
// undo it. On success, fd and fd_ext mark this editor as the watcher.
void register_fd(GuiState& gui) {
  if (!gui.window || gui.window->dead()) return;
  for (GuiState* other : open_editors()) {
    if (other->fd >= 0) return;  // someone watches the shared connection
  }
  const auto* ext = static_cast<const clap_host_posix_fd_support*>(
      host_extension(gui.host, CLAP_EXT_POSIX_FD_SUPPORT));
  if (!ext || !ext->register_fd || !ext->unregister_fd) return;
  const int fd = gui.window->fd();
  if (ext->register_fd(gui.host, fd, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR)) {
    gui.fd_ext = ext;
    gui.fd = fd;
  }
}

// Unregisters the descriptor from the leaving editor's host and offers it to each other open
// editor. The first whose host accepts becomes the watcher, and register_fd makes the rest return
// early.
void hand_over_fd(GuiState& leaving) {
  if (leaving.fd < 0) return;
  leaving.fd_ext->unregister_fd(leaving.host, leaving.fd);
  leaving.fd = -1;
  leaving.fd_ext = nullptr;
  for (GuiState* other : open_editors()) {
    if (other != &leaving) register_fd(*other);
  }
}

}  // namespace

// The timer and watcher stop first, so no tick reaches a window being torn down. This editor
// leaves the list before hand_over_fd, so the descriptor is not offered back to it. The window
// goes last.
void GuiState::close() {
  if (timer && timer_ext && timer_ext->unregister_timer) timer_ext->unregister_timer(host, timer_id);
  timer = false;
  watcher.reset();
  auto& editors = open_editors();
  editors.erase(std::remove(editors.begin(), editors.end(), this), editors.end());
  hand_over_fd(*this);
  window.reset();
}

void GuiStateDeleter::operator()(GuiState* gui) const { delete gui; }

// Version "1.2.0" gives "v1.2.0 " followed by the build revision, a space and the build time.
std::string build_badge(std::string_view version) {
  return "v" + std::string(version) + " " + LATTICA_BUILD_REVISION + " " + LATTICA_BUILD_TIME;
}

namespace {

// The instance of a gui call made on the host's main thread, or null: calls
// from another thread are refused where the host can tell.
Instance* main_instance(const clap_plugin* plugin) {
  Instance* self = Instance::from(plugin);
  if (!self || !self->initialised()) return nullptr;
  const auto* check = static_cast<const clap_host_thread_check*>(
      host_extension(self->host(), CLAP_EXT_THREAD_CHECK));
  if (check && check->is_main_thread && !check->is_main_thread(self->host())) {
    self->report(CLAP_LOG_HOST_MISBEHAVING, NOT_MAIN_THREAD);
    return nullptr;
  }
  return self;
}

GuiState& gui_of(Instance& self) {
  MainThread& main = *self.main_thread();
  // Created on the first gui call of any kind, even a get_size before create.
  if (!main.gui) {
    main.gui = GuiHolder(new GuiState());
    main.gui->instance = &self;
    main.gui->host = self.host();
    // Until the host says otherwise, the desktop's own scale.
    main.gui->scale = host::system_scale();
  }
  return *main.gui;
}

// The scale that sizes the window: the host's, kept within 0.25–8 so that a
// host sending 100 for 100 % still gets a usable window.
double sizing_scale(const GuiState& gui) {
  // NaN or infinity falls back to 1. A scale of 100 sizes the window at 8, and 0.1 at 0.25.
  if (!std::isfinite(gui.scale)) return 1.0;
  return std::clamp(gui.scale, 0.25, 8.0);
}

std::pair<float, float> logical_size(Instance& self) {
  MainThread& main = *self.main_thread();
  auto use = main.editor.try_use();
  // Without an editor state in use, the face is taken as 1000 × 330.
  if (!use) return {1000.0f, 330.0f};
  return {(*use)->layout().width, (*use)->layout().height};
}

// Rounds to whole pixels. Zero, negative and NaN give 0, and anything from 4294967295 up
// saturates; 1000 × 1.25 × 1.5 = 1875 gives 1875.
std::uint32_t pixels(double v) {
  const double r = std::round(v);
  if (!(r > 0.0)) return 0;
  return r >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(r);
}

std::pair<std::uint32_t, std::uint32_t> size_at(Instance& self, float zoom, double scale) {
  const auto [w, h] = logical_size(self);
  return {pixels(double(w) * zoom * scale), pixels(double(h) * zoom * scale)};
}

template <class R, class F>
R guarded(const clap_plugin* plugin, R neutral, F body) {
  Instance* self = main_instance(plugin);
  if (!self) return neutral;
  try {
    return body(*self);
  } catch (const std::exception& e) {
    self->report(CLAP_LOG_PLUGIN_MISBEHAVING, e.what());
  } catch (...) {
    self->report(CLAP_LOG_PLUGIN_MISBEHAVING, "unexpected failure");
  }
  return neutral;
}

bool x11_only(const char* api, bool is_floating) {
  // Only embedded X11 windows are offered; floating windows and other APIs are refused.
  return api && !is_floating && std::strcmp(api, CLAP_WINDOW_API_X11) == 0;
}

// One editor frame: pump the editor state, give it the current zoom and act on a zoom its menu
// asked for. Then let the window draw, read its zoom back and call request_flush_if_wanted.
void tick(Instance& self) {
  MainThread& main = *self.main_thread();
  GuiState* gui = main.gui.get();
  if (gui) ++gui->ticks;
  std::optional<float> wanted_zoom;
  if (auto use = main.editor.try_use()) {
    (*use)->pump();
    (*use)->set_zoom(main.zoom);
    wanted_zoom = (*use)->take_zoom_request();
  }
  // A zoom chosen in the editor's menu asks the host to resize, as a restored zoom does.
  if (wanted_zoom) gui_restore_zoom(self, *wanted_zoom);
  if (gui && gui->window) {
    gui->window->tick();
    // The window follows a host that resizes its window without set_size.
    main.zoom = gui->window->zoom();
  }
  self.request_flush_if_wanted();
}

bool open_editor(Instance& self, GuiState& gui, std::uint32_t xid) {
  MainThread& main = *self.main_thread();
  // Closes any earlier window of this instance first, so a repeated set_parent replaces it.
  gui.close();
  const auto [w, h] = logical_size(self);
  host::WindowSettings settings;
  settings.title = std::string(self.product().name());
  settings.logical_width = w;
  settings.logical_height = h;
  settings.zoom = main.zoom;
  settings.zoom_keys = false;
  settings.keys_only_when_typing = true;
  std::string error;
  gui.window =
      host::EmbeddedWindow::open(xid, settings, main.editor, self.product().faceplate(), sizing_scale(gui), error);
  if (!gui.window) {
    const std::string_view id = self.product().id();
    std::fprintf(stderr, "%.*s: could not open the editor: %s\n", static_cast<int>(id.size()), id.data(),
                 error.c_str());
    self.report(CLAP_LOG_ERROR, OPEN_FAILED);
    return false;
  }
  gui.window->set_badge(build_badge(self.product().version()));
  open_editors().push_back(&gui);
  const auto* timer = static_cast<const clap_host_timer_support*>(host_extension(gui.host, CLAP_EXT_TIMER_SUPPORT));
  // A timer is used only when the host offers both register and unregister, so close can always
  // remove it.
  if (timer && timer->register_timer && timer->unregister_timer) {
    clap_id id = 0;
    if (timer->register_timer(gui.host, TIMER_MS, &id)) {
      gui.timer_ext = timer;
      gui.timer_id = id;
      gui.timer = true;
    }
  }
  register_fd(gui);
  // A Watcher thread is started only when the host gave no timer; otherwise the timer and the
  // descriptor callback drive the editor.
  if (!gui.timer && gui.host && gui.host->request_callback) {
    gui.watcher = std::make_unique<Watcher>(gui.host, gui.window->fd());
  }
  return true;
}

// ---- "clap.gui"

bool is_api_supported(const clap_plugin* p, const char* api, bool is_floating) {
  return guarded(p, false, [&](Instance&) { return x11_only(api, is_floating); });
}

bool get_preferred_api(const clap_plugin* p, const char** api, bool* is_floating) {
  return guarded(p, false, [&](Instance&) {
    if (!api || !is_floating) return false;
    *api = CLAP_WINDOW_API_X11;
    *is_floating = false;
    return true;
  });
}

bool create(const clap_plugin* p, const char* api, bool is_floating) {
  return guarded(p, false, [&](Instance& self) {
    if (!x11_only(api, is_floating)) return false;
    GuiState& gui = gui_of(self);
    // Drops any window left from before; the window itself opens only in set_parent.
    gui.close();
    gui.created = true;
    return true;
  });
}

void destroy(const clap_plugin* p) {
  guarded(p, 0, [&](Instance& self) {
    MainThread& main = *self.main_thread();
    if (main.gui) {
      main.gui->close();
      // The GuiState stays after destroy, so a later create keeps the host's scale.
      main.gui->created = false;
    }
    self.request_flush_if_wanted();
    return 0;
  });
}

bool set_scale(const clap_plugin* p, double scale) {
  return guarded(p, false, [&](Instance& self) {
    // Stored as given; the window is sized with it clamped (sizing_scale).
    GuiState& gui = gui_of(self);
    gui.scale = scale;
    if (gui.window) gui.window->set_host_scale(sizing_scale(gui));
    return true;
  });
}

bool get_size(const clap_plugin* p, uint32_t* width, uint32_t* height) {
  return guarded(p, false, [&](Instance& self) {
    if (!width || !height) return false;
    // Works before any window exists, from the stored zoom and the clamped host scale.
    const auto [w, h] = size_at(self, self.main_thread()->zoom, sizing_scale(gui_of(self)));
    *width = w;
    *height = h;
    return true;
  });
}

bool can_resize(const clap_plugin* p) {
  return guarded(p, false, [](Instance&) { return true; });
}

bool get_resize_hints(const clap_plugin* p, clap_gui_resize_hints* hints) {
  return guarded(p, false, [&](Instance& self) {
    if (!hints) return false;
    const auto [w, h] = logical_size(self);
    hints->can_resize_horizontally = true;
    hints->can_resize_vertically = true;
    hints->preserve_aspect_ratio = true;
    // The ratio is the face's logical size, 1000 : 330 for the default face.
    hints->aspect_ratio_width = static_cast<uint32_t>(std::lround(w));
    hints->aspect_ratio_height = static_cast<uint32_t>(std::lround(h));
    return true;
  });
}

// Divides the host's pixel size by the sizing scale to get logical pixels, then has
// core::zoom_for_size pick the zoom for the face's logical size.
float zoom_for(Instance& self, uint32_t width, uint32_t height) {
  const auto [w, h] = logical_size(self);
  const double scale = sizing_scale(gui_of(self));
  return core::zoom_for_size(w, h, static_cast<float>(width / scale), static_cast<float>(height / scale));
}

bool adjust_size(const clap_plugin* p, uint32_t* width, uint32_t* height) {
  return guarded(p, false, [&](Instance& self) {
    if (!width || !height) return false;
    // The host's proposal is replaced by the exact size that the chosen zoom gives.
    const auto [w, h] = size_at(self, zoom_for(self, *width, *height), sizing_scale(gui_of(self)));
    *width = w;
    *height = h;
    return true;
  });
}

bool set_size(const clap_plugin* p, uint32_t width, uint32_t height) {
  return guarded(p, false, [&](Instance& self) {
    const float zoom = zoom_for(self, width, height);
    // Stored even without a window, so a later set_parent opens at this zoom.
    self.main_thread()->zoom = zoom;
    GuiState& gui = gui_of(self);
    if (gui.window) gui.window->set_zoom(zoom);
    return true;
  });
}

bool set_parent(const clap_plugin* p, const clap_window* window) {
  return guarded(p, false, [&](Instance& self) {
    // The X11 window id must be nonzero and fit in 32 bits.
    if (!window || !window->api || std::strcmp(window->api, CLAP_WINDOW_API_X11) != 0 || window->x11 == 0 ||
        window->x11 > 0xffffffffu) {
      self.report(CLAP_LOG_HOST_MISBEHAVING, "host window has no usable handle");
      return false;
    }
    return open_editor(self, gui_of(self), static_cast<std::uint32_t>(window->x11));
  });
}

bool set_transient(const clap_plugin* p, const clap_window* window) {
  return guarded(p, false, [&](Instance&) { return window != nullptr; });
}

void suggest_title(const clap_plugin*, const char*) {}

bool show(const clap_plugin* p) {
  return guarded(p, false, [](Instance& self) {
    GuiState& gui = gui_of(self);
    if (gui.window) gui.window->show();
    return true;
  });
}

bool hide(const clap_plugin* p) {
  return guarded(p, false, [](Instance& self) {
    GuiState& gui = gui_of(self);
    if (gui.window) gui.window->hide();
    return true;
  });
}

// ---- "clap.timer-support" and "clap.posix-fd-support"

void on_timer(const clap_plugin* p, clap_id id) {
  guarded(p, 0, [&](Instance& self) {
    GuiState* gui = self.main_thread()->gui.get();
    if (gui && gui->timer && gui->timer_id == id) tick(self);
    return 0;
  });
}

void on_fd(const clap_plugin* p, int fd, clap_posix_fd_flags_t flags) {
  guarded(p, 0, [&](Instance& self) {
    GuiState* gui = self.main_thread()->gui.get();
    if (!gui || gui->fd != fd) return 0;
    if ((flags & CLAP_POSIX_FD_ERROR) || (gui->window && gui->window->dead())) {
      // A dead connection: stop watching it (the editor draws nothing more).
      hand_over_fd(*gui);
      return 0;
    }
    // The connection is shared: every open editor presents what its events changed.
    const std::vector<GuiState*> editors = open_editors();
    for (GuiState* other : editors) {
      if (!other->window) continue;
      other->window->pump();
      // Each instance's zoom follows its own window, as in tick.
      other->instance->main_thread()->zoom = other->window->zoom();
    }
    return 0;
  });
}

}  // namespace

// Ticks only while a Watcher exists; with a host timer, on_timer ticks the editor instead.
void gui_on_main_thread(Instance& self) {
  GuiState* gui = self.initialised() ? self.main_thread()->gui.get() : nullptr;
  if (gui && gui->watcher) tick(self);
}

// Without a window, the zoom is only stored for the next open. With one, an unchanged zoom does
// nothing, and a new zoom applies only if the host accepts the pixel size it gives.
void gui_restore_zoom(Instance& self, float zoom) {
  MainThread& main = *self.main_thread();
  GuiState* gui = main.gui.get();
  if (!gui || !gui->window) {
    main.zoom = zoom;
    return;
  }
  if (zoom == main.zoom) return;
  const auto* ext = static_cast<const clap_host_gui*>(host_extension(gui->host, CLAP_EXT_GUI));
  const auto [w, h] = size_at(self, zoom, sizing_scale(*gui));
  if (!ext || !ext->request_resize || !ext->request_resize(gui->host, w, h)) return;
  // The host agreed; it need not call set_size, so the window resizes itself.
  main.zoom = zoom;
  gui->window->set_zoom(zoom);
}

const clap_plugin_gui GUI_EXTENSION = {is_api_supported, get_preferred_api, create,   destroy,     set_scale,
                                       get_size,         can_resize,        get_resize_hints, adjust_size,
                                       set_size,         set_parent,        set_transient, suggest_title, show,
                                       hide};
const clap_plugin_timer_support TIMER_EXTENSION = {on_timer};
const clap_plugin_posix_fd_support POSIX_FD_EXTENSION = {on_fd};

}  // namespace lattica
