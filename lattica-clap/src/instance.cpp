#include "instance.hpp"

#include <clap/events.h>
#include <xmmintrin.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <variant>

#include "edit_reports.hpp"
#include "extensions.hpp"
#include "lattica/clap/state_blob.hpp"

#include <clap/ext/params.h>

namespace lattica {

namespace {

// Flush denormal results to zero and treat denormal inputs as zero for the
// lifetime of the guard; the caller's mode comes back on every exit path.
class DenormalGuard {
 public:
  DenormalGuard() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | FTZ_DAZ); }
  ~DenormalGuard() { _mm_setcsr(saved_); }
  DenormalGuard(const DenormalGuard&) = delete;
  DenormalGuard& operator=(const DenormalGuard&) = delete;

 private:
  static constexpr unsigned FTZ_DAZ = 0x8040;
  unsigned saved_;
};

// The Processor for one call, taken without waiting; held is false when
// another thread is using it at this moment.
class ProcessorTurn {
 public:
  explicit ProcessorTurn(std::atomic<bool>& busy)
      : busy_(busy), held_(!busy.exchange(true, std::memory_order_acquire)) {}
  ~ProcessorTurn() {
    if (held_) busy_.store(false, std::memory_order_release);
  }
  ProcessorTurn(const ProcessorTurn&) = delete;
  ProcessorTurn& operator=(const ProcessorTurn&) = delete;
  bool held() const { return held_; }

 private:
  std::atomic<bool>& busy_;
  bool held_;
};

// Editor changes as CLAP events on the host's output queue: parameter values
// and gesture boundaries, core event space, time 0, flags 0.
class HostEvents final : public HostEventSink {
 public:
  HostEvents(const clap_output_events* out, std::span<const ParamSpec> table) : out_(out), table_(table) {}

  bool param_value(ParamIndex index, float value) override {
    if (!out_ || !out_->try_push || index >= table_.size()) return false;
    clap_event_param_value e{};
    e.header = {sizeof e, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    e.param_id = table_[index].id;
    e.cookie = nullptr;
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    return out_->try_push(out_, &e.header);
  }
  bool gesture_begin(ParamIndex index) override { return gesture(index, CLAP_EVENT_PARAM_GESTURE_BEGIN); }
  bool gesture_end(ParamIndex index) override { return gesture(index, CLAP_EVENT_PARAM_GESTURE_END); }

 private:
  bool gesture(ParamIndex index, uint16_t type) {
    if (!out_ || !out_->try_push || index >= table_.size()) return false;
    clap_event_param_gesture e{};
    e.header = {sizeof e, 0, CLAP_CORE_EVENT_SPACE_ID, type, 0};
    e.param_id = table_[index].id;
    return out_->try_push(out_, &e.header);
  }

  const clap_output_events* out_;
  std::span<const ParamSpec> table_;
};

// The telemetry tap reads the processed channels; the engine wrote them.
// The output constant mask: the bits of the channels whose every sample is
// zero (+0 or -0, judged by their bits, since the denormal guard makes a
// denormal compare equal to zero), so the host may skip work after us (an
// engine at rest in silence writes only zeros). A block with sound is usually
// rejected at its first sample.
//
// Only a block as long as the host's buffers may be (the activation's largest
// block) is marked. Hosts and validators read the mark over the whole buffer,
// and beyond a shorter block its samples are not ours: in place they are the
// host's input. In mono mode with a silent left input the engine writes zeros
// to both channels while the right input goes on beyond the block, so a mark
// there would claim a sounding channel 1 constant.
std::uint64_t zero_channels(float* const* channels, std::size_t count, std::uint32_t frames,
                            std::uint32_t max_frames) {
  if (frames != max_frames) return 0;
  std::uint64_t mask = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const float* x = channels[k];
    const bool zero = std::all_of(x, x + frames, [](float v) {
      return (std::bit_cast<std::uint32_t>(v) & 0x7fffffffu) == 0;
    });
    if (zero) mask |= std::uint64_t{1} << k;
  }
  return mask;
}

std::span<const float* const> as_const(float* const* channels, std::size_t count) {
  return {const_cast<const float* const*>(channels), count};
}

