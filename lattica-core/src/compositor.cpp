/*
 * Redraws only the damaged parts of a layout's frame. Callers report changes through damage,
 * show_page, set_badge, set_scale and the overlay setters, which collect pending rectangles in
 * frame pixels, and render then composes each one. Composition layers, in order, the faceplate,
 * each page group's cropped shown page, the widgets of shown controls (dimmed ones blended with
 * what lay beneath), the badge, and the overlays with top last. Page crops and the frame size
 * depend on the scale, so set_scale drops the crops and damages everything. render needs a target
 * of frame_size() and one WidgetState per control, and it leaves the pending list empty.
 */
#include "lattica/core/compositor.hpp"

#include "lattica/core/assets.hpp"
#include "lattica/core/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

namespace lattica::core {
namespace {

// Prints the message to standard error and aborts, so callers never see a return when a
// precondition is broken.
[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::abort();
}

// Rounds the scaled side to whole pixels, turns a non-finite product into 1 and keeps the result
// within 1 to 1e6; for example, 100.4 at scale 1.5 gives 150.6, then 151.
std::uint32_t frame_side(float logical, float scale) {
    const double v = std::round(double(logical) * double(scale));
    return static_cast<std::uint32_t>(std::clamp(std::isfinite(v) ? v : 1.0, 1.0, 1.0e6));
}

// True when inner lies wholly inside outer, edges included, so a rect contains itself.
bool contains(const IRect& outer, const IRect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() &&
           inner.bottom() <= outer.bottom();
}

// Widens every side by `by` pixels; a negative value shrinks it, so grow(r, -1) trims one pixel
// from each edge.
IRect grow(const IRect& r, std::int32_t by) { return {r.x - by, r.y - by, r.w + 2 * by, r.h + 2 * by}; }

// Copies the pixels of `src` (positioned at `src_at` in frame pixels) that
// fall inside `dst` (positioned at `dst_at`) and inside `area` when given.
void blit(PixmapRef src, IRect src_at, const PixmapMut& dst, IRect dst_at, std::optional<IRect> area = {}) {
    // Both placements are in frame pixels, so the overlap is the frame area to copy, and
    // subtracting each placement's origin turns it into row and column offsets within each buffer.
    std::optional<IRect> both = src_at.intersect(dst_at);
    if (both && area) both = both->intersect(*area);
    if (!both) return;
    // Each row is one memcpy of both->w pixels at four bytes each, with rows `width` pixels apart
    // in both pixmaps.
    for (std::int32_t row = 0; row < both->h; ++row) {
        const auto sy = std::size_t(both->y - src_at.y + row);
        const auto dy = std::size_t(both->y - dst_at.y + row);
        std::memcpy(dst.data + dy * dst.width + std::size_t(both->x - dst_at.x),
                    src.data + sy * src.width + std::size_t(both->x - src_at.x), std::size_t(both->w) * 4);
    }
}

// Badge colours are a mostly opaque black box behind light grey text drawn at size 1.5.
constexpr Colour BADGE_BOX = Colour::rgba8(0, 0, 0, 200);
constexpr Colour BADGE_TEXT = Colour::rgba8(230, 230, 230);
constexpr float BADGE_TEXT_SIZE = 1.5f;

} // namespace

// Builds one widget per control, in control order, with one SkinCache across the loop so controls
// using the same skin get the same SkinRaster.
Compositor::Compositor(const Layout& layout)
    : Compositor(layout, [&layout] {
          SkinCache skins;
          std::vector<std::unique_ptr<Widget>> widgets;
          widgets.reserve(layout.controls.size());
          for (const Control& c : layout.controls) widgets.push_back(widget_for(c, skins));
          return widgets;
      }()) {}

// Keeps a pointer to layout, so the layout must outlive the compositor. Every group starts on page
// 0 with no crop, and the whole frame is damaged so that the first render draws all of it.
Compositor::Compositor(const Layout& layout, std::vector<std::unique_ptr<Widget>> widgets)
    : layout_(&layout), widgets_(std::move(widgets)) {
    if (widgets_.size() != layout.controls.size()) fatal("one widget per control is required");
    frame_ = {frame_side(layout.width, 1.0f), frame_side(layout.height, 1.0f)};
    shown_.assign(layout.pages.size(), 0);
    for (const PageGroup& g : layout.pages) {
        Group group;
        // One raster per page, with a transparent fill used while no PNG for that page is
        // available.
        for (const EmbeddedPngs& page : g.pages) group.rasters.emplace_back(page, Colour::transparent());
        group.crops.resize(g.pages.size());
        groups_.push_back(std::move(group));
    }
    refresh_regions();
    damage_all();
}

IRect Compositor::frame_rect() const {
    return {0, 0, static_cast<std::int32_t>(frame_.first), static_cast<std::int32_t>(frame_.second)};
}

// A group's region is its layout region at the current scale, clipped to the frame, and nullopt
// when none of it is on the frame.
void Compositor::refresh_regions() {
    for (std::size_t i = 0; i < groups_.size(); ++i)
        groups_[i].region = to_physical(layout_->pages[i].region, scale_).intersect(frame_rect());
}

void Compositor::set_scale(float scale) {
    scale_ = scale;
    // Cached crops were cut at the old scale, so all of them are dropped; refresh_crops rebuilds
    // the shown ones on the next render.
    for (Group& g : groups_) std::fill(g.crops.begin(), g.crops.end(), std::nullopt);
    frame_ = {frame_side(layout_->width, scale), frame_side(layout_->height, scale)};
    refresh_regions();
    damage_all();
}

// Clips to the frame and ignores rects that fall off it, then keeps the list free of nesting. A
// rect already inside a pending one is dropped, and pending rects inside the new one are removed
// before it is added. For example, with (0,0,10,10) pending, (2,2,4,4) changes nothing while
// (0,0,20,20) replaces it. Rects that only partly overlap are both kept.
void Compositor::damage(const IRect& rect) {
    const std::optional<IRect> r = rect.intersect(frame_rect());
    if (!r) return;
    for (const IRect& p : pending_)
        if (contains(p, *r)) return;
    std::erase_if(pending_, [&](const IRect& p) { return contains(*r, p); });
    pending_.push_back(*r);
}

// Replaces every pending rect with the single full-frame one.
void Compositor::damage_all() { pending_.assign(1, frame_rect()); }

// An overlay hides r only if it reports an opaque area more than 2 pixels wide and tall and r lies
// inside that area shrunk by one pixel per side. For example, opaque (10,10,20,20) at scale 1
// hides only rects inside (11,11,18,18). Both top_ and every stacked overlay are checked.
bool Compositor::hidden_by_overlay(const IRect& r) const {
    const auto hides = [&](const Overlay* o) {
        if (!o) return false;
        const std::optional<Rect> opaque = o->opaque();
        if (!opaque) return false;
        IRect cover = to_physical(*opaque, scale_);
        if (cover.w <= 2 || cover.h <= 2) return false;
        cover = grow(cover, -1);
        return contains(cover, r);
    };
    if (hides(top_.get())) return true;
    return std::any_of(overlays_.begin(), overlays_.end(), [&](const auto& o) { return hides(o.get()); });
}

void Compositor::damage_control(ControlId id) {
    const IRect r = to_physical(layout_->controls[id.index()].rect, scale_);
    // Empty control rects, and controls wholly under an opaque overlay that would cover them
    // anyway, add no damage.
    if (r.empty() || hidden_by_overlay(r)) return;
    damage(r);
}

void Compositor::push_overlay(std::unique_ptr<Overlay> overlay) {
    damage(to_physical(overlay->rect(), scale_));
    overlays_.push_back(std::move(overlay));
}

// Returns null when no overlay is stacked; otherwise the removed overlay's area is damaged so that
// what lay under it is redrawn.
std::unique_ptr<Overlay> Compositor::pop_overlay() {
    if (overlays_.empty()) return nullptr;
    std::unique_ptr<Overlay> last = std::move(overlays_.back());
    overlays_.pop_back();
    damage(to_physical(last->rect(), scale_));
    return last;
}

void Compositor::set_overlays(std::vector<std::unique_ptr<Overlay>> overlays) {
    // Both the old and the new overlay areas are damaged: the old so the content beneath is
    // restored, and the new so the overlays get drawn.
    for (const auto& o : overlays_) damage(to_physical(o->rect(), scale_));
    overlays_ = std::move(overlays);
    for (const auto& o : overlays_) damage(to_physical(o->rect(), scale_));
}

void Compositor::set_top(std::unique_ptr<Overlay> overlay) {
    // Either the old or the new top overlay may be null, and only the areas of those present are
    // damaged.
    if (top_) damage(to_physical(top_->rect(), scale_));
    top_ = std::move(overlay);
    if (top_) damage(to_physical(top_->rect(), scale_));
}

// Badge box in logical units: 4 from the left, 13.5 tall, its bottom 4 above the layout's bottom,
// and 6 wider than the text at size 1.5, which leaves 3 on each side of the text drawn at x 7.
Rect Compositor::badge_rect(std::string_view text, float height) {
    return {4.0f, height - 4.0f - 13.5f, 6.0f + text::width(text, BADGE_TEXT_SIZE), 13.5f};
}

// The badge's frame area, or nullopt when no badge is set.
std::optional<IRect> Compositor::badge_damage() const {
    if (!badge_) return std::nullopt;
    return to_physical(badge_rect(*badge_, layout_->height), scale_);
}

void Compositor::set_badge(std::optional<std::string> text) {
    // Setting the same text, or clearing an absent badge, damages nothing; otherwise both the old
    // and the new badge areas are damaged, because the box width follows the text.
    if (text == badge_) return;
    if (const auto old = badge_damage()) damage(*old);
    badge_ = std::move(text);
    if (const auto now = badge_damage()) damage(*now);
}

void Compositor::show_page(std::uint16_t group, std::uint16_t page) {
    // Out-of-range group or page indexes abort. Only the group's on-frame region is damaged, and
    // nothing is damaged when that region lies off the frame.
    if (group >= groups_.size() || page >= groups_[group].rasters.size())
        fatal("page group " + std::to_string(group) + " has no page " + std::to_string(page));
    if (shown_[group] == page) return;
    shown_[group] = page;
    if (groups_[group].region) damage(*groups_[group].region);
}

// Tells ahead of render whether a control will be drawn: it must be shown on the current pages and
// meet some pending rect. Merging in prepare replaces rects only by unions that cover them.
bool Compositor::will_draw(ControlId id) const {
    const Control& c = layout_->controls[id.index()];
    if (!c.shown(shown_)) return false;
    const IRect r = to_physical(c.rect, scale_);
    return std::any_of(pending_.begin(), pending_.end(), [&](const IRect& p) { return p.intersects(r); });
}

void Compositor::prepare() {
    const std::uint64_t generation = assets::generation();
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        Group& group = groups_[g];
        for (std::size_t page = 0; page < group.crops.size(); ++page) {
            std::optional<Crop>& crop = group.crops[page];
            if (!crop || !crop->provisional || crop->generation == generation) continue;
            crop.reset();
            if (page == shown_[g] && group.region) damage(*group.region);
        }
    }
    // Merging applies only when some overlay exists and at least two rects are pending.
    if ((overlays_.empty() && !top_) || pending_.size() < 2) return;
    std::vector<const Overlay*> order;
    for (const auto& o : overlays_) order.push_back(o.get());
    if (top_) order.push_back(top_.get());
    // Every pending rect that meets an overlay's area is replaced by their bounding rect, so that
    // overlay is drawn into one crop rather than several. For example, (0,0,10,10) and
    // (20,0,10,10) under an overlay at (5,0,20,10) become (0,0,30,10). Passes repeat until one
    // merges nothing, because a new union may meet further rects.
    bool merged = true;
    while (merged && pending_.size() >= 2) {
        merged = false;
        for (const Overlay* o : order) {
            const IRect area = to_physical(o->rect(), scale_);
            IRect bounds;
            std::size_t met = 0;
            for (const IRect& p : pending_)
                if (p.intersects(area)) {
                    bounds = union_of(bounds, p);
                    ++met;
                }
            if (met < 2) continue;
            std::erase_if(pending_, [&](const IRect& p) { return p.intersects(area); });
            // damage also removes any pending rect that the union contains.
            damage(bounds);
            merged = true;
        }
    }
}

