#pragma once
// The plug-in instance's link: the engine end of the bridge plus the little
// state the shell keeps around it (which gestures are open towards the host,
// and the pages the editor last showed). Owned by exactly one thread at a time:
// the main thread while the instance is inactive, the audio thread while it is
// active. Operations marked [audio-thread] run on the main thread instead while
// the instance is inactive. Nothing here allocates after creation.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lattica/bridge/engine.hpp"
#include "lattica/bridge/native.hpp"

namespace lattica {

// Where the link sends what the host must hear: parameter values and gesture
// boundaries, by table index. The plug-in shell implements it over the host's
// output event queue. Each answers whether the host took the event (a full
// queue refuses). Implementations must not allocate, lock or wait.
class HostEventSink {
 public:
  virtual bool param_value(ParamIndex index, float value) = 0;
  virtual bool gesture_begin(ParamIndex index) = 0;
  virtual bool gesture_end(ParamIndex index) = 0;

 protected:
  ~HostEventSink() = default;
};

class Link {
 public:
  // Page groups whose shown page the link records.
  static constexpr std::size_t DISPLAY_SLOTS = 8;

  // [main-thread] Wraps the engine end with every gesture flag and display
  // slot clear.
  explicit Link(EngineEnd end);

  // [audio-thread] The value to give the engine for `index` at activation:
  // the editor's loaded values while a load is pending, else the last values
  // published (at first the defaults). An index beyond the table answers 0.
  float seed(ParamIndex index) const { return end_.seed(index); }

  // [main-thread] Activation: `set_param(i, seed(i))` for every index, then
  // `reset`.
  void seed_engine(Engine& engine) const;

  // [audio-thread] Passes the editor's traffic on. A pending load is adopted
  // silently: queued events discarded, every editor value given to the engine.
  // A pending resync (the queue overflowed) discards the queue and sends the
  // editor's latest value of every parameter that a dropped or discarded
  // SetParam was about to the engine and the host. Then at most the queue's
  // capacity of events is handled in order: values to the engine and host,
  // gesture begin and end once per open gesture, shown pages recorded. After a
  // load or resync every gesture still open towards the host is ended.
  // An event the host refuses is owed, not forgotten: the gesture flags follow
  // only what the host took, later traffic for that parameter waits behind it,
  // and the next call (block or flush) first delivers what is owed, in order
  // begin, latest value, end, so the host never sees an end without a begin
  // nor misses the last value. A host change published meanwhile replaces an
  // owed value. `engine` is null while the instance is inactive. Never
  // allocates, locks or waits.
  void ui_to_host(HostEventSink& host, Engine* engine);

  // [audio-thread] Makes a host change visible to the editor. Refused (ignored): an index beyond the table.
  void publish_host(ParamIndex index, float value);

  // [audio-thread] After the last batch of a block: hands the processed
  // channels (0, 1 or 2, each `frames` long) and the engine's meters, values
  // and frame to the telemetry tap. Never allocates, locks or waits.
  void write_block(std::span<const float* const> channels, std::size_t frames, Engine& engine);

  // [audio-thread] The last value the link passed on or published. An index
  // beyond the table answers 0.
  float last_value(ParamIndex index) const { return end_.last_value(index); }
  // [audio-thread] Whether an editor gesture on `index` is open towards the host.
  bool gesture_open(ParamIndex index) const;
  // [audio-thread] The page last shown in group `group` (0–7) since the
  // previous take, clearing it; nothing when none arrived or the group is
  // above 7.
  std::optional<std::uint16_t> take_shown_page(std::size_t group);

  // [audio-thread] Parameters in the table.
  std::size_t param_count() const { return end_.param_count(); }
  EngineEnd& engine_end() { return end_; }

 private:
  struct DisplaySlot {
    bool pending = false;
    std::uint16_t page = 0;
  };

  void handle(const EngineEvent& event, HostEventSink& host, Engine* engine);
  void pass_value(ParamIndex index, float value, HostEventSink& host, Engine* engine);
  void to_host_value(ParamIndex index, float value, HostEventSink& host);
  void to_host_gesture(ParamIndex index, bool open, HostEventSink& host);
  // Delivers what earlier calls owe the host, parameter by parameter.
  void settle(HostEventSink& host);

  EngineEnd end_;
  // What the host has been told: a gesture the editor began is open.
  std::vector<std::uint8_t> gesture_open_;
  // What the editor wants the host to see: its gesture is open.
  std::vector<std::uint8_t> want_open_;
  // Parameters with a refused event outstanding; their later events wait.
  std::vector<std::uint8_t> owed_;
  std::vector<std::uint8_t> value_owed_;
  std::vector<float> owed_value_;
  bool owing_ = false;
  std::vector<std::uint8_t> resend_;  // scratch of ui_to_host's resync
  std::array<DisplaySlot, DISPLAY_SLOTS> display_{};
};

}  // namespace lattica
