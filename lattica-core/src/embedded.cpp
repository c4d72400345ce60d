/*
 * Turns PNG faceplates, embedded or fetched by name through assets, into pixmaps at a requested
 * scale. For each scale the preferred source is the smallest source scale at or above it, else the
 * largest below. When that source is not yet available it is requested, and the best available
 * source, or a blank fill, is used and marked provisional. EmbeddedRaster caches a few results and
 * rebuilds provisional ones once the asset generation changes. SkinRaster holds one raster per
 * skin frame, and SkinCache and shared_raster share rasters by the address of their record.
 */
#include "lattica/core/embedded.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace lattica::core {
namespace {

// The rasteriser's largest surface side; a larger request (an absurd scale)
// is clamped rather than exhausting memory.
constexpr double MAX_SIDE = 32767.0;

// Scales match by bit pattern, so a cache keyed on a scale hits only for the exact same float, and
// 0.0 and -0.0 differ.
bool same_scale(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// Rounds to whole pixels, at least 1 and at most MAX_SIDE; 10.3 at scale 2 gives 20.6, then 21.
std::uint32_t side(float logical, float scale) {
    const double v = std::round(double(logical) * double(scale));
    if (!(v >= 1.0)) return 1; // also NaN
    return static_cast<std::uint32_t>(std::min(v, MAX_SIDE));
}

// Embedded bytes are always available; a named source is available once assets::get returns its
// data.
bool available(const Source& s) {
    return !s.named() || assets::get(std::get<std::string_view>(s.data)).has_value();
}

// Filters the sources, picks among their scales, then maps the pick back to an index into sources.
std::optional<std::size_t> preferred_among(const std::vector<Source>& sources, float t, bool only_available) {
    std::vector<float> scales;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (only_available && !available(sources[i])) continue;
        scales.push_back(sources[i].scale);
        index.push_back(i);
    }
    const std::optional<std::size_t> chosen = preferred_source(scales, t);
    if (!chosen) return std::nullopt;
    return index[*chosen];
}

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::abort();
}

// %g prints 1.5 as "1.5" and 2 as "2", without trailing zeros.
std::string scale_text(float scale) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", double(scale));
    return buf;
}

} // namespace

// Copies each source's scale and its bytes or name into one Source list, keeping their order.
std::vector<Source> scales(const EmbeddedPngs& pngs) {
    std::vector<Source> out;
    if (const auto* embedded = std::get_if<std::span<const EmbeddedSource>>(&pngs.sources)) {
        for (const EmbeddedSource& s : *embedded) out.push_back({s.scale, s.png});
    } else {
        for (const NamedSource& s : std::get<std::span<const NamedSource>>(pngs.sources)) out.push_back({s.scale, s.name});
    }
    return out;
}

// Prefers the smallest scale at or above t and falls back to the largest below; for scales {1, 2,
// 3}, t = 1.5 picks 2 and t = 4 picks 3. Ties keep the first index, NaN scales are never picked,
// and a NaN t or an empty span gives nullopt.
std::optional<std::size_t> preferred_source(std::span<const float> scales, float t) {
    std::optional<std::size_t> above;
    std::optional<std::size_t> below;
    for (std::size_t i = 0; i < scales.size(); ++i) {
        const float s = scales[i];
        if (s >= t) {
            if (!above || s < scales[*above]) above = i;
        } else if (s < t) {
            if (!below || s > scales[*below]) below = i;
        }
    }
    return above ? above : below;
}

std::pair<std::uint32_t, std::uint32_t> physical_size(float width, float height, float scale) {
    return {side(width, scale), side(height, scale)};
}

EmbeddedRaster::EmbeddedRaster(const EmbeddedPngs& pngs, Colour blank_colour)
    : pngs_(&pngs), blank_colour_(blank_colour) {}

// Requests the preferred source for this scale when it is named and not yet loaded, leaving the
// cache untouched.
void EmbeddedRaster::want(float scale) const {
    const std::vector<Source> sources = scales(*pngs_);
    const std::optional<std::size_t> best = preferred_among(sources, scale, false);
    if (best && !available(sources[*best])) assets::want(std::get<std::string_view>(sources[*best].data));
}

// True when a cache entry for this scale holds a provisional image, even one made under an older
// generation.
bool EmbeddedRaster::is_stand_in(float scale) const {
    return std::any_of(cache_.begin(), cache_.end(),
                       [&](const CacheEntry& e) { return same_scale(e.scale, scale) && e.provisional; });
}