// Summarises the pending list as its length plus a rolling hash with multiplier 31. Each rect is
// folded in as x ^ y<<16 ^ w<<32 ^ h<<48 after sign extension to 64 bits, so equal lists give
// equal marks and order matters.
std::pair<std::size_t, std::uint64_t> Compositor::damage_mark() const {
    std::uint64_t h = 0;
    for (const IRect& r : pending_) {
        const auto u = [](std::int32_t v) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(v)); };
        h = h * 31 + (u(r.x) ^ u(r.y) << 16 ^ u(r.w) << 32 ^ u(r.h) << 48);
    }
    return {pending_.size(), h};
}

// Cuts a crop for the shown page of each group that has none yet.
void Compositor::refresh_crops() {
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        Group& group = groups_[g];
        const std::uint16_t page = shown_[g];
        if (group.crops[page]) continue;
        const PageGroup& spec = layout_->pages[g];
        if (!(spec.region.w > 0.0f) || !(spec.region.h > 0.0f)) fatal("a page group's region is not empty");
        if (!group.region) fatal("a page group's region is on the faceplate");
        // Every page of the group is requested at this scale, not only the shown one.
        for (const EmbeddedRaster& r : group.rasters) r.want(scale_);
        EmbeddedRaster& raster = group.rasters[page];
        const Pixmap& image = raster.faceplate(scale_);
        const IRect region = *group.region;
        Crop crop{Pixmap(std::uint32_t(region.w), std::uint32_t(region.h)), raster.is_stand_in(scale_),
                  assets::generation()};
        // The page image is placed at the frame origin and the crop at the group region, so the
        // crop receives the image pixels inside that region.
        blit(image.as_ref(), {0, 0, std::int32_t(image.width()), std::int32_t(image.height())}, crop.pixels.as_mut(),
             region);
        group.crops[page] = std::move(crop);
    }
}

