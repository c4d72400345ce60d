#pragma once

#include "lattica/text/kerning.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lattica::text {

/// Horizontal line metrics in pixels: ascent above the baseline (positive)
/// and descent below it (negative).
struct LineMetrics {
    float ascent = 0.0f;
    float descent = 0.0f;
};

/// A glyph's 8-bit coverage at one pixel size. `xmin` is the distance from
/// the pen position to the bitmap's left edge and `ymin` the distance from
/// the baseline up to the bitmap's bottom edge, both in whole pixels;
/// `coverage` holds width × height bytes, row-major, top row first,
/// 0 = empty, 255 = fully covered.
struct Glyph {
    std::vector<std::uint8_t> coverage;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t xmin = 0;
    std::int32_t ymin = 0;
    float advance = 0.0f;
};

/// A parsed TrueType font plus the number `id` that keys glyph caches.
/// Glyphs are rasterised without hinting, so coverage and advances scale
/// smoothly with the pixel size. A face is used on one thread only.
class Face {
public:
    /// Parses `bytes` (a private copy is kept). A font that will not parse is
    /// fatal: "embedded font {id} won't parse: {reason}". [main-thread]
    Face(std::span<const std::uint8_t> bytes, std::uint32_t id);

    /// As the constructor, but answers the parser's reason instead of stopping.
    [[nodiscard]] static std::optional<Face> parse(std::span<const std::uint8_t> bytes,
                                                   std::uint32_t id, std::string& error);

    Face(Face&&) noexcept;
    Face& operator=(Face&&) noexcept;
    ~Face();

    [[nodiscard]] std::uint32_t id() const { return id_; }

    /// Debug form: "Face { id: N }".
    [[nodiscard]] std::string debug() const;
    [[nodiscard]] std::uint16_t units_per_em() const;

    /// The font's horizontal line metrics scaled to `px`; a font without them
    /// answers ascent 0.8 × px and descent −0.2 × px.
    [[nodiscard]] LineMetrics line_metrics(float px) const;

    /// The glyph index of `character`; 0 (the missing-glyph shape) when absent.
    [[nodiscard]] std::uint16_t glyph_index(char32_t character) const;

    /// Pair kerning between two glyph indexes in font units.
    [[nodiscard]] std::int32_t kern(std::uint16_t left, std::uint16_t right) const;

    /// Kerning between two characters at `px`, in pixels.
    [[nodiscard]] float kern_px(char32_t left, char32_t right, float px) const;

    /// Rasterises glyph `index` at `px` pixels per em. Sizes beyond
    /// MAX_RASTER_PX keep their advance but get no coverage, so a
    /// nonsensical size cannot exhaust memory.
    [[nodiscard]] Glyph rasterise(std::uint16_t index, float px) const;

    static constexpr float MAX_RASTER_PX = 2048.0f;

private:
    struct Impl;
    Face(std::unique_ptr<Impl> impl, std::uint32_t id);
    std::unique_ptr<Impl> impl_;
    std::uint32_t id_ = 0;
};

} // namespace lattica::text
