/*
 * Recording test doubles for the bridge. RecordingEngine appends every set_param to sets, counts
 * resets and frame requests, and replays its preset frame, meter and value words into whatever
 * sink it is given. RecordingHost appends each host event it accepts until its room is used up.
 * ParamSet and HostEvent are the recorded items; their defaulted equality and PrintTo overloads
 * let assertions compare and print them.
 */
#pragma once
// Recording stand-ins for the engine and the host. Their storage is reserved up
// front so that recording never allocates inside an allocation-counted call.
#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "lattica/bridge/engine.hpp"
#include "lattica/bridge/link.hpp"

namespace lattica::testing {

struct ParamSet {
  ParamIndex index;
  float value;
  friend bool operator==(const ParamSet&, const ParamSet&) = default;
};

class RecordingEngine final : public Engine {
 public:
  RecordingEngine() {
    sets.reserve(8192);
    frame_words.reserve(1024);
    meter_reports.reserve(16);
    value_words.reserve(32);
  }

  void set_param(ParamIndex index, float value) override { sets.push_back({index, value}); }
  void process(std::span<float* const>, std::size_t) override {}
  void reset() override { ++resets; }
  void frame(FrameSink& sink) override {
    ++frames_asked;
    // With reports_frame false the sink hears nothing, which lets a test look at a block before
    // any frame exists.
    if (reports_frame) sink.frame(frame_words);
  }
  void meters(MeterSink& sink) override {
    // Reports go out in stored order and with any slot number, so a test can offer slots that the
    // sink must ignore.
    for (const auto& [slot, pair] : meter_reports) sink.meter(slot, pair);
  }
  void values(ValueSink& sink) override {
    // An empty value_words makes no values call at all.
    if (!value_words.empty()) sink.values(value_words);
  }

  std::vector<ParamSet> sets;
  int resets = 0;
  int frames_asked = 0;
  bool reports_frame = true;
  std::vector<std::uint32_t> frame_words;
  struct Meter {
    std::uint32_t slot;
    std::array<float, 2> pair;
  };
  std::vector<Meter> meter_reports;
  std::vector<std::uint32_t> value_words;
};

struct HostEvent {
  enum class Type { Value, Begin, End };
  Type type;
  ParamIndex index;
  float value = 0.0f;
  friend bool operator==(const HostEvent&, const HostEvent&) = default;
};

inline void PrintTo(const HostEvent& e, std::ostream* os) {
  // Indexed by the enum's value, so the names must follow the order Value, Begin, End.
  static constexpr const char* NAMES[] = {"value", "begin", "end"};
  *os << NAMES[static_cast<int>(e.type)] << "(" << e.index;
  if (e.type == HostEvent::Type::Value) *os << ", " << e.value;
  *os << ")";
}
inline void PrintTo(const ParamSet& s, std::ostream* os) {
  *os << "set(" << s.index << ", " << s.value << ")";
}

inline HostEvent value_event(ParamIndex i, float v) { return {HostEvent::Type::Value, i, v}; }
inline HostEvent begin_event(ParamIndex i) { return {HostEvent::Type::Begin, i}; }
inline HostEvent end_event(ParamIndex i) { return {HostEvent::Type::End, i}; }

// Records the events it takes. `room` limits how many more it takes (a full
// host queue refuses the rest).
class RecordingHost final : public HostEventSink {
 public:
  RecordingHost() { events.reserve(8192); }
  bool param_value(ParamIndex index, float value) override { return take(value_event(index, value)); }
  bool gesture_begin(ParamIndex index) override { return take(begin_event(index)); }
  bool gesture_end(ParamIndex index) override { return take(end_event(index)); }

  std::vector<HostEvent> events;
  // SIZE_MAX leaves the host taking everything; a test lowers it to make the queue refuse events.
  std::size_t room = SIZE_MAX;

 private:
  bool take(const HostEvent& e) {
    // A refused event is neither recorded nor counted against room. With room 1, the first event
    // is taken and every later one returns false.
    if (room == 0) return false;
    --room;
    events.push_back(e);
    return true;
  }
};

}  // namespace lattica::testing
