#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lattica::text {

/// Horizontal pair kerning read from a font's OpenType GPOS table: the pair
/// adjustment lookups (type 2, directly or through extension lookups) that
/// the table's "kern" features reference. Only the first glyph's x-advance
/// adjustment is used, which is what horizontal kerning is made of.
///
/// The reader keeps a view of the font bytes; the caller keeps them alive.
/// Malformed or truncated tables never read outside the font: whatever
/// cannot be read contributes no kerning. [any-thread]
class PairKerning {
public:
    /// An empty reader: every pair answers 0.
    PairKerning() = default;

    /// Reads the table directory of `font` (an sfnt file, collection index 0).
    explicit PairKerning(std::span<const std::uint8_t> font);

    /// The adjustment between glyphs `left` and `right` in font units
    /// (negative draws them closer). Lookups accumulate; within one lookup
    /// the first subtable that covers the pair decides, as shaping does.
    [[nodiscard]] std::int32_t kern(std::uint16_t left, std::uint16_t right) const;

    /// Whether any pair adjustment subtable was found.
    [[nodiscard]] bool empty() const { return lookups_.empty(); }

private:
    struct Lookup {
        std::vector<std::uint32_t> subtables; // offsets of pair subtables in the font
    };
    std::span<const std::uint8_t> font_;
    std::vector<Lookup> lookups_;
};

} // namespace lattica::text
