/*
 * Reads the clipboard's text as UTF-8 over the process's shared X connection. open makes a 1×1
 * input-only window at -1,-1 under the root to act as the requestor. text clears that window's
 * property, asks the clipboard's owner to convert into it, waits for the matching SelectionNotify
 * and reads the property back. The State keeps the connection alive as long as the clipboard
 * lives.
 */
#include "lattica/host/clipboard.hpp"

#include <cstdlib>

#include "x11.hpp"

namespace lattica::host {

namespace {
// The largest text pasted; bigger transfers (INCR) paste nothing.
constexpr std::uint32_t MAX_WORDS = 64 * 1024;
}  // namespace

struct X11Clipboard::State {
  std::shared_ptr<x11::Connection> conn;
  xcb_window_t window = 0;
};

std::unique_ptr<X11Clipboard> X11Clipboard::open(std::string& error) {
  auto conn = x11::Connection::acquire(error);
  if (!conn) return nullptr;
  auto state = std::make_unique<State>();
  xcb_connection_t* c = conn->get();
  state->window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, state->window, conn->screen().root, -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  state->conn = std::move(conn);
  return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(state)));
}

X11Clipboard::X11Clipboard(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11Clipboard::~X11Clipboard() {
  // A broken connection takes no more requests, so the window is then left alone.
  if (!state_->conn->broken()) {
    xcb_destroy_window(state_->conn->get(), state_->window);
    xcb_flush(state_->conn->get());
  }
}

std::optional<std::string> X11Clipboard::text() {
  x11::Connection& conn = *state_->conn;
  if (conn.broken()) return std::nullopt;
  xcb_connection_t* c = conn.get();
  const x11::Atoms& a = conn.atoms();
  const xcb_window_t window = state_->window;
  xcb_delete_property(c, window, a.lattica_clip);
  xcb_convert_selection(c, window, a.clipboard, a.utf8_string, a.lattica_clip, XCB_CURRENT_TIME);
  xcb_generic_event_t* reply = conn.wait_for(
      [&](const xcb_generic_event_t* e) {
        // The top bit marks events sent by another client, which is how the owner sends
        // SelectionNotify, so it is masked off.
        if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
        const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
        return n->requestor == window && n->selection == a.clipboard;
      },
      WAIT_MS);
  if (!reply) return std::nullopt;
  // None means the owner refused the conversion or there is no owner.
  const bool converted = reinterpret_cast<xcb_selection_notify_event_t*>(reply)->property != XCB_ATOM_NONE;
  std::free(reply);
  if (!converted) return std::nullopt;
  // The length counts 4-byte units, so at most 256 KiB is read; delete=1 removes the property once
  // it is read.
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      c, xcb_get_property(c, 1, window, a.lattica_clip, XCB_GET_PROPERTY_TYPE_ANY, 0, MAX_WORDS), nullptr);
  std::optional<std::string> text;
  // A nonzero bytes_after means the text is longer than what was read, so nothing is pasted rather
  // than a cut-off string.
  if (r && r->format == 8 && r->type == a.utf8_string && r->bytes_after == 0) {
    text.emplace(static_cast<const char*>(xcb_get_property_value(r)),
                 static_cast<std::size_t>(xcb_get_property_value_length(r)));
  }
  std::free(r);
  return text;
}

}  // namespace lattica::host
