#include "lattica/core/raster.hpp"

#include "over.hpp"

#include <cairo.h>
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

namespace lattica::core {
namespace {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct PatternDeleter {
    void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;
using Pattern = std::unique_ptr<cairo_pattern_t, PatternDeleter>;

// cairo's ARGB32 stride is width × 4 for every width, which is ours.
Surface wrap(const std::uint32_t* data, std::uint32_t width, std::uint32_t height) {
    if (!data || width == 0 || height == 0) return nullptr;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, static_cast<int>(width));
    if (stride != static_cast<int>(width) * 4) return nullptr; // beyond the rasteriser's limits
    Surface s(cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(data)), CAIRO_FORMAT_ARGB32,
        static_cast<int>(width), static_cast<int>(height), stride));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return s;
}

cairo_matrix_t to_cairo(const Transform& t) {
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.sx, t.ky, t.kx, t.sy, t.tx, t.ty);
    return m;
}

// A context on the view, clipped to `clip` (device pixels) and mapped by
// `transform`; null when nothing can be drawn (empty view or clip, or a
// transform that collapses the plane).
Context context(const PixmapMut& target, Surface& surface, const Transform& transform,
                const std::optional<IRect>& clip) {
    surface = wrap(target.data, target.width, target.height);
    if (!surface) return nullptr;
    Context cr(cairo_create(surface.get()));
    if (clip) {
        if (clip->empty()) return nullptr;
        cairo_rectangle(cr.get(), clip->x, clip->y, clip->w, clip->h);
        cairo_clip(cr.get());
    }
    const cairo_matrix_t m = to_cairo(transform);
    cairo_matrix_t inverse = m;
    if (cairo_matrix_invert(&inverse) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_set_matrix(cr.get(), &m);
    return cr;
}

cairo_operator_t op(BlendMode blend) {
    return blend == BlendMode::Source ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER;
}

void set_paint(cairo_t* cr, const Paint& paint) {
    cairo_set_operator(cr, op(paint.blend));
    cairo_set_antialias(cr, paint.anti_alias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    if (paint.gradient && !paint.gradient->stops.empty()) {
        const LinearGradient& g = *paint.gradient;
        Pattern p(cairo_pattern_create_linear(g.start.x, g.start.y, g.end.x, g.end.y));
        for (const GradientStop& s : g.stops)
            cairo_pattern_add_color_stop_rgba(p.get(), s.position, s.colour.r, s.colour.g, s.colour.b, s.colour.a);
        cairo_pattern_set_extend(p.get(), CAIRO_EXTEND_PAD);
        cairo_set_source(cr, p.get());
    } else {
        const Colour& c = paint.colour;
        cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
    }
}

void add_path(cairo_t* cr, const Path& path) {
    cairo_new_path(cr);
    const auto& pts = path.points();
    std::size_t i = 0;
    for (const Path::Verb v : path.verbs()) {
        switch (v) {
        case Path::Verb::Move: cairo_move_to(cr, pts[i].x, pts[i].y); ++i; break;
        case Path::Verb::Line: cairo_line_to(cr, pts[i].x, pts[i].y); ++i; break;
        case Path::Verb::Cubic:
            cairo_curve_to(cr, pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y, pts[i + 2].x, pts[i + 2].y);
            i += 3;
            break;
        case Path::Verb::Close: cairo_close_path(cr); break;
        }
    }
}

cairo_filter_t filter(FilterQuality q) {
    switch (q) {
    case FilterQuality::Nearest: return CAIRO_FILTER_NEAREST;
    case FilterQuality::Bilinear: return CAIRO_FILTER_BILINEAR;
    case FilterQuality::Bicubic: return CAIRO_FILTER_BEST;
    }
    return CAIRO_FILTER_BILINEAR;
}

std::uint8_t to8(float c) {
    if (!std::isfinite(c)) return 0;
    return static_cast<std::uint8_t>(std::floor(std::clamp(c, 0.0f, 1.0f) * 255.0f + 0.5f));
}

// Whether every pixel within `margin` of the image's edge is transparent.
bool transparent_border(PixmapRef src, std::uint32_t margin) {
    if (margin * 2 >= src.width || margin * 2 >= src.height) return false;
    const auto clear = [&](std::uint32_t row, std::uint32_t from, std::uint32_t to) {
        const std::uint32_t* p = src.data + std::size_t{row} * src.width;
        for (std::uint32_t i = from; i < to; ++i)
            if (p[i] >> 24) return false;
        return true;
    };
    for (std::uint32_t row = 0; row < src.height; ++row) {
        const bool edge_row = row < margin || row >= src.height - margin;
        if (edge_row ? !clear(row, 0, src.width)
                     : !clear(row, 0, margin) || !clear(row, src.width - margin, src.width))
            return false;
    }
    return true;
}

// Whether clipping a SourceOver draw of `src` to its own rectangle changes no
// pixel (see unclipped_border).
bool clip_is_invisible(PixmapRef src, const PixmapPaint& paint, const Transform& transform) {
    const std::optional<std::uint32_t> border = unclipped_border(paint, transform);
    return border && transparent_border(src, *border);
}

// a × b / 255 rounded, as the rasteriser's compositing computes it.
std::uint32_t mul_un8(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t t = a * b + 0x80u;
    return ((t >> 8) + t) >> 8;
}

// The rasteriser keeps device coordinates in 24.8 fixed point.
double to_fixed(double v) { return std::round(v * 256.0) / 256.0; }

// premultiply() of a colour whose channels are all finite, without the
// library's rounding calls: for values in 0..255.5 truncation after adding
// one half is the same rounding.
Rgba8 premultiply_finite(Colour c) {
    const float a = std::clamp(c.a, 0.0f, 1.0f);
    const auto to8_fast = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    if (a != 1.0f) {
        c.r *= a;
        c.g *= a;
        c.b *= a;
    }
    return {to8_fast(c.r), to8_fast(c.g), to8_fast(c.b), to8_fast(a)};
}

// premultiply_finite() of the colour `from` + `step`·f, for colours whose
// channels are all finite: the four channels at once, each through the same
// operations as the scalar forms (lerp's a + (b − a)·f with b − a given).
Rgba8 premultiply_between(__m128 from, __m128 step, float f) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 straight = _mm_add_ps(from, _mm_mul_ps(step, _mm_set1_ps(f)));
    const __m128 a = _mm_min_ps(_mm_max_ps(_mm_shuffle_ps(straight, straight, _MM_SHUFFLE(3, 3, 3, 3)), zero), one);
    // Colour channels times the clamped alpha (times 1 leaves them as they
    // are), the alpha lane the clamped alpha itself.
    const __m128 alpha_lane = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
    const __m128 channels =
        _mm_or_ps(_mm_andnot_ps(alpha_lane, _mm_mul_ps(straight, a)), _mm_and_ps(alpha_lane, a));
    const __m128 scaled =
        _mm_add_ps(_mm_mul_ps(_mm_min_ps(_mm_max_ps(channels, zero), one), _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f));
    // Lanes to b, g, r, a: the bytes of the packed pixel in memory order.
    const __m128i bytes = _mm_cvttps_epi32(_mm_shuffle_ps(scaled, scaled, _MM_SHUFFLE(3, 0, 1, 2)));
    const __m128i words = _mm_packs_epi32(bytes, bytes);
    return unpack(std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, words))));
}

