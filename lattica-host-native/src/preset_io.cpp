#include "lattica/host/preset_io.hpp"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace lattica {

namespace fs = std::filesystem;

struct ChildExit {
  std::atomic<bool> done{false};
  std::atomic<bool> known{false};  // false: someone else reaped it (a host ignoring SIGCHLD)
  std::atomic<int> status{-1};     // the exit code, -1 for a signal
};

namespace {

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_signal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

// Watches the dialog programs of this process through their process
// descriptors on a thread of its own, so the main thread never waits for one:
// it records each exit as it happens (and so reaps it at once, whether or not
// an editor is still open), and ends dropped ones, SIGTERM first and SIGKILL
// once their time is up. The thread runs only while there are programs.
class Reaper {
 public:
  static Reaper& get() {
    static Reaper reaper;
    return reaper;
  }

  // Takes `pidfd` over; its exit is reported in the answer.
  std::shared_ptr<ChildExit> watch(int pidfd) {
    auto exit = std::make_shared<ChildExit>();
    std::lock_guard lock(mutex_);
    entries_.push_back({pidfd, exit, std::nullopt});
    if (!running_) {
      if (thread_.joinable()) thread_.join();  // it has left its loop already
      running_ = true;
      thread_ = std::thread([this] { run(); });
    } else {
      wake();
    }
    return exit;
  }

  // Asks the program to end now and kills it after `grace_ms`.
  void abandon(const std::shared_ptr<ChildExit>& exit, int grace_ms) {
    std::lock_guard lock(mutex_);
    for (Entry& e : entries_) {
      if (e.exit != exit) continue;
      pidfd_signal(e.pidfd, SIGTERM);
      e.kill_at = now_ms() + grace_ms;
      wake();
    }
  }

  ~Reaper() {
    {
      std::lock_guard lock(mutex_);
      for (Entry& e : entries_) {
        pidfd_signal(e.pidfd, SIGKILL);
        e.kill_at.reset();
      }
      wake();
    }
    if (thread_.joinable()) thread_.join();
    if (wake_ >= 0) ::close(wake_);
  }

 private:
  struct Entry {
    int pidfd;
    std::shared_ptr<ChildExit> exit;
    std::optional<double> kill_at;
  };

  Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  void wake() {
    if (wake_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
  }

  static void reap(Entry& e) {
    siginfo_t info{};
    // P_PIDFD: the process the descriptor refers to.
    const int r = ::waitid(static_cast<idtype_t>(3), static_cast<id_t>(e.pidfd), &info, WEXITED | WNOHANG);
    if (r == 0 && info.si_pid != 0) {
      e.exit->status.store(info.si_code == CLD_EXITED ? info.si_status : -1);
      e.exit->known.store(true);
    }
    e.exit->done.store(true);
    ::close(e.pidfd);
  }

  void run() {
    std::vector<pollfd> fds;
    for (;;) {
      int timeout = -1;
      std::size_t watched = 0;
      {
        std::lock_guard lock(mutex_);
        if (entries_.empty()) {
          running_ = false;
          return;
        }
        fds.assign(1, pollfd{wake_, POLLIN, 0});
        const double now = now_ms();
        for (const Entry& e : entries_) {
          fds.push_back({e.pidfd, POLLIN, 0});
          if (e.kill_at) {
            const double left = std::max(0.0, *e.kill_at - now);
            timeout = timeout < 0 ? static_cast<int>(left) + 1 : std::min(timeout, static_cast<int>(left) + 1);
          }
        }
        watched = entries_.size();
      }
      const int n = ::poll(fds.data(), fds.size(), timeout);
      if (n < 0 && errno != EINTR) timeout = 10;  // never spin on a broken poll
      if (fds[0].revents) {
        std::uint64_t count;
        [[maybe_unused]] const auto got = ::read(wake_, &count, sizeof count);
      }
      std::lock_guard lock(mutex_);
      const double now = now_ms();
      // Entries are only ever appended elsewhere, so the first `watched` are
      // the ones polled.
      std::vector<Entry> left;
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        if (i < watched && fds[i + 1].revents) {
          reap(e);
          continue;
        }
        if (e.kill_at && *e.kill_at <= now) {
          pidfd_signal(e.pidfd, SIGKILL);
          e.kill_at.reset();
        }
        left.push_back(std::move(e));
      }
      entries_ = std::move(left);
    }
  }

  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::thread thread_;
  bool running_ = false;
  int wake_ = -1;
};

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* FILE_CHOOSER = "org.freedesktop.portal.FileChooser";
constexpr const char* REQUEST = "org.freedesktop.portal.Request";

std::string error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// ---- D-Bus message building

void add_string(DBusMessageIter* it, const std::string& s) {
  const char* c = s.c_str();
  dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &c);
}

