#pragma once

#include "lattica/core/geometry.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lattica::core {

// Pixels: every surface is 8-bit premultiplied RGBA, rows top to bottom,
// stride = width × 4 bytes, held as one 32-bit word per pixel
// A << 24 | R << 16 | G << 8 | B (the rasteriser's native layout). Colour
// values and blends are the ones a byte-order R, G, B, A buffer would hold;
// only the position of the channels inside the word differs.

/// Straight (not premultiplied) RGBA, four floats in 0..1.
struct Colour {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f;

    /// From 8-bit channels (channel / 255).
    [[nodiscard]] static constexpr Colour rgba8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
        return {float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, float(a) / 255.0f};
    }
    static constexpr Colour transparent() { return {0.0f, 0.0f, 0.0f, 0.0f}; }
    bool operator==(const Colour&) const = default;
};

/// One premultiplied pixel as bytes.
struct Rgba8 {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba8&) const = default;
};

[[nodiscard]] constexpr std::uint32_t pack(Rgba8 p) {
    return (std::uint32_t{p.a} << 24) | (std::uint32_t{p.r} << 16) | (std::uint32_t{p.g} << 8) | p.b;
}
[[nodiscard]] constexpr Rgba8 unpack(std::uint32_t w) {
    return {std::uint8_t(w >> 16), std::uint8_t(w >> 8), std::uint8_t(w), std::uint8_t(w >> 24)};
}

/// An affine map x' = sx·x + kx·y + tx, y' = ky·x + sy·y + ty.
struct Transform {
    float sx = 1.0f, ky = 0.0f, kx = 0.0f, sy = 1.0f, tx = 0.0f, ty = 0.0f;

    static Transform identity() { return {}; }
    static Transform scale(float x, float y) { return {x, 0, 0, y, 0, 0}; }
    static Transform translate(float x, float y) { return {1, 0, 0, 1, x, y}; }
    /// Rotation by `degrees` clockwise on screen (y points down).
    static Transform rotate(float degrees);
    /// Rotation by `degrees` clockwise about (cx, cy).
    static Transform rotate_about(float degrees, float cx, float cy);

    /// this · other: `other` is applied first, then this.
    [[nodiscard]] Transform then_after(const Transform& other) const;
    [[nodiscard]] Transform pre_translate(float x, float y) const { return then_after(translate(x, y)); }
    [[nodiscard]] Transform pre_scale(float x, float y) const { return then_after(scale(x, y)); }

    [[nodiscard]] Point map(Point p) const { return {sx * p.x + kx * p.y + tx, ky * p.x + sy * p.y + ty}; }
    /// The horizontal scale √(sx² + kx²): the device pixels per logical unit
    /// that sprites and text are rendered for.
    [[nodiscard]] float horizontal_scale() const { return std::hypot(sx, kx); }
    bool operator==(const Transform&) const = default;
};

/// A path in logical units: move, line, quadratic, cubic, close. Quadratic
/// segments are stored as their exact cubic equivalents.
class Path {
public:
    enum class Verb : std::uint8_t { Move, Line, Cubic, Close };

    Path& move_to(float x, float y);
    Path& line_to(float x, float y);
    /// Quadratic Bézier through control (cx, cy) to (x, y), kept as the cubic
    /// with controls p0 + 2/3 (c − p0) and p + 2/3 (c − p).
    Path& quad_to(float cx, float cy, float x, float y);
    Path& cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y);
    Path& close();
    /// A closed circle of four cubic arcs.
    Path& circle(float cx, float cy, float r);
    Path& rect(const Rect& r);

    [[nodiscard]] bool empty() const { return verbs_.empty(); }
    [[nodiscard]] const std::vector<Verb>& verbs() const { return verbs_; }
    [[nodiscard]] const std::vector<Point>& points() const { return points_; }

private:
    std::vector<Verb> verbs_;
    std::vector<Point> points_;
    Point start_{};
    Point last_{};
};

enum class FillRule : std::uint8_t { Winding, EvenOdd };
enum class BlendMode : std::uint8_t { SourceOver, Source };
enum class FilterQuality : std::uint8_t { Nearest, Bilinear, Bicubic };
enum class LineCap : std::uint8_t { Butt, Round, Square };
enum class LineJoin : std::uint8_t { Miter, Round, Bevel };

struct GradientStop {
    float position = 0.0f;
    Colour colour;
};

/// A linear gradient from `start` to `end` (logical units, mapped by the
/// drawing transform), padded beyond its ends.
struct LinearGradient {
    Point start;
    Point end;
    std::vector<GradientStop> stops;
};

/// How a fill or stroke is coloured.
struct Paint {
    Colour colour;                           ///< used when there is no gradient
    std::optional<LinearGradient> gradient;
    BlendMode blend = BlendMode::SourceOver;
    bool anti_alias = true;

    static Paint solid(Colour c) { return Paint{c, std::nullopt}; }
};

/// A rectangle shaded from `top` at its top edge to `bottom` at its bottom
/// edge: a bar of a chart.
struct ShadedColumn {
    Rect rect;
    Colour top;
    Colour bottom;
};

struct Stroke {
    float width = 1.0f;
    LineCap cap = LineCap::Butt;
    LineJoin join = LineJoin::Miter;
    float miter_limit = 4.0f;
};

/// How a pixmap is drawn onto another.
struct PixmapPaint {
    float opacity = 1.0f;
    BlendMode blend = BlendMode::SourceOver;
    FilterQuality filter = FilterQuality::Nearest;
    /// Sample beyond the source's edges as its nearest edge pixel instead of
    /// transparent, so a resampled opaque image stays opaque to its border.
    bool pad_edges = false;
};

class Pixmap;

