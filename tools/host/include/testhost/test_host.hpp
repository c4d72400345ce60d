#pragma once
// A small CLAP host of our own, used by the tests and the command-line tools. It
// loads a module (dlopen) or takes an entry record directly, and drives the
// plug-in through the published C interface exactly as a host does, recording
// what the plug-in asks of it.
#include <clap/entry.h>
#include <clap/events.h>
#include <clap/host.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>
#include <clap/process.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testhost {

// A loaded module: dlopen, `clap_entry` resolved and initialised once.
class Module {
 public:
  // Answers null and sets `error` when the file cannot be loaded, has no
  // `clap_entry` or refuses `init`.
  static std::unique_ptr<Module> open(const std::string& path, std::string& error);
  // Wraps an entry record linked into this process (no dlopen).
  static std::unique_ptr<Module> from_entry(const clap_plugin_entry* entry, std::string& error);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const clap_plugin_entry* entry() const { return entry_; }
  const clap_plugin_factory* factory() const;

 private:
  Module() = default;
  void* handle_ = nullptr;
  const clap_plugin_entry* entry_ = nullptr;
};

// The host record handed to plug-ins. Which extensions it offers can be chosen
// before plug-ins are created; every call the plug-in makes is recorded.
class Host {
 public:
  struct LogLine {
    int32_t severity;
    std::string message;
  };

  Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  const clap_host* get() const { return &host_; }

  bool offer_log = true;
  bool offer_params = true;
  bool offer_gui = true;
  bool offer_timer = true;
  bool accept_resize = true;
  bool offer_posix_fd = false;
  // "clap.thread-check": when offered, a call is said to come from the main
  // thread when it comes from the thread that made the host and
  // `main_thread_answer` is true, else from the audio thread.
  bool offer_thread_check = false;
  std::atomic<bool> main_thread_answer{true};

  std::vector<LogLine> log;  // written under log_mutex: plug-ins may log from any thread
  std::mutex log_mutex;
  bool offer_state = true;
  bool offer_tail = true;
  std::vector<uint32_t> rescans;
  int flush_requests = 0;
  int dirty_marks = 0;  // "clap.state" mark_dirty
  std::atomic<int> restart_requests{0};
  std::atomic<int> tail_changes{0};  // "clap.tail" changed, from the audio thread
  // Every call by which a plug-in can make a host mark its project modified,
  // in order, as text: "rescan <flags>", "request_flush", "mark_dirty",
  // "request_resize <w>x<h>", "request_restart". Main-thread calls only.
  std::vector<std::string> project_calls;
  // Called from inside the plug-in's request_flush, as hosts that flush at once do.
  std::function<void()> on_request_flush;
  std::vector<std::pair<uint32_t, uint32_t>> resize_requests;
  std::vector<std::pair<uint32_t, uint32_t>> timers;  // (id, period) currently registered
  std::atomic<int> callback_requests{0};
  std::vector<int> fds;  // descriptors currently registered
  // "clap.preset-load": the plug-in's reports after a host asked it to load a
  // preset (the location and key as given, absent for null).
  bool offer_preset_load = true;
  struct PresetLoadReport {
    uint32_t kind;
    std::optional<std::string> location;
    std::optional<std::string> load_key;
    int32_t os_error;      // on_error only
    std::string message;   // on_error only
  };
  std::vector<PresetLoadReport> preset_load_errors;
  std::vector<PresetLoadReport> presets_loaded;
  std::thread::id main_thread = std::this_thread::get_id();

 private:
  clap_host host_{};
  uint32_t next_timer_ = 1;
  friend struct HostCallbacks;
};

// A list of input events in the order added.
class InputEvents {
 public:
  InputEvents();
  void param_value(uint32_t time, uint32_t id, double value);
  // Any event; the header's size says how many bytes are copied.
  void add(const clap_event_header* event);
  void clear() { events_.clear(); }
  const clap_input_events* get() const { return &list_; }
  std::size_t size() const { return events_.size(); }

 private:
  std::vector<std::vector<unsigned char>> events_;
  clap_input_events list_{};
};

// Records every event the plug-in pushes.
class OutputEvents {
 public:
  OutputEvents();
  const clap_output_events* get() const { return &list_; }
  // Each pushed event, copied into a fixed slot (longer events are refused).
  static constexpr std::size_t SLOT = 128;
  std::vector<std::array<unsigned char, SLOT>> events;
  // Copies of the pushed parameter-value and gesture events, for convenience.
  struct Param {
    uint16_t type;
    uint32_t time;
    uint32_t id;
    double value;
  };
  std::vector<Param> params() const;
  void clear() { events.clear(); }
  // Events beyond this many held are refused, as a full host queue refuses them.
  std::size_t capacity = SIZE_MAX;
  // Sees every event taken, on the pushing thread, as it is taken.
  std::function<void(const clap_event_header*)> on_push;
  // Room reserved up front so recording never allocates on the audio thread.
  void reserve(std::size_t count);

 private:
  clap_output_events list_{};
};

// 32-bit float (or 64-bit only, to test refusals) channel buffers for one port.
class AudioPort {
 public:
  AudioPort(uint32_t channels, uint32_t frames, bool f64_only = false);
  float* channel(uint32_t k) { return data32_[k].data(); }
  const float* channel(uint32_t k) const { return data32_[k].data(); }
  clap_audio_buffer* buffer() { return &buffer_; }
  uint32_t frames() const { return frames_; }

 private:
  std::vector<std::vector<float>> data32_;
  std::vector<std::vector<double>> data64_;
  std::vector<float*> ptr32_;
  std::vector<double*> ptr64_;
  clap_audio_buffer buffer_{};
  uint32_t frames_;
};

// One plug-in instance created through a module's factory.
class Plugin {
 public:
  // Null when the factory refuses.
  static std::unique_ptr<Plugin> create(const Module& module, const Host& host, const char* id);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  const clap_plugin* get() const { return plugin_; }
  template <class T>
  const T* extension(const char* id) const {
    return static_cast<const T*>(plugin_->get_extension(plugin_, id));
  }
  bool init() { return plugin_->init(plugin_); }
  bool activate(double rate, uint32_t min_frames = 1, uint32_t max_frames = 4096);
  void deactivate();
  bool start_processing() { return plugin_->start_processing(plugin_); }
  void stop_processing() { plugin_->stop_processing(plugin_); }

  // Runs one block; either port may be null.
  clap_process_status process(AudioPort* in, AudioPort* out, uint32_t frames, const InputEvents& events,
                              OutputEvents& out_events);
  // The same with explicit buffers (for in-place and odd layouts).
  clap_process_status process(clap_audio_buffer* in, uint32_t in_count, clap_audio_buffer* out,
                              uint32_t out_count, uint32_t frames, const InputEvents& events,
                              OutputEvents& out_events);

 private:
  explicit Plugin(const clap_plugin* p) : plugin_(p) {}
  const clap_plugin* plugin_;
  bool active_ = false;
  int64_t steady_time_ = 0;
};

}  // namespace testhost
