/*
 * Wraps a FreeType face opened from a private copy of the font bytes, with a PairKerning reader
 * over the same copy. parse creates the library, opens the face and requires a scalable font with
 * nonzero units per em; only then does it build the kerning. The aborting constructor delegates to
 * parse. Line metrics, kerning and advances all scale from font units by px / units_per_em so they
 * agree, and rasterise copies FreeType's grey bitmap into a Glyph.
 */
#include "lattica/text/face.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lattica::text {

// Held through unique_ptr, so moving a Face never moves the byte buffer that FreeType and the
// kerning reader both point into.
struct Face::Impl {
    std::vector<std::uint8_t> bytes;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    PairKerning kerning;
    // FreeType keeps one current size per face; remembering it saves a
    // FT_Set_Char_Size per glyph when a line is rasterised.
    mutable FT_F26Dot6 current_size = -1;

    // The face is released before the library that made it; either may be null when parse stopped
    // early.
    ~Impl() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

namespace {

std::string ft_error(FT_Error error) {
    // FT_Error_String answers null when FreeType has no error texts, hence the numeric fallback.
    if (const char* text = FT_Error_String(error)) return text;
    return "FreeType error " + std::to_string(error);
}

} // namespace

Face::Face(std::unique_ptr<Impl> impl, std::uint32_t id) : impl_(std::move(impl)), id_(id) {}
Face::Face(Face&&) noexcept = default;
Face& Face::operator=(Face&&) noexcept = default;
Face::~Face() = default;

std::optional<Face> Face::parse(std::span<const std::uint8_t> bytes, std::uint32_t id,
                                std::string& error) {
    auto impl = std::make_unique<Impl>();
    // The copy must outlive the face, because FT_New_Memory_Face reads from this buffer rather
    // than copying it.
    impl->bytes.assign(bytes.begin(), bytes.end());
    if (FT_Error e = FT_Init_FreeType(&impl->library)) {
        error = ft_error(e);
        return std::nullopt;
    }
    if (FT_Error e = FT_New_Memory_Face(impl->library, impl->bytes.data(),
                                        static_cast<FT_Long>(impl->bytes.size()), 0, &impl->face)) {
        error = ft_error(e);
        return std::nullopt;
    }
    if (!FT_IS_SCALABLE(impl->face) || impl->face->units_per_EM == 0) {
        error = "not a scalable font";
        return std::nullopt;
    }
    // Built last, over the stored copy, so its view points at bytes this Impl owns.
    impl->kerning = PairKerning(impl->bytes);
    return Face(std::move(impl), id);
}

Face::Face(std::span<const std::uint8_t> bytes, std::uint32_t id) {
    std::string error;
    std::optional<Face> face = parse(bytes, id, error);
    if (!face) {
        std::fprintf(stderr, "embedded font %u won't parse: %s\n", id, error.c_str());
        std::abort();
    }
    *this = std::move(*face);
}

std::string Face::debug() const { return "Face { id: " + std::to_string(id_) + " }"; }

std::uint16_t Face::units_per_em() const { return impl_->face->units_per_EM; }

LineMetrics Face::line_metrics(float px) const {
    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(impl_->face, FT_SFNT_HHEA));
    // A missing hhea table, or one with both values 0, falls back to 0.8 and −0.2 of px.
    if (!hhea || (hhea->Ascender == 0 && hhea->Descender == 0)) return {0.8f * px, -0.2f * px};
    const float per_unit = px / static_cast<float>(units_per_em());
    return {static_cast<float>(hhea->Ascender) * per_unit, static_cast<float>(hhea->Descender) * per_unit};
}

std::uint16_t Face::glyph_index(char32_t character) const {
    return static_cast<std::uint16_t>(FT_Get_Char_Index(impl_->face, character));
}

std::int32_t Face::kern(std::uint16_t left, std::uint16_t right) const {
    return impl_->kerning.kern(left, right);
}

float Face::kern_px(char32_t left, char32_t right, float px) const {
    const std::int32_t units = kern(glyph_index(left), glyph_index(right));
    // Font units scale linearly: −50 units at 16 px with 1000 units per em give −0.8 px.
    return static_cast<float>(units) * px / static_cast<float>(units_per_em());
}

Glyph Face::rasterise(std::uint16_t index, float px) const {
    Glyph glyph;
    FT_Face face = impl_->face;
    // The advance comes straight from the font's metrics so that it is exact
    // at every size and agrees with kerning, which is scaled the same way.
    FT_Fixed advance_units = 0;
    // FT_LOAD_NO_SCALE answers the advance in font units; if the call fails, the advance stays 0.
    if (FT_Get_Advance(face, index, FT_LOAD_NO_SCALE, &advance_units) == 0)
        glyph.advance = static_cast<float>(advance_units) * px / static_cast<float>(units_per_em());
    // Written as !(px > 0) so that NaN stops here too; such sizes keep the advance but get no
    // coverage.
    if (!(px > 0.0f) || px > MAX_RASTER_PX) return glyph;

    // FreeType takes 26.6 fixed point, and at 72 dpi points equal pixels, so 12.5 px becomes 800.
    const auto size = static_cast<FT_F26Dot6>(std::lround(px * 64.0f));
    if (size != impl_->current_size) {
        // On failure current_size is left unchanged, so the next call tries again.
        if (FT_Set_Char_Size(face, 0, size, 72, 72) != 0) return glyph;
        impl_->current_size = size;
    }
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return glyph;
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) return glyph;
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    // Only 8-bit grey fits Glyph's coverage; an empty bitmap keeps zero size.
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.width == 0 || bitmap.rows == 0) return glyph;
    glyph.width = bitmap.width;
    glyph.height = bitmap.rows;
    glyph.xmin = face->glyph->bitmap_left;
    // bitmap_top runs up from the baseline to the top row, so top 10 with 12 rows gives ymin −2.
    glyph.ymin = face->glyph->bitmap_top - static_cast<std::int32_t>(bitmap.rows);
    glyph.coverage.resize(std::size_t{bitmap.width} * bitmap.rows);
    // Rows are copied one by one because FreeType's pitch can differ from the width.
    for (unsigned row = 0; row < bitmap.rows; ++row) {
        const unsigned char* src = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
        std::memcpy(glyph.coverage.data() + std::size_t{row} * bitmap.width, src, bitmap.width);
    }
    return glyph;
}

} // namespace lattica::text