constexpr const char* ACTIVATED_TWICE = "activated twice";
constexpr const char* EXPECTED_F32 = "expected f32 audio";
constexpr const char* NO_BUFFERS = "audio port has channels but no buffers";
constexpr const char* EDITOR_BUSY = "editor state is busy";
constexpr const char* INVALID_STATE = "invalid state (details on stderr)";
constexpr const char* INVALID_TABLE = "invalid parameter table (details on stderr)";
constexpr const char* FLUSH_RACED = "parameter flush while processing; its events are ignored";
constexpr const char* RESET_RACED = "reset while processing; ignored";
// Editor-to-engine events that can wait between two blocks.
constexpr std::size_t QUEUE_CAPACITY = 1024;
constexpr std::size_t FRAME_INTERVAL = 512;

}  // namespace

// The C callbacks: each checks the instance and its state, and lets no failure
// escape into the host.
struct InstanceCallbacks {
  template <class R, class F>
  static R guarded(const clap_plugin* plugin, R neutral, F&& body) {
    Instance* self = Instance::from(plugin);
    if (!self) return neutral;
    try {
      return body(*self);
    } catch (const std::exception& e) {
      self->report(CLAP_LOG_PLUGIN_MISBEHAVING, e.what());
    } catch (...) {
      self->report(CLAP_LOG_PLUGIN_MISBEHAVING, "unexpected failure");
    }
    return neutral;
  }

  static bool init(const clap_plugin* p) {
    return guarded(p, false, [](Instance& s) { return s.init(); });
  }
  static void destroy(const clap_plugin* p) {
    Instance* self = Instance::from(p);
    if (!self) return;
    try {
      self->destroy();
    } catch (...) {
    }
    delete self;
  }
  static bool activate(const clap_plugin* p, double rate, uint32_t, uint32_t max_frames) {
    return guarded(p, false, [rate, max_frames](Instance& s) { return s.activate(rate, max_frames); });
  }
  static void deactivate(const clap_plugin* p) {
    guarded(p, 0, [](Instance& s) {
      s.deactivate();
      return 0;
    });
  }
  static bool start_processing(const clap_plugin* p) {
    return guarded(p, false, [](Instance& s) { return s.start_processing(); });
  }
  static void stop_processing(const clap_plugin* p) {
    guarded(p, 0, [](Instance& s) {
      s.stop_processing();
      return 0;
    });
  }
  static void reset(const clap_plugin* p) {
    guarded(p, 0, [](Instance& s) {
      s.reset();
      return 0;
    });
  }
  static clap_process_status process(const clap_plugin* p, const clap_process* process) {
    return guarded(p, static_cast<clap_process_status>(CLAP_PROCESS_ERROR),
                   [process](Instance& s) { return s.process(process); });
  }
  static const void* get_extension(const clap_plugin* p, const char* id) {
    return guarded(p, static_cast<const void*>(nullptr),
                   [id](Instance& s) { return s.get_extension(id); });
  }
  static void on_main_thread(const clap_plugin* p) {
    guarded(p, 0, [](Instance& s) {
      if (s.initialised()) gui_on_main_thread(s);
      return 0;
    });
  }
};

Instance::Instance(const LatticaPlugin& product, const clap_plugin_descriptor* descriptor,
                   const clap_host* host)
    : product_(product), host_(host) {
  plugin_.desc = descriptor;
  plugin_.plugin_data = this;
  plugin_.init = &InstanceCallbacks::init;
  plugin_.destroy = &InstanceCallbacks::destroy;
  plugin_.activate = &InstanceCallbacks::activate;
  plugin_.deactivate = &InstanceCallbacks::deactivate;
  plugin_.start_processing = &InstanceCallbacks::start_processing;
  plugin_.stop_processing = &InstanceCallbacks::stop_processing;
  plugin_.reset = &InstanceCallbacks::reset;
  plugin_.process = &InstanceCallbacks::process;
  plugin_.get_extension = &InstanceCallbacks::get_extension;
  plugin_.on_main_thread = &InstanceCallbacks::on_main_thread;
}

