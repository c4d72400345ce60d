// The native preset file dialogs: the desktop portal on a private session bus
// (a stand-in portal of ours answers), and zenity under a private X server
// driven with xdotool. Every test starts what it needs itself.
#include "lattica/host/preset_io.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_support/host_signals.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"
#include <sys/socket.h>
#include <sys/un.h>

extern char** environ;

namespace lattica {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A child in its own process group, ended (group and all) when dropped.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawnp(&pid_, argv[0], nullptr, &attr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

using Env = test_support::ScopedEnv;

// A private session bus (dbus-run-session) with the stand-in portal on it.
struct PortalBus {
  test_support::TempDir dir{"ombrel-portal"};
  std::unique_ptr<Child> session;
  std::unique_ptr<Env> address;

  explicit PortalBus(const std::string& answer) {
    const std::string ready = (dir.path() / "ready").string();
    session = std::make_unique<Child>(std::vector<std::string>{"dbus-run-session", "--", FAKE_PORTAL, "--answer", answer,
                                                               "--log", log_path(), "--ready", ready});
    for (int i = 0; i < 500 && !fs::exists(ready); ++i) std::this_thread::sleep_for(10ms);
    address = std::make_unique<Env>("DBUS_SESSION_BUS_ADDRESS", slurp(ready));
  }
  std::string log_path() const { return (dir.path() / "log").string(); }
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::istringstream in(slurp(log_path()));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
};

// Polls as the editor's ticks do until an event arrives or the dialog closes.
std::optional<IoEvent> wait_event(NativePresetIo& io, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (auto e = io.take_event()) return e;
    if (!io.busy()) return io.take_event();
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

constexpr unsigned long XID = 0x2a00007;

TEST(NativePresetIo, PortalExportAndImportSucceed) {
  test_support::TempDir files;
  const fs::path out = files.path() / "my sound.preset";
  {
    PortalBus bus("file://" + files.path().string() + "/my%20sound.preset");
    NativePresetIo io(XID, {true, {}});
    io.export_file("Init.preset", "name = Init\n");
    const auto e = wait_event(io);
    ASSERT_TRUE(e);
    ASSERT_TRUE(std::holds_alternative<io_event::Exported>(*e));
    EXPECT_EQ(std::get<io_event::Exported>(*e).name, "my sound.preset");
    EXPECT_EQ(slurp(out), "name = Init\n");
    EXPECT_EQ(bus.requests(), (std::vector<std::string>{"SaveFile|x11:2a00007|Export Preset|Init.preset|Preset *.preset"}));
  }
  {
    PortalBus bus("file://" + out.string());
    NativePresetIo io(XID, {true, {}});
    io.import_file();
    io.import_file();  // a second request while one is open opens nothing
    const auto e = wait_event(io);
    ASSERT_TRUE(e);
    ASSERT_TRUE(std::holds_alternative<io_event::Imported>(*e));
    EXPECT_EQ(std::get<io_event::Imported>(*e).text, "name = Init\n");
    EXPECT_EQ(bus.requests(),
              (std::vector<std::string>{"OpenFile|x11:2a00007|Import Presets||Preset or library *.preset *.presetbank"}));
  }
}

TEST(NativePresetIo, PortalCancelsLeaveNothing) {
  test_support::TempDir files;
  PortalBus bus("cancel");
  NativePresetIo io(XID, {true, {}});
  io.export_file("User presets.presetbank", "library = 1\n");
  EXPECT_FALSE(wait_event(io));
  EXPECT_FALSE(io.busy());
  io.import_file();
  EXPECT_FALSE(wait_event(io));
  EXPECT_FALSE(io.busy());
  EXPECT_TRUE(fs::is_empty(files.path()));
  const auto requests = bus.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], "SaveFile|x11:2a00007|Export User Presets|User presets.presetbank|Preset library *.presetbank");
}

TEST(NativePresetIo, OneDialogAtATime) {
  PortalBus bus("never");
  NativePresetIo io(0, {true, {}});
  io.import_file();
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(io.take_event());
    std::this_thread::sleep_for(10ms);
  }
  io.import_file();
  io.export_file("Init.preset", "x");
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(io.take_event());
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(io.busy());
  EXPECT_EQ(bus.requests().size(), 1u);
}

TEST(NativePresetIo, NonUtf8ImportFailsWithTheReason) {
  test_support::TempDir files;
  const fs::path bad = files.path() / "bad.preset";
  std::ofstream(bad) << "name = \xff\xfe\n";
  PortalBus bus("file://" + bad.string());
  NativePresetIo io(0, {true, {}});
  io.import_file();
  const auto e = wait_event(io);
  ASSERT_TRUE(e);
  ASSERT_TRUE(std::holds_alternative<io_event::Message>(*e));
  EXPECT_EQ(std::get<io_event::Message>(*e).text, "Couldn't import: \"bad.preset\" is not UTF-8 text");
}

