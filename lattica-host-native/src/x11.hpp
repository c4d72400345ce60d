#pragma once
// The process's one XCB connection, shared by every editor window and used only
// on the host's main thread. Hosts own their Xlib display and its error
// handlers; we never touch either: errors of our requests come back on this
// connection alone.
#include <xcb/xcb.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct xkb_context;
struct xkb_keymap;
struct xkb_state;
struct xcb_cursor_context_t;

namespace lattica::host::x11 {

struct Atoms {
  xcb_atom_t xembed_info, wm_name, net_wm_name, utf8_string, clipboard, lattica_clip, targets;
  xcb_atom_t xdnd_aware, xdnd_enter, xdnd_position, xdnd_status, xdnd_leave, xdnd_drop, xdnd_finished,
      xdnd_selection, xdnd_action_copy, text_uri_list, xdnd_type_list;
  xcb_atom_t wm_normal_hints;
};

// Receives the events addressed to one window.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void on_event(const xcb_generic_event_t* event) = 0;
};

class Connection {
 public:
  // The shared connection, opened on first use; null with `error` set when the
  // display cannot be reached.
  static std::shared_ptr<Connection> acquire(std::string& error);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return c_; }
  const xcb_screen_t& screen() const { return *screen_; }
  const Atoms& atoms() const { return atoms_; }
  int fd() const { return xcb_get_file_descriptor(c_); }
  bool broken() const { return xcb_connection_has_error(c_) != 0; }
  // Whether MIT-SHM is offered (a segment may still fail to attach).
  bool shm() const { return shm_; }
  std::uint8_t shm_completion() const { return shm_completion_; }
  // The largest request in bytes.
  std::size_t max_request_bytes() const { return max_request_bytes_; }
  xkb_state* keyboard() const { return xkb_state_; }
  // The cursor of `kind` (0..5, the editor's cursor kinds): the theme's named
  // cursor, else the core cursor font's.
  xcb_cursor_t cursor(int kind);

  void add(xcb_window_t window, EventSink* sink) { sinks_[window] = sink; }
  void remove(xcb_window_t window) { sinks_.erase(window); }
  // Reads and dispatches every event queued or readable now, the ones held
  // back by `wait_for` first.
  void pump();
  // Waits at most `ms` for an event `match` accepts, holding back every other
  // event for the next `pump`; null when none came.
  xcb_generic_event_t* wait_for(const std::function<bool(const xcb_generic_event_t*)>& match, int ms);

  // Whether the X server has a window of this id (a round trip).
  bool window_exists(xcb_window_t window);

 private:
  Connection() = default;
  void dispatch(xcb_generic_event_t* event);

  xcb_connection_t* c_ = nullptr;
  const xcb_screen_t* screen_ = nullptr;
  Atoms atoms_{};
  bool shm_ = false;
  std::uint8_t shm_completion_ = 0;
  std::size_t max_request_bytes_ = 0;
  xkb_context* xkb_ = nullptr;
  xkb_keymap* xkb_keymap_ = nullptr;
  xkb_state* xkb_state_ = nullptr;
  std::uint8_t xkb_event_ = 0;
  xcb_cursor_context_t* cursor_context_ = nullptr;
  xcb_cursor_t cursors_[6] = {};
  xcb_font_t cursor_font_ = 0;
  std::unordered_map<xcb_window_t, EventSink*> sinks_;
  std::deque<xcb_generic_event_t*> held_;
};

// Whether a checked request failed (the error is consumed).
bool failed(xcb_connection_t* c, xcb_void_cookie_t cookie);

}  // namespace lattica::host::x11
