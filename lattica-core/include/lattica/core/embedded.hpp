#pragma once

#include "lattica/core/assets.hpp"
#include "lattica/core/raster.hpp"
#include "lattica/model/skin.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lattica::core {

// The image and skin records are the layout model's constant data; this
// library decodes and draws them.
using lattica::EmbeddedPngs;
using lattica::EmbeddedSource;
using lattica::NamedSource;
using lattica::Skin;

/// One (scale, bytes-or-name) source of an image.
struct Source {
    float scale = 1.0f;
    std::variant<std::span<const std::uint8_t>, std::string_view> data;

    [[nodiscard]] bool named() const { return data.index() == 1; }
};

/// The bytes actually decoded: the static embedded slice or a shared copy
/// taken from the asset store (kept alive while decoding).
struct Bytes {
    std::span<const std::uint8_t> data;
    SharedBytes owner;
};

/// The (scale, source) pairs of whichever list of `pngs` is present, in list
/// order. [any-thread]
[[nodiscard]] std::vector<Source> scales(const EmbeddedPngs& pngs);

/// Index of the preferred source for target scale `t` among `scales`: the
/// smallest scale ≥ t, else the largest below t; ties keep the first in list
/// order; nothing for an empty list. Downsampling from above is preferred to
/// upsampling. NaN scales are never chosen.
[[nodiscard]] std::optional<std::size_t> preferred_source(std::span<const float> scales, float t);

/// The physical size of a `width` × `height` logical image at `scale`:
/// round half away from zero, at least 1 × 1.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> physical_size(float width, float height, float scale);

/// Supplies the faceplate background at any scale.
class RasterSource {
public:
    virtual ~RasterSource() = default;
    /// Logical size (width, height). [main-thread]
    [[nodiscard]] virtual std::pair<float, float> size() const = 0;
    /// The image rendered at `scale`, valid until the next call. [main-thread]
    virtual const Pixmap& faceplate(float scale) = 0;
};

/// One cached rendering of an image.
struct CacheEntry {
    Pixmap pixmap;                  ///< exact physical size for `scale`
    float scale = 0.0f;             ///< compared bit for bit
    bool provisional = false;       ///< drawn from a stand-in (missing named asset)
    std::uint64_t generation = 0;   ///< asset-store generation when rendered
    std::optional<Trimmed> trimmed; ///< the pixmap's visible part, once asked for
};

/// Renders one `EmbeddedPngs` at any scale, from the best source, keeping
/// the two most recently used scales. [main-thread]
class EmbeddedRaster : public RasterSource {
public:
    /// `pngs` is a static table and must outlive the raster.
    EmbeddedRaster(const EmbeddedPngs& pngs, Colour blank_colour);

    [[nodiscard]] std::pair<float, float> size() const override { return {pngs_->width, pngs_->height}; }

    /// The cached or freshly rendered image at `scale`: decoded from the
    /// preferred available source, resampled (bicubic) to the exact physical
    /// size only when the source's size differs. A provisional image (its
    /// preferred named source not yet provided) is redrawn once the asset
    /// store's generation moves on. A corrupt PNG is fatal:
    /// "faceplate PNG for scale {} ({}) is corrupt: {}".
    const Pixmap& faceplate(float scale) override;

    /// The visible part of `faceplate(scale)` (`trim` with TRIM_MARGIN),
    /// computed once per rendering and dropped with it; valid until the next
    /// call.
    const Trimmed& trimmed(float scale);

    /// Requests the named asset preferred for `scale` when the store lacks
    /// it; decodes nothing.
    void want(float scale) const;

    /// Whether a cached entry of `scale` exists and is provisional.
    [[nodiscard]] bool is_stand_in(float scale) const;

    void clear_cache() { cache_.clear(); }
    [[nodiscard]] const std::vector<CacheEntry>& cache() const { return cache_; }
    [[nodiscard]] Colour blank_colour() const { return blank_colour_; }

    static constexpr std::size_t CACHE_ENTRIES = 2;
    /// The transparent margin kept around a trimmed image: a one-to-one
    /// rotation needs a border of 2 to be drawn unclipped
    /// (`unclipped_border`), and 3 leaves room for the rounding of a scale
    /// times its reciprocal.
    static constexpr std::uint32_t TRIM_MARGIN = 3;

private:
    const EmbeddedPngs* pngs_;
    Colour blank_colour_;
    std::vector<CacheEntry> cache_; // oldest first
};

/// The decoded frames of one skin, shared by every control that uses it.
/// [main-thread]
class SkinRaster {
public:
    /// One transparent-blank raster per frame; `skin` is static and is this
    /// raster's identity.
    explicit SkinRaster(const Skin& skin);

    /// Frame `index` at `scale`, valid until the next call. A new scale first
    /// lets every frame want its assets, so a skin's requests go out together.
    /// An index beyond the frames is a programming error (fatal).
    const Pixmap& frame(std::size_t index, float scale);

    /// The visible part of frame `index` at `scale` (`EmbeddedRaster::trimmed`)
    /// valid until the next call; an index beyond the frames is fatal as for
    /// `frame`.
    const Trimmed& trimmed(std::size_t index, float scale);

    /// Records `scale` and lets every frame want its assets when it differs
    /// from the last one (sprite widgets prefetch through this).
    void prefetch(float scale);

    [[nodiscard]] const Skin& skin() const { return *skin_; }
    [[nodiscard]] std::optional<float> last_scale() const { return last_scale_; }
    [[nodiscard]] std::size_t frame_count() const { return rasters_.size(); }
    [[nodiscard]] const EmbeddedRaster& raster(std::size_t index) const { return rasters_.at(index); }

private:
    EmbeddedRaster& at(std::size_t index);

    const Skin* skin_;
    std::vector<EmbeddedRaster> rasters_;
    std::optional<float> last_scale_;
};

/// Shared skin rasters by skin identity. [main-thread]
class SkinCache {
public:
    enum Sharing { OWN, PROCESS };
    /// PROCESS: also shared with every other such cache of the process while
    /// any holder keeps a raster, so a second editor finds the frames the
    /// first one decoded; they go with the last holder.
    explicit SkinCache(Sharing sharing = OWN) : sharing_(sharing) {}
    /// The raster of `skin` (the same static record), created on first use.
    std::shared_ptr<SkinRaster> get(const Skin& skin);
    [[nodiscard]] std::size_t size() const { return rasters_.size(); }

private:
    Sharing sharing_;
    std::vector<std::shared_ptr<SkinRaster>> rasters_;
};

/// A faceplate raster of `pngs` shared by every holder in the process while any
/// holder lives: an editor opened while another is open draws the images the
/// first one decoded. [main-thread]
[[nodiscard]] std::unique_ptr<RasterSource> shared_raster(const EmbeddedPngs& pngs, Colour blank_colour);

} // namespace lattica::core
