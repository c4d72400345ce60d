#pragma once
// In-memory CLAP streams for state tests: what a host hands to `state.save` and
// `state.load`, with the awkward behaviours real hosts show (short reads and
// writes, a stream that fails or stops taking bytes part-way).
#include <clap/stream.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace testhost {

// Collects what the plug-in writes. `max_chunk` caps the bytes taken per call;
// once `stop_at` bytes are held, every call answers `stop_answer` (-1 fails, 0
// takes nothing).
struct MemoryOut {
  std::vector<std::uint8_t> bytes;
  std::uint64_t max_chunk = std::numeric_limits<std::uint64_t>::max();
  std::size_t stop_at = std::numeric_limits<std::size_t>::max();
  std::int64_t stop_answer = -1;
  clap_ostream stream{this, [](const clap_ostream* s, const void* data, std::uint64_t size) -> std::int64_t {
                        auto* self = static_cast<MemoryOut*>(s->ctx);
                        if (self->bytes.size() >= self->stop_at) return self->stop_answer;
                        const auto n = std::min(size, self->max_chunk);
                        const auto* p = static_cast<const std::uint8_t*>(data);
                        self->bytes.insert(self->bytes.end(), p, p + n);
                        return static_cast<std::int64_t>(n);
                      }};

  MemoryOut() = default;
  MemoryOut(const MemoryOut&) = delete;  // the stream points at this object
  MemoryOut& operator=(const MemoryOut&) = delete;
};

// Hands the plug-in `bytes`, at most `max_chunk` per call, then end of stream.
struct MemoryIn {
  std::vector<std::uint8_t> bytes;
  std::uint64_t max_chunk = std::numeric_limits<std::uint64_t>::max();
  std::size_t at = 0;
  clap_istream stream{this, [](const clap_istream* s, void* data, std::uint64_t size) -> std::int64_t {
                        auto* self = static_cast<MemoryIn*>(s->ctx);
                        const auto n = std::min({size, self->max_chunk, std::uint64_t(self->bytes.size() - self->at)});
                        if (n) std::memcpy(data, self->bytes.data() + self->at, n);
                        self->at += n;
                        return static_cast<std::int64_t>(n);
                      }};

  explicit MemoryIn(std::vector<std::uint8_t> b, std::uint64_t chunk = std::numeric_limits<std::uint64_t>::max())
      : bytes(std::move(b)), max_chunk(chunk) {}
  MemoryIn(const MemoryIn&) = delete;
  MemoryIn& operator=(const MemoryIn&) = delete;
};

}  // namespace testhost
