/*
 * Acts as an XDND drop target for one window. The constructor advertises support, and on_event
 * follows the drop session message by message. Enter records the source, its version and whether
 * it offers "text/uri-list". Each Position translates the pointer into window coordinates and
 * answers with a status, and Leave forgets the session. Drop asks for the selection to be
 * converted into a property on the window. The SelectionNotify that follows is read, parsed into
 * paths, acknowledged with Finished and returned. source_ must be set for that notification to
 * count, and finished() clears it.
 */
#include "xdnd.hpp"

#include <cstdlib>
#include <cstring>

#include "lattica/host/uri_list.hpp"

namespace lattica::host::xdnd {

namespace {
constexpr std::uint32_t VERSION = 5;
// The most bytes of a dropped URI list read (a few thousand paths).
constexpr std::uint32_t MAX_LIST_WORDS = 256 * 1024;
}  // namespace

Target::Target(std::shared_ptr<x11::Connection> conn, xcb_window_t window) : conn_(std::move(conn)), window_(window) {
  const std::uint32_t version = VERSION;
  // XdndAware holds a single 32-bit item of type ATOM whose value is the protocol version, 5.
  xcb_change_property(conn_->get(), XCB_PROP_MODE_REPLACE, window_, conn_->atoms().xdnd_aware, XCB_ATOM_ATOM, 32, 1,
                      &version);
}

void Target::status(bool accept) {
  const x11::Atoms& a = conn_->atoms();
  xcb_client_message_event_t m{};
  m.response_type = XCB_CLIENT_MESSAGE;
  m.format = 32;
  m.window = source_;
  m.type = a.xdnd_status;
  m.data.data32[0] = window_;
  m.data.data32[1] = accept ? 1u : 0u;  // no rectangle: send every position
  // With a refusal the action is None; an accepted drag is only ever offered the copy action.
  m.data.data32[4] = accept ? a.xdnd_action_copy : xcb_atom_t{XCB_ATOM_NONE};
  xcb_send_event(conn_->get(), 0, source_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
  xcb_flush(conn_->get());
}

void Target::finished(bool accepted) {
  const x11::Atoms& a = conn_->atoms();
  xcb_client_message_event_t m{};
  m.response_type = XCB_CLIENT_MESSAGE;
  m.format = 32;
  m.window = source_;
  m.type = a.xdnd_finished;
  m.data.data32[0] = window_;
  m.data.data32[1] = accepted ? 1u : 0u;
  m.data.data32[2] = accepted ? a.xdnd_action_copy : xcb_atom_t{XCB_ATOM_NONE};
  xcb_send_event(conn_->get(), 0, source_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
  xcb_flush(conn_->get());
  // Clearing source_ ends the session, so a SelectionNotify arriving after this is ignored.
  source_ = XCB_WINDOW_NONE;
}

std::optional<Dropped> Target::on_event(const xcb_generic_event_t* event) {
  const x11::Atoms& a = conn_->atoms();
  xcb_connection_t* c = conn_->get();
  // Masking 0x7f drops the sent-event bit, so a notification delivered through SendEvent matches
  // as well.
  if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
    const auto* e = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
    if (e->selection != a.xdnd_selection || source_ == XCB_WINDOW_NONE) return std::nullopt;
    Dropped dropped{{}, x_, y_};
    if (e->property != XCB_ATOM_NONE) {
      xcb_get_property_reply_t* r = xcb_get_property_reply(
          c, xcb_get_property(c, 1, window_, e->property, XCB_GET_PROPERTY_TYPE_ANY, 0, MAX_LIST_WORDS), nullptr);
      // Only 8-bit data is parsed; a failed reply or any other format leaves no paths, which makes
      // the drop a refusal.
      if (r && r->format == 8) {
        const auto* bytes = static_cast<const char*>(xcb_get_property_value(r));
        dropped.paths = file_paths({bytes, static_cast<std::size_t>(xcb_get_property_value_length(r))});
      }
      std::free(r);
    }
    // The drop counts as accepted only if at least one path was parsed; an empty list is refused
    // and nothing is returned.
    finished(!dropped.paths.empty());
    if (dropped.paths.empty()) return std::nullopt;
    return dropped;
  }
  const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
  // Every event other than SelectionNotify is read as a client message, so only those and 32-bit
  // messages may reach here.
  if (m->format != 32) return std::nullopt;
  const std::uint32_t* l = m->data.data32;
  if (m->type == a.xdnd_enter) {
    source_ = l[0];
    // The high byte of data32[1] is the source's protocol version.
    version_ = l[1] >> 24;
    offers_uris_ = false;
    // Bit 0 set means the types do not fit in the message and are listed, up to 64 here, in the
    // source's XdndTypeList; otherwise up to three sit in data32[2..4].
    if (l[1] & 1) {
      xcb_get_property_reply_t* r = xcb_get_property_reply(
          c, xcb_get_property(c, 0, source_, a.xdnd_type_list, XCB_ATOM_ATOM, 0, 64), nullptr);
      if (r && r->format == 32) {
        const auto* types = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
        // The value length is in bytes, so dividing by 4 gives the atom count.
        const int n = xcb_get_property_value_length(r) / 4;
        for (int i = 0; i < n; ++i) offers_uris_ = offers_uris_ || types[i] == a.text_uri_list;
      }
      std::free(r);
    } else {
      for (int i = 2; i < 5; ++i) offers_uris_ = offers_uris_ || l[i] == a.text_uri_list;
    }
  } else if (m->type == a.xdnd_position) {
    source_ = l[0];
    // data32[2] packs the signed root x in its high 16 bits and y in its low 16 bits: 0x00640032
    // gives x = 100 and y = 50.
    const auto root_x = static_cast<std::int16_t>(l[2] >> 16), root_y = static_cast<std::int16_t>(l[2] & 0xffff);
    // Positions are in root coordinates; the window's place is asked anew
    // each time (the host may have moved or reparented it).
    xcb_translate_coordinates_reply_t* t = xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, conn_->screen().root, window_, root_x, root_y), nullptr);
    // If the translation fails, the previous position is kept.
    if (t) {
      x_ = t->dst_x;
      y_ = t->dst_y;
    }
    std::free(t);
    status(offers_uris_);
  } else if (m->type == a.xdnd_leave) {
    source_ = XCB_WINDOW_NONE;
    offers_uris_ = false;
  } else if (m->type == a.xdnd_drop) {
    source_ = l[0];
    if (!offers_uris_) {
      finished(false);
      return std::nullopt;
    }
    xcb_convert_selection(c, window_, a.xdnd_selection, a.text_uri_list, a.xdnd_selection,
                          version_ >= 1 ? l[2] : XCB_CURRENT_TIME);
    xcb_flush(c);
  }
  return std::nullopt;
}

}  // namespace lattica::host::xdnd
