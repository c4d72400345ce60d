#pragma once
// Undo and redo requests raised by menus, queued on the editor thread and
// performed by the editor window on its timer, so a menu never edits the model
// while the view or the window is in the middle of an event. Each editor state
// holds its own queue: a request belongs to the editor whose menu made it,
// however many editors the process has open.
#include <cstdint>
#include <utility>
#include <vector>

namespace lattica::core::menu {

enum class Request : std::uint8_t { Undo = 0, Redo = 1 };

class Queue {
 public:
  // [main-thread] Appends a request.
  void push(Request request) { requests_.push_back(request); }
  // [main-thread] The queued requests in arrival order; the queue is left empty.
  std::vector<Request> take() { return std::exchange(requests_, {}); }

 private:
  std::vector<Request> requests_;
};

}  // namespace lattica::core::menu