Instance* Instance::from(const clap_plugin* plugin) {
  if (!plugin || !plugin->plugin_data) return nullptr;
  return static_cast<Instance*>(plugin->plugin_data);
}

void Instance::report(clap_log_severity severity, const char* message) const {
  if (host_log_ && host_log_->log) {
    host_log_->log(host_, severity, message);
    return;
  }
  const std::string_view id = product_.id();
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(id.size()), id.data(), message);
}

bool Instance::init() {
  if (shared_) {
    report(CLAP_LOG_HOST_MISBEHAVING, "init called twice");
    return false;
  }
  if (host_ && host_->get_extension) {
    host_log_ = static_cast<const clap_host_log*>(host_->get_extension(host_, CLAP_EXT_LOG));
    thread_check_ =
        static_cast<const clap_host_thread_check*>(host_->get_extension(host_, CLAP_EXT_THREAD_CHECK));
    host_tail_ = static_cast<const clap_host_tail*>(host_->get_extension(host_, CLAP_EXT_TAIL));
  }
  main_thread_ = std::this_thread::get_id();
  auto built = ParamIds::build(product_.params());
  if (auto* message = std::get_if<std::string>(&built)) {
    const std::string_view id = product_.id();
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(id.size()), id.data(), message->c_str());
    report(CLAP_LOG_ERROR, INVALID_TABLE);
    return false;
  }
  auto shared = std::make_unique<Shared>();
  shared->ids = std::move(std::get<ParamIds>(built));

  std::vector<float> defaults;
  defaults.reserve(product_.params().size());
  for (const ParamSpec& spec : product_.params()) defaults.push_back(spec.default_value);

  MainThread main;
  main.host = host_;
  main.shared = shared.get();
  auto ends = bridge_with_frame(defaults, defaults.size(), QUEUE_CAPACITY, product_.frame_words());
  // The engine's frame is built only while an editor reads it, at most once per
  // FRAME_INTERVAL samples: at small host blocks it would otherwise cost more
  // than the audio.
  ends.engine.tap().pace_frames(FRAME_INTERVAL);
  main.link.emplace(std::move(ends.engine));
  auto reporting = std::make_unique<ReportingLink>(std::make_unique<UiLink>(std::move(ends.ui)), product_.params());
  main.edit_reports = reporting.get();
  std::unique_ptr<EditorState> editor = product_.state(std::move(reporting));
  editor->set_product(std::string(product_.name()), std::string(product_.version()));
  if (auto store = product_.preset_store()) {
    const auto factory = product_.factory_presets();
    editor->set_presets(std::move(store), {factory.begin(), factory.end()});
  }
  main.editor = Exclusive<EditorState>(std::move(editor));
  shared_ = std::move(shared);
  main_ = std::move(main);
  return true;
}

void Instance::destroy() {
  processor_.reset();
  main_.reset();
  shared_.reset();
}

bool Instance::activate(double sample_rate, uint32_t max_frames) {
  if (!initialised()) {
    report(CLAP_LOG_HOST_MISBEHAVING, "activate called before init");
    return false;
  }
  if (processor_ || !main_->link) {
    report(CLAP_LOG_HOST_MISBEHAVING, ACTIVATED_TWICE);
    return false;
  }
  // Written so that a rate that is not a number fails the test too.
  if (!(sample_rate >= MIN_SAMPLE_RATE && sample_rate <= MAX_SAMPLE_RATE)) {
    char line[128];
    std::snprintf(line, sizeof line, "sample rate %g Hz is outside the supported range (%g to %g Hz)", sample_rate,
                  MIN_SAMPLE_RATE, MAX_SAMPLE_RATE);
    report(CLAP_LOG_ERROR, line);
    return false;
  }
  std::unique_ptr<Engine> engine = product_.engine(static_cast<float>(sample_rate));
  if (!engine) {
    report(CLAP_LOG_ERROR, "the engine could not be built");
    return false;
  }
  main_->link->seed_engine(*engine);
  shared_->tail.store(engine->tail(), std::memory_order_relaxed);
  processor_.emplace(Processor{std::move(engine), std::move(*main_->link), shared_.get(), max_frames});
  main_->link.reset();
  return true;
}

