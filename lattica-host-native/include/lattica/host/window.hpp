#pragma once
// The editor in the host's X11 window: a child window of the host's window on
// the process's own XCB connection, driven entirely on the host's main thread
// by the host's timer (and the connection's file descriptor where the host
// watches it). It owns the editor view while open, forwards input to it,
// presents the frames and keeps the cursor in step.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "lattica/core/assets.hpp"
#include "lattica/editor/editor_state.hpp"
#include "lattica/editor/exclusive.hpp"

namespace lattica::host {

struct WindowSettings {
  std::string title;
  float logical_width = 1000.0f;
  float logical_height = 330.0f;
  float zoom = 1.0f;                   // one of the zoom steps
  bool zoom_keys = false;              // keys 1–5 change the zoom
  bool keys_only_when_typing = true;   // other keys go back to the host
};

class WindowImpl;

// The milliseconds of the editor clock, since the first call in this process.
double clock_ms();

class EmbeddedWindow {
 public:
  // Opens the editor as a child of the X11 window `parent` (an XID) at
  // `host_scale` and draws its first frame; null with `error` set on failure.
  static std::unique_ptr<EmbeddedWindow> open(std::uint32_t parent, const WindowSettings& settings,
                                              Exclusive<EditorState> state,
                                              std::unique_ptr<core::RasterSource> faceplate, double host_scale,
                                              std::string& error);
  // Closes the window: ends a running gesture, releases every X resource.
  ~EmbeddedWindow();
  EmbeddedWindow(const EmbeddedWindow&) = delete;
  EmbeddedWindow& operator=(const EmbeddedWindow&) = delete;

  void show();
  void hide();
  // The 16 ms timer: reads the connection, ticks the view (at most once per
  // 8 ms whoever calls), drains the menu's undo/redo requests and presents
  // what changed.
  void tick();
  // The connection's descriptor is readable: events only, then presents.
  void pump();
  // A new zoom: the window is resized and redrawn at once.
  void set_zoom(float zoom);
  // A new host scale (1.0 = 100 %).
  void set_host_scale(double scale);
  void set_badge(std::string text);

  float zoom() const;
  std::pair<std::uint32_t, std::uint32_t> size() const;
  // The descriptor of the shared X connection, to watch for readability.
  int fd() const;
  // The X connection died or the parent went away: nothing is drawn any more.
  bool dead() const;
  std::uint32_t xid() const;
  bool uses_shm() const;
  // Frames presented since opening (for tests and measurements).
  std::uint64_t presents() const;

 private:
  explicit EmbeddedWindow(std::unique_ptr<WindowImpl> impl);
  std::unique_ptr<WindowImpl> impl_;
};

// The place where an open window gives the editor state the platform's native
// preset file dialogs. Today none is installed: the editor keeps whatever
// PresetIo it already has.
void install_native_preset_io(EditorState& state);

}  // namespace lattica::host
