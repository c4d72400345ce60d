/*
 * Implements the test host's loader, host record, event lists, audio buffers and plug-in wrapper
 * over the CLAP C interface. A Module pairs the entry's init with deinit and, when loaded from a
 * file, owns the dlopen handle. A Plugin is created through that module's factory with the Host's
 * record. Every host callback reaches its Host through host_data and records into the Host's
 * public fields. The event lists reach their owner through ctx. Plugin::process assembles one
 * clap_process per call and advances steady time.
 */
#include "testhost/test_host.hpp"

#include <dlfcn.h>

#include <clap/ext/gui.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "lattica/clap/clap_next.hpp"

namespace testhost {

namespace {
constexpr char EXT_LOG[] = "clap.log";
struct HostLog {
  void (*log)(const clap_host*, int32_t, const char*);
};
// "clap.posix-fd-support" of the published interface (newer than the headers).
constexpr char EXT_POSIX_FD[] = "clap.posix-fd-support";
// "clap.tail" of the published interface (newer than the headers).
constexpr char EXT_TAIL[] = "clap.tail";
struct HostTail {
  void (*changed)(const clap_host*);
};
struct HostPosixFd {
  bool (*register_fd)(const clap_host*, int, uint32_t);
  bool (*modify_fd)(const clap_host*, int, uint32_t);
  bool (*unregister_fd)(const clap_host*, int);
};
std::optional<std::string> text_or_none(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}
}  // namespace

// ---------------------------------------------------------------- Module

std::unique_ptr<Module> Module::open(const std::string& path, std::string& error) {
  // RTLD_NOW resolves every symbol at load, so a module with a missing symbol fails here.
  // RTLD_LOCAL keeps its symbols from resolving references in later-loaded modules.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    error = "cannot load \"" + path + "\": " + (why ? why : "unknown error");
    return nullptr;
  }
  auto* entry = static_cast<const clap_plugin_entry*>(dlsym(handle, "clap_entry"));
  if (!entry) {
    error = "\"" + path + "\" has no clap_entry";
    dlclose(handle);
    return nullptr;
  }
  std::unique_ptr<Module> module = from_entry(entry, error);
  // from_entry has already set error. The library is closed because no Module will own it.
  if (!module) {
    dlclose(handle);
    return nullptr;
  }
  module->handle_ = handle;
  return module;
}

std::unique_ptr<Module> Module::from_entry(const clap_plugin_entry* entry, std::string& error) {
  // All three functions are checked before init, so a record is never initialised without a deinit
  // to pair with it.
  if (!entry || !entry->init || !entry->deinit || !entry->get_factory) {
    error = "the entry record is incomplete";
    return nullptr;
  }
  // init is given an empty path in every case, including modules loaded from a file.
  if (!entry->init("")) {
    error = "the module refused init";
    return nullptr;
  }
  std::unique_ptr<Module> module(new Module());
  module->entry_ = entry;
  return module;
}

// deinit runs before dlclose because the entry's code lives in the library. A module made by
// from_entry has no handle and is only deinitialised.
Module::~Module() {
  if (entry_) entry_->deinit();
  if (handle_) dlclose(handle_);
}

const clap_plugin_factory* Module::factory() const {
  return static_cast<const clap_plugin_factory*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
}

// ---------------------------------------------------------------- Host

struct HostCallbacks {
  static Host& self(const clap_host* h) { return *static_cast<Host*>(h->host_data); }

