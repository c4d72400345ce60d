/*
 * Keeps a per-thread record of asset names wanted and of bytes the host provides for them. want
 * queues each name once, take_wanted hands over and empties the queue, provide copies bytes in and
 * bumps a generation counter for spotting new data, and get returns the shared bytes or nothing.
 */
#include "lattica/core/assets.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace lattica::core::assets {
namespace {

struct Store {
    std::vector<std::string_view> wanted;
    std::set<std::string_view> requested;
    // Provided names are copied: the host may hand over a temporary string.
    std::map<std::string, SharedBytes, std::less<>> provided;
    std::uint64_t generation = 0;
};

Store& store() {
    thread_local Store s;
    return s;
}

} // namespace

void want(std::string_view name) {
    Store& s = store();
    // A name requested before, even one take_wanted already handed over, is never queued again.
    if (s.requested.insert(name).second) s.wanted.push_back(name);
}

std::vector<std::string_view> take_wanted() { return std::exchange(store().wanted, {}); }

void provide(std::string_view name, std::span<const std::uint8_t> bytes) {
    Store& s = store();
    s.provided[std::string(name)] = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    // Bumped on every provide, including one that replaces bytes already held for the name.
    ++s.generation;
}

std::optional<SharedBytes> get(std::string_view name) {
    const Store& s = store();
    const auto it = s.provided.find(name);
    if (it == s.provided.end()) return std::nullopt;
    return it->second;
}

std::uint64_t generation() { return store().generation; }

} // namespace lattica::core::assets
