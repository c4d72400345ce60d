#pragma once
// The saved-state blob hosts keep in their projects: magic "WEFT", a version,
// every parameter's plain value keyed by its stable id, the editor's zoom and
// the editor's (key, value) text entries. Little-endian, no padding. Versions 1
// to 3 are read; version 3 is written.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lattica/clap/param_ids.hpp"
#include "lattica/model/param.hpp"

namespace lattica {

using UiEntry = std::pair<std::string, std::string>;

inline constexpr std::uint32_t STATE_VERSION = 3;

struct DecodedState {
  std::vector<std::pair<std::size_t, float>> values;  // (table index, plain value), known ids only
  std::optional<float> zoom;                          // snapped to a zoom step
  std::vector<UiEntry> ui;
};

struct DecodeError {
  enum Kind : std::uint8_t { BadMagic, UnsupportedVersion, Truncated } kind = BadMagic;
  std::uint32_t version = 0;  // UnsupportedVersion only
  std::string message() const;
  bool operator==(const DecodeError&) const = default;
};

// [any-thread] Version 3: header, one (id, value) record per parameter in table
// order, the zoom, and the entries with each text cut to at most 65535 bytes
// without splitting a UTF-8 sequence.
std::vector<std::uint8_t> encode(std::span<const ParamSpec> table, std::span<const float> values,
                                 std::span<const UiEntry> ui, float zoom);

// [any-thread] Reads any accepted version. Records with ids the map does not
// know are skipped; anything running past the end fails the whole blob.
std::variant<DecodedState, DecodeError> decode(std::span<const std::uint8_t> bytes, const ParamIds& ids);

// [any-thread] The UI entries starting at `offset` (their count first); nothing
// when they run past the end. Invalid UTF-8 is read as U+FFFD.
std::optional<std::vector<UiEntry>> decode_ui(std::span<const std::uint8_t> bytes, std::size_t offset);

// The longest prefix of at most `max_bytes` that does not end inside a UTF-8
// sequence.
std::string_view cut_utf8(std::string_view text, std::size_t max_bytes);

// Valid UTF-8, with every invalid sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

}  // namespace lattica