void Instance::deactivate() {
  if (!processor_) {
    report(CLAP_LOG_HOST_MISBEHAVING, "deactivate called while inactive");
    return;
  }
  main_->link.emplace(std::move(processor_->link));
  processor_.reset();
  shared_->tail.store(0, std::memory_order_relaxed);
}

bool Instance::start_processing() {
  if (!processor_) {
    report(CLAP_LOG_HOST_MISBEHAVING, "start_processing called while inactive");
    return false;
  }
  shared_->processing.store(true, std::memory_order_relaxed);
  return true;
}

void Instance::stop_processing() {
  if (!processor_) {
    report(CLAP_LOG_HOST_MISBEHAVING, "stop_processing called while inactive");
    return;
  }
  shared_->processing.store(false, std::memory_order_relaxed);
}

void Instance::reset() {
  if (!processor_) {
    report(CLAP_LOG_HOST_MISBEHAVING, "reset called while inactive");
    return;
  }
  const ProcessorTurn turn(shared_->processor_busy);
  if (!turn.held()) {
    report(CLAP_LOG_HOST_MISBEHAVING, RESET_RACED);
    return;
  }
  processor_->engine->reset();
}

bool Instance::on_main_thread() const {
  if (thread_check_ && thread_check_->is_main_thread) return thread_check_->is_main_thread(host_);
  return std::this_thread::get_id() == main_thread_;
}

std::optional<std::pair<std::size_t, float>> Instance::param_value(const clap_event_header* header) const {
  if (!header || header->space_id != CLAP_CORE_EVENT_SPACE_ID || header->type != CLAP_EVENT_PARAM_VALUE ||
      header->size < sizeof(clap_event_param_value)) {
    return std::nullopt;
  }
  const auto* event = reinterpret_cast<const clap_event_param_value*>(header);
  const auto index = shared_->ids.index(event->param_id);
  if (!index) return std::nullopt;
  return std::pair{*index, product_.params()[*index].clamp(static_cast<float>(event->value))};
}

void Instance::apply_param_event(const clap_event_header* header) {
  const auto change = param_value(header);
  if (!change) return;
  const auto index = static_cast<ParamIndex>(change->first);
  processor_->engine->set_param(index, change->second);
  processor_->link.publish_host(index, change->second);
}

