/*
 * Keeps undo and redo lists of entry groups. A new group, or a lone entry recorded outside a
 * group, clears the redo list, and trim drops the oldest groups beyond depth_. take_undo and
 * take_redo move the newest group across and return a copy.
 */
#include "lattica/model/undo.hpp"

#include <utility>

namespace lattica {

void UndoStack::begin_group() {
  // A begin_group while a group is open does nothing, so nested groups merge and the first
  // end_group closes them.
  if (!group_) group_.emplace();
}

void UndoStack::end_group() {
  if (!group_) return;
  UndoGroup group = std::move(*group_);
  group_.reset();
  if (!group.empty()) push(std::move(group));
}

void UndoStack::push(UndoGroup group) {
  undone_.clear();
  undo_.push_back(std::move(group));
  trim();
}

void UndoStack::record(const UndoEntry& entry) {
  if (group_) {
    group_->push_back(entry);
  } else {
    push(UndoGroup{entry});
  }
}

std::optional<UndoGroup> UndoStack::take_undo() {
  if (undo_.empty()) return std::nullopt;
  UndoGroup group = std::move(undo_.back());
  undo_.pop_back();
  undone_.push_back(group);
  return group;
}

std::optional<UndoGroup> UndoStack::take_redo() {
  if (undone_.empty()) return std::nullopt;
  UndoGroup group = std::move(undone_.back());
  undone_.pop_back();
  undo_.push_back(group);
  return group;
}

void UndoStack::set_depth(std::size_t depth) {
  depth_ = depth;
  trim();
}

void UndoStack::clear() {
  undo_.clear();
  undone_.clear();
}

void UndoStack::trim() {
  while (undo_.size() > depth_) undo_.pop_front();
}

}  // namespace lattica
