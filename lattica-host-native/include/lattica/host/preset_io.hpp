#pragma once
// The plug-in's file dialogs for preset import and export. The desktop's own
// file chooser is asked through the XDG desktop portal (a private connection to
// the session bus); where no portal answers, a dialog program runs as a child
// process (zenity, else kdialog); where neither exists, the outcome is the
// message "No file dialog is available". Nothing here blocks the editor: the
// dialog's outcome is collected by `take_event` on the editor's ticks.
//
// The editor window makes one each time it opens and installs it with
// EditorState::set_preset_io, giving the window's X11 id so that the dialog is
// the editor's child:
//
//   state.set_preset_io(std::make_unique<lattica::NativePresetIo>(window_xid));
//
// Everything is [main-thread].
#include <sys/types.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lattica/editor/presets.hpp"

struct DBusConnection;
struct DBusPendingCall;

namespace lattica {

class NativePresetIo final : public PresetIo {
 public:
  // The message when there is neither a portal nor a dialog program.
  static constexpr std::string_view NO_DIALOG = "No file dialog is available";

  struct Options {
    bool portal = true;                                      // ask the desktop portal first
    std::vector<std::string> programs = {"zenity", "kdialog"};  // then the first of these found on PATH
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
  // so an existing file is replaced whole or not at all.
  static Status write_file(const std::string& path, std::string_view text);

 private:
  struct Pending {
    bool import = true;
    Dialog dialog;
    std::string text;  // export: what to write
    // Portal stage.
    DBusPendingCall* call = nullptr;
    std::string request_path;
    // Program stage.
    pid_t pid = -1;
    int fd = -1;
    std::string out;
    bool eof = false;
  };

  void start(Pending pending);
  bool start_portal(Pending& p);
  bool start_program(Pending& p);
  // Advances the open dialog: nothing while it runs; a path or nothing (cancelled) once it has finished.
  std::optional<std::optional<std::string>> poll();
  std::optional<std::optional<std::string>> poll_portal();
  std::optional<std::optional<std::string>> poll_program();
  void finish(const Pending& p, const std::string& path);
  void drop_pending();
  DBusConnection* connection();

  unsigned long parent_;
  Options options_;
  DBusConnection* bus_ = nullptr;
  bool bus_failed_ = false;
  unsigned token_ = 0;
  std::optional<Pending> pending_;
  std::deque<IoEvent> events_;
};

}  // namespace lattica