// One a{sv} entry holding a string.
void entry_string(DBusMessageIter* dict, const char* key, const std::string& value) {
  DBusMessageIter e, v;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
  dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, "s", &v);
  add_string(&v, value);
  dbus_message_iter_close_container(&e, &v);
  dbus_message_iter_close_container(dict, &e);
}

void entry_bool(DBusMessageIter* dict, const char* key, bool value) {
  DBusMessageIter e, v;
  dbus_bool_t b = value ? TRUE : FALSE;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
  dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, "b", &v);
  dbus_message_iter_append_basic(&v, DBUS_TYPE_BOOLEAN, &b);
  dbus_message_iter_close_container(&e, &v);
  dbus_message_iter_close_container(dict, &e);
}

// "filters": a(sa(us)) with one filter of glob patterns.
void entry_filters(DBusMessageIter* dict, const NativePresetIo::Dialog& d) {
  DBusMessageIter e, v, list, filter, patterns, pattern;
  const char* key = "filters";
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
  dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, "a(sa(us))", &v);
  dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "(sa(us))", &list);
  dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &filter);
  add_string(&filter, d.filter_name);
  dbus_message_iter_open_container(&filter, DBUS_TYPE_ARRAY, "(us)", &patterns);
  for (const std::string& ext : d.extensions) {
    dbus_uint32_t glob = 0;
    dbus_message_iter_open_container(&patterns, DBUS_TYPE_STRUCT, nullptr, &pattern);
    dbus_message_iter_append_basic(&pattern, DBUS_TYPE_UINT32, &glob);
    add_string(&pattern, "*." + ext);
    dbus_message_iter_close_container(&patterns, &pattern);
  }
  dbus_message_iter_close_container(&filter, &patterns);
  dbus_message_iter_close_container(&list, &filter);
  dbus_message_iter_close_container(&v, &list);
  dbus_message_iter_close_container(&e, &v);
  dbus_message_iter_close_container(dict, &e);
}

