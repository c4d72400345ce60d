#pragma once

#include "lattica/text/face.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lattica::text {

/// The size key of a pixel size: round(px × 4) (quarter-pixel buckets),
/// half away from zero, saturated to 0 … UINT32_MAX; NaN gives 0.
[[nodiscard]] std::uint32_t size_key(float px);

/// Decodes the next character of UTF-8 text at `pos` and advances `pos`.
/// A malformed or truncated sequence yields U+FFFD and consumes one byte,
/// so every input ends in a finite number of steps.
[[nodiscard]] char32_t next_utf8(std::string_view text, std::size_t& pos);

/// The glyph cache: one rasterised `Glyph` per (character, face id, size key).
/// Entries are never evicted; references stay valid for the cache's life.
/// One cache per thread, used on that thread only. [main-thread]
class Text {
public:
    Text() = default;

    /// The glyph of `character` at `px`, rasterised at size key / 4 pixels on
    /// the first request and cached.
    const Glyph& glyph(const Face& face, char32_t character, float px);

    /// The logical width of one line drawn at `size` logical units and
    /// `scale` pixels per unit: advances plus pair kerning at px = size ×
    /// scale, divided by scale. Equals what drawing the line advances.
    float width(const Face& face, std::string_view text, float size, float scale);

    /// Number of cached glyphs.
    [[nodiscard]] std::size_t cached() const { return glyphs_.size(); }

    /// Debug form: "Text { cached: N }".
    [[nodiscard]] std::string debug() const;

private:
    struct Key {
        char32_t character;
        std::uint32_t face;
        std::uint32_t size;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept;
    };
    std::unordered_map<Key, Glyph, KeyHash> glyphs_;
};

/// The editor thread's Jost Medium face (id 0) and glyph cache, created on
/// first use and kept for the thread's life. [main-thread]
Face& editor_face();
Text& editor_text();

} // namespace lattica::text
