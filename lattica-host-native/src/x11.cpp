/*
 * Keeps one X connection per process, shared by every window through a weak pointer: acquire
 * reuses a live, unbroken connection or opens a new one, interning atoms, reading the maximum
 * request size, probing MIT-SHM unless LATTICA_X11_NO_SHM is set to something other than empty or
 * "0", and loading the xkb keymap. Windows register sinks by XID, and dispatch routes each event
 * to the sink of the window it names. pump first delivers events that wait_for parked in held_,
 * then whatever the library has queued, so parked events keep their place. Cursors are created on
 * first use and cached for the connection's life.
 */
#include "x11.hpp"

#include <poll.h>
#include <xcb/shm.h>
#include <xcb/xcb_cursor.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace lattica::host::x11 {

namespace {

// Weak, so the connection closes once no window holds it.
std::weak_ptr<Connection>& shared() {
  static std::weak_ptr<Connection> connection;
  return connection;
}

// Blocks for the reply and creates the atom if it is missing; a failed request gives
// XCB_ATOM_NONE.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return atom;
}

// The theme names tried for each cursor kind, then the core font glyph.
struct CursorNames {
  // Theme cursor names, tried in order through xcb-cursor.
  const char* names[3];
  // Core cursor font glyph used when no theme name loads; its mask is the next glyph.
  std::uint16_t glyph;
};
// Indexed by the CursorKind value that Connection::cursor receives.
constexpr CursorNames CURSOR_NAMES[6] = {
    {{"default", "left_ptr", "arrow"}, 68},
    {{"pointer", "hand2", "pointing_hand"}, 60},
    {{"grabbing", "closedhand", "fleur"}, 52},
    {{"ns-resize", "sb_v_double_arrow", "size_ver"}, 116},
    {{"ew-resize", "sb_h_double_arrow", "size_hor"}, 108},
    {{"text", "xterm", "ibeam"}, 152},
};

}  // namespace

// Blocks until the server has answered the checked request; any error is freed and reported as
// true.
bool failed(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* e = xcb_request_check(c, cookie);
  if (!e) return false;
  std::free(e);
  return true;
}

std::shared_ptr<Connection> Connection::acquire(std::string& error) {
  // A broken connection is never reused: a new one replaces it.
  if (auto existing = shared().lock(); existing && !existing->broken()) return existing;
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    error = "cannot connect to the X server";
    return nullptr;
  }
  std::shared_ptr<Connection> conn(new Connection());
  conn->c_ = c;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // The screen number comes from DISPLAY; the loop stops early if the server lists fewer screens.
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  conn->screen_ = it.data;

  Atoms& a = conn->atoms_;
  a.xembed_info = intern(c, "_XEMBED_INFO");
  a.wm_name = XCB_ATOM_WM_NAME;
  a.net_wm_name = intern(c, "_NET_WM_NAME");
  a.utf8_string = intern(c, "UTF8_STRING");
  a.clipboard = intern(c, "CLIPBOARD");
  a.lattica_clip = intern(c, "LATTICA_SELECTION");
  a.targets = intern(c, "TARGETS");
  a.xdnd_aware = intern(c, "XdndAware");
  a.xdnd_enter = intern(c, "XdndEnter");
  a.xdnd_position = intern(c, "XdndPosition");
  a.xdnd_status = intern(c, "XdndStatus");
  a.xdnd_leave = intern(c, "XdndLeave");
  a.xdnd_drop = intern(c, "XdndDrop");
  a.xdnd_finished = intern(c, "XdndFinished");
  a.xdnd_selection = intern(c, "XdndSelection");
  a.xdnd_action_copy = intern(c, "XdndActionCopy");
  a.text_uri_list = intern(c, "text/uri-list");
  a.xdnd_type_list = intern(c, "XdndTypeList");
  a.wm_normal_hints = XCB_ATOM_WM_NORMAL_HINTS;

  const std::uint32_t max_words = xcb_get_maximum_request_length(c);
  // The limit comes in 4-byte words: 65535 words is 262140 bytes.
  conn->max_request_bytes_ = std::size_t{max_words} * 4;

  const char* no_shm = std::getenv("LATTICA_X11_NO_SHM");
  // Unset, empty or "0" leaves MIT-SHM in use; any other value turns it off.
  if (!(no_shm && *no_shm && std::strcmp(no_shm, "0") != 0)) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
    if (ext && ext->present) {
      xcb_shm_query_version_reply_t* v = xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr);
      if (v) {
        conn->shm_ = true;
        // The completion event's code is the extension's first event code plus its fixed offset.
        conn->shm_completion_ = static_cast<std::uint8_t>(ext->first_event + XCB_SHM_COMPLETION);
      }
      std::free(v);
    }
  }

  // The keyboard: forwarded key events carry only a keycode and the modifier
  // state, so the state is rebuilt from each event's own mask.
  if (xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                  XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &conn->xkb_event_,
                                  nullptr)) {
    // If any xkb step fails, xkb_state_ stays null and key names come out empty.
    conn->xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(c);
    if (conn->xkb_ && device >= 0) {
      conn->xkb_keymap_ = xkb_x11_keymap_new_from_device(conn->xkb_, c, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
      if (conn->xkb_keymap_) conn->xkb_state_ = xkb_x11_state_new_from_device(conn->xkb_keymap_, c, device);
    }
  }
  // Stored only after setup, so a later acquire gets a complete connection.
  shared() = conn;
  return conn;
}