std::optional<std::string> file_uri_path(std::string_view uri) {
  constexpr std::string_view prefix = "file://";
  if (!uri.starts_with(prefix)) return std::nullopt;
  std::string_view rest = uri.substr(prefix.size());
  if (!rest.starts_with('/')) {
    const auto slash = rest.find('/');  // a host part: only the local one is ours
    if (slash == std::string_view::npos || rest.substr(0, slash) != "localhost") return std::nullopt;
    rest = rest.substr(slash);
  }
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
      path.push_back(static_cast<char>(std::stoi(std::string(rest.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      path.push_back(rest[i]);
    }
  }
  return path;
}

// The first URI of a Response's results (a{sv} with "uris": as).
std::optional<std::string> first_uri(DBusMessageIter* results) {
  if (dbus_message_iter_get_arg_type(results) != DBUS_TYPE_ARRAY) return std::nullopt;
  DBusMessageIter dict;
  dbus_message_iter_recurse(results, &dict);
  while (dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY) {
    DBusMessageIter e, v, uris;
    dbus_message_iter_recurse(&dict, &e);
    const char* key = nullptr;
    if (dbus_message_iter_get_arg_type(&e) == DBUS_TYPE_STRING) {
      dbus_message_iter_get_basic(&e, &key);
      if (dbus_message_iter_next(&e) && dbus_message_iter_get_arg_type(&e) == DBUS_TYPE_VARIANT &&
          std::strcmp(key, "uris") == 0) {
        dbus_message_iter_recurse(&e, &v);
        if (dbus_message_iter_get_arg_type(&v) == DBUS_TYPE_ARRAY) {
          dbus_message_iter_recurse(&v, &uris);
          if (dbus_message_iter_get_arg_type(&uris) == DBUS_TYPE_STRING) {
            const char* uri = nullptr;
            dbus_message_iter_get_basic(&uris, &uri);
            return std::string(uri);
          }
        }
      }
    }
    dbus_message_iter_next(&dict);
  }
  return std::nullopt;
}

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view dirs = path;
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty()) {
      const std::string candidate = std::string(dir) + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::string join_globs(const NativePresetIo::Dialog& d, const char* sep) {
  std::string out;
  for (const std::string& ext : d.extensions) {
    if (!out.empty()) out += sep;
    out += "*." + ext;
  }
  return out;
}

// The command line of a dialog program for a request.
std::vector<std::string> program_args(const std::string& program, const std::string& name, bool import,
                                      const NativePresetIo::Dialog& d, unsigned long parent) {
  std::vector<std::string> a{program};
  if (name == "kdialog") {
    a.push_back(import ? "--getopenfilename" : "--getsavefilename");
    a.push_back(d.suggested.value_or("."));
    a.push_back(join_globs(d, " ") + "|" + d.filter_name);
    a.push_back("--title");
    a.push_back(d.title);
    if (parent != 0) {
      a.push_back("--attach");
      a.push_back(std::to_string(parent));
    }
    return a;
  }
  a.push_back("--file-selection");
  a.push_back("--title=" + d.title);
  if (!import) {
    a.push_back("--save");
    a.push_back("--confirm-overwrite");
  }
  if (d.suggested) a.push_back("--filename=" + *d.suggested);
  a.push_back("--file-filter=" + d.filter_name + " | " + join_globs(d, " "));
  if (parent != 0) a.push_back("--attach=" + std::to_string(parent));
  return a;
}

}  // namespace

NativePresetIo::NativePresetIo(unsigned long parent_xid) : NativePresetIo(parent_xid, Options{}) {}

NativePresetIo::NativePresetIo(unsigned long parent_xid, Options options)
    : parent_(parent_xid), options_(std::move(options)) {}

NativePresetIo::~NativePresetIo() {
  drop_pending();
  if (bus_) {
    dbus_connection_close(bus_);
    // Hand the queued messages (the Disconnected signal among them) back
    // before the last reference goes.
    while (DBusMessage* m = dbus_connection_pop_message(bus_)) dbus_message_unref(m);
    dbus_connection_unref(bus_);
  }
}

NativePresetIo::Dialog NativePresetIo::export_dialog(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  const bool library = dot != std::string_view::npos && file_name.substr(dot + 1) == "presetbank";
  if (library) return {"Export User Presets", "Preset library", {"presetbank"}, std::string(file_name)};
  return {"Export Preset", "Preset", {"preset"}, std::string(file_name)};
}

NativePresetIo::Dialog NativePresetIo::import_dialog() {
  return {"Import Presets", "Preset or library", {"preset", "presetbank"}, std::nullopt};
}

void NativePresetIo::export_file(std::string_view file_name, std::string_view text) {
  if (pending_) return;
  Pending p;
  p.import = false;
  p.dialog = export_dialog(file_name);
  p.text = std::string(text);
  start(std::move(p));
}

void NativePresetIo::import_file() {
  if (pending_) return;
  Pending p;
  p.import = true;
  p.dialog = import_dialog();
  start(std::move(p));
}

void NativePresetIo::start(Pending p) {
  if ((options_.portal && start_portal(p)) || start_program(p)) {
    pending_ = std::move(p);
    return;
  }
  events_.push_back(io_event::Message{std::string(NO_DIALOG)});
}

// The session bus's address as the environment gives it now: the variable, else
// the per-user bus in the runtime directory. (libdbus's own session lookup reads
// the environment once per process and may try to start a bus.)
static std::optional<std::string> session_bus_address() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return std::string(a);
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir == '/') {
    const std::string socket = std::string(dir) + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + socket;
  }
  return std::nullopt;
}

