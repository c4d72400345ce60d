#pragma once
// The editor towards the host: "clap.gui", "clap.timer-support" and
// "clap.posix-fd-support". Everything here runs on the host's main thread.
#include <clap/ext/gui.h>
#include <clap/ext/timer-support.h>

#include <memory>
#include <string>
#include <string_view>

#include "lattica/clap/badge.hpp"
#include "lattica/clap/clap_next.hpp"

namespace lattica {

class Instance;

// The editor's window, timer and descriptor registrations of one instance.
struct GuiState;
struct GuiStateDeleter {
  void operator()(GuiState* gui) const;
};
using GuiHolder = std::unique_ptr<GuiState, GuiStateDeleter>;

extern const clap_plugin_gui GUI_EXTENSION;
extern const clap_plugin_timer_support TIMER_EXTENSION;
extern const clap_plugin_posix_fd_support POSIX_FD_EXTENSION;

// [main-thread] The host's answer to `request_callback` (asked for by the
// watcher of a host without timers): the same work as a timer tick.
void gui_on_main_thread(Instance& instance);
// [main-thread] A loaded state carries `zoom`: with the editor open the host is
// asked to resize first, and only its consent changes the zoom; without an
// editor the zoom is kept for the next one.
void gui_restore_zoom(Instance& instance, float zoom);

}  // namespace lattica