// Frees the parked events, the cursors, the cursor font and context and the xkb objects, state
// before keymap before context, then closes the connection.
Connection::~Connection() {
  for (xcb_generic_event_t* e : held_) std::free(e);
  for (xcb_cursor_t cursor : cursors_) {
    if (cursor) xcb_free_cursor(c_, cursor);
  }
  if (cursor_font_) xcb_close_font(c_, cursor_font_);
  if (cursor_context_) xcb_cursor_context_free(cursor_context_);
  if (xkb_state_) xkb_state_unref(xkb_state_);
  if (xkb_keymap_) xkb_keymap_unref(xkb_keymap_);
  if (xkb_) xkb_context_unref(xkb_);
  xcb_disconnect(c_);
}

xcb_cursor_t Connection::cursor(int kind) {
  // Out-of-range kinds fall back to kind 0.
  if (kind < 0 || kind > 5) kind = 0;
  if (cursors_[kind]) return cursors_[kind];
  if (!cursor_context_) xcb_cursor_context_new(c_, const_cast<xcb_screen_t*>(screen_), &cursor_context_);
  xcb_cursor_t cursor = XCB_CURSOR_NONE;
  if (cursor_context_) {
    for (const char* name : CURSOR_NAMES[kind].names) {
      cursor = xcb_cursor_load_cursor(cursor_context_, name);
      if (cursor != XCB_CURSOR_NONE) break;
    }
  }
  // The core fallback is opened once per connection and drawn black on white; the result, fallback
  // or not, is cached under its kind.
  if (cursor == XCB_CURSOR_NONE) {
    if (!cursor_font_) {
      cursor_font_ = xcb_generate_id(c_);
      // 6 is the length of the font name "cursor".
      xcb_open_font(c_, cursor_font_, 6, "cursor");
    }
    cursor = xcb_generate_id(c_);
    const std::uint16_t glyph = CURSOR_NAMES[kind].glyph;
    xcb_create_glyph_cursor(c_, cursor, cursor_font_, cursor_font_, glyph, glyph + 1, 0, 0, 0, 0xffff, 0xffff,
                            0xffff);
  }
  cursors_[kind] = cursor;
  return cursor;
}

// Finds the window each event names and passes the event to that window's sink. Events for windows
// without a sink, and types not listed (whose window stays NONE), are dropped.
void Connection::dispatch(xcb_generic_event_t* event) {
  const std::uint8_t type = event->response_type & 0x7f;
  xcb_window_t window = XCB_WINDOW_NONE;
  switch (type) {
    case 0:  // an error of an unchecked request: nothing depends on it
      return;
    case XCB_EXPOSE: window = reinterpret_cast<xcb_expose_event_t*>(event)->window; break;
    case XCB_CONFIGURE_NOTIFY: window = reinterpret_cast<xcb_configure_notify_event_t*>(event)->window; break;
    case XCB_DESTROY_NOTIFY: window = reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window; break;
    case XCB_MAP_NOTIFY: window = reinterpret_cast<xcb_map_notify_event_t*>(event)->window; break;
    case XCB_UNMAP_NOTIFY: window = reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window; break;
    case XCB_REPARENT_NOTIFY: window = reinterpret_cast<xcb_reparent_notify_event_t*>(event)->window; break;
    case XCB_VISIBILITY_NOTIFY: window = reinterpret_cast<xcb_visibility_notify_event_t*>(event)->window; break;
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
    // Key, button and motion events share one layout, so the key press struct reads their event
    // window.
    case XCB_MOTION_NOTIFY: window = reinterpret_cast<xcb_key_press_event_t*>(event)->event; break;
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY: window = reinterpret_cast<xcb_enter_notify_event_t*>(event)->event; break;
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT: window = reinterpret_cast<xcb_focus_in_event_t*>(event)->event; break;
    case XCB_CLIENT_MESSAGE: window = reinterpret_cast<xcb_client_message_event_t*>(event)->window; break;
    case XCB_SELECTION_NOTIFY: window = reinterpret_cast<xcb_selection_notify_event_t*>(event)->requestor; break;
    case XCB_PROPERTY_NOTIFY: window = reinterpret_cast<xcb_property_notify_event_t*>(event)->window; break;
    default:
      if (shm_ && type == shm_completion_) {
        window = reinterpret_cast<xcb_shm_completion_event_t*>(event)->drawable;
      } else if (xkb_event_ && type == xkb_event_) {
        return;  // keymap changes: the state is rebuilt per key event
      }
      break;
  }
  const auto it = sinks_.find(window);
  if (it != sinks_.end()) it->second->on_event(event);
}

void Connection::pump() {
  // Held events first, then whatever the library has queued or can read now:
  // events read by a reply wait sit in the queue while the socket stays quiet.
  while (!held_.empty()) {
    xcb_generic_event_t* e = held_.front();
    held_.pop_front();
    dispatch(e);
    // Both loops free each event after dispatch; sinks must not keep the pointer.
    std::free(e);
  }
  while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
    dispatch(e);
    std::free(e);
  }
}

// Flushes so the awaited reply or event can come, then returns the first event that matches; the
// caller owns and frees it. Other events are parked in held_ for pump. It returns nullptr on a
// broken connection or once ms has passed, and with ms of 0 or less it checks what is already
// queued once.
xcb_generic_event_t* Connection::wait_for(const std::function<bool(const xcb_generic_event_t*)>& match, int ms) {
  xcb_flush(c_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
      if (match(e)) return e;
      held_.push_back(e);
    }
    if (broken()) return nullptr;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return nullptr;
    pollfd p{fd(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
}

// Blocks on a GetGeometry round trip; an error reply, which also comes for a window that is gone,
// gives false.
bool Connection::window_exists(xcb_window_t window) {
  xcb_get_geometry_reply_t* r = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
  const bool exists = r != nullptr;
  std::free(r);
  return exists;
}

}  // namespace lattica::host::x11
