/*
 * Gathers menu requests in a per-thread queue; take() returns all pending requests and empties it.
 */
#include "lattica/core/menu_queue.hpp"

#include <utility>

namespace lattica::core::menu {
namespace {
thread_local std::vector<Request> queue;
}  // namespace

void push(Request request) { queue.push_back(request); }

std::vector<Request> take() { return std::exchange(queue, {}); }

}  // namespace lattica::core::menu