const Pixmap& EmbeddedRaster::faceplate(float scale) {
    const std::uint64_t g = assets::generation();
    // An entry is reused if it is final, or if it is provisional but made under the current
    // generation. A hit moves to the back, so the front is the least recently used.
    const auto hit = std::find_if(cache_.begin(), cache_.end(), [&](const CacheEntry& e) {
        return same_scale(e.scale, scale) && (!e.provisional || e.generation == g);
    });
    if (hit != cache_.end()) {
        std::rotate(hit, hit + 1, cache_.end());
        return cache_.back().pixmap;
    }
    // Stale provisional entries for this scale are removed before rebuilding.
    std::erase_if(cache_, [&](const CacheEntry& e) { return same_scale(e.scale, scale); });

    const auto [w, h] = physical_size(pngs_->width, pngs_->height, scale);
    const std::vector<Source> sources = scales(*pngs_);
    bool provisional = false;
    // provisional marks that a better source is still to come, even when a lesser one decodes
    // below.
    if (const auto best = preferred_among(sources, scale, false); best && !available(sources[*best])) {
        assets::want(std::get<std::string_view>(sources[*best].data));
        provisional = true;
    }

    Pixmap pixmap;
    if (const auto chosen = preferred_among(sources, scale, true)) {
        const Source& source = sources[*chosen];
        Bytes bytes;
        std::string label = "embedded";
        if (source.named()) {
            label = std::string(std::get<std::string_view>(source.data));
            // The fetched value is held in bytes.owner and viewed through bytes.data.
            bytes.owner = *assets::get(label);
            bytes.data = *bytes.owner;
        } else {
            bytes.data = std::get<std::span<const std::uint8_t>>(source.data);
        }
        std::string error;
        std::optional<Pixmap> decoded = decode_png(bytes.data, error);
        if (!decoded)
            fatal("faceplate PNG for scale " + scale_text(scale) + " (" + label + ") is corrupt: " + error);
        // An image of the wrong size is resampled bicubically to w x h, and the Source blend mode
        // replaces every pixel.
        if (decoded->width() == w && decoded->height() == h) {
            pixmap = std::move(*decoded);
        } else {
            pixmap = Pixmap(w, h);
            const PixmapPaint paint{1.0f, BlendMode::Source, FilterQuality::Bicubic, true};
            pixmap.as_mut().draw_pixmap(
                0, 0, decoded->as_ref(), paint,
                Transform::scale(float(w) / float(decoded->width()), float(h) / float(decoded->height())));
        }
    } else {
        // With no source loaded, the blank colour stands in, marked provisional so a later
        // generation replaces it.
        pixmap = Pixmap(w, h);
        pixmap.as_mut().fill(blank_colour_);
        provisional = true;
    }
    cache_.push_back(CacheEntry{std::move(pixmap), scale, provisional, g, std::nullopt});
    // Evicts the least recently used entry beyond CACHE_ENTRIES; the new entry at the back
    // survives.
    if (cache_.size() > CACHE_ENTRIES) cache_.erase(cache_.begin());
    return cache_.back().pixmap;
}

const Trimmed& EmbeddedRaster::trimmed(float scale) {
    // faceplate leaves this scale's entry last, so back() is that entry, and its trim is computed
    // only once.
    faceplate(scale);
    CacheEntry& entry = cache_.back();
    if (!entry.trimmed) entry.trimmed = trim(entry.pixmap.as_ref(), TRIM_MARGIN);
    return *entry.trimmed;
}

SkinRaster::SkinRaster(const Skin& skin) : skin_(&skin) {
    rasters_.reserve(skin.frames.size());
    for (const EmbeddedPngs& frame : skin.frames) rasters_.emplace_back(frame, Colour::transparent());
}

// Requests every frame only when the scale differs from the previous prefetch.
void SkinRaster::prefetch(float scale) {
    if (last_scale_ && same_scale(*last_scale_, scale)) return;
    last_scale_ = scale;
    for (const EmbeddedRaster& r : rasters_) r.want(scale);
}

EmbeddedRaster& SkinRaster::at(std::size_t index) {
    // An out-of-range frame index aborts, naming the skin and its frame count.
    if (index >= rasters_.size())
        fatal("skin \"" + std::string(skin_->name) + "\" has " + std::to_string(rasters_.size()) +
              " frames; frame " + std::to_string(index) + " asked for");
    return rasters_[index];
}

const Pixmap& SkinRaster::frame(std::size_t index, float scale) {
    EmbeddedRaster& raster = at(index);
    prefetch(scale);
    return raster.faceplate(scale);
}

const Trimmed& SkinRaster::trimmed(std::size_t index, float scale) {
    EmbeddedRaster& raster = at(index);
    prefetch(scale);
    return raster.trimmed(scale);
}

namespace {

// The process's shared rasters, by the identity of their static record; an
// entry lives as long as some holder keeps it.
template <class Record, class Raster>
class Registry {
public:
    template <class Make>
    std::shared_ptr<Raster> get(const Record& record, Make make) {
        // Expired entries are pruned first, so a record whose raster was released gets a fresh one
        // from make.
        std::erase_if(entries_, [](const auto& e) { return e.second.expired(); });
        for (const auto& [key, weak] : entries_)
            if (key == &record) return weak.lock();
        std::shared_ptr<Raster> raster = make();
        entries_.emplace_back(&record, raster);
        return raster;
    }

private:
    std::vector<std::pair<const Record*, std::weak_ptr<Raster>>> entries_;
};

class SharedRaster final : public RasterSource {
public:
    explicit SharedRaster(std::shared_ptr<EmbeddedRaster> raster) : raster_(std::move(raster)) {}
    [[nodiscard]] std::pair<float, float> size() const override { return raster_->size(); }
    const Pixmap& faceplate(float scale) override { return raster_->faceplate(scale); }

private:
    std::shared_ptr<EmbeddedRaster> raster_;
};

} // namespace

// Returns this cache's raster for the skin, matched by address. Otherwise it takes the process
// registry's raster under PROCESS sharing, or a new private one, and the cache keeps it alive.
std::shared_ptr<SkinRaster> SkinCache::get(const Skin& skin) {
    for (const auto& r : rasters_)
        if (&r->skin() == &skin) return r;
    if (sharing_ == PROCESS) {
        static Registry<Skin, SkinRaster> shared;
        rasters_.push_back(shared.get(skin, [&] { return std::make_shared<SkinRaster>(skin); }));
    } else {
        rasters_.push_back(std::make_shared<SkinRaster>(skin));
    }
    return rasters_.back();
}

// Rasters are shared per EmbeddedPngs address, so blank_colour takes effect only when no live
// raster exists for pngs.
std::unique_ptr<RasterSource> shared_raster(const EmbeddedPngs& pngs, Colour blank_colour) {
    static Registry<EmbeddedPngs, EmbeddedRaster> shared;
    return std::make_unique<SharedRaster>(
        shared.get(pngs, [&] { return std::make_shared<EmbeddedRaster>(pngs, blank_colour); }));
}

} // namespace lattica::core
