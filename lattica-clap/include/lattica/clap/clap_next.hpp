#pragma once
// The few names of the published CLAP 1.2 interface that the 1.1 headers on the
// include path lack, declared from that interface: the host's "clap.log"
// extension and the enum flag of parameter info. Layouts are the published ones.
#include <clap/host.h>
#include <clap/plugin.h>
#include <clap/version.h>

#include <cstdint>

extern "C" {

static const char CLAP_EXT_LOG[] = "clap.log";

enum {
  CLAP_LOG_DEBUG = 0,
  CLAP_LOG_INFO = 1,
  CLAP_LOG_WARNING = 2,
  CLAP_LOG_ERROR = 3,
  CLAP_LOG_FATAL = 4,
  CLAP_LOG_HOST_MISBEHAVING = 5,
  CLAP_LOG_PLUGIN_MISBEHAVING = 6,
};
typedef int32_t clap_log_severity;

typedef struct clap_host_log {
  // [thread-safe]
  void(CLAP_ABI* log)(const clap_host_t* host, clap_log_severity severity, const char* msg);
} clap_host_log_t;

}  // extern "C"

// Parameter info flag: the parameter's values are a list of named choices.
inline constexpr uint32_t CLAP_PARAM_IS_ENUM = 1u << 16;

// The interface version this module reports to hosts.
inline constexpr clap_version_t LATTICA_CLAP_VERSION = {1, 2, 2};

// "clap.posix-fd-support" of the published interface: the host watches file
// descriptors for the plug-in and calls it back on its main thread.
extern "C" {

static const char CLAP_EXT_POSIX_FD_SUPPORT[] = "clap.posix-fd-support";

enum {
  CLAP_POSIX_FD_READ = 1 << 0,
  CLAP_POSIX_FD_WRITE = 1 << 1,
  CLAP_POSIX_FD_ERROR = 1 << 2,
};
typedef uint32_t clap_posix_fd_flags_t;

typedef struct clap_plugin_posix_fd_support {
  // [main-thread]
  void(CLAP_ABI* on_fd)(const clap_plugin_t* plugin, int fd, clap_posix_fd_flags_t flags);
} clap_plugin_posix_fd_support_t;

typedef struct clap_host_posix_fd_support {
  // [main-thread]
  bool(CLAP_ABI* register_fd)(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
  // [main-thread]
  bool(CLAP_ABI* modify_fd)(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
  // [main-thread]
  bool(CLAP_ABI* unregister_fd)(const clap_host_t* host, int fd);
} clap_host_posix_fd_support_t;

}  // extern "C"
