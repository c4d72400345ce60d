#pragma once
// What hosts do with signals, for tests of the children we start: SIGTERM
// blocked on the calling thread or ignored, SIGCHLD ignored (the kernel then
// reaps every child itself). Restored when dropped. And stand-ins for the file
// dialog programs: shell scripts named like them, first on PATH.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "test_support/temp_dir.hpp"

namespace test_support {

struct SignalSettings {
  bool block_term = false;
  bool ignore_term = false;
  bool ignore_chld = false;
};

class HostSignals {
 public:
  explicit HostSignals(SignalSettings s) {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::pthread_sigmask(s.block_term ? SIG_BLOCK : SIG_UNBLOCK, &term, &mask_);
    struct sigaction sa {};
    sa.sa_handler = s.ignore_term ? SIG_IGN : SIG_DFL;
    ::sigaction(SIGTERM, &sa, &term_);
    sa.sa_handler = s.ignore_chld ? SIG_IGN : SIG_DFL;
    ::sigaction(SIGCHLD, &sa, &chld_);
  }
  ~HostSignals() {
    ::sigaction(SIGCHLD, &chld_, nullptr);
    ::sigaction(SIGTERM, &term_, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
  }
  HostSignals(const HostSignals&) = delete;
  HostSignals& operator=(const HostSignals&) = delete;

 private:
  sigset_t mask_{};
  struct sigaction term_ {}, chld_ {};
};

// A process that no longer exists at all (not even as a zombie).
inline bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Waits up to `limit` for `pid` to be gone.
inline bool wait_gone(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!process_gone(pid)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A dialog program of our own, named `name`, first on PATH while it lives. The
// script's body runs with $PID_FILE naming a file where it writes its pid.
class DialogStandIn {
 public:
  DialogStandIn(const std::string& name, const std::string& body) {
    const std::filesystem::path script = dir_.path() / name;
    std::ofstream(script) << "#!/bin/sh\necho $$ > '" << pid_file().string() << ".tmp'\nmv '" << pid_file().string()
                          << ".tmp' '" << pid_file().string() << "'\n"
                          << body << "\n";
    ::chmod(script.c_str(), 0755);
    if (const char* path = std::getenv("PATH")) old_path_ = path;
    ::setenv("PATH", (dir_.path().string() + ":" + old_path_.value_or("/usr/bin:/bin")).c_str(), 1);
  }
  ~DialogStandIn() {
    if (old_path_) ::setenv("PATH", old_path_->c_str(), 1);
    else ::unsetenv("PATH");
  }
  DialogStandIn(const DialogStandIn&) = delete;
  DialogStandIn& operator=(const DialogStandIn&) = delete;

  std::filesystem::path pid_file() const { return dir_.path() / "pid"; }
  // The pid of the last run, once it has started (waits up to `limit`).
  std::optional<pid_t> pid(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(pid_file())) {
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::ifstream in(pid_file());
    long pid = 0;
    in >> pid;
    if (pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
  }
  bool ran() const { return std::filesystem::exists(pid_file()); }

 private:
  TempDir dir_{"ombrel-dialog"};
  std::optional<std::string> old_path_;
};

}  // namespace test_support