// One column of `fill_columns` under a transform that keeps the axes. Each
// pixel takes the gradient's colour at its centre, weighted by the share of
// its area the column covers, over what is there.
void shade_column(const PixmapMut& target, const ShadedColumn& c, const Transform& t) {
    const double top = double(t.sy) * c.rect.y + t.ty;
    const double height = double(t.sy) * c.rect.h;
    const double x0 = to_fixed(double(t.sx) * c.rect.x + t.tx);
    const double x1 = to_fixed(double(t.sx) * (double(c.rect.x) + c.rect.w) + t.tx);
    const double y0 = to_fixed(top);
    const double y1 = to_fixed(top + height);
    if (!(x1 > x0) || !(y1 > y0) || !(height > 0.0)) return; // also NaN
    const double left = std::max(0.0, std::floor(x0));
    const double right = std::min(double(target.width), std::ceil(x1));
    const double first = std::max(0.0, std::floor(y0));
    const double last = std::min(double(target.height), std::ceil(y1));
    const auto lerp = [](float a, float b, float f) { return a + (b - a) * f; };
    const bool finite = std::isfinite(c.top.r) && std::isfinite(c.top.g) && std::isfinite(c.top.b) &&
                        std::isfinite(c.top.a) && std::isfinite(c.bottom.r) && std::isfinite(c.bottom.g) &&
                        std::isfinite(c.bottom.b) && std::isfinite(c.bottom.a);
    // A flat column's colour is the same in every row (a + (a − a)·f is a).
    const bool flat = finite && c.top == c.bottom;
    const Rgba8 flat_colour = flat ? premultiply_finite(c.top) : Rgba8{};
    const __m128 from = _mm_setr_ps(c.top.r, c.top.g, c.top.b, c.top.a);
    const __m128 step = _mm_sub_ps(_mm_setr_ps(c.bottom.r, c.bottom.g, c.bottom.b, c.bottom.a), from);
    // Pixels the column spans from side to side share one weight, and the
    // source's share of each channel with it: only the edge pixels are
    // weighed one by one.
    const double inner_left = std::min(std::max(left, std::ceil(x0)), right);
    const double inner_right = std::max(inner_left, std::min(right, std::floor(x1)));
    const double inner_width = std::min(x1, inner_left + 1.0) - std::max(x0, inner_left);
    // The inner pixels' source for the last colour and weight, kept while
    // they repeat down the column.
    std::uint32_t last_packed = 0, last_m = 0;
    detail::Source source(0u, 0u);
    // The rows' colours are worked out a batch at a time before any is
    // blended: they do not depend on one another, so the processor overlaps
    // them instead of waiting for each row's colour in turn.
    constexpr int BATCH = 32;
    Rgba8 colours[BATCH];
    double batch = first, batch_end = first;
    for (double py = first; py < last; py += 1.0) {
        if (py == batch_end) {
            batch = py;
            batch_end = std::min(last, py + double(BATCH));
            int i = 0;
            for (double y = py; y < batch_end; y += 1.0, ++i) {
                if (flat) {
                    colours[i] = flat_colour;
                    continue;
                }
                const auto f = static_cast<float>(std::clamp((y + 0.5 - top) / height, 0.0, 1.0));
                colours[i] = finite ? premultiply_between(from, step, f)
                                    : premultiply({lerp(c.top.r, c.bottom.r, f), lerp(c.top.g, c.bottom.g, f),
                                                   lerp(c.top.b, c.bottom.b, f), lerp(c.top.a, c.bottom.a, f)});
            }
        }
        const Rgba8 colour = colours[int(py - batch)];
        const double cover_y = std::min(y1, py + 1.0) - std::max(y0, py);
        std::uint32_t* row = target.data + std::size_t(py) * target.width;
        const auto blend = [&](std::size_t at, std::uint32_t m) {
            const std::uint32_t sa = mul_un8(colour.a, m);
            const std::uint32_t keep = 255u - sa;
            const Rgba8 d = unpack(row[at]);
            const auto over = [&](std::uint8_t s, std::uint8_t under) {
                return static_cast<std::uint8_t>(std::min(255u, mul_un8(s, m) + mul_un8(under, keep)));
            };
            row[at] = pack({over(colour.r, d.r), over(colour.g, d.g), over(colour.b, d.b),
                            static_cast<std::uint8_t>(std::min(255u, sa + mul_un8(d.a, keep)))});
        };
        const auto weight = [&](double px) {
            const double cover = cover_y * (std::min(x1, px + 1.0) - std::max(x0, px));
            return static_cast<std::uint32_t>(std::clamp(cover, 0.0, 1.0) * 255.0 + 0.5);
        };
        for (double px = left; px < inner_left; px += 1.0)
            if (const std::uint32_t m = weight(px)) blend(std::size_t(px), m);
        if (inner_right > inner_left) {
            const auto m = static_cast<std::uint32_t>(std::clamp(cover_y * inner_width, 0.0, 1.0) * 255.0 + 0.5);
            const bool premultiplied = colour.r <= colour.a && colour.g <= colour.a && colour.b <= colour.a;
            if (m != 0 && !premultiplied) {
                const std::uint32_t sa = mul_un8(colour.a, m);
                const std::uint32_t keep = 255u - sa;
                const std::uint32_t r = mul_un8(colour.r, m), g = mul_un8(colour.g, m), b = mul_un8(colour.b, m);
                for (auto at = std::size_t(inner_left); at < std::size_t(inner_right); ++at) {
                    const Rgba8 d = unpack(row[at]);
                    row[at] = pack({static_cast<std::uint8_t>(std::min(255u, r + mul_un8(d.r, keep))),
                                    static_cast<std::uint8_t>(std::min(255u, g + mul_un8(d.g, keep))),
                                    static_cast<std::uint8_t>(std::min(255u, b + mul_un8(d.b, keep))),
                                    static_cast<std::uint8_t>(std::min(255u, sa + mul_un8(d.a, keep)))});
                }
            } else if (m != 0) {
                // A premultiplied channel never exceeds the alpha, so the
                // sums stay within 255 and need no clamping; pixels two at a
                // time.
                const std::uint32_t packed = pack(colour);
                if (packed != last_packed || m != last_m) {
                    source = detail::Source(packed, m);
                    last_packed = packed;
                    last_m = m;
                }
                auto at = std::size_t(inner_left);
                for (; at + 2 <= std::size_t(inner_right); at += 2) source.over_two(row + at);
                if (at < std::size_t(inner_right)) row[at] = source.over(row[at]);
            }
        }
        for (double px = inner_right; px < right; px += 1.0)
            if (const std::uint32_t m = weight(px)) blend(std::size_t(px), m);
    }
}

} // namespace