DBusConnection* NativePresetIo::connection() {
  if (bus_state_ != Bus::None) return bus_state_ == Bus::Failed ? nullptr : bus_;
  bus_state_ = Bus::Failed;
  const std::optional<std::string> address = session_bus_address();
  if (!address) return nullptr;
  DBusError err;
  dbus_error_init(&err);
  // A private connection of our own: the process's shared one belongs to the host.
  DBusConnection* bus = dbus_connection_open_private(address->c_str(), &err);
  if (!bus) {
    dbus_error_free(&err);
    return nullptr;
  }
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  // Registration (Hello) is sent, not waited for: its answer is read on the
  // ticks like everything else, so a slow or silent bus never holds the editor.
  DBusMessage* hello = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello");
  dbus_uint32_t serial = 0;
  const bool sent = hello && dbus_connection_send(bus, hello, &serial);
  if (hello) dbus_message_unref(hello);
  if (!sent) {
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return nullptr;
  }
  bus_ = bus;
  hello_ = serial;
  hello_deadline_ = now_ms() + options_.bus_reply_ms;
  bus_state_ = Bus::Registering;
  dbus_connection_read_write(bus_, 0);
  return bus_;
}

void NativePresetIo::read_bus() {
  if (!bus_) return;
  dbus_connection_read_write(bus_, 0);
  // Replies are matched by serial here rather than dispatched: nothing of the
  // connection's own machinery runs, and nothing is ever waited for.
  while (DBusMessage* m = dbus_connection_pop_message(bus_)) {
    const int type = dbus_message_get_type(m);
    const bool reply = type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR;
    const dbus_uint32_t serial = reply ? dbus_message_get_reply_serial(m) : 0;
    if (reply && bus_state_ == Bus::Registering && serial == hello_) {
      hello_ = 0;
      const char* name = nullptr;
      if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
          dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) && name &&
          dbus_bus_set_unique_name(bus_, name)) {
        // Without an error argument the match is sent without waiting for its reply.
        dbus_bus_add_match(bus_, "type='signal',interface='org.freedesktop.portal.Request',member='Response'",
                           nullptr);
        bus_state_ = Bus::Ready;
      } else {
        bus_state_ = Bus::Failed;
      }
    } else if (reply && pending_ && pending_->call != 0 && serial == pending_->call) {
      Pending& p = *pending_;
      p.call = 0;
      if (type == DBUS_MESSAGE_TYPE_ERROR) {
        p.no_portal = true;
      } else {
        // Older portals answer another request path than the token gives.
        const char* handle = nullptr;
        if (dbus_message_get_args(m, nullptr, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID) && handle) {
          p.request_path = handle;
        }
      }
    } else if (pending_ && !pending_->response && dbus_message_is_signal(m, REQUEST, "Response") &&
               dbus_message_get_path(m) && pending_->request_path == dbus_message_get_path(m)) {
      DBusMessageIter it;
      dbus_uint32_t response = 2;
      std::optional<std::string> path;
      if (dbus_message_iter_init(m, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_UINT32) {
        dbus_message_iter_get_basic(&it, &response);
        if (response == 0 && dbus_message_iter_next(&it)) {
          if (const auto uri = first_uri(&it)) path = file_uri_path(*uri);
        }
      }
      pending_->response = path;
    }
    dbus_message_unref(m);
  }
  if (bus_state_ == Bus::Registering && (now_ms() >= hello_deadline_ || !dbus_connection_get_is_connected(bus_))) {
    bus_state_ = Bus::Failed;
  }
}

bool NativePresetIo::start_portal(Pending& p) {
  if (!connection()) return false;
  p.portal = true;
  read_bus();
  if (bus_state_ == Bus::Ready) return send_portal_call(p);
  return bus_state_ == Bus::Registering;
}

