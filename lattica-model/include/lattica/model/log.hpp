#pragma once
// The model's event log: every value change and gesture boundary, in order, as
// fixed 12-byte records. Several readers (the engine link, the editor's view)
// consume it at their own pace through cursors; the owner compacts what all of
// them have read.
#include <cstdint>
#include <cstddef>
#include <deque>
#include <span>

namespace lattica {

// Who made a change.
enum class Origin : std::uint8_t {
  Ui = 0,    // the editor's controls and commands
  Host = 1,  // host automation and host state loads
  Undo = 2,  // undo and redo
};

enum class LogKind : std::uint8_t {
  ParamChanged = 0,  // `value` is the new plain value
  GestureBegin = 1,
  GestureEnd = 2,
};

struct LogEvent {
  LogKind kind = LogKind::ParamChanged;
  Origin origin = Origin::Ui;
  std::uint32_t param = 0;  // parameter index
  float value = 0.0f;       // ParamChanged only; 0 otherwise

  bool operator==(const LogEvent&) const = default;
};
static_assert(sizeof(LogEvent) == 12, "log records are 12 bytes");

// An absolute event number: events are numbered from 0 since the log was made.
using LogCursor = std::uint64_t;

class EventLog {
 public:
  // A view of held events, oldest first.
  class Events {
   public:
    using iterator = std::deque<LogEvent>::const_iterator;
    Events(iterator first, iterator last) : first_(first), last_(last) {}
    iterator begin() const { return first_; }
    iterator end() const { return last_; }
    std::size_t size() const { return static_cast<std::size_t>(last_ - first_); }
    bool empty() const { return first_ == last_; }

   private:
    iterator first_, last_;
  };

  // [main-thread]
  void push(const LogEvent& event) { events_.push_back(event); }

  // [main-thread] The events held from `cursor` on (from the oldest held when the
  // cursor lies before it); moves the cursor to the end. The range is valid until
  // the next push or compact.
  Events read(LogCursor& cursor) const;

  // [main-thread] Drops every event that all the given cursors have passed; with
  // no cursors nothing is dropped.
  void compact(std::span<const LogCursor> cursors);

  // The number of the oldest event held, and one past the newest.
  LogCursor base() const { return base_; }
  LogCursor end() const { return base_ + events_.size(); }
  std::size_t size() const { return events_.size(); }

 private:
  std::deque<LogEvent> events_;
  LogCursor base_ = 0;
};

}  // namespace lattica
