/*
 * Converts texts between UTF-8 and the VST3 UTF-16 type, reads and writes whole IBStreams, and
 * handles the one-record bypass tail of the VST3 state. The state's own fields are walked by
 * `state_end` to find where the plug-in's data stops; `read_bypass` looks for the record right
 * there, and `append_bypass` adds it after a freshly saved state.
 */
#include "vst_util.hpp"

#include <algorithm>
#include <cstring>

namespace lattica::vst3 {

using Steinberg::int32;
using Steinberg::Vst::TChar;

void to_utf16(std::string_view text, TChar* out, std::size_t capacity) {
  if (capacity == 0) return;
  // `n` counts written units; the check below keeps one unit free for the NUL, so capacity 4 and
  // "abcd" give "abc".
  std::size_t n = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = s[i];
    std::size_t len = 1;
    if (c >= 0xF0 && i + 3 < text.size()) {
      len = 4, c = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
    } else if (c >= 0xE0 && i + 2 < text.size()) {
      len = 3, c = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
    } else if (c >= 0xC0 && i + 1 < text.size()) {
      len = 2, c = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
    } else if (c >= 0x80) {
      c = 0xFFFD;
    }
    const std::size_t units = c >= 0x10000 ? 2 : 1;
    // A character needing two units is not split: it and everything after are left out.
    if (n + units >= capacity) break;
    if (units == 2) {
      c -= 0x10000;
      out[n++] = TChar(0xD800 + (c >> 10));
      out[n++] = TChar(0xDC00 + (c & 0x3FF));
    } else {
      out[n++] = TChar(c);
    }
    i += len;
  }
  out[n] = 0;
}

std::string to_utf8(const TChar* text) {
  std::string out;
  if (!text) return out;
  for (std::size_t i = 0; text[i]; ++i) {
    char32_t c = char16_t(text[i]);
    // Reading `text[i + 1]` stays inside the string because `text[i]` is non-zero, so at worst the
    // terminator is read.
    if (c >= 0xD800 && c < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (char16_t(text[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> read_all(Steinberg::IBStream* stream, std::size_t limit) {
  if (!stream) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[4096];
  for (;;) {
    int32 got = 0;
    // A failed read that still delivered bytes keeps them and tries again; a failed read with
    // nothing stops as at the end.
    if (stream->read(chunk, int32(sizeof chunk), &got) != Steinberg::kResultOk && got <= 0) break;
    // A count outside 0 to 4096 is rejected, since it would read past `chunk`.
    if (got < 0 || got > int32(sizeof chunk)) return std::nullopt;
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (bytes.size() > limit) return std::nullopt;
  }
  return bytes;
}

bool write_all(Steinberg::IBStream* stream, std::span<const std::uint8_t> bytes) {
  if (!stream) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Each write asks for at most 1 MiB (1 << 20 bytes), which always fits the int32 count.
    const int32 want = int32(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    int32 wrote = 0;
    const auto result = stream->write(const_cast<std::uint8_t*>(bytes.data() + done), want, &wrote);
    if (result != Steinberg::kResultOk || wrote <= 0 || wrote > want) return false;
    done += std::size_t(wrote);
  }
  return true;
}

namespace {

// Where the fields of the plug-in's state end ("WEFT", version 1 to 3, the
// parameter records, from version 2 the zoom, from version 3 the text
// entries); nothing for a state that is not one or runs short.
std::optional<std::size_t> state_end(std::span<const std::uint8_t> s) {
  const auto u32 = [&](std::size_t at) -> std::optional<std::uint32_t> {
    // Written as `at > size - 4` after checking size, so the subtraction cannot wrap.
    if (s.size() < 4 || at > s.size() - 4) return std::nullopt;
    return std::uint32_t(s[at]) | std::uint32_t(s[at + 1]) << 8 | std::uint32_t(s[at + 2]) << 16 |
           std::uint32_t(s[at + 3]) << 24;
  };
  if (s.size() < 12 || std::memcmp(s.data(), "WEFT", 4) != 0) return std::nullopt;
  const std::uint32_t version = *u32(4);
  const std::uint64_t count = *u32(8);
  if (version < 1 || version > 3) return std::nullopt;
  // 64-bit arithmetic keeps `8 * count` from overflowing; version 2 with 3 records ends at 12 + 24
  // + 4 = 40.
  std::uint64_t at = 12 + 8 * count;
  if (version >= 2) at += 4;
  if (at > s.size()) return std::nullopt;
  if (version < 3) return std::size_t(at);
  const auto entries = u32(std::size_t(at));
  if (!entries) return std::nullopt;
  at += 4;
  // Each version-3 entry is two texts, each a 16-bit little-endian length and that many bytes;
  // lengths 3 and 0 after `at` = 44 end at 44 + 5 + 2 = 51.
  for (std::uint64_t e = 0; e < 2 * std::uint64_t(*entries); ++e) {
    if (at + 2 > s.size()) return std::nullopt;
    at += 2 + (std::uint64_t(s[std::size_t(at)]) | std::uint64_t(s[std::size_t(at) + 1]) << 8);
    if (at > s.size()) return std::nullopt;
  }
  return std::size_t(at);
}

}  // namespace

std::optional<bool> read_bypass(std::span<const std::uint8_t> state) {
  const auto end = state_end(state);
  // At least five bytes must follow the fields: the four-byte tag and the value.
  if (!end || state.size() - *end < sizeof BYPASS_RECORD + 1) return std::nullopt;
  if (std::memcmp(state.data() + *end, BYPASS_RECORD, sizeof BYPASS_RECORD) != 0) return std::nullopt;
  const std::uint8_t value = state[*end + sizeof BYPASS_RECORD];
  // Values other than 0 or 1 are treated as no record.
  if (value > 1) return std::nullopt;
  return value == 1;
}

void append_bypass(std::vector<std::uint8_t>& state, bool bypass) {
  state.insert(state.end(), std::begin(BYPASS_RECORD), std::end(BYPASS_RECORD));
  state.push_back(bypass ? 1 : 0);
}

}  // namespace lattica::vst3