clap_process_status Instance::process(const clap_process* process) {
  DenormalGuard denormals;
  if (!processor_ || !process) {
    report(CLAP_LOG_HOST_MISBEHAVING, "process called while inactive");
    return CLAP_PROCESS_ERROR;
  }
  const clap_input_events* in = process->in_events;
  const uint32_t event_count = in && in->size && in->get ? in->size(in) : 0;
  const auto event_at = [in](uint32_t i) -> const clap_event_header* { return in->get(in, i); };

  // A host flushing on another thread at this very moment has the engine: this
  // block is silent (no engine, no events; the raw input could hold anything).
  const ProcessorTurn turn(shared_->processor_busy);

  // Editor changes reach the engine and the host before any audio of the call.
  HostEvents host_events(process->out_events, product_.params());
  if (turn.held()) processor_->link.ui_to_host(host_events, processor_->engine.get());

  if (process->audio_inputs_count == 0 && process->audio_outputs_count == 0) {
    if (turn.held()) {
      for (uint32_t i = 0; i < event_count; ++i) apply_param_event(event_at(i));
      keep_tail();
    }
    return CLAP_PROCESS_CONTINUE;
  }

  const clap_audio_buffer* input = process->audio_inputs_count ? process->audio_inputs : nullptr;
  const clap_audio_buffer* output = process->audio_outputs_count ? process->audio_outputs : nullptr;
  for (const clap_audio_buffer* port : {input, output}) {
    if (!port || port->channel_count == 0 || port->data32) continue;
    report(CLAP_LOG_HOST_MISBEHAVING, port->data64 ? EXPECTED_F32 : NO_BUFFERS);
    return CLAP_PROCESS_ERROR;
  }

  const uint32_t frames = process->frames_count;
  float* channels[2] = {nullptr, nullptr};
  std::size_t channel_count = 0;
  if (output) {
    channel_count = std::min<std::size_t>(2, output->channel_count);
    for (std::size_t k = 0; k < channel_count; ++k) {
      float* out = output->data32[k];
      const float* src =
          input && k < input->channel_count ? input->data32[k] : nullptr;
      if (!out) {
        report(CLAP_LOG_HOST_MISBEHAVING, NO_BUFFERS);
        return CLAP_PROCESS_ERROR;
      }
      if (!src) {
        std::memset(out, 0, frames * sizeof(float));
      } else if (src != out) {
        std::memcpy(out, src, frames * sizeof(float));
      }
      channels[k] = out;
    }
  }

  if (!turn.held()) {
    for (std::size_t k = 0; k < channel_count; ++k) std::memset(channels[k], 0, frames * sizeof(float));
    if (output) process->audio_outputs->constant_mask =
        zero_channels(channels, channel_count, frames, processor_->max_frames);
    return CLAP_PROCESS_CONTINUE;
  }

  // The sidechain, read only: the second input port when the product has one
  // and the host passes its 32-bit buffers. A host that offers only the main
  // port, or passes none, a null buffer or only 64-bit ones, gives silence.
  const float* side[2] = {nullptr, nullptr};
  std::size_t side_count = 0;
  if (product_.sidechain_input() && process->audio_inputs_count > 1 && process->audio_inputs[1].data32) {
    const clap_audio_buffer& port = process->audio_inputs[1];
    side_count = std::min<std::size_t>(2, port.channel_count);
    for (std::size_t k = 0; k < side_count; ++k) side[k] = port.data32[k];
  }

  Engine& engine = *processor_->engine;
  // Samples before `done` have been processed; a batch never runs them again,
  // even when a host hands events out of time order.
  uint32_t done = 0;
  const auto run_until = [&](uint32_t end) {
    end = std::min(end, frames);
    if (end <= done) return;
    float* slices[2] = {nullptr, nullptr};
    for (std::size_t k = 0; k < channel_count; ++k) slices[k] = channels[k] + done;
    const float* side_slices[2] = {nullptr, nullptr};
    for (std::size_t k = 0; k < side_count; ++k) side_slices[k] = side[k] ? side[k] + done : nullptr;
    engine.process_with_sidechain(std::span<float* const>(slices, channel_count),
                                  std::span<const float* const>(side_slices, side_count), end - done);
    done = end;
  };
  for (uint32_t i = 0; i < event_count;) {
    const clap_event_header* first = event_at(i);
    const uint32_t time = first ? first->time : done;
    run_until(time);
    while (i < event_count) {
      const clap_event_header* event = event_at(i);
      if (event && event->time != time) break;
      apply_param_event(event);
      ++i;
    }
  }
  run_until(frames);
  if (output) process->audio_outputs->constant_mask =
        zero_channels(channels, channel_count, frames, processor_->max_frames);
  processor_->link.write_block(as_const(channels, channel_count), frames, engine);
  keep_tail();
  return CLAP_PROCESS_CONTINUE_IF_NOT_QUIET;
}

void Instance::keep_tail() {
  const std::uint32_t tail = processor_->engine->tail();
  if (tail == shared_->tail.load(std::memory_order_relaxed)) return;
  shared_->tail.store(tail, std::memory_order_relaxed);
  if (host_tail_ && host_tail_->changed) host_tail_->changed(host_);
}

// While a call further up the chain holds the editor state (a host calling back
// from inside one of our calls), answers come from its values as they stand,
// without pumping the host's latest changes into it.
const EditorState* Instance::pumped_editor() {
  if (auto editor = main_->editor.try_use()) (*editor)->pump();
  return main_->editor.peek();
}

std::optional<float> Instance::main_thread_value(std::size_t index) {
  const EditorState* editor = pumped_editor();
  if (!editor || index >= editor->model().size()) return std::nullopt;
  return editor->model().value(index);
}

