/*
 * An event log whose `base_` is the cursor of the oldest kept event. Each reader holds a cursor;
 * read answers the events from it and moves it to the end, and compact drops the events every
 * given cursor has passed.
 */
#include "lattica/model/log.hpp"

#include <algorithm>

namespace lattica {

EventLog::Events EventLog::read(LogCursor& cursor) const {
  // A cursor older than the base starts at the first kept event, and the skip is capped at the
  // number kept.
  const LogCursor from = std::max(cursor, base_);
  const auto skip = static_cast<std::ptrdiff_t>(std::min<LogCursor>(from - base_, events_.size()));
  cursor = end();
  return {events_.begin() + skip, events_.end()};
}

void EventLog::compact(std::span<const LogCursor> cursors) {
  if (cursors.empty()) return;
  // The slowest reader bounds what may be dropped.
  const LogCursor oldest = *std::min_element(cursors.begin(), cursors.end());
  while (base_ < oldest && !events_.empty()) {
    events_.pop_front();
    ++base_;
  }
}

}  // namespace lattica
