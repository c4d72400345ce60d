#include <cstdint>
#include <string>

#include "lattica/vst3/entry.hpp"

namespace lattica::vst3 {

namespace {

constexpr std::uint64_t FNV_OFFSET = 0xcbf29ce484222325ull;
constexpr std::uint64_t FNV_PRIME = 0x100000001b3ull;

std::uint64_t fnv1a(std::string_view text, std::uint64_t basis) {
  std::uint64_t h = basis;
  for (const char c : text) {
    h ^= static_cast<std::uint8_t>(c);
    h *= FNV_PRIME;
  }
  return h;
}

// 128 bits from the text "<clap id>/<role>": the 64-bit FNV-1a hash of the text,
// then the hash of the same text continued from the first hash, each written
// most significant byte first.
ClassId derive(std::string_view clap_id, std::string_view role) {
  std::string text(clap_id);
  text += '/';
  text += role;
  const std::uint64_t high = fnv1a(text, FNV_OFFSET);
  const std::uint64_t low = fnv1a(text, high);
  ClassId id{};
  for (int i = 0; i < 8; ++i) {
    id[std::size_t(i)] = static_cast<std::uint8_t>(high >> (56 - 8 * i));
    id[std::size_t(8 + i)] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
  }
  return id;
}

}  // namespace

ClassIds class_ids(std::string_view clap_id) {
  return {derive(clap_id, "component"), derive(clap_id, "controller")};
}

}  // namespace lattica::vst3