bool NativePresetIo::send_portal_call(Pending& p) {
  DBusConnection* bus = bus_;
  const std::string token = "ombrel" + std::to_string(++token_);
  std::string sender = dbus_bus_get_unique_name(bus) ? dbus_bus_get_unique_name(bus) : "";
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  p.request_path = std::string(PORTAL_PATH) + "/request/" + sender + "/" + token;

  DBusMessage* m = dbus_message_new_method_call(PORTAL_NAME, PORTAL_PATH, FILE_CHOOSER, p.import ? "OpenFile" : "SaveFile");
  if (!m) return false;
  DBusMessageIter it, dict;
  dbus_message_iter_init_append(m, &it);
  add_string(&it, parent_ != 0 ? "x11:" + [&] {
    char hex[32];
    std::snprintf(hex, sizeof hex, "%lx", parent_);
    return std::string(hex);
  }()
                                : std::string());
  add_string(&it, p.dialog.title);
  dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
  entry_string(&dict, "handle_token", token);
  entry_bool(&dict, "modal", true);
  entry_filters(&dict, p.dialog);
  if (p.import) entry_bool(&dict, "multiple", false);
  if (p.dialog.suggested) entry_string(&dict, "current_name", *p.dialog.suggested);
  dbus_message_iter_close_container(&it, &dict);
  dbus_uint32_t serial = 0;
  const bool sent = dbus_connection_send(bus, m, &serial);
  dbus_message_unref(m);
  if (!sent) {
    p.request_path.clear();
    return false;
  }
  dbus_connection_read_write(bus, 0);
  p.call = serial;
  p.call_deadline = now_ms() + options_.portal_reply_ms;
  return true;
}

bool NativePresetIo::start_program(Pending& p) {
  p.portal = false;
  for (const std::string& name : options_.programs) {
    const std::optional<std::string> program = find_program(name);
    if (!program) continue;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Nothing else of the host's is inherited.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Nor its signal settings: a host that blocks or ignores SIGTERM (or
    // ignores SIGCHLD, SIGPIPE...) would pass that on through exec.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::vector<std::string> args = program_args(*program, name, p.import, p.dialog, parent_);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
      ::close(fds[0]);
      continue;
    }
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    const int pidfd = pidfd_open(pid);
    if (pidfd >= 0) {
      ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
      p.exit = Reaper::get().watch(pidfd);
    } else {
      // Already gone and reaped by the host's own means (a host ignoring
      // SIGCHLD): the pipe still holds whatever it chose.
      p.exit = std::make_shared<ChildExit>();
      p.exit->done.store(true);
    }
    p.fd = fds[0];
    p.eof = false;
    p.out.clear();
    return true;
  }
  return false;
}

void NativePresetIo::close_request(Pending& p) {
  p.call = 0;
  if (!bus_ || p.request_path.empty() || !dbus_connection_get_is_connected(bus_)) return;
  // The portal's dialog goes away with its request.
  DBusMessage* m = dbus_message_new_method_call(PORTAL_NAME, p.request_path.c_str(), REQUEST, "Close");
  if (!m) return;
  dbus_message_set_no_reply(m, TRUE);
  dbus_connection_send(bus_, m, nullptr);
  dbus_message_unref(m);
  // Written out on the spot where the socket takes it; never waited for long.
  for (int i = 0; i < 10 && dbus_connection_has_messages_to_send(bus_); ++i) dbus_connection_read_write(bus_, 1);
  p.request_path.clear();
}

std::optional<std::optional<std::string>> NativePresetIo::poll_portal() {
  read_bus();
  Pending& p = *pending_;
  const auto fall_back = [&] {
    // No portal answers: a dialog program instead, or the message.
    p.request_path.clear();
    if (!start_program(p)) {
      pending_.reset();
      events_.push_back(io_event::Message{std::string(NO_DIALOG)});
    }
  };
  if (p.call == 0 && p.request_path.empty()) {
    // Still waiting for the bus.
    if (bus_state_ == Bus::Registering) return std::nullopt;
    if (bus_state_ != Bus::Ready || !send_portal_call(p)) fall_back();
    return std::nullopt;
  }
  if (p.response) return p.response;
  if (p.no_portal) {
    fall_back();
    return std::nullopt;
  }
  if (!dbus_connection_get_is_connected(bus_)) return std::optional<std::string>();
  if (p.call != 0 && now_ms() >= p.call_deadline) {
    // A portal that has not answered may still show its dialog: close the
    // request and let no program open over it.
    close_request(p);
    return std::optional<std::string>();
  }
  return std::nullopt;
}

