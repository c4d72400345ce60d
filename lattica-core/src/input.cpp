/*
 * Maps a key name to a Key: one of thirteen named keys, a modifier name reported as ModifierOnly,
 * a single Unicode scalar, or else NamedKey::Unidentified. Names are matched exactly and
 * case-sensitively, with named keys checked first.
 */
#include "lattica/core/input.hpp"

#include <array>
#include <optional>
#include <utility>

namespace lattica::core::input {
namespace {

// The scalar of `s` when it is exactly one well-formed UTF-8 sequence.
std::optional<char32_t> single_scalar(std::string_view s) {
    if (s.empty()) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t len = 0;
    char32_t c = 0;
    // The lead byte sets the sequence length and its payload bits; the continuation bytes, each
    // 10xxxxxx, add six bits apiece.
    if (b0 < 0x80) {
        len = 1;
        c = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        c = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        c = b0 & 0x07;
    } else {
        return std::nullopt;
    }
    // Any byte before or after the one sequence rejects the whole string, so multi-character names
    // are not scalars.
    if (s.size() != len) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (b & 0x3F);
    }
    constexpr std::array<char32_t, 5> MIN = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (C1 81 builds 0x41, below MIN[2] = 0x80), values past U+10FFFF and
    // surrogates.
    if (c < MIN[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    return c;
}

} // namespace

std::variant<Key, ModifierOnly> key_from_name(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, NamedKey>, 13> NAMED = {{
        {"Enter", NamedKey::Enter},
        {"Escape", NamedKey::Escape},
        {"Backspace", NamedKey::Backspace},
        {"Delete", NamedKey::Delete},
        {"Tab", NamedKey::Tab},
        {"ArrowUp", NamedKey::ArrowUp},
        {"ArrowDown", NamedKey::ArrowDown},
        {"ArrowLeft", NamedKey::ArrowLeft},
        {"ArrowRight", NamedKey::ArrowRight},
        {"Home", NamedKey::Home},
        {"End", NamedKey::End},
        {"PageUp", NamedKey::PageUp},
        {"PageDown", NamedKey::PageDown},
    }};
    static constexpr std::array<std::string_view, 7> MODIFIERS = {"Shift", "Control", "Alt",     "AltGraph",
                                                                  "Meta",  "Fn",      "CapsLock"};
    for (const auto& [text, key] : NAMED)
        if (name == text) return Key{key};
    for (const std::string_view m : MODIFIERS)
        if (name == m) return ModifierOnly{};
    // A single character such as "a" becomes a character key; any other unknown name falls through
    // to Unidentified.
    if (const std::optional<char32_t> c = single_scalar(name)) return Key{*c};
    return Key{NamedKey::Unidentified};
}

} // namespace lattica::core::input