// A target pixel the clip covers partly has its centre within half its
// diagonal (in source pixels) of the edge, and a nearest or bilinear sample
// there reads source pixels at most one further in; when all of those are
// transparent, the clipped and unclipped draws both leave the target as it
// was outside the fully covered pixels, and are the same inside them.
std::optional<std::uint32_t> unclipped_border(const PixmapPaint& paint, const Transform& transform) {
    if (paint.blend != BlendMode::SourceOver || paint.pad_edges || paint.filter == FilterQuality::Bicubic)
        return std::nullopt;
    const double det = double(transform.sx) * transform.sy - double(transform.kx) * transform.ky;
    if (!(std::abs(det) > 1e-12)) return std::nullopt;
    // Columns of the inverse map: one target pixel step in source pixels.
    const double across = std::hypot(double(transform.sy), double(transform.ky)) / std::abs(det);
    const double down = std::hypot(double(transform.kx), double(transform.sx)) / std::abs(det);
    const double reach = 0.5 * (across + down) + 1.0;
    if (!(reach < 64.0)) return std::nullopt;
    return static_cast<std::uint32_t>(std::ceil(reach));
}

// Premultiplied words are transparent exactly when their alpha is zero.
Trimmed trim(PixmapRef image, std::uint32_t margin) {
    std::uint32_t left = image.width, right = 0, top = image.height, bottom = 0;
    for (std::uint32_t row = 0; row < image.height; ++row) {
        const std::uint32_t* p = image.data + std::size_t{row} * image.width;
        for (std::uint32_t col = 0; col < image.width; ++col) {
            if (!(p[col] >> 24)) continue;
            left = std::min(left, col);
            right = std::max(right, col);
            top = std::min(top, row);
            bottom = row;
        }
    }
    if (left > right || top > bottom) return {Pixmap(), 0, 0, margin};
    const std::uint32_t kept =
        std::min({margin, left, top, image.width - 1 - right, image.height - 1 - bottom});
    const std::uint32_t x0 = left - std::min(left, margin);
    const std::uint32_t y0 = top - std::min(top, margin);
    const std::uint32_t x1 = right + std::min(margin, image.width - 1 - right);
    const std::uint32_t y1 = bottom + std::min(margin, image.height - 1 - bottom);
    Pixmap pixels(x1 - x0 + 1, y1 - y0 + 1);
    for (std::uint32_t row = y0; row <= y1; ++row)
        std::copy_n(image.data + std::size_t{row} * image.width + x0, pixels.width(),
                    pixels.words().data() + std::size_t{row - y0} * pixels.width());
    return {std::move(pixels), x0, y0, kept};
}

