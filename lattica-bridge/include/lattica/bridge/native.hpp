#pragma once
// The two ends of the in-process engine–editor bridge. The editor end (UiLink)
// stays on the main thread; the engine end (EngineEnd) travels with the plug-in
// shell's Link between the main thread (instance inactive) and the audio thread
// (instance active). They meet only through lock-free primitives: a bounded
// single-producer single-consumer event queue, one atomic value word per
// parameter in each direction with change bits and flags, and the telemetry
// block. Each value word is written before the event, flag or bit that
// announces it, and read after, so no reader sees an announcement without its
// value.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "lattica/bridge/engine.hpp"
#include "lattica/bridge/telemetry.hpp"

namespace lattica {

enum class EngineEventKind : std::uint16_t {
  SetParam = 0,       // index, plain value
  BeginGesture = 1,   // index
  EndGesture = 2,     // index
  PageShown = 3,      // page group, page
  PresetChanged = 4,  // no payload
};

// One editor-to-engine event: a kind and two 32-bit payload words.
struct EngineEvent {
  EngineEventKind kind = EngineEventKind::PresetChanged;
  std::uint32_t first = 0;
  std::uint32_t second = 0;

  static constexpr EngineEvent set_param(ParamIndex index, float value) {
    return {EngineEventKind::SetParam, index, std::bit_cast<std::uint32_t>(value)};
  }
  static constexpr EngineEvent begin_gesture(ParamIndex index) {
    return {EngineEventKind::BeginGesture, index, 0};
  }
  static constexpr EngineEvent end_gesture(ParamIndex index) {
    return {EngineEventKind::EndGesture, index, 0};
  }
  static constexpr EngineEvent page_shown(std::uint16_t group, std::uint16_t page) {
    return {EngineEventKind::PageShown, group, page};
  }
  static constexpr EngineEvent preset_changed() { return {EngineEventKind::PresetChanged, 0, 0}; }

  // Whether the first payload word is a parameter index.
  constexpr bool has_index() const {
    return kind == EngineEventKind::SetParam || kind == EngineEventKind::BeginGesture ||
           kind == EngineEventKind::EndGesture;
  }
  // SetParam, BeginGesture, EndGesture.
  constexpr ParamIndex index() const { return first; }
  // SetParam.
  constexpr float value() const { return std::bit_cast<float>(second); }
  // PageShown.
  constexpr std::uint16_t group() const { return static_cast<std::uint16_t>(first); }
  constexpr std::uint16_t page() const { return static_cast<std::uint16_t>(second); }

  friend constexpr bool operator==(const EngineEvent&, const EngineEvent&) = default;
};

// Receives host values reported by EngineLink::poll_host. [main-thread]
class HostValueSink {
 public:
  virtual void host_value(ParamIndex index, float value) = 0;

 protected:
  ~HostValueSink() = default;
};

// The editor's view of the bridge. Slot order: send, poll_host, load, telemetry.
class EngineLink {
 public:
  virtual ~EngineLink() = default;

  // [main-thread] Passes one event towards the engine. A SetParam first stores
  // its value as the editor's value of that parameter. When the queue is full
  // the event is dropped, counted, and a resync is raised so that the engine
  // side re-sends every editor value. Refused (ignored, nothing stored or
  // queued): a SetParam, BeginGesture or EndGesture whose index is not below
  // the parameter count.
  virtual void send(const EngineEvent& event) = 0;

  // [main-thread] Reports every host value that changed since the previous
  // poll, lowest index first, with its latest value.
  virtual void poll_host(HostValueSink& sink) = 0;

  // [main-thread] Stores a complete value set (the first min(values, count)
  // entries) as the editor's values and raises "loaded": the engine side
  // adopts them silently and discards the events still queued. Nothing is
  // queued.
  virtual void load(std::span<const float> values) = 0;

  // [main-thread] The reader of the engine's telemetry.
  virtual TelemetryReader& telemetry() = 0;
};

// The state both ends share; defined where the bridge is built.
struct BridgeShared;

// The editor end of the bridge: the queue's producer. Movable, not copyable;
// lives on the main thread.
class UiLink final : public EngineLink {
 public:
  UiLink(std::shared_ptr<BridgeShared> shared, TelemetryReader reader);
  UiLink(UiLink&&) noexcept;
  UiLink& operator=(UiLink&&) noexcept;
  ~UiLink() override;

  void send(const EngineEvent& event) override;
  void poll_host(HostValueSink& sink) override;
  void load(std::span<const float> values) override;
  TelemetryReader& telemetry() override { return reader_; }

  // [any-thread] Events dropped so far because the queue was full.
  std::uint64_t overflow_count() const;
  // [any-thread] Parameters the bridge was created with.
  std::size_t param_count() const;

 private:
  std::shared_ptr<BridgeShared> shared_;
  TelemetryReader reader_;
};

class Link;

// The engine end of the bridge: the queue's consumer (reached only through the
// shell's Link), the engine side's last value of every parameter and the
// telemetry tap. Runs on whichever thread owns the Link. Nothing here
// allocates after creation.
class EngineEnd {
 public:
  EngineEnd(std::shared_ptr<BridgeShared> shared, std::vector<float> values, TelemetryTap tap);
  EngineEnd(EngineEnd&&) noexcept;
  EngineEnd& operator=(EngineEnd&&) noexcept;
  ~EngineEnd();

  // [audio-thread] (or main thread while the link is inactive) Makes a host
  // change visible to the editor: stores it as the last value and the host
  // value word, then sets the parameter's changed bit. Refused (ignored): an
  // index not below the parameter count.
  void publish_host(ParamIndex index, float value);

  // [audio-thread] (or main thread while the link is inactive) The value to
  // give the engine at activation: the editor's value while a load is pending,
  // else the last value. An index not below the parameter count answers 0.
  float seed(ParamIndex index) const;

  // [audio-thread] (or main thread while the link is inactive) The last value
  // the engine side passed on or published. An index not below the parameter
  // count answers 0.
  float last_value(ParamIndex index) const;

  // [any-thread] Parameters the bridge was created with.
  std::size_t param_count() const { return last_.size(); }
  // [any-thread] Queue capacity in events.
  std::size_t queue_capacity() const;

  // [audio-thread] The engine-side telemetry writer.
  TelemetryTap& tap() { return tap_; }

 private:
  friend class Link;

  // The consumer operations, used only by Link::ui_to_host.
  bool take_loaded();
  bool take_resync();
  void discard_events();
  // Discards the queue, marking in `touched` every parameter that a discarded
  // or dropped SetParam was about.
  void discard_events(std::span<std::uint8_t> touched);
  bool pop(EngineEvent& event);
  // Copies the editor's value of `index` into the last values; answers it.
  float adopt_editor_value(ParamIndex index);
  void note_passed_on(ParamIndex index, float value) { last_[index] = value; }

  std::shared_ptr<BridgeShared> shared_;
  std::vector<float> last_;
  TelemetryTap tap_;
};

struct BridgeEnds {
  UiLink ui;
  EngineEnd engine;
};

// [main-thread] Builds a bridge for `param_count` parameters: both value sets at
// `defaults`, all changed bits, counters and flags clear, an event queue of
// `queue_capacity` entries and a telemetry block for frames of `frame_words`
// words. Everything either end will ever need is allocated here. Refused
// (stops): `defaults` not holding exactly `param_count` values, or
// `frame_words` above MAX_FRAME.
BridgeEnds bridge_with_frame(std::span<const float> defaults, std::size_t param_count,
                             std::size_t queue_capacity, std::size_t frame_words);

}  // namespace lattica