/// A read-only view of premultiplied pixels (stride = width words).
struct PixmapRef {
    const std::uint32_t* data = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    [[nodiscard]] Rgba8 pixel(std::uint32_t x, std::uint32_t y) const { return unpack(data[std::size_t{y} * width + x]); }
};

/// A mutable view of premultiplied pixels: the frame or a crop the size of a
/// damage rectangle. Every drawing operation stays inside the view.
/// [main-thread] (any thread that owns the pixels; the rasteriser keeps no
/// shared state)
struct PixmapMut {
    std::uint32_t* data = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    [[nodiscard]] PixmapRef as_ref() const { return {data, width, height}; }
    [[nodiscard]] Rgba8 pixel(std::uint32_t x, std::uint32_t y) const { return as_ref().pixel(x, y); }

    /// Sets every pixel to `colour` (premultiplied and rounded).
    void fill(Colour colour) const;
    /// Fills `path` mapped by `transform`; `clip`, in pixels, limits the
    /// pixels touched.
    void fill_path(const Path& path, const Paint& paint, FillRule rule, const Transform& transform,
                   std::optional<IRect> clip = std::nullopt) const;
    void fill_rect(const Rect& rect, const Paint& paint, const Transform& transform,
                   std::optional<IRect> clip = std::nullopt) const;
    /// Fills each column in turn as `fill_rect` does with a linear gradient
    /// from its top-left corner (stop 0: `top`) to its bottom-left (stop 1:
    /// `bottom`), anti-aliased, SourceOver; a column without height or width
    /// draws nothing. Under a transform that keeps the axes (positive scales
    /// and a translation), the columns are rasterised here rather than one
    /// rasteriser call each, which costs far less for many small columns; the
    /// pixels then agree with `fill_rect`'s to a step of rounding.
    void fill_columns(std::span<const ShadedColumn> columns, const Transform& transform) const;
    /// Strokes `path`; the width is in logical units and scales with `transform`.
    void stroke_path(const Path& path, const Paint& paint, const Stroke& stroke, const Transform& transform,
                     std::optional<IRect> clip = std::nullopt) const;
    /// Draws `src` with its top-left corner at (x, y) in the space that
    /// `transform` maps to the target. Pixels outside `src` are transparent.
    void draw_pixmap(float x, float y, PixmapRef src, const PixmapPaint& paint, const Transform& transform,
                     std::optional<IRect> clip = std::nullopt) const;
};

/// An owned premultiplied pixmap. A zero-sized pixmap holds no pixels and
/// draws nothing.
class Pixmap {
public:
    Pixmap() = default;
    Pixmap(std::uint32_t width, std::uint32_t height); ///< transparent
    Pixmap(std::uint32_t width, std::uint32_t height, std::vector<std::uint32_t> words);

    [[nodiscard]] std::uint32_t width() const { return width_; }
    [[nodiscard]] std::uint32_t height() const { return height_; }
    [[nodiscard]] std::span<const std::uint32_t> words() const { return words_; }
    [[nodiscard]] std::span<std::uint32_t> words() { return words_; }
    [[nodiscard]] PixmapRef as_ref() const { return {words_.data(), width_, height_}; }
    [[nodiscard]] PixmapMut as_mut() { return {words_.data(), width_, height_}; }
    [[nodiscard]] Rgba8 pixel(std::uint32_t x, std::uint32_t y) const { return as_ref().pixel(x, y); }
    bool operator==(const Pixmap&) const = default;

private:
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::vector<std::uint32_t> words_;
};

/// The part of an image that holds its visible pixels: the bounding box of
/// the non-transparent pixels grown by up to a margin of transparent ones on
/// every side (fewer where the image's edge comes first), copied out, with
/// its place in the image. Drawn at (x, y) in the image's pixel space it
/// samples exactly as the whole image does, because beyond either one
/// everything is transparent.
struct Trimmed {
    Pixmap pixels;            ///< zero-sized when the image is wholly transparent
    std::uint32_t x = 0;      ///< the crop's left column in the image
    std::uint32_t y = 0;      ///< the crop's top row in the image
    std::uint32_t margin = 0; ///< transparent pixels kept on every side, at least
};

/// Trims `image` to its non-transparent pixels plus `margin` on every side.
/// A wholly transparent image gives an empty crop that keeps `margin`.
/// [any-thread]
[[nodiscard]] Trimmed trim(PixmapRef image, std::uint32_t margin);

/// The transparent border, in source pixels, an image needs for
/// `draw_pixmap` under `paint` and `transform` to leave out the clip to the
/// image's rectangle, which it does then because the clip changes no pixel
/// (SourceOver, nearest or bilinear, unpadded, a map that does not shrink by
/// 60 or more). Nothing when the clip always applies. So an image and its
/// `trim` with at least this margin draw the same pixels, except that the
/// resampler steps its fixed-point position from the first pixel it
/// composites and may round a bilinear weight the other way: one step in a
/// channel at most. [any-thread]
[[nodiscard]] std::optional<std::uint32_t> unclipped_border(const PixmapPaint& paint, const Transform& transform);

/// Decodes PNG bytes to premultiplied pixels; on failure answers nothing and
/// sets `error` to the decoder's reason.
[[nodiscard]] std::optional<Pixmap> decode_png(std::span<const std::uint8_t> png, std::string& error);

/// Encodes as an 8-bit PNG with straight alpha, as PNG stores it (RGB when
/// every pixel is opaque, else RGBA). For snapshots and diagnostics.
[[nodiscard]] std::vector<std::uint8_t> encode_png(PixmapRef pixmap);

/// A straight colour as premultiplied bytes: r, g, b multiplied by alpha,
/// every channel clamped to 0..1 (NaN and infinities count as 0) and
/// rounded half up to 8 bits.
[[nodiscard]] Rgba8 premultiply(Colour colour);

} // namespace lattica::core
