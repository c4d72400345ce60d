/*
 * Connects the editor (UiLink) and the engine (EngineEnd) through one BridgeShared that both hold
 * by shared_ptr. BridgeShared holds per-parameter editor and host value words, bitmaps of
 * host-changed and dropped parameters, loaded and resync flags, and a single-producer
 * single-consumer event queue. The editor writes a SetParam's value word before pushing the event.
 * When the queue is full, it records the drop and raises resync so the engine end re-reads that
 * word. Host values travel the other way as a value word plus a changed bit that the editor polls.
 * bridge_with_frame builds both ends on one shared state and pairs them with the tap and reader of
 * one telemetry block.
 */
#include "lattica/bridge/native.hpp"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include <boost/lockfree/spsc_queue.hpp>

#include "lattica/model/param.hpp"

namespace lattica {

namespace {
// Float values live in the atomic words as their raw bit patterns, so a value survives the round
// trip exactly.
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
float from_bits(std::uint32_t w) { return std::bit_cast<float>(w); }
}  // namespace

struct BridgeShared {
  // Sized once from the defaults: for 100 parameters, changed_words is (100 + 63) / 64 = 2, and
  // bits 100 to 127 are never set.
  BridgeShared(std::span<const float> defaults, std::size_t queue_capacity)
      : count(defaults.size()),
        editor_values(std::make_unique<std::atomic<std::uint32_t>[]>(count)),
        host_values(std::make_unique<std::atomic<std::uint32_t>[]>(count)),
        changed_words((count + 63) / 64),
        host_changed(std::make_unique<std::atomic<std::uint64_t>[]>(changed_words)),
        dropped(std::make_unique<std::atomic<std::uint64_t>[]>(changed_words)),
        capacity(queue_capacity),
        queue(queue_capacity) {
    // Both value arrays start at the defaults, so editor and host words agree until one side
    // writes.
    for (std::size_t i = 0; i < count; ++i) {
      editor_values[i].store(bits(defaults[i]), std::memory_order_relaxed);
      host_values[i].store(bits(defaults[i]), std::memory_order_relaxed);
    }
    for (std::size_t w = 0; w < changed_words; ++w) {
      host_changed[w].store(0, std::memory_order_relaxed);
      dropped[w].store(0, std::memory_order_relaxed);
    }
  }

