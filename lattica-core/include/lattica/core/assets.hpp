#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lattica::core {

/// Bytes handed out by the asset store: a private, shared copy.
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

/// The calling thread's asset store: named images that the embedding host
/// supplies on request. Names are static strings owned by the skin tables.
/// Each thread has its own store, so every operation is [any-thread] and
/// affects only the caller's store.
namespace assets {

/// Asks for `name`. A name is handed out by `take_wanted` once per thread
/// lifetime, however often it is wanted.
void want(std::string_view name);

/// The names wanted since the last call, oldest first; the list is left empty.
[[nodiscard]] std::vector<std::string_view> take_wanted();

/// Stores a private copy of `bytes` under `name`, replacing an earlier one,
/// and advances the generation so provisional images are redrawn.
void provide(std::string_view name, std::span<const std::uint8_t> bytes);

/// The bytes provided under `name`, if any.
[[nodiscard]] std::optional<SharedBytes> get(std::string_view name);

/// Number of `provide` calls so far on this thread; only grows.
[[nodiscard]] std::uint64_t generation();

} // namespace assets
} // namespace lattica::core
