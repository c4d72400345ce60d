// A stand-in for the desktop portal's file chooser on a test's private session
// bus. It owns org.freedesktop.portal.Desktop, answers every OpenFile and
// SaveFile with the request handle its token names, then sends the Response:
// the URI given with --answer, "cancel" for a cancelled dialog, or nothing at
// all for "never"; "mute" does not even answer the call. Each request is logged
// as one line "Method|parent|title|current_name|filter name" to --log, and
// each Request.Close as "Close|request path". Once the name is owned it writes the bus
// address to --ready. It ends when the bus goes away or after 60 s.
#include <dbus/dbus.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::string option_string(DBusMessageIter* dict, const char* wanted) {
  // Works on a copy of the iterator, so the same options dict can be searched again for each key.
  DBusMessageIter d = *dict;
  while (dbus_message_iter_get_arg_type(&d) == DBUS_TYPE_DICT_ENTRY) {
    DBusMessageIter e, v;
    dbus_message_iter_recurse(&d, &e);
    const char* key = nullptr;
    dbus_message_iter_get_basic(&e, &key);
    dbus_message_iter_next(&e);
    dbus_message_iter_recurse(&e, &v);
    // Keys are compared exactly; the first entry with a matching key and a usable value wins.
    if (std::strcmp(key, wanted) == 0) {
      if (dbus_message_iter_get_arg_type(&v) == DBUS_TYPE_STRING) {
        const char* s = nullptr;
        dbus_message_iter_get_basic(&v, &s);
        return s;
      }
      // Filters have signature a(sa(us)): the result is the first filter's name followed by each
      // of its globs, the numeric pattern type skipped, e.g. ("Presets", [(0, "*.preset")]) gives
      // "Presets *.preset".
      if (dbus_message_iter_get_arg_type(&v) == DBUS_TYPE_ARRAY) {  // filters: the first one's name
        DBusMessageIter list, filter;
        dbus_message_iter_recurse(&v, &list);
        if (dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRUCT) {
          dbus_message_iter_recurse(&list, &filter);
          const char* s = nullptr;
          dbus_message_iter_get_basic(&filter, &s);
          std::string out = s;
          dbus_message_iter_next(&filter);
          DBusMessageIter patterns, pattern;
          dbus_message_iter_recurse(&filter, &patterns);
          while (dbus_message_iter_get_arg_type(&patterns) == DBUS_TYPE_STRUCT) {
            dbus_message_iter_recurse(&patterns, &pattern);
            dbus_message_iter_next(&pattern);
            const char* glob = nullptr;
            dbus_message_iter_get_basic(&pattern, &glob);
            out += std::string(" ") + glob;
            dbus_message_iter_next(&patterns);
          }
          return out;
        }
      }
    }
    dbus_message_iter_next(&d);
  }
  // An absent key, a value of another type or an empty filter list all give "", which leaves that
  // log field empty.
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  std::string answer = "cancel", log, ready;
  // Options come in flag/value pairs; a trailing flag without a value is ignored, and unknown
  // flags are skipped along with their value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--answer") answer = argv[i + 1];
    else if (k == "--log") log = argv[i + 1];
    else if (k == "--ready") ready = argv[i + 1];
  }
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* bus = dbus_bus_get(DBUS_BUS_SESSION, &err);
  if (!bus) return 1;
  // Keeps libdbus from exiting the process on disconnect, so the loop below can notice it and
  // return 0.
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  // DO_NOT_QUEUE makes a second instance fail at once instead of waiting for the name.
  if (dbus_bus_request_name(bus, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) !=
      DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    return 1;
  }
  if (!ready.empty()) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Writing to a temporary name and renaming means a test polling --ready sees either no file or
    // the whole address.
    std::ofstream(ready + ".tmp") << (address ? address : "");
    std::rename((ready + ".tmp").c_str(), ready.c_str());
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end && dbus_connection_get_is_connected(bus)) {
    // Blocks at most 100 ms, so the deadline and the connection state are rechecked about ten
    // times a second.
    dbus_connection_read_write(bus, 100);
    while (DBusMessage* m = dbus_connection_pop_message(bus)) {
      const bool open = dbus_message_is_method_call(m, "org.freedesktop.portal.FileChooser", "OpenFile");
      const bool save = dbus_message_is_method_call(m, "org.freedesktop.portal.FileChooser", "SaveFile");
      // Close is only logged; it then falls through to the unref below like any other message that
      // is neither OpenFile nor SaveFile.
      if (dbus_message_is_method_call(m, "org.freedesktop.portal.Request", "Close")) {
        if (!log.empty()) std::ofstream(log, std::ios::app) << "Close|" << dbus_message_get_path(m) << "\n";
      }
      if (!open && !save) {
        dbus_message_unref(m);
        continue;
      }
      DBusMessageIter it, dict;
      dbus_message_iter_init(m, &it);
      const char* parent = nullptr;
      const char* title = nullptr;
      // Both file chooser methods take (parent_window, title, options a{sv}) in that order.
      dbus_message_iter_get_basic(&it, &parent);
      dbus_message_iter_next(&it);
      dbus_message_iter_get_basic(&it, &title);
      dbus_message_iter_next(&it);
      dbus_message_iter_recurse(&it, &dict);
      const std::string token = option_string(&dict, "handle_token");
      if (!log.empty()) {
        std::ofstream(log, std::ios::app) << (open ? "OpenFile" : "SaveFile") << "|" << parent << "|" << title << "|"
                                          << option_string(&dict, "current_name") << "|"
                                          << option_string(&dict, "filters") << "\n";
      }
      // The unique sender name loses its leading ':' and its dots become underscores, e.g. ":1.42"
      // becomes "1_42", giving the request path
      // "/org/freedesktop/portal/desktop/request/1_42/<token>".
      std::string sender = dbus_message_get_sender(m) + 1;
      for (char& c : sender) {
        if (c == '.') c = '_';
      }
      const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
      // "mute" still logs the request but sends neither the reply nor the Response.
      if (answer == "mute") {
        dbus_message_unref(m);
        continue;
      }
      // The reply carries the request handle first; the Response below is then emitted on that
      // same path.
      DBusMessage* reply = dbus_message_new_method_return(m);
      const char* p = path.c_str();
      dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &p, DBUS_TYPE_INVALID);
      dbus_connection_send(bus, reply, nullptr);
      dbus_message_unref(reply);
      if (answer != "never") {
        DBusMessage* signal = dbus_message_new_signal(path.c_str(), "org.freedesktop.portal.Request", "Response");
        DBusMessageIter s, results, e, v, uris;
        dbus_message_iter_init_append(signal, &s);
        // Response code 1 means cancelled and 0 success, so any answer other than "cancel",
        // "never" or "mute" is taken as the URI to return.
        dbus_uint32_t response = answer == "cancel" ? 1 : 0;
        dbus_message_iter_append_basic(&s, DBUS_TYPE_UINT32, &response);
        // results is an a{sv} that stays empty for a cancel; on success it holds "uris" as a
        // one-element string array.
        dbus_message_iter_open_container(&s, DBUS_TYPE_ARRAY, "{sv}", &results);
        if (response == 0) {
          const char* key = "uris";
          const char* uri = answer.c_str();
          dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
          dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
          dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, "as", &v);
          dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "s", &uris);
          dbus_message_iter_append_basic(&uris, DBUS_TYPE_STRING, &uri);
          dbus_message_iter_close_container(&v, &uris);
          dbus_message_iter_close_container(&e, &v);
          dbus_message_iter_close_container(&results, &e);
        }
        dbus_message_iter_close_container(&s, &results);
        dbus_connection_send(bus, signal, nullptr);
        dbus_message_unref(signal);
      }
      // Flushing sends the reply and signal out now, rather than leaving them queued until the
      // next read_write or lost at exit.
      dbus_connection_flush(bus);
      dbus_message_unref(m);
    }
  }
  return 0;
}