std::optional<std::optional<std::string>> NativePresetIo::poll_program() {
  Pending& p = *pending_;
  char buffer[4096];
  const auto drain = [&] {
    while (!p.eof) {
      const ssize_t got = ::read(p.fd, buffer, sizeof buffer);
      if (got > 0) {
        if (p.out.size() < 65536) p.out.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0) {
        p.eof = true;
      } else if (errno != EINTR) {
        break;  // EAGAIN: nothing more for now
      }
    }
  };
  drain();
  // The reaper saw the exit (whoever reaped it); what it wrote is in the pipe.
  if (!p.exit->done.load()) return std::nullopt;
  drain();
  ::close(p.fd);
  p.fd = -1;
  // Without an exit status (reaped by the host), a path on the output is the
  // user's choice: the dialog programs print one only when a file was chosen.
  const bool known = p.exit->known.load();
  const bool chose = !known || p.exit->status.load() == 0;
  p.exit.reset();
  std::string path = p.out.substr(0, p.out.find('\n'));
  if (!chose || path.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(path));
}

std::optional<std::optional<std::string>> NativePresetIo::poll() {
  if (!pending_) return std::nullopt;
  if (pending_->exit) return poll_program();
  if (pending_->portal && bus_) return poll_portal();
  return std::optional<std::string>();
}

void NativePresetIo::finish(const Pending& p, const std::string& path) {
  if (p.import) {
    Result<std::string> text = read_import_file(path);
    if (!text) events_.push_back(io_event::Message{import_failed(text.error())});
    else events_.push_back(io_event::Imported{std::move(*text)});
    return;
  }
  if (Status written = write_file(path, p.text); !written) {
    events_.push_back(io_event::Message{export_failed(written.error())});
    return;
  }
  std::string name = fs::path(path).filename().string();
  if (name.empty()) name = path;
  // Shown names are UTF-8: invalid bytes become U+FFFD.
  std::string shown;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = n > 0 && i + n <= name.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
    if (ok) {
      shown.append(name, i, n);
      i += n;
    } else {
      shown += "\uFFFD";
      ++i;
    }
  }
  events_.push_back(io_event::Exported{std::move(shown)});
}

Status NativePresetIo::write_file(const std::string& path, std::string_view text) {
  // A symbolic link (or a chain of them) stands for its target: the target is
  // what gets replaced, so the link stays and the rename stays within one
  // directory.
  fs::path target(path);
  struct stat st {};
  bool exists = false;
  for (int hops = 0;; ++hops) {
    if (::lstat(target.c_str(), &st) != 0) {
      if (errno != ENOENT) return Failure{path + ": " + error_text(errno)};
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      break;
    }
    if (hops == 40) return Failure{path + ": " + error_text(ELOOP)};
    std::error_code ec;
    const fs::path next = fs::read_symlink(target, ec);
    if (ec) return Failure{path + ": " + ec.message()};
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Failure{path + ": " + error_text(errno)};
  int error = 0;
  for (std::size_t done = 0; done < text.size() && error == 0;) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno != EINTR) error = errno;
    else if (n > 0) done += static_cast<std::size_t>(n);
  }
  // A replaced file keeps its mode; a new one is made as the user would make
  // it (mkostemp makes it private).
  if (error == 0) {
    mode_t mode = st.st_mode & 07777;
    if (!exists) {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0) error = errno;
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return Failure{path + ": " + error_text(error)};
  }
  return {};
}

void NativePresetIo::drop_pending() {
  if (!pending_) return;
  Pending& p = *pending_;
  close_request(p);
  // Never waited for here: the reaper ends and reaps it.
  if (p.exit) Reaper::get().abandon(p.exit, options_.kill_after_ms);
  if (p.fd >= 0) ::close(p.fd);
  pending_.reset();
}

std::optional<IoEvent> NativePresetIo::take_event() {
  if (pending_) {
    if (std::optional<std::optional<std::string>> finished = poll()) {
      Pending p = std::move(*pending_);
      pending_.reset();
      if (p.fd >= 0) ::close(p.fd);
      if (*finished) finish(p, **finished);
    }
  }
  if (events_.empty()) return std::nullopt;
  IoEvent e = std::move(events_.front());
  events_.pop_front();
  return e;
}

}  // namespace lattica
