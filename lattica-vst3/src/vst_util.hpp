#pragma once
// Small pieces shared by the VST3 classes: interface lookup, UTF-16 texts and
// whole-stream reads and writes.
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

}  // namespace lattica::vst3