  const std::size_t count;
  std::unique_ptr<std::atomic<std::uint32_t>[]> editor_values;
  std::unique_ptr<std::atomic<std::uint32_t>[]> host_values;
  const std::size_t changed_words;
  // Bit i: the host published a value for parameter i that the editor has not polled yet.
  std::unique_ptr<std::atomic<std::uint64_t>[]> host_changed;
  // Bit i: a SetParam for parameter i was dropped since the last resync.
  std::unique_ptr<std::atomic<std::uint64_t>[]> dropped;
  // Pushes refused by a full queue; only counted, so relaxed ordering is enough.
  std::atomic<std::uint64_t> overflow{0};
  // Raised by a refused push and taken by EngineEnd::take_resync.
  std::atomic<bool> resync{false};
  // Raised by UiLink::load and taken by EngineEnd::take_loaded; while it is raised, seed reads the
  // editor words.
  std::atomic<bool> loaded{false};
  const std::size_t capacity;
  // Run-time capacity: the ring is allocated here, never on push or pop.
  boost::lockfree::spsc_queue<EngineEvent> queue;
};

// ---- UiLink ----

UiLink::UiLink(std::shared_ptr<BridgeShared> shared, TelemetryReader reader)
    : shared_(std::move(shared)), reader_(std::move(reader)) {}
UiLink::UiLink(UiLink&&) noexcept = default;
UiLink& UiLink::operator=(UiLink&&) noexcept = default;
UiLink::~UiLink() = default;

void UiLink::send(const EngineEvent& event) {
  BridgeShared& s = *shared_;
  // An out-of-range index is dropped here without a trace, not counted as overflow.
  if (event.has_index() && event.index() >= s.count) return;
  if (event.kind == EngineEventKind::SetParam) {
    // Stored whether or not the push succeeds, with release, so the engine end's acquire load
    // after a resync sees it.
    s.editor_values[event.index()].store(event.second, std::memory_order_release);
  }
  if (!s.queue.push(event)) {
    s.overflow.fetch_add(1, std::memory_order_relaxed);
    if (event.kind == EngineEventKind::SetParam) {
      // Index 70 sets bit 6 of word 1.
      s.dropped[event.index() / 64].fetch_or(std::uint64_t{1} << (event.index() % 64),
                                             std::memory_order_acq_rel);
    }
    // The value word written above is what the resync re-reads, so a dropped
    // SetParam still reaches the engine and the host.
    s.resync.store(true, std::memory_order_release);
  }
}

void UiLink::poll_host(HostValueSink& sink) {
  BridgeShared& s = *shared_;
  for (std::size_t w = 0; w < s.changed_words; ++w) {
    // Exchanging each word with 0 reads and clears it in one step: a host publish landing after
    // the exchange keeps its bit for the next poll.
    std::uint64_t changed = s.host_changed[w].exchange(0, std::memory_order_acq_rel);
    while (changed != 0) {
      const auto bit = static_cast<std::size_t>(std::countr_zero(changed));
      // Clears the lowest set bit: 0b1010 reports bit 1, becomes 0b1000, then reports bit 3.
      changed &= changed - 1;
      const std::size_t i = w * 64 + bit;
      sink.host_value(static_cast<ParamIndex>(i),
                      from_bits(s.host_values[i].load(std::memory_order_acquire)));
    }
  }
}

void UiLink::load(std::span<const float> values) {
  BridgeShared& s = *shared_;
  // Extra values are ignored; with fewer values, the remaining editor words keep what they held.
  const std::size_t n = std::min(values.size(), s.count);
  for (std::size_t i = 0; i < n; ++i) {
    s.editor_values[i].store(bits(values[i]), std::memory_order_release);
  }
  // Raised after all value stores, with release, so the engine end that takes the flag sees every
  // loaded value.
  s.loaded.store(true, std::memory_order_release);
}

std::uint64_t UiLink::overflow_count() const {
  return shared_->overflow.load(std::memory_order_relaxed);
}

std::size_t UiLink::param_count() const { return shared_->count; }

// ---- EngineEnd ----

EngineEnd::EngineEnd(std::shared_ptr<BridgeShared> shared, std::vector<float> values,
                     TelemetryTap tap)
    : shared_(std::move(shared)), last_(std::move(values)), tap_(std::move(tap)) {}
EngineEnd::EngineEnd(EngineEnd&&) noexcept = default;
EngineEnd& EngineEnd::operator=(EngineEnd&&) noexcept = default;
EngineEnd::~EngineEnd() = default;

void EngineEnd::publish_host(ParamIndex index, float value) {
  BridgeShared& s = *shared_;
  if (index >= s.count) return;
  last_[index] = value;
  // The value is stored before its changed bit is set, so an editor that sees the bit reads this
  // value or a newer one.
  s.host_values[index].store(bits(value), std::memory_order_release);
  s.host_changed[index / 64].fetch_or(std::uint64_t{1} << (index % 64), std::memory_order_acq_rel);
}

float EngineEnd::seed(ParamIndex index) const {
  const BridgeShared& s = *shared_;
  if (index >= s.count) return 0.0f;
  // A pending editor load takes precedence over the host values recorded in last_.
  if (s.loaded.load(std::memory_order_acquire)) {
    return from_bits(s.editor_values[index].load(std::memory_order_acquire));
  }
  return last_[index];
}

float EngineEnd::last_value(ParamIndex index) const {
  return index < last_.size() ? last_[index] : 0.0f;
}

std::size_t EngineEnd::queue_capacity() const { return shared_->capacity; }

// Read-and-clear in one step, so each load or resync is acted on once.
bool EngineEnd::take_loaded() { return shared_->loaded.exchange(false, std::memory_order_acq_rel); }

bool EngineEnd::take_resync() { return shared_->resync.exchange(false, std::memory_order_acq_rel); }

// Drops every queued event without looking at it.
void EngineEnd::discard_events() {
  shared_->queue.consume_all([](const EngineEvent&) {});
}

// Marks each parameter that had a queued SetParam or a dropped bit, then clears the dropped bits;
// indices at or beyond touched.size() are ignored.
void EngineEnd::discard_events(std::span<std::uint8_t> touched) {
  BridgeShared& s = *shared_;
  s.queue.consume_all([&](const EngineEvent& e) {
    if (e.kind == EngineEventKind::SetParam && e.index() < touched.size()) touched[e.index()] = 1;
  });
  for (std::size_t w = 0; w < s.changed_words; ++w) {
    std::uint64_t bits_left = s.dropped[w].exchange(0, std::memory_order_acq_rel);
    while (bits_left != 0) {
      const auto i = w * 64 + static_cast<std::size_t>(std::countr_zero(bits_left));
      bits_left &= bits_left - 1;
      if (i < touched.size()) touched[i] = 1;
    }
  }
}

bool EngineEnd::pop(EngineEvent& event) { return shared_->queue.pop(event); }

float EngineEnd::adopt_editor_value(ParamIndex index) {
  // The editor's value becomes the engine end's last value as well.
  const float v = from_bits(shared_->editor_values[index].load(std::memory_order_acquire));
  last_[index] = v;
  return v;
}

// ---- creation ----

BridgeEnds bridge_with_frame(std::span<const float> defaults, std::size_t param_count,
                             std::size_t queue_capacity, std::size_t frame_words) {
  if (defaults.size() != param_count) {
    programming_error("bridge_with_frame: " + std::to_string(defaults.size()) + " defaults for " +
                      std::to_string(param_count) + " parameters");
  }
  // Both ends share this one state; the engine end's last_ starts as a copy of the defaults.
  auto shared = std::make_shared<BridgeShared>(defaults, queue_capacity);
  Telemetry telemetry = telemetry_with_frame(frame_words);
  return {UiLink(shared, std::move(telemetry.reader)),
          EngineEnd(shared, std::vector<float>(defaults.begin(), defaults.end()),
                    std::move(telemetry.tap))};
}

}  // namespace lattica
