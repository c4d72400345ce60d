/*
 * Turns text into cached rasterised glyphs and measures line widths. size_key buckets pixel sizes
 * to quarter pixels, next_utf8 decodes one code point per call and substitutes U+FFFD for
 * malformed bytes, and Text keeps one Glyph per character, face id and size bucket, rasterised at
 * the bucket's size rather than the requested one. width walks a string through next_utf8, adding
 * kerning between neighbours and cached advances. editor_face and editor_text are thread_local, so
 * each thread has its own face and glyph cache.
 */
#include "lattica/text/glyph_cache.hpp"

#include "lattica/text/jost_medium_data.hpp"

#include <cmath>
#include <limits>

namespace lattica::text {

std::uint32_t size_key(float px) {
    // Example: 12.1 px gives 48.4, so key 48; 12.125 px gives 48.5, which std::round takes away
    // from zero, so key 49.
    const double key = std::round(static_cast<double>(px) * 4.0);
    // Zero, negative and NaN sizes all map to key 0, because NaN fails every comparison.
    if (!(key > 0.0)) return 0; // also NaN
    if (key >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(key);
}

char32_t next_utf8(std::string_view text, std::size_t& pos) {
    constexpr char32_t REPLACEMENT = 0xfffd;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    std::size_t extra = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xe0) == 0xc0) {
        extra = 1; c = lead & 0x1f; min = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        extra = 2; c = lead & 0x0f; min = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        extra = 3; c = lead & 0x07; min = 0x10000;
    } else {
        ++pos;
        return REPLACEMENT;
    }
    // The remaining bytes, lead included, must number more than extra. A lone 0xc3 at the end of
    // the text therefore yields one replacement.
    if (text.size() - pos <= extra) {
        ++pos;
        return REPLACEMENT;
    }
    for (std::size_t i = 1; i <= extra; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xc0) != 0x80) {
            // On any error only the lead byte is consumed, so the next byte is decoded on its own:
            // "\xc3A" gives U+FFFD then 'A'.
            ++pos;
            return REPLACEMENT;
        }
        c = (c << 6) | (b & 0x3f);
    }
    // This rejects overlong forms (c0 af decodes to 0x2f, below the 0x80 minimum), values past
    // U+10FFFF and UTF-16 surrogates.
    if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) {
        ++pos;
        return REPLACEMENT;
    }
    pos += extra + 1;
    return c;
}

std::size_t Text::KeyHash::operator()(const Key& k) const noexcept {
    // The character fills the high 32 bits and the face id and size key the low ones; the shifts
    // and multiply then spread high bits into the low bits used for bucketing.
    std::uint64_t h = (std::uint64_t{k.character} << 32) ^ (std::uint64_t{k.face} << 24) ^ k.size;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
}

const Glyph& Text::glyph(const Face& face, char32_t character, float px) {
    const Key key{character, face.id(), size_key(px)};
    auto it = glyphs_.find(key);
    if (it == glyphs_.end())
        it = glyphs_.emplace(key, face.rasterise(face.glyph_index(character), static_cast<float>(key.size) / 4.0f)).first;
    return it->second;
}

float Text::width(const Face& face, std::string_view text, float size, float scale) {
    const float px = size * scale;
    float pen = 0.0f;
    char32_t previous = 0;
    bool first = true;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = next_utf8(text, pos);
        // Kerning is asked for by code point, not glyph index, and only between consecutive
        // characters.
        if (!first) pen += face.kern_px(previous, c, px);
        pen += glyph(face, c, px).advance;
        previous = c;
        first = false;
    }
    // Dividing by scale returns logical units, so quarter-pixel sizes measure the same at every
    // zoom. Empty text gives 0.
    return first ? 0.0f : pen / scale;
}

std::string Text::debug() const { return "Text { cached: " + std::to_string(glyphs_.size()) + " }"; }

Face& editor_face() {
    thread_local Face face(JOST_MEDIUM, 0);
    return face;
}

Text& editor_text() {
    thread_local Text text;
    return text;
}

} // namespace lattica::text