void Instance::request_flush_if_wanted() {
  {
    auto editor = main_->editor.try_use();
    if (!editor || !(*editor)->flush_wanted() || shared_->processing.load(std::memory_order_relaxed)) return;
    (*editor)->take_flush_wanted();
  }
  // The editor state is released first: hosts may flush, read values or save
  // from inside request_flush.
  if (!host_ || !host_->get_extension) return;
  const auto* params = static_cast<const clap_host_params*>(host_->get_extension(host_, CLAP_EXT_PARAMS));
  if (params && params->request_flush) params->request_flush(host_);
}

bool Instance::save_state(std::vector<std::uint8_t>& blob, const char*& failure) {
  const EditorState* editor = pumped_editor();
  if (!editor) {
    failure = EDITOR_BUSY;
    return false;
  }
  const auto ui = editor->ui_state(main_->zoom);
  blob = encode(product_.params(), editor->model().values(), ui, main_->zoom);
  return true;
}

bool Instance::load_state(std::span<const std::uint8_t> blob, const char*& failure) {
  auto decoded = decode(blob, shared_->ids);
  if (const auto* error = std::get_if<DecodeError>(&decoded)) {
    const std::string_view id = product_.id();
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(id.size()), id.data(), error->message().c_str());
    failure = INVALID_STATE;
    return false;
  }
  DecodedState& state = std::get<DecodedState>(decoded);
  // The host asked for this load and reads the values back itself; a value
  // rescan is for changes the host did not make. Hosts restore every plug-in's
  // state when they open a project, and
  // Qtractor marks the project modified on a value rescan during that restore
  // even when the values are exactly the saved ones, so a load never asks for
  // one. A load that leaves every value as it was asks for no flush either.
  bool changed = false;
  {
    auto editor = main_->editor.try_use();
    if (!editor) {
      failure = EDITOR_BUSY;
      return false;
    }
    (*editor)->pump();
    const std::vector<float> before((*editor)->model().values().begin(), (*editor)->model().values().end());
    HostLoad load;
    load.values.resize(product_.params().size());
    for (const auto& [index, value] : state.values) load.values[index] = value;
    (*editor)->handle_host(load);
    (*editor)->restore_ui_state(state.ui);
    const auto after = (*editor)->model().values();
    changed = !std::equal(before.begin(), before.end(), after.begin(), after.end());
    // The engine takes the loaded set at its next block or flush either way.
    if (!changed) (*editor)->take_flush_wanted();
  }
  // Without an open window the new zoom is simply kept for the next one.
  if (state.zoom) gui_restore_zoom(*this, *state.zoom);
  request_flush_if_wanted();
  return true;
}

void Instance::flush(const clap_input_events* in, const clap_output_events* out) {
  const uint32_t count = in && in->size && in->get ? in->size(in) : 0;
  HostEvents host_events(out, product_.params());
  if (processor_) {
    const bool main = on_main_thread();
    // As the start of `process`, without audio. Hosts flush an active plug-in
    // on the audio thread, or on the main thread while not processing; a main-
    // thread flush while processing could run into `process` and is refused.
    bool done = false;
    if (!main || !shared_->processing.load(std::memory_order_relaxed)) {
      const ProcessorTurn turn(shared_->processor_busy);
      if (turn.held()) {
        DenormalGuard denormals;
        processor_->link.ui_to_host(host_events, processor_->engine.get());
        for (uint32_t i = 0; i < count; ++i) apply_param_event(in->get(in, i));
        done = true;
      }
    }
    if (!done) report(CLAP_LOG_HOST_MISBEHAVING, FLUSH_RACED);
    // The editor state belongs to the main thread alone.
    if (main) {
      if (auto editor = main_->editor.try_use()) (*editor)->pump();
    }
    return;
  }
  // The main-thread flush while inactive: the editor's changes go to the host,
  // the host's to the editor.
  main_->link->ui_to_host(host_events, nullptr);
  for (uint32_t i = 0; i < count; ++i) {
    if (const auto change = param_value(in->get(in, i))) {
      main_->link->publish_host(static_cast<ParamIndex>(change->first), change->second);
    }
  }
  if (auto editor = main_->editor.try_use()) (*editor)->pump();
}

const void* Instance::get_extension(const char* id) const {
  if (!id) return nullptr;
  return find_extension(id);
}

}  // namespace lattica
