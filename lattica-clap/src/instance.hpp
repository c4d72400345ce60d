#pragma once
// One plug-in instance: the three records the host's threads reach through the
// CLAP callbacks. `Shared` is read by every thread; `MainThread` belongs to the
// host's main thread; `Processor` exists only while active and belongs to the
// audio thread.
#include <clap/ext/thread-check.h>
#include <clap/plugin.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "lattica/clap/clap_next.hpp"
#include "lattica/clap/param_ids.hpp"
#include "lattica/bridge/link.hpp"
#include "lattica/bridge/native.hpp"
#include "lattica/clap/plugin.hpp"
#include "lattica/editor/exclusive.hpp"
#include "gui.hpp"

namespace lattica {

class ReportingLink;

// The audio port configurations a host may choose ("clap.audio-ports-config").
inline constexpr clap_id STEREO_PORTS = 0;
inline constexpr clap_id MONO_PORTS = 1;
// The id of the sidechain input port (the main ports have id 0).
inline constexpr clap_id SIDECHAIN_PORT = 1;

struct Shared {
  ParamIds ids;
  // The engine's tail in samples for the settings of the last block, kept by
  // the audio thread for hosts asking on either thread.
  std::atomic<std::uint32_t> tail{0};
  std::atomic<bool> processing{false};
  // Raised by the one call that is using the Processor (process, reset or a
  // parameter flush while active). A call that finds it raised does not touch
  // the engine or the link: hosts must not run these concurrently, and this is
  // how a host that does is survived without waiting.
  std::atomic<bool> processor_busy{false};
};

struct MainThread {
  const clap_host* host = nullptr;
  Shared* shared = nullptr;
  // The engine end of the bridge while the instance is inactive.
  std::optional<Link> link;
  // The editor's central state, built once per instance.
  Exclusive<EditorState> editor;
  // The editor end of the bridge, owned by the editor state: where the
  // editor's edits are reported to a receiver that asked for them.
  ReportingLink* edit_reports = nullptr;
  // The editor's zoom factor, kept for the next window.
  float zoom = 1.0f;
  // The audio port configuration the host chose; changed only while inactive.
  clap_id port_config = STEREO_PORTS;
  // The editor window and what pumps it; last, so it closes first.
  GuiHolder gui;
};

struct Processor {
  std::unique_ptr<Engine> engine;
  Link link;
  Shared* shared = nullptr;
  // The largest block the host announced at activation: its buffers' length.
  uint32_t max_frames = 0;
};

class Instance {
 public:
  Instance(const LatticaPlugin& product, const clap_plugin_descriptor* descriptor,
           const clap_host* host);
  const clap_plugin* plugin() const { return &plugin_; }
  static Instance* from(const clap_plugin* plugin);

  // Writes a failure to the host's log, or the standard error stream when the
  // host offers none. [any-thread]
  void report(clap_log_severity severity, const char* message) const;

  const LatticaPlugin& product() const { return product_; }
  bool initialised() const { return shared_ != nullptr && main_.has_value(); }
  bool active() const { return processor_.has_value(); }
  // [any-thread] The engine's tail for the settings of the last block; 0 while
  // inactive.
  std::uint32_t tail() const { return shared_ ? shared_->tail.load(std::memory_order_relaxed) : 0; }
  const ParamIds& shared_ids() const { return shared_->ids; }
  const clap_host* host() const { return host_; }
  // [main-thread] The main thread's record; null before init.
  MainThread* main_thread() { return main_ ? &*main_ : nullptr; }

  // [main-thread] The editor's current plain value of a parameter, after
  // pumping the host's changes into it (unless a caller further up holds the
  // editor state: then its value as it stands).
  std::optional<float> main_thread_value(std::size_t index);
  // [main-thread] The saved state, or the failure text for the host's log;
  // works from inside a host callback as well.
  bool save_state(std::vector<std::uint8_t>& blob, const char*& failure);
  // [main-thread] Restores a saved state; on failure nothing changes.
  bool load_state(std::span<const std::uint8_t> blob, const char*& failure);
  // [main-thread] Asks the host for a parameter flush when the editor has
  // changes waiting for it and the plug-in is not processing.
  void request_flush_if_wanted();
  // The parameter flush. Inactive: on the main thread, editor and host
  // exchange values. Active: the host's events reach the engine and the editor's
  // the host, on whichever thread the host calls from; a main-thread call also
  // pumps the editor state. A main-thread call while the host is processing,
  // or any call that finds process running, leaves the engine alone and is
  // reported as host misbehaviour.
  void flush(const clap_input_events* in, const clap_output_events* out);

 private:
  bool init();
  void destroy();
  bool activate(double sample_rate, uint32_t max_frames);
  void deactivate();
  bool start_processing();
  void stop_processing();
  void reset();
  clap_process_status process(const clap_process* process);
  const void* get_extension(const char* id) const;

  // The (table index, clamped value) of a parameter-value event of the core
  // space whose id the table knows; nothing for any other event.
  std::optional<std::pair<std::size_t, float>> param_value(const clap_event_header* header) const;
  // Applies one host parameter-value event: clamped, to the engine and on to the
  // editor. [audio-thread]
  void apply_param_event(const clap_event_header* header);
  // Keeps the engine's tail for hosts and tells the host ("clap.tail") when it
  // changed. [audio-thread & active & holding the Processor]
  void keep_tail();

  // [main-thread] The editor state, pumped unless it is in use further up.
  const EditorState* pumped_editor();
  // [any-thread] Whether the caller runs on the host's main thread: the host's
  // "clap.thread-check" when offered, else the thread that called init.
  bool on_main_thread() const;

  friend struct InstanceCallbacks;

  clap_plugin plugin_{};
  const LatticaPlugin& product_;
  const clap_host* host_;
  const clap_host_log* host_log_ = nullptr;
  const clap_host_thread_check* thread_check_ = nullptr;
  const clap_host_tail* host_tail_ = nullptr;
  std::thread::id main_thread_;
  std::unique_ptr<Shared> shared_;
  std::optional<MainThread> main_;
  std::optional<Processor> processor_;
};

}  // namespace lattica