Rgba8 premultiply(Colour c) {
    const float a = std::isfinite(c.a) ? std::clamp(c.a, 0.0f, 1.0f) : 0.0f;
    if (a != 1.0f) {
        c.r *= a;
        c.g *= a;
        c.b *= a;
    }
    return {to8(c.r), to8(c.g), to8(c.b), to8(a)};
}

Transform Transform::rotate(float degrees) {
    const double r = double(degrees) * std::numbers::pi / 180.0;
    const auto c = static_cast<float>(std::cos(r));
    const auto s = static_cast<float>(std::sin(r));
    return {c, s, -s, c, 0.0f, 0.0f};
}

Transform Transform::rotate_about(float degrees, float cx, float cy) {
    return translate(cx, cy).then_after(rotate(degrees)).then_after(translate(-cx, -cy));
}

Transform Transform::then_after(const Transform& o) const {
    return {sx * o.sx + kx * o.ky,      ky * o.sx + sy * o.ky,      sx * o.kx + kx * o.sy,
            ky * o.kx + sy * o.sy,      sx * o.tx + kx * o.ty + tx, ky * o.tx + sy * o.ty + ty};
}

Path& Path::move_to(float x, float y) {
    verbs_.push_back(Verb::Move);
    points_.push_back({x, y});
    start_ = last_ = {x, y};
    return *this;
}