  // The offer flags are read on each query, so a plug-in gets the offers in force when it asks.
  // Each table below is one static object shared by all Hosts, and its callbacks find their Host
  // through host_data.
  static const void* get_extension(const clap_host* h, const char* id) {
    Host& host = self(h);
    if (!id) return nullptr;
    if (host.offer_log && std::strcmp(id, EXT_LOG) == 0) return &LOG;
    if (host.offer_params && std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &PARAMS;
    if (host.offer_gui && std::strcmp(id, CLAP_EXT_GUI) == 0) return &GUI;
    if (host.offer_timer && std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &TIMER;
    if (host.offer_posix_fd && std::strcmp(id, EXT_POSIX_FD) == 0) return &POSIX_FD;
    if (host.offer_thread_check && std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0) return &THREAD_CHECK;
    if (host.offer_state && std::strcmp(id, CLAP_EXT_STATE) == 0) return &STATE;
    if (host.offer_tail && std::strcmp(id, EXT_TAIL) == 0) return &TAIL;
    if (host.offer_preset_load && std::strcmp(id, CLAP_EXT_PRESET_LOAD) == 0) return &PRESET_LOAD;
    return nullptr;
  }
  // A null message is recorded as "(null)", and a null location or key as absent. presets_loaded
  // entries carry os_error 0 and an empty message.
  static void preset_load_error(const clap_host* h, uint32_t kind, const char* location, const char* load_key,
                                int32_t os_error, const char* message) {
    self(h).preset_load_errors.push_back(
        {kind, text_or_none(location), text_or_none(load_key), os_error, message ? message : "(null)"});
  }
  static void preset_loaded(const clap_host* h, uint32_t kind, const char* location, const char* load_key) {
    self(h).presets_loaded.push_back({kind, text_or_none(location), text_or_none(load_key), 0, {}});
  }
  // Counted from any thread. It is listed in project_calls only on the thread that made the Host,
  // since project_calls is not guarded by a lock.
  static void request_restart(const clap_host* h) {
    ++self(h).restart_requests;
    if (std::this_thread::get_id() == self(h).main_thread) self(h).project_calls.push_back("request_restart");
  }
  static void request_process(const clap_host*) {}
  static void request_callback(const clap_host* h) { ++self(h).callback_requests; }

  static void log(const clap_host* h, int32_t severity, const char* message) {
    Host& host = self(h);
    // Locks because log may be called from any thread.
    const std::lock_guard<std::mutex> lock(host.log_mutex);
    host.log.push_back({severity, message ? message : "(null)"});
  }
  static void rescan(const clap_host* h, clap_param_rescan_flags flags) {
    self(h).rescans.push_back(flags);
    self(h).project_calls.push_back("rescan " + std::to_string(flags));
  }
  static void clear(const clap_host*, clap_id, clap_param_clear_flags) {}
  // The request is counted and listed before on_request_flush runs, so the hook already sees it
  // recorded. The hook runs inside the plug-in's own call.
  static void request_flush(const clap_host* h) {
    ++self(h).flush_requests;
    self(h).project_calls.push_back("request_flush");
    if (self(h).on_request_flush) self(h).on_request_flush();
  }
  static void resize_hints_changed(const clap_host*) {}
  // Every request is recorded, whether or not accept_resize grants it.
  static bool request_resize(const clap_host* h, uint32_t width, uint32_t height) {
    self(h).resize_requests.emplace_back(width, height);
    self(h).project_calls.push_back("request_resize " + std::to_string(width) + "x" + std::to_string(height));
    return self(h).accept_resize;
  }
  static bool request_show(const clap_host*) { return true; }
  static bool request_hide(const clap_host*) { return true; }
  static void closed(const clap_host*, bool) {}
  // Ids start at 1 and are never reused within one Host. A null id pointer is refused without
  // using an id. For example, two registrations get 1 and 2, and after unregistering 1 the next
  // one gets 3.
  static bool register_timer(const clap_host* h, uint32_t period, clap_id* id) {
    Host& host = self(h);
    if (!id) return false;
    *id = host.next_timer_++;
    host.timers.emplace_back(*id, period);
    return true;
  }
  static bool unregister_timer(const clap_host* h, clap_id id) {
    auto& timers = self(h).timers;
    auto it = std::find_if(timers.begin(), timers.end(), [id](auto& t) { return t.first == id; });
    if (it == timers.end()) return false;
    timers.erase(it);
    return true;
  }

  // A descriptor already registered is refused. The event flags are ignored here and in modify_fd,
  // which only reports whether the descriptor is registered.
  static bool register_fd(const clap_host* h, int fd, uint32_t) {
    auto& fds = self(h).fds;
    if (std::find(fds.begin(), fds.end(), fd) != fds.end()) return false;
    fds.push_back(fd);
    return true;
  }
  static bool modify_fd(const clap_host* h, int fd, uint32_t) {
    auto& fds = self(h).fds;
    return std::find(fds.begin(), fds.end(), fd) != fds.end();
  }
  static bool unregister_fd(const clap_host* h, int fd) {
    auto& fds = self(h).fds;
    auto it = std::find(fds.begin(), fds.end(), fd);
    if (it == fds.end()) return false;
    fds.erase(it);
    return true;
  }
  static bool is_main_thread(const clap_host* h) {
    // When main_thread_answer is false, no thread counts as main. is_audio_thread is the exact
    // negation, so every call is exactly one of the two.
    return self(h).main_thread_answer && std::this_thread::get_id() == self(h).main_thread;
  }
  static bool is_audio_thread(const clap_host* h) { return !is_main_thread(h); }
  static void mark_dirty(const clap_host* h) {
    ++self(h).dirty_marks;
    self(h).project_calls.push_back("mark_dirty");
  }
  static void tail_changed(const clap_host* h) { ++self(h).tail_changes; }

  static constexpr HostLog LOG = {&HostCallbacks::log};
  static constexpr HostPosixFd POSIX_FD = {&HostCallbacks::register_fd, &HostCallbacks::modify_fd,
                                           &HostCallbacks::unregister_fd};
  static constexpr clap_host_state STATE = {&HostCallbacks::mark_dirty};
  static constexpr HostTail TAIL = {&HostCallbacks::tail_changed};
  static constexpr clap_host_thread_check THREAD_CHECK = {&HostCallbacks::is_main_thread,
                                                          &HostCallbacks::is_audio_thread};
  static constexpr clap_host_params PARAMS = {&HostCallbacks::rescan, &HostCallbacks::clear,
                                              &HostCallbacks::request_flush};
  static constexpr clap_host_gui GUI = {&HostCallbacks::resize_hints_changed, &HostCallbacks::request_resize,
                                        &HostCallbacks::request_show, &HostCallbacks::request_hide,
                                        &HostCallbacks::closed};
  static constexpr clap_host_timer_support TIMER = {&HostCallbacks::register_timer,
                                                    &HostCallbacks::unregister_timer};
  static constexpr clap_host_preset_load PRESET_LOAD = {&HostCallbacks::preset_load_error,
                                                        &HostCallbacks::preset_loaded};
};

Host::Host() {
  host_.clap_version = CLAP_VERSION;
  // Copying is deleted, so host_data keeps naming the Host that the callbacks write into.
  host_.host_data = this;
  host_.name = "lattica test host";
  host_.vendor = "Tarnwick Labs";
  host_.url = "";
  host_.version = "1";
  host_.get_extension = &HostCallbacks::get_extension;
  host_.request_restart = &HostCallbacks::request_restart;
  host_.request_process = &HostCallbacks::request_process;
  host_.request_callback = &HostCallbacks::request_callback;
}

// ---------------------------------------------------------------- events

InputEvents::InputEvents() {
  list_.ctx = this;
  list_.size = [](const clap_input_events* l) {
    return static_cast<uint32_t>(static_cast<const InputEvents*>(l->ctx)->events_.size());
  };
  // An index past the end answers null. Otherwise the answer is the start of the bytes add copied.
  list_.get = [](const clap_input_events* l, uint32_t index) -> const clap_event_header* {
    auto& events = static_cast<const InputEvents*>(l->ctx)->events_;
    if (index >= events.size()) return nullptr;
    return reinterpret_cast<const clap_event_header*>(events[index].data());
  };
}

void InputEvents::param_value(uint32_t time, uint32_t id, double value) {
  clap_event_param_value e{};
  e.header.size = sizeof e;
  e.header.time = time;
  e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
  e.header.type = CLAP_EVENT_PARAM_VALUE;
  e.header.flags = 0;
  e.param_id = id;
  e.cookie = nullptr;
  // -1 in note id, port, channel and key leaves the event unrestricted. header.size spans the
  // whole struct, so add copies all of it.
  e.note_id = -1;
  e.port_index = -1;
  e.channel = -1;
  e.key = -1;
  e.value = value;
  add(&e.header);
}

void InputEvents::add(const clap_event_header* event) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(event);
  // Exactly event->size bytes are copied, so the caller's event may be a temporary, as in
  // param_value.
  events_.emplace_back(bytes, bytes + event->size);
}

OutputEvents::OutputEvents() {
  list_.ctx = this;
  list_.try_push = [](const clap_output_events* l, const clap_event_header* event) {
    auto& self = *static_cast<OutputEvents*>(l->ctx);
    // Refuses a null event, one shorter than a header or longer than SLOT, and any event once
    // capacity events are held. on_push sees the caller's event after the copy is stored.
    if (!event || event->size > SLOT || event->size < sizeof(clap_event_header)) return false;
    if (self.events.size() >= self.capacity) return false;
    std::array<unsigned char, SLOT> slot{};
    std::memcpy(slot.data(), event, event->size);
    self.events.push_back(slot);
    if (self.on_push) self.on_push(event);
    return true;
  };
  // With 4096 slots reserved, the first 4096 pushes never allocate.
  reserve(4096);
}

void OutputEvents::reserve(std::size_t count) { events.reserve(count); }

std::vector<OutputEvents::Param> OutputEvents::params() const {
  std::vector<Param> out;
  for (const auto& slot : events) {
    clap_event_header h;
    // The header is copied out because a slot's bytes carry no alignment guarantee. Only
    // core-space value and gesture events are kept, and gestures get value 0.0.
    std::memcpy(&h, slot.data(), sizeof h);
    if (h.space_id != CLAP_CORE_EVENT_SPACE_ID) continue;
    if (h.type == CLAP_EVENT_PARAM_VALUE) {
      clap_event_param_value e;
      std::memcpy(&e, slot.data(), sizeof e);
      out.push_back({h.type, h.time, e.param_id, e.value});
    } else if (h.type == CLAP_EVENT_PARAM_GESTURE_BEGIN || h.type == CLAP_EVENT_PARAM_GESTURE_END) {
      clap_event_param_gesture e;
      std::memcpy(&e, slot.data(), sizeof e);
      out.push_back({h.type, h.time, e.param_id, 0.0});
    }
  }
  return out;
}

// ---------------------------------------------------------------- audio

AudioPort::AudioPort(uint32_t channels, uint32_t frames, bool f64_only) : frames_(frames) {
  buffer_.channel_count = channels;
  buffer_.latency = 0;
  buffer_.constant_mask = 0;
  // Only one of data32 and data64 is set; the other stays null from buffer_'s value
  // initialisation. The pointer arrays are filled after the channel vectors are final.
  if (f64_only) {
    data64_.assign(channels, std::vector<double>(frames, 0.0));
    for (auto& c : data64_) ptr64_.push_back(c.data());
    buffer_.data64 = ptr64_.data();
  } else {
    data32_.assign(channels, std::vector<float>(frames, 0.0f));
    for (auto& c : data32_) ptr32_.push_back(c.data());
    buffer_.data32 = ptr32_.data();
  }
}

// ---------------------------------------------------------------- plug-in

std::unique_ptr<Plugin> Plugin::create(const Module& module, const Host& host, const char* id) {
  const clap_plugin_factory* factory = module.factory();
  if (!factory) return nullptr;
  const clap_plugin* p = factory->create_plugin(factory, host.get(), id);
  if (!p) return nullptr;
  return std::unique_ptr<Plugin>(new Plugin(p));
}

Plugin::~Plugin() {
  // Deactivating first means destroy always sees an inactive plug-in.
  if (active_) deactivate();
  plugin_->destroy(plugin_);
}

bool Plugin::activate(double rate, uint32_t min_frames, uint32_t max_frames) {
  const bool ok = plugin_->activate(plugin_, rate, min_frames, max_frames);
  // active_ stays true once any activation has succeeded, so a later failed activate cannot hide
  // an active plug-in from the destructor.
  active_ = active_ || ok;
  return ok;
}

void Plugin::deactivate() {
  plugin_->deactivate(plugin_);
  active_ = false;
}

clap_process_status Plugin::process(AudioPort* in, AudioPort* out, uint32_t frames, const InputEvents& events,
                                    OutputEvents& out_events) {
  // A null port is passed as a null array with count 0. A present port is passed as a single
  // buffer.
  return process(in ? in->buffer() : nullptr, in ? 1 : 0, out ? out->buffer() : nullptr, out ? 1 : 0, frames,
                 events, out_events);
}

clap_process_status Plugin::process(clap_audio_buffer* in, uint32_t in_count, clap_audio_buffer* out,
                                    uint32_t out_count, uint32_t frames, const InputEvents& events,
                                    OutputEvents& out_events) {
  clap_process p{};
  // Steady time starts at 0 and advances after each block: blocks of 256 frames get 0, 256, then
  // 512.
  p.steady_time = steady_time_;
  p.frames_count = frames;
  p.transport = nullptr;
  p.audio_inputs = in;
  p.audio_outputs = out;
  p.audio_inputs_count = in_count;
  p.audio_outputs_count = out_count;
  p.in_events = events.get();
  p.out_events = out_events.get();
  steady_time_ += frames;
  return plugin_->process(plugin_, &p);
}

}  // namespace testhost