TEST(NativePresetIo, WithoutPortalOrProgramSaysSo) {
  test_support::TempDir empty;
  Env no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (empty.path() / "none").string());
  NativePresetIo io(0, {true, {"no-such-dialog-program"}});
  io.import_file();
  const auto e = wait_event(io);
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<io_event::Message>(*e).text, "No file dialog is available");
}

// A write that fails midway leaves the file it would replace whole.
TEST(NativePresetIo, FailedExportNeverTruncatesTheTarget) {
  test_support::TempDir files;
  const fs::path target = files.path() / "Keep.preset";
  std::ofstream(target) << "name = Keep\n";
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{8, 8};
    ::setrlimit(RLIMIT_FSIZE, &small);
    const Status s = NativePresetIo::write_file(target.string(), std::string(4096, 'x'));
    ::_exit(s.ok() ? 1 : (s.error().starts_with(target.string() + ": ") ? 0 : 2));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(target), "name = Keep\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(files.path()), fs::directory_iterator()), 1);
  // And a successful one replaces it.
  ASSERT_TRUE(NativePresetIo::write_file(target.string(), "name = New\n").ok());
  EXPECT_EQ(slurp(target), "name = New\n");
}

// A private X server on a free display, ended when dropped.
struct Xvfb {
  std::unique_ptr<Child> server;
  std::unique_ptr<Env> display;
  Xvfb() {
    for (int n = 90; n < 140; ++n) {
      if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      const std::string name = ":" + std::to_string(n);
      server = std::make_unique<Child>(std::vector<std::string>{"Xvfb", name, "-nolisten", "tcp", "-screen", "0",
                                                                "1024x768x24"});
      for (int i = 0; i < 300 && !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)); ++i) {
        std::this_thread::sleep_for(10ms);
      }
      display = std::make_unique<Env>("DISPLAY", name);
      return;
    }
  }
};

int run(std::vector<std::string> args) {
  Child c(std::move(args));
  int status = 0;
  ::waitpid(c.pid(), &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NativePresetIo, ZenityExportUnderXvfb) {
  if (::access("/usr/bin/zenity", X_OK) != 0) GTEST_SKIP() << "zenity is not installed";
  Xvfb x;
  ASSERT_TRUE(x.server);
  Env no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  test_support::TempDir files;
  const fs::path out = files.path() / "typed.preset";
  NativePresetIo io(0, {false, {"zenity"}});
  io.export_file("Init.preset", "name = Init\n");
  ASSERT_TRUE(io.busy());
  // Wait for the dialog to be shown (a window found by name may not be mapped
  // yet, and focusing it then fails), then type the path as a user would.
  ASSERT_EQ(run({"timeout", "15", "xdotool", "search", "--sync", "--onlyvisible", "--name", "Export Preset",
                 "windowfocus", "--sync", "key", "ctrl+a", "type", "--delay", "5", out.string()}),
            0);
  ASSERT_EQ(run({"xdotool", "key", "Return"}), 0);
  const auto e = wait_event(io, 10000ms);
  ASSERT_TRUE(e);
  ASSERT_TRUE(std::holds_alternative<io_event::Exported>(*e));
  EXPECT_EQ(std::get<io_event::Exported>(*e).name, "typed.preset");
  EXPECT_EQ(slurp(out), "name = Init\n");
}

// ---- Dialog programs as real children, under the signal settings hosts use.

using test_support::DialogStandIn;
using test_support::HostSignals;
using test_support::SignalSettings;

// No portal: the dialog programs answer.
struct NoPortal {
  test_support::TempDir empty;
  Env bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (empty.path() / "none").string()};
};

NativePresetIo::Options programs_only(int kill_after_ms = 1000) {
  NativePresetIo::Options o;
  o.portal = false;
  o.programs = {"zenity"};
  o.kill_after_ms = kill_after_ms;
  return o;
}

const struct HostCase {
  const char* name;
  SignalSettings signals;
} HOSTS[] = {
    {"default", {}},
    {"SIGTERM blocked", {true, false, false}},
    {"SIGTERM ignored", {false, true, false}},
    {"SIGTERM blocked, SIGCHLD ignored", {true, false, true}},
};