Path& Path::line_to(float x, float y) {
    if (verbs_.empty() || verbs_.back() == Verb::Close) move_to(last_.x, last_.y);
    verbs_.push_back(Verb::Line);
    points_.push_back({x, y});
    last_ = {x, y};
    return *this;
}

Path& Path::quad_to(float cx, float cy, float x, float y) {
    const Point p0 = last_;
    const float k = 2.0f / 3.0f;
    return cubic_to(p0.x + k * (cx - p0.x), p0.y + k * (cy - p0.y), x + k * (cx - x), y + k * (cy - y), x, y);
}

Path& Path::cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y) {
    if (verbs_.empty() || verbs_.back() == Verb::Close) move_to(last_.x, last_.y);
    verbs_.push_back(Verb::Cubic);
    points_.insert(points_.end(), {{c1x, c1y}, {c2x, c2y}, {x, y}});
    last_ = {x, y};
    return *this;
}

Path& Path::close() {
    if (!verbs_.empty() && verbs_.back() != Verb::Close) {
        verbs_.push_back(Verb::Close);
        last_ = start_;
    }
    return *this;
}

Path& Path::circle(float cx, float cy, float r) {
    // Four quarter arcs; 0.5523 is the cubic's best circle fit.
    const float k = 0.55228475f * r;
    move_to(cx + r, cy);
    cubic_to(cx + r, cy + k, cx + k, cy + r, cx, cy + r);
    cubic_to(cx - k, cy + r, cx - r, cy + k, cx - r, cy);
    cubic_to(cx - r, cy - k, cx - k, cy - r, cx, cy - r);
    cubic_to(cx + k, cy - r, cx + r, cy - k, cx + r, cy);
    return close();
}

Path& Path::rect(const Rect& r) {
    move_to(r.x, r.y);
    line_to(r.x + r.w, r.y);
    line_to(r.x + r.w, r.y + r.h);
    line_to(r.x, r.y + r.h);
    return close();
}

Pixmap::Pixmap(std::uint32_t width, std::uint32_t height)
    : width_(width), height_(height), words_(std::size_t{width} * height, 0u) {}

Pixmap::Pixmap(std::uint32_t width, std::uint32_t height, std::vector<std::uint32_t> words)
    : width_(width), height_(height), words_(std::move(words)) {
    words_.resize(std::size_t{width} * height, 0u);
}

void PixmapMut::fill(Colour colour) const {
    if (!data) return;
    std::fill_n(data, std::size_t{width} * height, pack(premultiply(colour)));
}