// Returns the rects drawn by this call, or an empty list when nothing was pending; the list is
// rebuilt by the next render.
const std::vector<IRect>& Compositor::render(const PixmapMut& target, RasterSource& faceplate,
                                             std::span<const WidgetState> states) {
    if (target.width != frame_.first || target.height != frame_.second)
        fatal("render target must match Compositor::frame_size()");
    if (states.size() != widgets_.size()) fatal("one state per control");
    drawn_.clear();
    // prepare runs before the empty check because dropping stale crops can add damage.
    prepare();
    if (pending_.empty()) return drawn_;
    refresh_crops();
    const Pixmap& face = faceplate.faceplate(scale_);
    // The swap hands the pending rects to drawn_ and leaves pending_ holding the cleared list, so
    // the pending list starts empty again.
    std::swap(drawn_, pending_);
    for (const IRect& r : drawn_) compose(r, target, face, states);
    return drawn_;
}

// The crop covers r plus a one-pixel margin, clipped to the frame. Every layer is drawn into it,
// and only r is copied back to the target.
void Compositor::compose(const IRect& r, const PixmapMut& target, const Pixmap& face,
                         std::span<const WidgetState> states) {
    if (r.empty()) fatal("damage rects are non-empty");
    const std::optional<IRect> clipped = grow(r, 1).intersect(frame_rect());
    if (!clipped) fatal("damage is on the frame");
    const IRect c = *clipped;
    // Only `r` is copied out of the crop; when the crop is `r` itself (the
    // whole frame, so the margin falls outside) it is composed in the frame.
    const bool in_place = c == r;
    const std::size_t words = std::size_t(c.w) * std::size_t(c.h);
    // The scratch buffer only grows and is reused across rects and calls.
    if (!in_place && scratch_.size() < words) scratch_.resize(words);
    const PixmapMut crop = in_place ? target : PixmapMut{scratch_.data(), std::uint32_t(c.w), std::uint32_t(c.h)};

    const IRect face_at{0, 0, std::int32_t(face.width()), std::int32_t(face.height())};
    // The blit leaves pixels the faceplate does not cover untouched, so they are cleared to zero
    // first.
    if (!contains(face_at, c)) std::fill_n(crop.data, words, 0u);
    blit(face.as_ref(), face_at, crop, c);
    for (std::size_t g = 0; g < groups_.size(); ++g)
        if (const auto& cached = groups_[g].crops[shown_[g]]; cached && groups_[g].region)
            blit(cached->pixels.as_ref(), *groups_[g].region, crop, c);

    // Maps logical layout units to crop pixels: it scales, then shifts by the crop's origin, so
    // frame column c.x lands at crop column 0.
    const Transform t{scale_, 0.0f, 0.0f, scale_, -float(c.x), -float(c.y)};
    for (std::size_t i = 0; i < widgets_.size(); ++i) {
        const Control& control = layout_->controls[i];
        if (!control.shown(shown_)) continue;
        const std::optional<IRect> under = to_physical(control.rect, scale_).intersect(c);
        if (!under) continue;
        Widget& w = *widgets_[i];
        // Widgets that draw their own dimmed look skip the blend.
        const bool dim = states[i].dimmed && !w.draws_dimmed();
        // The control's pixels inside the crop, in crop coordinates.
        const IRect local{under->x - c.x, under->y - c.y, under->w, under->h};
        // The pixels under the control are saved before drawing so they can be blended back
        // afterwards.
        if (dim) {
            saved_.resize(std::size_t(local.w) * std::size_t(local.h));
            for (std::int32_t row = 0; row < local.h; ++row)
                std::memcpy(saved_.data() + std::size_t(row) * std::size_t(local.w),
                            crop.data + std::size_t(local.y + row) * crop.width + std::size_t(local.x),
                            std::size_t(local.w) * 4);
        }
        w.draw(crop, control.rect, t, states[i]);
        if (dim) {
            for (std::int32_t row = 0; row < local.h; ++row) {
                auto* drawn = reinterpret_cast<std::uint8_t*>(crop.data + std::size_t(local.y + row) * crop.width +
                                                              std::size_t(local.x));
                const auto* below = reinterpret_cast<const std::uint8_t*>(saved_.data() +
                                                                          std::size_t(row) * std::size_t(local.w));
                // Blends each byte channel as about 40% drawn and 60% below, rounded to nearest;
                // drawn 255 over 0 gives (255*102 + 128) / 256 = 102.
                for (std::size_t b = 0; b < std::size_t(local.w) * 4; ++b)
                    drawn[b] = static_cast<std::uint8_t>((drawn[b] * 102u + below[b] * 154u + 128u) / 256u);
            }
        }
    }

    // The badge is painted through t above all controls and below the overlays.
    if (const auto badge = badge_damage(); badge && badge->intersects(c)) {
        const Rect box = badge_rect(*badge_, layout_->height);
        crop.fill_rect(box, Paint::solid(BADGE_BOX), t);
        text::draw(crop, *badge_, BADGE_TEXT, t, 7.0f, layout_->height - 14.5f, BADGE_TEXT_SIZE);
    }

    // Overlays draw only when their area meets the crop, in push order with top_ last so it ends
    // up above them, and each receives the crop's frame rect c.
    const auto overlay = [&](Overlay* o) {
        if (o && to_physical(o->rect(), scale_).intersects(c)) o->draw(crop, t, c);
    };
    for (const auto& o : overlays_) overlay(o.get());
    overlay(top_.get());

    // Copies only r, leaving the target's margin pixels as they were.
    if (!in_place) blit(crop.as_ref(), c, target, frame_rect(), r);
}

// Writes the scale, the frame size and the pending rects, for example Compositor { scale: 1,
// frame: 800x600, pending: [(0, 0, 800, 600)] }.
std::ostream& operator<<(std::ostream& out, const Compositor& compositor) {
    out << "Compositor { scale: " << compositor.scale() << ", frame: " << compositor.frame_size().first << "x"
        << compositor.frame_size().second << ", pending: [";
    const char* sep = "";
    for (const IRect& r : compositor.pending()) {
        out << sep << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
        sep = ", ";
    }
    return out << "] }";
}

} // namespace lattica::core