// Dropping the provider while its dialog is open (the editor reopened, the
// instance destroyed) returns at once and ends the dialog, whatever the host
// did with its signals; a dialog that ignores SIGTERM itself is killed.
TEST(NativePresetIo, DroppingAnOpenDialogNeverWaitsAndLeavesNoProcess) {
  NoPortal no_portal;
  for (const HostCase& host : HOSTS) {
    for (const bool stubborn : {false, true}) {
      SCOPED_TRACE(std::string(host.name) + (stubborn ? ", dialog ignores SIGTERM" : ""));
      HostSignals signals(host.signals);
      DialogStandIn dialog("zenity", std::string(stubborn ? "trap '' TERM\n" : "") + "exec sleep 5");
      auto io = std::make_unique<NativePresetIo>(0, programs_only(300));
      io->import_file();
      const std::optional<pid_t> pid = dialog.pid();
      ASSERT_TRUE(pid);
      EXPECT_FALSE(io->take_event());
      const auto before = std::chrono::steady_clock::now();
      io.reset();
      EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms) << "the main thread never waits for the dialog";
      // SIGTERM ends it at once; one that ignores it goes after the grace.
      EXPECT_TRUE(test_support::wait_gone(*pid, stubborn ? 2000ms : 250ms)) << "no dialog, no zombie";
    }
  }
}

// A choice is never lost: a host that ignores SIGCHLD has the kernel reap the
// dialog before we can ask for its exit status.
TEST(NativePresetIo, AChosenFileIsImportedWhateverTheHostDoesWithSigchld) {
  NoPortal no_portal;
  test_support::TempDir files;
  const fs::path chosen = files.path() / "Chosen.preset";
  std::ofstream(chosen) << "name = Chosen\n";
  for (const HostCase& host : HOSTS) {
    SCOPED_TRACE(host.name);
    HostSignals signals(host.signals);
    for (const char* body : {"echo '%s'", "sleep 0.2; echo '%s'", "echo '%s'; sleep 0.2"}) {
      char script[512];
      std::snprintf(script, sizeof script, body, chosen.c_str());
      SCOPED_TRACE(script);
      DialogStandIn dialog("zenity", script);
      NativePresetIo io(0, programs_only());
      io.import_file();
      const auto e = wait_event(io);
      ASSERT_TRUE(e);
      ASSERT_TRUE(std::holds_alternative<io_event::Imported>(*e));
      EXPECT_EQ(std::get<io_event::Imported>(*e).text, "name = Chosen\n");
    }
    // A cancelled dialog (non-zero exit, nothing printed) is still a cancel.
    DialogStandIn cancel("zenity", "exit 1");
    NativePresetIo io(0, programs_only());
    io.import_file();
    EXPECT_FALSE(wait_event(io));
    EXPECT_FALSE(io.busy());
  }
}

// A dialog that finishes while nobody polls (the editor is closed) does not
// stay a zombie, and its outcome still waits for the next poll.
TEST(NativePresetIo, AFinishedDialogIsReapedWithoutAnyPoll) {
  NoPortal no_portal;
  test_support::TempDir files;
  const fs::path chosen = files.path() / "Later.preset";
  std::ofstream(chosen) << "name = Later\n";
  DialogStandIn dialog("zenity", "sleep 0.1; echo '" + chosen.string() + "'");
  NativePresetIo io(0, programs_only());
  io.import_file();
  const std::optional<pid_t> pid = dialog.pid();
  ASSERT_TRUE(pid);
  EXPECT_TRUE(test_support::wait_gone(*pid, 2000ms)) << "reaped without take_event";
  const auto e = wait_event(io);
  ASSERT_TRUE(e);
  ASSERT_TRUE(std::holds_alternative<io_event::Imported>(*e));
  EXPECT_EQ(std::get<io_event::Imported>(*e).text, "name = Later\n");
}

// Waits until the stand-in portal's log has `count` lines.
std::vector<std::string> wait_requests(const PortalBus& bus, std::size_t count) {
  for (int i = 0; i < 400 && bus.requests().size() < count; ++i) std::this_thread::sleep_for(5ms);
  return bus.requests();
}

// A dropped portal request closes the portal's dialog.
TEST(NativePresetIo, DroppingAPortalRequestClosesItsDialog) {
  PortalBus bus("never");
  auto io = std::make_unique<NativePresetIo>(XID, NativePresetIo::Options{true, {}});
  io->import_file();
  for (int i = 0; i < 400 && bus.requests().empty(); ++i) {
    EXPECT_FALSE(io->take_event());
    std::this_thread::sleep_for(5ms);
  }
  for (int i = 0; i < 10; ++i) io->take_event();  // the call's reply, with the request's path
  ASSERT_TRUE(io->busy());
  io.reset();
  const auto requests = wait_requests(bus, 2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[1].starts_with("Close|/org/freedesktop/portal/desktop/request/")) << requests[1];
  EXPECT_TRUE(requests[1].ends_with("/ombrel1")) << requests[1];
}

