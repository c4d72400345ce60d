#pragma once
// Undo history: groups of parameter changes, each group one step. A finished
// gesture of the editor's becomes one entry; a preset or any bracketed sequence of
// edits collects its entries into one group.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace lattica {

struct UndoEntry {
  std::uint32_t param = 0;
  float before = 0.0f;
  float after = 0.0f;
  bool operator==(const UndoEntry&) const = default;
};

using UndoGroup = std::vector<UndoEntry>;

// [main-thread] The stack of undoable groups (oldest first), the redo stack, the
// depth bound and the group being collected.
class UndoStack {
 public:
  static constexpr std::size_t DEFAULT_DEPTH = 100;

  // Opens an empty group unless one is open.
  void begin_group();
  // Closes the open group: a non-empty one is pushed, an empty one discarded.
  void end_group();
  // Discards the redo history, appends the group and drops the oldest groups
  // beyond the depth.
  void push(UndoGroup group);
  // Adds one entry to the open group, or pushes it as a group of its own.
  void record(const UndoEntry& entry);

  // Moves the newest group to the redo stack and answers it; none when empty.
  std::optional<UndoGroup> take_undo();
  // Moves the newest undone group back (without trimming to the depth) and
  // answers it; none when there is nothing to redo.
  std::optional<UndoGroup> take_redo();

  void set_depth(std::size_t depth);
  // Empties the undo and redo stacks; an open group stays open.
  void clear();

  std::size_t depth() const { return depth_; }
  const std::deque<UndoGroup>& undo() const { return undo_; }
  const std::vector<UndoGroup>& undone() const { return undone_; }
  bool group_open() const { return group_.has_value(); }

 private:
  void trim();

  std::deque<UndoGroup> undo_;
  std::vector<UndoGroup> undone_;
  std::size_t depth_ = DEFAULT_DEPTH;
  std::optional<UndoGroup> group_;
};

}  // namespace lattica
