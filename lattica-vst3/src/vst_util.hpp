#pragma once
// Small pieces shared by the VST3 classes: interface lookup, reference-counted
// single-interface objects, UTF-16 texts and whole-stream reads and writes.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/vsttypes.h"

namespace lattica::vst3 {

// Whether `iid` names interface I.
template <class I>
bool is(const Steinberg::TUID iid) {
  return Steinberg::FUnknownPrivate::iidEqual(iid, I::iid);
}

// A heap object offering one interface I (and FUnknown): counted from 1 at
// construction, deleted when the last reference is released, from any thread.
template <class I>
class SingleInterface : public I {
 public:
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
    if (!obj) return Steinberg::kInvalidArgument;
    if (is<Steinberg::FUnknown>(iid) || is<I>(iid)) {
      *obj = static_cast<I*>(this);
      addRef();
      return Steinberg::kResultOk;
    }
    *obj = nullptr;
    return Steinberg::kNoInterface;
  }
  Steinberg::uint32 PLUGIN_API addRef() override { return ++refs_; }
  Steinberg::uint32 PLUGIN_API release() override {
    const Steinberg::uint32 left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  SingleInterface() = default;
  virtual ~SingleInterface() = default;

 private:
  std::atomic<Steinberg::uint32> refs_{1};
};

// UTF-8 into a NUL-terminated UTF-16 buffer of `capacity` units, cut at a
// character boundary when too long.
void to_utf16(std::string_view text, Steinberg::Vst::TChar* out, std::size_t capacity);
// A NUL-terminated UTF-16 text as UTF-8 (unpaired surrogates become U+FFFD).
std::string to_utf8(const Steinberg::Vst::TChar* text);

// Every byte up to the stream's end; nothing when reading fails or the stream
// holds more than `limit` bytes.
std::optional<std::vector<std::uint8_t>> read_all(Steinberg::IBStream* stream, std::size_t limit);
// Writes all bytes, continuing after partial writes; false on failure.
bool write_all(Steinberg::IBStream* stream, std::span<const std::uint8_t> bytes);

// The VST3 state is the plug-in's saved state followed by what only the VST3
// face has: the bypass, as the four bytes "BYPS" and one byte 0 or 1. The
// plug-in's format ignores bytes after the fields its version defines, so the
// CLAP face loads such a state unchanged, and a state without the record (an
// older one, or one saved by the CLAP face) loads with the bypass off.
inline constexpr char BYPASS_RECORD[4] = {'B', 'Y', 'P', 'S'};
// The bypass stored after the plug-in's fields; nothing when there is none.
std::optional<bool> read_bypass(std::span<const std::uint8_t> state);
// Appends the bypass record to a saved state.
void append_bypass(std::vector<std::uint8_t>& state, bool bypass);

}  // namespace lattica::vst3