// A portal that does not answer in time may still show its dialog: the request
// is closed and no dialog program opens on top of it.
TEST(NativePresetIo, NoProgramOpensOverASilentPortal) {
  PortalBus bus("mute");
  DialogStandIn program("zenity", "echo /tmp/never.preset");
  NativePresetIo::Options options{true, {"zenity"}};
  options.portal_reply_ms = 300;
  NativePresetIo io(XID, options);
  io.import_file();
  EXPECT_FALSE(wait_event(io, 3000ms));
  EXPECT_FALSE(io.busy()) << "the request ends at its deadline";
  EXPECT_FALSE(program.ran());
  const auto requests = wait_requests(bus, 2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[1].starts_with("Close|")) << requests[1];
}

// A session bus that accepts the connection and never answers: the first
// Import never waits for it, and the dialog program takes over in time.
TEST(NativePresetIo, ASilentBusNeverHoldsTheEditor) {
  test_support::TempDir dir;
  const std::string socket_path = (dir.path() / "bus").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  Env bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket_path);
  test_support::TempDir files;
  const fs::path chosen = files.path() / "Picked.preset";
  std::ofstream(chosen) << "name = Picked\n";
  DialogStandIn program("zenity", "echo '" + chosen.string() + "'");
  NativePresetIo::Options options{true, {"zenity"}};
  options.bus_reply_ms = 300;
  NativePresetIo io(0, options);
  auto slowest = std::chrono::steady_clock::duration::zero();
  const auto timed = [&](auto&& call) {
    const auto t = std::chrono::steady_clock::now();
    call();
    slowest = std::max(slowest, std::chrono::steady_clock::now() - t);
  };
  timed([&] { io.import_file(); });
  std::optional<IoEvent> e;
  for (int i = 0; i < 600 && !e; ++i) {
    timed([&] { e = io.take_event(); });
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_LT(slowest, 50ms);
  ASSERT_TRUE(e);
  ASSERT_TRUE(std::holds_alternative<io_event::Imported>(*e));
  EXPECT_EQ(std::get<io_event::Imported>(*e).text, "name = Picked\n");
  ::close(listener);
}

// Exporting onto a symbolic link writes through to its target, which keeps its
// mode; the link stays a link and nothing temporary is left anywhere.
TEST(NativePresetIo, ExportThroughALinkReplacesItsTarget) {
  test_support::TempDir root;
  const fs::path store = root.path() / "store", shown = root.path() / "shown";
  fs::create_directories(store);
  fs::create_directories(shown);
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link (under shown) -> target as written
    std::string target;                                      // the file finally written, under root
    std::optional<fs::perms> mode;                           // of an existing target
  } cases[] = {
      {"absolute link", {{"a.preset", (store / "a.preset").string()}}, "store/a.preset", fs::perms(0640)},
      {"relative link", {{"b.preset", "../store/b.preset"}}, "store/b.preset", fs::perms(0600)},
      {"chain of links", {{"c.preset", "c2.preset"}, {"c2.preset", "../store/c.preset"}}, "store/c.preset",
       fs::perms(0644)},
      {"dangling link", {{"d.preset", "../store/d.preset"}}, "store/d.preset", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = root.path() / c.target;
    if (c.mode) {
      std::ofstream(target) << "name = Old\n";
      fs::permissions(target, *c.mode);
    }
    for (const auto& [link, to] : c.links) fs::create_symlink(to, shown / link);
    const fs::path written = shown / c.links.front().first;
    ASSERT_TRUE(NativePresetIo::write_file(written.string(), "name = New\n").ok());
    EXPECT_TRUE(fs::is_symlink(written)) << "the link stays";
    EXPECT_EQ(slurp(target), "name = New\n");
    if (c.mode) {
      EXPECT_EQ(fs::status(target).permissions(), *c.mode);
    }
    for (const fs::path& d : {store, shown}) {
      for (const auto& entry : fs::directory_iterator(d)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
      }
    }
  }
}

TEST(NativePresetIo, DialogSettings) {
  EXPECT_EQ(NativePresetIo::export_dialog("User presets.presetbank").filter_name, "Preset library");
  EXPECT_EQ(NativePresetIo::export_dialog("Init.preset").filter_name, "Preset");
  EXPECT_EQ(NativePresetIo::export_dialog("x.PRESETBANK").title, "Export Preset");  // the test is exact
  EXPECT_EQ(NativePresetIo::import_dialog().extensions, (std::vector<std::string>{"preset", "presetbank"}));
}

}  // namespace
}  // namespace lattica
