/*
 * Turns parameter values, an editor zoom and UI key/value texts into a little-endian blob, and
 * decodes such blobs back. The blob starts with four magic bytes, a version and a record count.
 * encode always writes STATE_VERSION. decode checks the magic, then the version (1 up to
 * STATE_VERSION), then reads id/value records, the zoom from version 2 on, and the UI texts from
 * version 3 on through decode_ui. Ids are mapped to table indices through ParamIds. Texts carry a
 * 16-bit length: they are cut on a UTF-8 boundary when written and made valid UTF-8 when read.
 * Reader does every bounds check, so a short blob shows up as a failed read.
 */
#include "lattica/clap/state_blob.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "lattica/core/zoom.hpp"

namespace lattica {

namespace {

constexpr char MAGIC[4] = {'W', 'E', 'F', 'T'};
// The longest text whose length fits the u16 prefix.
constexpr std::size_t MAX_TEXT = 65535;

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_f32(std::vector<std::uint8_t>& out, float v) { put_u32(out, std::bit_cast<std::uint32_t>(v)); }
void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
  const std::string_view cut = cut_utf8(text, MAX_TEXT);
  // The cut to MAX_TEXT keeps this cast from wrapping: 70000 bytes of ASCII are stored as 65535.
  put_u16(out, static_cast<std::uint16_t>(cut.size()));
  const std::size_t at = out.size();
  out.resize(at + cut.size());
  if (!cut.empty()) std::memcpy(out.data() + at, cut.data(), cut.size());
}

// Bounds-checked little-endian reading; every read past the end fails.
class Reader {
 public:
  Reader(std::span<const std::uint8_t> bytes, std::size_t at) : bytes_(bytes), at_(at) {}
  bool u16(std::uint16_t& v) {
    // Written as at_ > size - 2 instead of at_ + 2 > size so nothing can overflow. The size test
    // first keeps the subtraction from wrapping when fewer than 2 bytes exist.
    if (bytes_.size() < 2 || at_ > bytes_.size() - 2) return false;
    v = static_cast<std::uint16_t>(bytes_[at_] | (bytes_[at_ + 1] << 8));
    at_ += 2;
    return true;
  }
  bool u32(std::uint32_t& v) {
    if (bytes_.size() < 4 || at_ > bytes_.size() - 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(bytes_[at_ + i]) << (8 * i);
    at_ += 4;
    return true;
  }
  bool f32(float& v) {
    std::uint32_t bits = 0;
    if (!u32(bits)) return false;
    v = std::bit_cast<float>(bits);
    return true;
  }
  bool text(std::string& out) {
    std::uint16_t len = 0;
    // at_ never passes the end, because every advance was bounds-checked and the constructor
    // callers clamp or check it. So size - at_ is the remaining byte count, and a length of 40
    // with 3 bytes left is refused.
    if (!u16(len) || len > bytes_.size() - at_) return false;
    out = sanitize_utf8(std::string_view(reinterpret_cast<const char*>(bytes_.data() + at_), len));
    at_ += len;
    return true;
  }
  std::size_t remaining() const { return bytes_.size() - at_; }
  std::size_t at() const { return at_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_;
};

// Length of the UTF-8 sequence starting at s[i] when it is valid, else 0.
std::size_t valid_sequence(std::string_view s, std::size_t i) {
  // The lead byte decides the length and the payload bits it contributes. A lone continuation byte
  // (10xxxxxx) or a byte from F8 up falls to the final else and is invalid.
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  std::size_t len = 0;
  std::uint32_t c = 0;
  if ((b & 0xE0) == 0xC0) {
    len = 2, c = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, c = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, c = b & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto cont = static_cast<unsigned char>(s[i + k]);
    if ((cont & 0xC0) != 0x80) return 0;
    c = (c << 6) | (cont & 0x3F);
  }
  static constexpr std::uint32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
  // MIN rejects overlong forms: C0 80 decodes to 0, below the 0x80 a two-byte form needs. Code
  // points above 0x10FFFF and UTF-16 surrogates D800 to DFFF are rejected too.
  if (c < MIN[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::string DecodeError::message() const {
  switch (kind) {
    case BadMagic:
      return "not lattica state (bad magic)";
    case UnsupportedVersion:
      return "state version " + std::to_string(version) + " is newer than this build supports (3)";
    case Truncated:
      return "state is truncated";
  }
  return "state is truncated";
}

// text[end] is in range here because text is longer than max_bytes. Example with max 65535: 65534
// 'a' followed by C3 A9 gives text[65535] = A9, a continuation byte. start steps back to 65534, so
// the cut is 65534. When text[end] starts a sequence or is ASCII, start equals end and the cut
// stays at max_bytes.
std::string_view cut_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // Step back over continuation bytes to the start of the sequence that the
  // cut would split, and drop that sequence whole.
  std::size_t start = end;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  if (start < end || (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end = start;
  return text.substr(0, end);
}

// Each invalid byte becomes one U+FFFD (EF BF BD), and scanning resumes at the very next byte. FF
// 'a' becomes EF BF BD 'a'. Valid sequences are copied unchanged, so valid input comes back byte
// for byte.
std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = valid_sequence(bytes, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

// Records are written in table order with each entry's id. When values is shorter than the table,
// the missing ones take the entry's default_value, so an empty values span stores all defaults.
std::vector<std::uint8_t> encode(std::span<const ParamSpec> table, std::span<const float> values,
                                 std::span<const UiEntry> ui, float zoom) {
  std::vector<std::uint8_t> out;
  for (char c : MAGIC) out.push_back(static_cast<std::uint8_t>(c));
  put_u32(out, STATE_VERSION);
  put_u32(out, static_cast<std::uint32_t>(table.size()));
  for (std::size_t i = 0; i < table.size(); ++i) {
    put_u32(out, table[i].id);
    put_f32(out, i < values.size() ? values[i] : table[i].default_value);
  }
  put_f32(out, zoom);
  put_u32(out, static_cast<std::uint32_t>(ui.size()));
  for (const auto& [key, value] : ui) {
    put_text(out, key);
    put_text(out, value);
  }
  return out;
}

std::optional<std::vector<UiEntry>> decode_ui(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // The Reader gets a clamped offset so it never starts past the end. An offset past the end is
  // still refused on the next line.
  Reader r(bytes, std::min(offset, bytes.size()));
  if (offset > bytes.size()) return std::nullopt;
  std::uint32_t count = 0;
  if (!r.u32(count)) return std::nullopt;
  // Each entry takes at least four bytes, so a count the blob cannot hold is
  // refused before anything is reserved.
  if (count > r.remaining() / 4) return std::nullopt;
  std::vector<UiEntry> entries;
  entries.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    UiEntry e;
    if (!r.text(e.first) || !r.text(e.second)) return std::nullopt;
    entries.push_back(std::move(e));
  }
  return entries;
}

std::variant<DecodedState, DecodeError> decode(std::span<const std::uint8_t> bytes, const ParamIds& ids) {
  // The magic is checked before any length, so an empty or short blob, or a wrong first four
  // bytes, is BadMagic. A good magic with 4 to 11 bytes is Truncated.
  if (bytes.size() < 4 || std::memcmp(bytes.data(), MAGIC, 4) != 0) return DecodeError{DecodeError::BadMagic};
  if (bytes.size() < 12) return DecodeError{DecodeError::Truncated};
  Reader r(bytes, 4);
  std::uint32_t version = 0, count = 0;
  // These reads are unchecked because the size test above guarantees the 12 header bytes.
  r.u32(version);
  r.u32(count);
  if (version < 1 || version > STATE_VERSION) return DecodeError{DecodeError::UnsupportedVersion, version};
  // Each record takes 8 bytes. A claim of 16 records with 15 held leaves 120 / 8 = 15, which is
  // below 16, so the blob is refused. Past this check, the unchecked reads in the loop below
  // cannot fail.
  if (count > r.remaining() / 8) return DecodeError{DecodeError::Truncated};

  DecodedState state;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t id = 0;
    float value = 0;
    r.u32(id);
    r.f32(value);
    // Records with NO_PARAM_ID, or with an id the table lacks, are skipped. Kept records become
    // (table index, value) pairs in blob order, with the value's bits untouched.
    if (id == NO_PARAM_ID) continue;
    if (const auto index = ids.index(id)) state.values.emplace_back(*index, value);
  }
  if (version >= 2) {
    float zoom = 0;
    if (!r.f32(zoom)) return DecodeError{DecodeError::Truncated};
    // A NaN or infinite zoom leaves state.zoom empty. A finite one is snapped to a step by
    // nearest_zoom.
    if (std::isfinite(zoom)) state.zoom = core::nearest_zoom(zoom);
  }
  if (version >= 3) {
    auto ui = decode_ui(bytes, r.at());
    if (!ui) return DecodeError{DecodeError::Truncated};
    state.ui = std::move(*ui);
  }
  return state;
}

}  // namespace lattica
