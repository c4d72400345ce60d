#pragma once

#include "lattica/core/embedded.hpp"
#include "lattica/core/widget.hpp"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lattica::core {

using lattica::Layout;

/// Anything drawn above the controls (panels, tooltips). [main-thread]
class Overlay {
public:
    virtual ~Overlay() = default;
    /// The logical area the overlay may paint.
    [[nodiscard]] virtual Rect rect() const = 0;
    /// Paints into `target`, a crop of the frame whose top-left pixel is
    /// `crop`'s corner; `transform` maps logical units into the crop.
    virtual void draw(const PixmapMut& target, const Transform& transform, const IRect& crop) = 0;
    /// A logical area the overlay covers completely: controls wholly under it
    /// are not redrawn. None by default.
    [[nodiscard]] virtual std::optional<Rect> opaque() const { return std::nullopt; }
};

/// Owns the editor's widgets, overlays and damage, and recomposes only what
/// changed: each damaged rectangle is rebuilt bottom up (faceplate, page
/// backgrounds, controls, build badge, overlays) in a scratch crop with a
/// 1-pixel margin and copied into the frame. Everything is [main-thread];
/// the programming errors named below are fatal.
class Compositor {
public:
    /// One widget per control from `widget_for`, sharing skins through an
    /// owned `SkinCache`. `layout` must outlive the compositor.
    explicit Compositor(const Layout& layout);
    /// Takes `widgets`, one per control in control order ("one widget per
    /// control is required"). Scale 1, every page group on page 0, the whole
    /// frame damaged.
    Compositor(const Layout& layout, std::vector<std::unique_ptr<Widget>> widgets);

    /// Changes the logical→physical scale: the frame is resized (the caller
    /// then renders into a target of `frame_size`), page crops are dropped
    /// and the whole frame is damaged.
    void set_scale(float scale);
    [[nodiscard]] float scale() const { return scale_; }
    /// (width, height) in physical pixels: the layout's size × scale,
    /// rounded, at least 1 × 1.
    [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> frame_size() const { return frame_; }

    /// Marks `rect` (physical) for redrawing, clipped to the frame. A
    /// rectangle inside a pending one adds nothing; pending ones inside it
    /// are replaced by it.
    void damage(const IRect& rect);
    void damage_all();
    /// Damages control `id`'s rectangle unless an opaque overlay hides it
    /// entirely (overlay areas more than 2 pixels across count 1 pixel in
    /// from their edges, so anti-aliased borders are still redrawn).
    void damage_control(ControlId id);

    void push_overlay(std::unique_ptr<Overlay> overlay);
    /// Removes and returns the last pushed overlay (none when there is none).
    std::unique_ptr<Overlay> pop_overlay();
    void set_overlays(std::vector<std::unique_ptr<Overlay>> overlays);
    /// The overlay drawn above every other (none removes it).
    void set_top(std::unique_ptr<Overlay> overlay);
    [[nodiscard]] std::size_t overlay_count() const { return overlays_.size(); }

    /// A short text in the bottom-left corner (the build stamp) in the 3 × 5
    /// pixel font on a dark box; none removes it.
    void set_badge(std::optional<std::string> text);
    /// The badge's logical rectangle for a frame `height` units high.
    [[nodiscard]] static Rect badge_rect(std::string_view text, float height);

    /// Shows `page` of page group `group`, damaging the group's region. A
    /// page (or group) that does not exist is fatal: "page group {} has no
    /// page {}".
    void show_page(std::uint16_t group, std::uint16_t page);
    [[nodiscard]] std::span<const std::uint16_t> shown_pages() const { return shown_; }

    /// Whether the next render draws control `id`: it is shown and meets a
    /// pending rectangle. Call `prepare` first.
    [[nodiscard]] bool will_draw(ControlId id) const;
    /// Drops stale provisional page crops (damaging their region) and merges
    /// the pending rectangles that meet an overlay into one, so every overlay
    /// is redrawn over one contiguous area.
    void prepare();
    /// (pending count, a hash of the pending rectangles) for diagnostics.
    [[nodiscard]] std::pair<std::size_t, std::uint64_t> damage_mark() const;

    /// Recomposes every pending rectangle into `target` (the frame, exactly
    /// `frame_size`: "render target must match Compositor::frame_size()")
    /// over `faceplate`, with one state per control ("one state per
    /// control"). Returns the rectangles updated, empty when nothing was
    /// pending; valid until the next call.
    const std::vector<IRect>& render(const PixmapMut& target, RasterSource& faceplate,
                                     std::span<const WidgetState> states);

    [[nodiscard]] const std::vector<IRect>& pending() const { return pending_; }
    [[nodiscard]] const std::vector<IRect>& drawn() const { return drawn_; }
    [[nodiscard]] Widget& widget(ControlId id) { return *widgets_.at(id.index()); }
    [[nodiscard]] const Layout& layout() const { return *layout_; }

private:
    struct Crop {
        Pixmap pixels;
        bool provisional = false;
        std::uint64_t generation = 0;
    };
    struct Group {
        std::vector<EmbeddedRaster> rasters;   // one per page
        std::vector<std::optional<Crop>> crops; // one per page
        std::optional<IRect> region;            // physical, clipped to the frame
    };

    [[nodiscard]] IRect frame_rect() const;
    [[nodiscard]] std::optional<IRect> badge_damage() const;
    [[nodiscard]] bool hidden_by_overlay(const IRect& r) const;
    void refresh_regions();
    void refresh_crops();
    void compose(const IRect& r, const PixmapMut& target, const Pixmap& face, std::span<const WidgetState> states);

    const Layout* layout_;
    std::vector<std::unique_ptr<Widget>> widgets_;
    float scale_ = 1.0f;
    std::pair<std::uint32_t, std::uint32_t> frame_{1, 1};
    std::vector<IRect> pending_;
    std::vector<IRect> drawn_;
    std::vector<std::unique_ptr<Overlay>> overlays_;
    std::unique_ptr<Overlay> top_;
    std::optional<std::string> badge_;
    std::vector<std::uint16_t> shown_;
    std::vector<Group> groups_;
    std::vector<std::uint32_t> scratch_;
    std::vector<std::uint32_t> saved_;
};

/// Debug form: "Compositor { scale: 1, frame: 1000x330, pending: [...] }".
std::ostream& operator<<(std::ostream& out, const Compositor& compositor);

} // namespace lattica::core
