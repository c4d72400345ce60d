// "clap.state": the project's saved state through the host's streams.
#include <clap/ext/state.h>

#include <cerrno>
#include <vector>

#include "extensions.hpp"
#include "instance.hpp"

namespace lattica {

namespace {

// Shared messages for failures that bring no text of their own: stream errors and exceptions.
// Failures inside save_state or load_state report the text those calls set.
constexpr const char* COULD_NOT_WRITE = "could not write state";
constexpr const char* COULD_NOT_READ = "could not read state";

// Refuses without logging when the instance is missing or uninitialised, or the stream has no
// write function. Otherwise the whole state is serialised by save_state first, and only then
// streamed out.
bool save(const clap_plugin* plugin, const clap_ostream* stream) {
  Instance* self = Instance::from(plugin);
  if (!self || !self->initialised() || !stream || !stream->write) return false;
  try {
    std::vector<std::uint8_t> blob;
    const char* failure = nullptr;
    if (!self->save_state(blob, failure)) {
      self->report(CLAP_LOG_ERROR, failure);
      return false;
    }
    // Partial writes continue where they stopped; a write that takes nothing or
    // fails ends the save.
    std::size_t done = 0;
    while (done < blob.size()) {
      const int64_t n = stream->write(stream, blob.data() + done, blob.size() - done);
      // A count above what was offered counts as a failed write, so done can never pass
      // blob.size().
      if (n <= 0 || static_cast<uint64_t>(n) > blob.size() - done) {
        self->report(CLAP_LOG_ERROR, COULD_NOT_WRITE);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  } catch (...) {
    self->report(CLAP_LOG_ERROR, COULD_NOT_WRITE);
    return false;
  }
}

// Reads the stream whole before anything is applied. A read of 0 marks the end. A negative count,
// or one above the chunk size, ends the load with an error. load_state then decides whether the
// collected bytes are acceptable.
bool load(const clap_plugin* plugin, const clap_istream* stream) {
  Instance* self = Instance::from(plugin);
  if (!self || !self->initialised() || !stream || !stream->read) return false;
  try {
    std::vector<std::uint8_t> blob;
    std::uint8_t chunk[4096];
    for (;;) {
      const int64_t n = stream->read(stream, chunk, sizeof chunk);
      if (n == 0) break;
      if (n < 0 || static_cast<uint64_t>(n) > sizeof chunk) {
        self->report(CLAP_LOG_ERROR, COULD_NOT_READ);
        return false;
      }
      // Only n bytes are appended, so a short read of, say, 100 bytes adds exactly those 100.
      blob.insert(blob.end(), chunk, chunk + n);
    }
    const char* failure = nullptr;
    if (!self->load_state(blob, failure)) {
      self->report(CLAP_LOG_ERROR, failure);
      return false;
    }
    return true;
  } catch (...) {
    self->report(CLAP_LOG_ERROR, COULD_NOT_READ);
    return false;
  }
}

}  // namespace

const clap_plugin_state STATE_EXTENSION = {save, load};

}  // namespace lattica
