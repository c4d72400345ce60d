#pragma once
// The plug-in's file dialogs for preset import and export. The desktop's own
// file chooser is asked through the XDG desktop portal (a private connection to
// the session bus); where no portal answers, a dialog program runs as a child
// process (zenity, else kdialog); where neither exists, the outcome is the
// message "No file dialog is available". Nothing here blocks the editor: the
// dialog's outcome is collected by `take_event` on the editor's ticks.
//
// Whatever the host did with its signals, a dialog program starts with an empty
// signal mask and default dispositions, its exit is watched through a process
// descriptor (so a host that ignores SIGCHLD loses no choice), and it is reaped
// off the main thread: a dropped dialog gets SIGTERM, then SIGKILL, and never
// stays a zombie. The bus is registered without waiting for its answer.
//
// The editor window makes one each time it opens and installs it with
// EditorState::set_preset_io, giving the window's X11 id so that the dialog is
// the editor's child:
//
//   state.set_preset_io(std::make_unique<lattica::NativePresetIo>(window_xid));
//
// Everything is [main-thread].
#include <sys/types.h>

#include <cstdint>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lattica/editor/presets.hpp"

struct DBusConnection;

namespace lattica {

// The exit of a dialog program as its reaper saw it.
struct ChildExit;

class NativePresetIo final : public PresetIo {
 public:
  // The message when there is neither a portal nor a dialog program.
  static constexpr std::string_view NO_DIALOG = "No file dialog is available";

  struct Options {
    bool portal = true;                                      // ask the desktop portal first
    std::vector<std::string> programs = {"zenity", "kdialog"};  // then the first of these found on PATH
    // How long the bus may take to register us before the programs are tried.
    int bus_reply_ms = 5000;
    // How long the portal may take to answer the request itself (its dialog
    // may then stay open as long as the user likes). Past it the request is
    // closed and counts as cancelled: no program opens over a portal dialog.
    int portal_reply_ms = 30 * 60 * 1000;
    // How long a dropped dialog program has between SIGTERM and SIGKILL.
    int kill_after_ms = 1000;
  };

  // `parent_xid`: the editor window's X11 id, 0 for none.
  explicit NativePresetIo(unsigned long parent_xid);
  NativePresetIo(unsigned long parent_xid, Options options);
  ~NativePresetIo() override;
  NativePresetIo(const NativePresetIo&) = delete;
  NativePresetIo& operator=(const NativePresetIo&) = delete;

  // Opens the save dialog for `text` under the suggested name; ignored while a
  // dialog is open.
  void export_file(std::string_view file_name, std::string_view text) override;
  // Opens the pick dialog; ignored while a dialog is open.
  void import_file() override;
  // Advances the open dialog without blocking and hands out the oldest outcome.
  std::optional<IoEvent> take_event() override;

  // Whether a dialog is open.
  bool busy() const { return pending_.has_value(); }

  // The dialog settings of a request.
  struct Dialog {
    std::string title;
    std::string filter_name;
    std::vector<std::string> extensions;
    std::optional<std::string> suggested;
  };
  static Dialog export_dialog(std::string_view file_name);
  static Dialog import_dialog();

  // Writes `text` to `path` through a temporary file beside it and a rename,
  // so an existing file is replaced whole or not at all. A symbolic link is
  // written through: its target is replaced (the temporary file sits beside
  // the target) and keeps its mode; a new file gets the usual mode.
  static Status write_file(const std::string& path, std::string_view text);

 private:
  struct Pending {
    bool import = true;
    Dialog dialog;
    std::string text;  // export: what to write
    // Portal stage: waiting for the bus (no call yet), then for the reply and
    // the Response.
    bool portal = false;
    std::uint32_t call = 0;  // the serial of the unanswered call
    double call_deadline = 0.0;
    bool no_portal = false;  // the call was answered with an error
    std::string request_path;
    std::optional<std::optional<std::string>> response;  // a path, or none for a cancel
    // Program stage.
    std::shared_ptr<ChildExit> exit;  // reported by the reaper
    int fd = -1;
    std::string out;
    bool eof = false;
  };

  void start(Pending pending);
  bool start_portal(Pending& p);
  bool send_portal_call(Pending& p);
  // Reads what the bus sent: the registration's answer, the call's answer
  // and the Response.
  void read_bus();
  bool start_program(Pending& p);
  // Advances the open dialog: nothing while it runs; a path or nothing (cancelled) once it has finished.
  std::optional<std::optional<std::string>> poll();
  std::optional<std::optional<std::string>> poll_portal();
  std::optional<std::optional<std::string>> poll_program();
  void finish(const Pending& p, const std::string& path);
  void close_request(Pending& p);
  void drop_pending();
  DBusConnection* connection();

  unsigned long parent_;
  Options options_;
  DBusConnection* bus_ = nullptr;
  enum class Bus { None, Registering, Ready, Failed } bus_state_ = Bus::None;
  std::uint32_t hello_ = 0;  // the serial of Hello
  double hello_deadline_ = 0.0;
  unsigned token_ = 0;
  std::optional<Pending> pending_;
  std::deque<IoEvent> events_;
};

}  // namespace lattica
