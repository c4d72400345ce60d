#pragma once
// Undo and redo requests raised by menus, queued on the editor thread and
// drained by the editor window on its timer, so a menu never edits the model
// while the view or the window is in the middle of an event.
#include <cstdint>
#include <vector>

namespace lattica::core::menu {

enum class Request : std::uint8_t { Undo = 0, Redo = 1 };

// [main-thread] Appends a request to this thread's queue.
void push(Request request);

// [main-thread] The queued requests in arrival order; the queue is left empty.
std::vector<Request> take();

}  // namespace lattica::core::menu