void PixmapMut::fill_path(const Path& path, const Paint& paint, FillRule rule, const Transform& transform,
                          std::optional<IRect> clip) const {
    if (path.empty()) return;
    Surface surface;
    Context cr = context(*this, surface, transform, clip);
    if (!cr) return;
    set_paint(cr.get(), paint);
    cairo_set_fill_rule(cr.get(), rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    add_path(cr.get(), path);
    cairo_fill(cr.get());
}

void PixmapMut::fill_rect(const Rect& rect, const Paint& paint, const Transform& transform,
                          std::optional<IRect> clip) const {
    fill_path(Path().rect(rect), paint, FillRule::Winding, transform, clip);
}

void PixmapMut::fill_columns(std::span<const ShadedColumn> columns, const Transform& transform) const {
    if (!data) return;
    const Transform& t = transform;
    if (t.kx == 0.0f && t.ky == 0.0f && t.sx > 0.0f && t.sy > 0.0f && std::isfinite(t.sx) && std::isfinite(t.sy)) {
        for (const ShadedColumn& c : columns) shade_column(*this, c, t);
        return;
    }
    for (const ShadedColumn& c : columns) {
        if (!(c.rect.w > 0.0f) || !(c.rect.h > 0.0f)) continue;
        Paint paint;
        paint.gradient =
            LinearGradient{{c.rect.x, c.rect.y}, {c.rect.x, c.rect.y + c.rect.h}, {{0.0f, c.top}, {1.0f, c.bottom}}};
        fill_rect(c.rect, paint, t);
    }
}

void PixmapMut::stroke_path(const Path& path, const Paint& paint, const Stroke& stroke, const Transform& transform,
                            std::optional<IRect> clip) const {
    if (path.empty() || !(stroke.width > 0.0f)) return;
    Surface surface;
    Context cr = context(*this, surface, transform, clip);
    if (!cr) return;
    set_paint(cr.get(), paint);
    cairo_set_line_width(cr.get(), stroke.width);
    cairo_set_line_cap(cr.get(), stroke.cap == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                                 : stroke.cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                                 : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr.get(), stroke.join == LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                                  : stroke.join == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                                   : CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr.get(), stroke.miter_limit);
    add_path(cr.get(), path);
    cairo_stroke(cr.get());
}

void PixmapMut::draw_pixmap(float x, float y, PixmapRef src, const PixmapPaint& paint, const Transform& transform,
                            std::optional<IRect> clip) const {
    Surface source = wrap(src.data, src.width, src.height);
    if (!source) return;
    Surface surface;
    Context cr = context(*this, surface, transform, clip);
    if (!cr) return;
    // Clipping to the image's own rectangle keeps the Source mode from
    // clearing the target outside the image. Under SourceOver the clip only
    // matters where the image's edge pixels reach the target; when they are
    // all transparent the unclipped paint leaves the same pixels, and it
    // avoids the rasteriser compositing a rotated clip one row at a time.
    if (!clip_is_invisible(src, paint, transform)) {
        cairo_rectangle(cr.get(), x, y, src.width, src.height);
        cairo_clip(cr.get());
    }
    cairo_set_operator(cr.get(), op(paint.blend));
    cairo_set_source_surface(cr.get(), source.get(), x, y);
    cairo_pattern_set_filter(cairo_get_source(cr.get()), filter(paint.filter));
    if (paint.pad_edges) cairo_pattern_set_extend(cairo_get_source(cr.get()), CAIRO_EXTEND_PAD);
    cairo_paint_with_alpha(cr.get(), std::clamp(std::isfinite(paint.opacity) ? paint.opacity : 0.0f, 0.0f, 1.0f));
}

std::optional<Pixmap> decode_png(std::span<const std::uint8_t> png, std::string& error) {
    struct Cursor {
        std::span<const std::uint8_t> bytes;
        std::size_t at = 0;
    } cursor{png};
    const auto read = [](void* closure, unsigned char* out, unsigned int length) -> cairo_status_t {
        auto* c = static_cast<Cursor*>(closure);
        if (c->bytes.size() - c->at < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(out, c->bytes.data() + c->at, length);
        c->at += length;
        return CAIRO_STATUS_SUCCESS;
    };
    Surface decoded(cairo_image_surface_create_from_png_stream(read, &cursor));
    if (const cairo_status_t status = cairo_surface_status(decoded.get()); status != CAIRO_STATUS_SUCCESS) {
        error = cairo_status_to_string(status);
        return std::nullopt;
    }
    const auto width = static_cast<std::uint32_t>(cairo_image_surface_get_width(decoded.get()));
    const auto height = static_cast<std::uint32_t>(cairo_image_surface_get_height(decoded.get()));
    Pixmap out(width, height);
    // The reader answers opaque images as RGB24 and deep ones in other
    // formats; painting them onto ARGB32 yields premultiplied 8-bit words.
    Surface target = wrap(out.words().data(), width, height);
    if (!target) {
        error = "image too large";
        return std::nullopt;
    }
    Context cr(cairo_create(target.get()));
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr.get(), decoded.get(), 0, 0);
    cairo_paint(cr.get());
    cr.reset();
    cairo_surface_flush(target.get());
    return out;
}

std::vector<std::uint8_t> encode_png(PixmapRef pixmap) {
    std::vector<std::uint8_t> out;
    Surface surface = wrap(pixmap.data, pixmap.width, pixmap.height);
    if (!surface) return out;
    const auto write = [](void* closure, const unsigned char* data, unsigned int length) -> cairo_status_t {
        auto* o = static_cast<std::vector<std::uint8_t>*>(closure);
        o->insert(o->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
    };
    cairo_surface_write_to_png_stream(surface.get(), write, &out);
    return out;
}

} // namespace lattica::core
