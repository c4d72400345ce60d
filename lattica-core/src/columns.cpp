#include "lattica/core/columns.hpp"

#include "over.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <emmintrin.h>

namespace lattica::core {
namespace {

using detail::Source;

constexpr float STRIP = 1.0f / float(ColumnPainter::SAMPLES);

bool finite(std::span<const Point> points) {
    return std::all_of(points.begin(), points.end(),
                       [](const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

// The pixel columns [first, last) that the x range [from, to] touches,
// within a target `width` wide.
std::pair<std::int32_t, std::int32_t> columns_of(double from, double to, std::uint32_t width) {
    const double first = std::max(0.0, std::floor(from));
    const double last = std::min(double(width), std::ceil(to));
    if (!(last > first)) return {0, 0};
    return {std::int32_t(first), std::int32_t(last)};
}

} // namespace

void ColumnPainter::begin(const PixmapMut& target) {
    target_ = target;
    if (coverage_.size() < target.height) {
        coverage_.resize(target.height, 0.0f);
        steps_.resize(std::size_t{target.height} + 1, 0.0f);
    }
    low_ = high_ = 0;
    kept_ = false;
}

void ColumnPainter::widen(std::int32_t first, std::int32_t last) {
    if (low_ == high_) {
        low_ = first;
        high_ = last;
    } else {
        low_ = std::min(low_, first);
        high_ = std::max(high_, last);
    }
}

void ColumnPainter::cover(float top, float bottom, float weight) {
    const float t = std::max(top, 0.0f);
    const float b = std::min(bottom, float(target_.height));
    if (!(t < b)) return;
    // Both are within the target's rows here, so truncation is floor.
    const auto first = std::int32_t(t);
    auto last = std::int32_t(b);
    if (float(last) < b) ++last;
    widen(first, last);
    if (last - first == 1) {
        coverage_[std::size_t(first)] += weight * (b - t);
        return;
    }
    coverage_[std::size_t(first)] += weight * (float(first + 1) - t);
    coverage_[std::size_t(last - 1)] += weight * (b - float(last - 1));
    // The rows between are covered wholly: a step up and down again in the
    // running sum that blend_column takes.
    steps_[std::size_t(first + 1)] += weight;
    steps_[std::size_t(last - 1)] -= weight;
}

namespace {

// The mean over a strip of the part of the row [row, row + 1) that lies above
// a straight edge going from y = from to y = to across the strip: the mean
// of clamp(y − row, 0, 1) for y uniform between the two.
float above(float from, float to, float row) {
    const float lo = std::min(from, to) - row, hi = std::max(from, to) - row;
    if (hi - lo < 1e-3f) return std::clamp(0.5f * (lo + hi), 0.0f, 1.0f);
    // The integral of clamp(y, 0, 1) from −∞ to s.
    const auto integral = [](float s) { return s <= 0.0f ? 0.0f : s <= 1.0f ? 0.5f * s * s : s - 0.5f; };
    return (integral(hi) - integral(lo)) / (hi - lo);
}

} // namespace

void ColumnPainter::cover_between(float top0, float top1, float bottom0, float bottom1, float weight) {
    // A row's coverage is (its part above the bottom edge) − (its part above
    // the top edge): rows wholly below an edge take the whole weight through
    // the running sum, rows an edge crosses their share one by one.
    const auto height = std::int32_t(target_.height);
    // Clamping to the rows first gives the same row (the limits are whole),
    // and within them truncation is floor.
    const auto row_of = [&](float y, bool up) {
        const float c = std::clamp(y, 0.0f, float(height));
        const auto r = std::int32_t(c);
        return up && float(r) < c ? r + 1 : r;
    };
    const auto edge = [&](float y0, float y1, float sign) {
        const std::int32_t from = row_of(std::min(y0, y1), false), to = row_of(std::max(y0, y1), true);
        if (to - from == 1 && float(from) <= std::min(y0, y1) && std::max(y0, y1) <= float(from + 1)) {
            // Within one row nothing is clamped: the share is the mean height.
            coverage_[std::size_t(from)] += sign * weight * (float(from + 1) - 0.5f * (y0 + y1));
        } else {
            for (std::int32_t row = from; row < to; ++row)
                coverage_[std::size_t(row)] += sign * weight * (1.0f - above(y0, y1, float(row)));
        }
        steps_[std::size_t(to)] += sign * weight;
        return std::pair{from, to};
    };
    const auto [top_from, top_to] = edge(top0, top1, 1.0f);
    const auto [bottom_from, bottom_to] = edge(bottom0, bottom1, -1.0f);
    widen(std::min(top_from, bottom_from), std::max(top_to, bottom_to));
}

void ColumnPainter::blend_column(std::int32_t x, Rgba8 colour) {
    const std::uint32_t packed = pack(colour);
    const __m128i wide = Source::widen(packed);
    float running = 0.0f;
    // Members are read into locals once: the pixel stores could alias them as
    // far as the compiler knows.
    float* const coverage = coverage_.data();
    float* const steps = steps_.data();
    const std::size_t stride = target_.width;
    std::uint32_t* const column = target_.data + std::size_t(x);
    // A shape over many columns takes each mask's source from the table
    // (the same lanes Source works out), built once for its colour.
    if (tabled_ && (!blends_valid_ || blends_for_ != packed)) {
        blends_.resize(2 * 256);
        for (std::uint32_t m = 0; m < 256; ++m) {
            const Source source(wide, m);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(&blends_[2 * m]), source.source);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(&blends_[2 * m + 1]), source.keep);
        }
        blends_for_ = packed;
        blends_valid_ = true;
    }
    const std::uint64_t* const blends = blends_.data();
    // Blends the rows [from, to) of the column, each through the mask its
    // coverage gives, with `blend(pixel, mask)`.
    const auto walk = [&](std::int32_t from, std::int32_t to, auto blend) {
        std::uint32_t* pixel = column + std::size_t(from) * stride;
        for (std::int32_t row = from; row < to; ++row, pixel += stride) {
            const auto at = std::size_t(row);
            running += steps[at];
            const float c = std::clamp(coverage[at] + running, 0.0f, 1.0f);
            coverage[at] = steps[at] = 0.0f;
            *pixel = blend(*pixel, static_cast<std::uint32_t>(c * 255.0f + 0.5f));
        }
    };
    const auto rows = [&](std::int32_t from, std::int32_t to) {
        if (tabled_) {
            walk(from, to, [blends](std::uint32_t pixel, std::uint32_t m) {
                // Only the low four lanes (one pixel) of a source count.
                const __m128i source = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(blends + 2 * m));
                const __m128i keep = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(blends + 2 * m + 1));
                const __m128i sum = _mm_add_epi16(Source::times(Source::widen(pixel), keep), source);
                return std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(sum, _mm_setzero_si128())));
            });
            return;
        }
        // The mask changes from row to row along an edge: the source is
        // worked out anew each time, without a branch to mispredict.
        walk(from, to, [wide](std::uint32_t pixel, std::uint32_t m) { return Source(wide, m).over(pixel); });
    };
    // Rows the caller knows hold neither coverage nor steps take the running
    // sum alone: one mask for all of them, and nothing to read or clear.
    const std::int32_t quiet_from = std::clamp(quiet_from_, low_, high_);
    const std::int32_t quiet_to = std::clamp(quiet_to_, quiet_from, high_);
    rows(low_, quiet_from);
    if (quiet_from < quiet_to) {
        const auto m = static_cast<std::uint32_t>(std::clamp(running, 0.0f, 1.0f) * 255.0f + 0.5f);
        if (m != 0) {
            const Source quiet(packed, m);
            std::uint32_t* pixel = column + std::size_t(quiet_from) * stride;
            for (std::int32_t row = quiet_from; row < quiet_to; ++row, pixel += stride) *pixel = quiet.over(*pixel);
        }
    }
    rows(quiet_to, high_);
    steps_[std::size_t(high_)] = 0.0f; // a last step down, just below the rows
    low_ = high_ = 0;
}

void ColumnPainter::stroke(std::span<const Point> points, float width, Colour colour) {
    const Rgba8 c = premultiply(colour);
    if (!target_.data || points.empty() || !(width > 0.0f) || !std::isfinite(width) || c.a == 0 || !finite(points))
        return;
    const float r = 0.5f * width;
    const float r2 = r * r;
    segments_.clear();
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const Point a = points[i], b = points[i + 1];
        const float length = std::hypot(b.x - a.x, b.y - a.y);
        const float ux = length > 0.0f ? (b.x - a.x) / length : 0.0f;
        const float uy = length > 0.0f ? (b.y - a.y) / length : 0.0f;
        const float per_ux = ux > 1e-6f ? 1.0f / ux : 0.0f;
        const float per_uy = std::abs(uy) > 1e-6f ? 1.0f / uy : 0.0f;
        segments_.push_back({a.x, a.y, b.x, b.y, ux, uy, length, per_ux, per_uy});
    }
    const auto [first, last] = columns_of(double(points.front().x) - r, double(points.back().x) + r, target_.width);
    tabled_ = last - first >= TABLED;
    // A vertical line's rows away from its ends are covered alike down each
    // column: only its ends add coverage or steps, each within the rows
    // around it (clamped ones at the target's first and last two rows).
    quiet_from_ = quiet_to_ = 0;
    if (points.size() == 2 && points[0].x == points[1].x) {
        const float top = std::min(points[0].y, points[1].y), bottom = std::max(points[0].y, points[1].y);
        const auto height = float(target_.height);
        if (top + 4.0f < bottom && bottom > 0.0f && top < height) {
            quiet_from_ = std::int32_t(std::max(std::floor(top) + 2.0f, 2.0f));
            quiet_to_ = std::int32_t(std::min(std::floor(bottom) - 2.0f, height - 2.0f));
        }
    }
    // The stroke's cross-section at x: the union of the discs at the vertices
    // (joins and caps) and of each segment's band (within r of its line,
    // between the normals at its ends). `window` holds the first vertex and
    // segment still in reach; x must not decrease between calls that share it.
    struct Window {
        std::size_t vertex = 0, segment = 0;
    };
    struct Span {
        float top = std::numeric_limits<float>::infinity();
        float bottom = -std::numeric_limits<float>::infinity();
        [[nodiscard]] bool empty() const { return !(top < bottom); }
    };
    const auto section = [&](float x, Window& window) {
        Span span;
        while (window.vertex < points.size() && points[window.vertex].x + r < x) ++window.vertex;
        for (std::size_t v = window.vertex; v < points.size() && points[v].x - r <= x; ++v) {
            const float dx = x - points[v].x;
            const float h2 = r2 - dx * dx;
            if (!(h2 > 0.0f)) continue;
            const float h = std::sqrt(h2);
            span.top = std::min(span.top, points[v].y - h);
            span.bottom = std::max(span.bottom, points[v].y + h);
        }
        while (window.segment < segments_.size() && segments_[window.segment].bx + r < x) ++window.segment;
        for (std::size_t k = window.segment; k < segments_.size() && segments_[k].ax - r <= x; ++k) {
            const Segment& s = segments_[k];
            if (!(s.length > 0.0f)) continue;
            const float dx = x - s.ax;
            float lo, hi;
            if (s.per_ux != 0.0f) {
                const float across = dx * s.uy;
                lo = s.ay + (across - r) * s.per_ux;
                hi = s.ay + (across + r) * s.per_ux;
                const float along = dx * s.ux;
                if (s.per_uy > 0.0f) {
                    lo = std::max(lo, s.ay - along * s.per_uy);
                    hi = std::min(hi, s.ay + (s.length - along) * s.per_uy);
                } else if (s.per_uy < 0.0f) {
                    lo = std::max(lo, s.ay + (s.length - along) * s.per_uy);
                    hi = std::min(hi, s.ay - along * s.per_uy);
                } else if (along < 0.0f || along > s.length) {
                    continue;
                }
            } else {
                if (std::abs(dx) > r) continue;
                lo = std::min(s.ay, s.by);
                hi = std::max(s.ay, s.by);
            }
            if (lo < hi) {
                span.top = std::min(span.top, lo);
                span.bottom = std::max(span.bottom, hi);
            }
        }
        return span;
    };
    // The cross-sections at the right sides of a column's strips, one per
    // lane, each lane through the same operations as `section`: a vertex or
    // segment counts in a lane where `section` at that x would reach it
    // (the points' x never decreases, so its windows are exactly the ones
    // whose reach holds x). `window` is left where the first lane finds it.
    static_assert(SAMPLES == 4, "one strip a lane");
    const __m128 radius = _mm_set1_ps(r), radius2 = _mm_set1_ps(r2);
    const __m128 no_sign = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    // std::min(a, b) is (b < a) ? b : a, which MINPS gives with b first; the
    // same for max.
    const auto min = [](__m128 a, __m128 b) { return _mm_min_ps(b, a); };
    const auto max = [](__m128 a, __m128 b) { return _mm_max_ps(b, a); };
    const auto select = [](__m128 mask, __m128 yes, __m128 no) {
        return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
    };
    struct Spans {
        alignas(16) float top[SAMPLES];
        alignas(16) float bottom[SAMPLES];
    };
    const auto sections = [&](const float* xs, Window& w, Spans& out) {
        const __m128 x = _mm_loadu_ps(xs);
        __m128 top = _mm_set1_ps(std::numeric_limits<float>::infinity());
        __m128 bottom = _mm_set1_ps(-std::numeric_limits<float>::infinity());
        const float x_first = xs[0], x_last = xs[SAMPLES - 1];
        while (w.vertex < points.size() && points[w.vertex].x + r < x_first) ++w.vertex;
        for (std::size_t v = w.vertex; v < points.size() && points[v].x - r <= x_last; ++v) {
            const __m128 vx = _mm_set1_ps(points[v].x), vy = _mm_set1_ps(points[v].y);
            const __m128 dx = _mm_sub_ps(x, vx);
            const __m128 h2 = _mm_sub_ps(radius2, _mm_mul_ps(dx, dx));
            const __m128 in = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(_mm_add_ps(vx, radius), x),
                                                    _mm_cmple_ps(_mm_sub_ps(vx, radius), x)),
                                         _mm_cmpgt_ps(h2, _mm_setzero_ps()));
            const __m128 h = _mm_sqrt_ps(_mm_and_ps(in, h2));
            top = select(in, min(top, _mm_sub_ps(vy, h)), top);
            bottom = select(in, max(bottom, _mm_add_ps(vy, h)), bottom);
        }
        while (w.segment < segments_.size() && segments_[w.segment].bx + r < x_first) ++w.segment;
        for (std::size_t k = w.segment; k < segments_.size() && segments_[k].ax - r <= x_last; ++k) {
            const Segment& s = segments_[k];
            if (!(s.length > 0.0f)) continue;
            const __m128 ax = _mm_set1_ps(s.ax), ay = _mm_set1_ps(s.ay);
            __m128 in = _mm_and_ps(_mm_cmpge_ps(_mm_add_ps(_mm_set1_ps(s.bx), radius), x),
                                   _mm_cmple_ps(_mm_sub_ps(ax, radius), x));
            const __m128 dx = _mm_sub_ps(x, ax);
            __m128 lo, hi;
            if (s.per_ux != 0.0f) {
                const __m128 per_ux = _mm_set1_ps(s.per_ux), per_uy = _mm_set1_ps(s.per_uy);
                const __m128 length = _mm_set1_ps(s.length);
                const __m128 across = _mm_mul_ps(dx, _mm_set1_ps(s.uy));
                lo = _mm_add_ps(ay, _mm_mul_ps(_mm_sub_ps(across, radius), per_ux));
                hi = _mm_add_ps(ay, _mm_mul_ps(_mm_add_ps(across, radius), per_ux));
                const __m128 along = _mm_mul_ps(dx, _mm_set1_ps(s.ux));
                if (s.per_uy > 0.0f) {
                    lo = max(lo, _mm_sub_ps(ay, _mm_mul_ps(along, per_uy)));
                    hi = min(hi, _mm_add_ps(ay, _mm_mul_ps(_mm_sub_ps(length, along), per_uy)));
                } else if (s.per_uy < 0.0f) {
                    lo = max(lo, _mm_add_ps(ay, _mm_mul_ps(_mm_sub_ps(length, along), per_uy)));
                    hi = min(hi, _mm_sub_ps(ay, _mm_mul_ps(along, per_uy)));
                } else {
                    in = _mm_and_ps(in, _mm_and_ps(_mm_cmpge_ps(along, _mm_setzero_ps()), _mm_cmple_ps(along, length)));
                }
            } else {
                in = _mm_and_ps(in, _mm_cmple_ps(_mm_and_ps(dx, no_sign), radius));
                lo = _mm_set1_ps(std::min(s.ay, s.by));
                hi = _mm_set1_ps(std::max(s.ay, s.by));
            }
            in = _mm_and_ps(in, _mm_cmplt_ps(lo, hi));
            top = select(in, min(top, lo), top);
            bottom = select(in, max(bottom, hi), bottom);
        }
        _mm_store_ps(out.top, top);
        _mm_store_ps(out.bottom, bottom);
    };
    // Each strip takes the cross-sections at its two sides and the area
    // between the straight lines joining their ends, which is exact where a
    // single band crosses the strip. A strip the shape enters or leaves (one
    // side empty) is cut into narrower strips sampled at their middles, so
    // that the upright edges of a vertical line land to 1/(SAMPLES·FINE) of a
    // pixel.
    constexpr int FINE = 8;
    Window window;
    float x_left = float(first);
    Span left = section(x_left, window);
    for (std::int32_t px = first; px < last; ++px) {
        // A window no further on than any strip of this column needs.
        const Window at_left = window;
        float xs[SAMPLES];
        for (int j = 0; j < SAMPLES; ++j) xs[j] = float(px) + float(j + 1) * STRIP;
        Spans rights;
        sections(xs, window, rights);
        for (int j = 0; j < SAMPLES; ++j) {
            const Span right{rights.top[j], rights.bottom[j]};
            if (!left.empty() && !right.empty()) {
                cover_between(left.top, right.top, left.bottom, right.bottom, STRIP);
            } else {
                Window before = at_left;
                for (int k = 0; k < FINE; ++k) {
                    const Span middle = section(x_left + (float(k) + 0.5f) * (STRIP / FINE), before);
                    if (!middle.empty()) cover(middle.top, middle.bottom, STRIP / FINE);
                }
            }
            x_left = xs[j];
            left = right;
        }
        blend_column(px, c);
    }
    quiet_from_ = quiet_to_ = 0;
    tabled_ = false;
}

void ColumnPainter::disc(Point centre, float radius, Colour colour) {
    stroke(std::span<const Point>(&centre, 1), 2.0f * radius, colour);
}

int ColumnPainter::strip_tops(std::span<const Point> points, std::int32_t x, std::size_t& segment, float* tops,
                             float& lowest) const {
    const float left = points.front().x, right = points.back().x;
    int inside = 0;
    lowest = -std::numeric_limits<float>::infinity();
    for (int j = 0; j < SAMPLES; ++j) {
        const float xs = float(x) + (float(j) + 0.5f) * STRIP;
        tops[j] = std::numeric_limits<float>::infinity();
        if (xs < left || xs > right) continue;
        while (segment + 2 < points.size() && points[segment + 1].x < xs) ++segment;
        const Point a = points[segment], b = points[segment + 1];
        const float y = b.x > a.x ? a.y + (b.y - a.y) * ((xs - a.x) / (b.x - a.x)) : std::max(a.y, b.y);
        tops[j] = y;
        lowest = std::max(lowest, y);
        ++inside;
    }
    return inside;
}

ColumnPainter::Run ColumnPainter::solid_rows(int inside, float lowest, float bottom) const {
    if (inside != SAMPLES) return {};
    const double from = std::max(0.0, std::ceil(double(lowest)));
    const double to = std::min(std::floor(double(bottom)), double(target_.height));
    if (!(from < to)) return {};
    return {std::int32_t(from), std::int32_t(to)};
}

void ColumnPainter::fill_under(std::span<const Point> points, float bottom, Colour colour, std::span<const Run> done) {
    const Rgba8 c = premultiply(colour);
    if (!target_.data || points.size() < 2 || c.a == 0 || !finite(points) || !std::isfinite(bottom)) return;
    const auto [first, last] = columns_of(points.front().x, points.back().x, target_.width);
    // The heights solid_under found for this polyline, or found here.
    const bool kept = kept_ && bottom == strips_bottom_ && strips_.size() == std::size_t(last - first) &&
                      std::equal(points.begin(), points.end(), strips_points_.begin(), strips_points_.end(),
                                 [](const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; });
    tabled_ = last - first >= TABLED;
    std::size_t segment = 0;
    float found[SAMPLES];
    for (std::int32_t px = first; px < last; ++px) {
        float lowest = 0.0f;
        int inside = 0;
        const float* tops = found;
        if (kept) {
            const Strips& strips = strips_[std::size_t(px - first)];
            tops = strips.tops;
            lowest = strips.lowest;
            inside = strips.inside;
        } else {
            inside = strip_tops(points, px, segment, found, lowest);
        }
        if (inside == 0) continue;
        // Rows the edge crosses are blended strip by strip; below its lowest
        // point every strip is covered, so those rows are blended whole.
        const Run solid = solid_rows(inside, lowest, bottom);
        const float split = solid.from < solid.to ? float(solid.from) : bottom;
        for (int j = 0; j < SAMPLES; ++j)
            if (tops[j] < split) cover(tops[j], split, STRIP);
        if (solid.from < solid.to) {
            if (done.size() != target_.width || !(done[std::size_t(px)] == solid)) {
                const Source whole(pack(c), 255u);
                const std::size_t stride = target_.width;
                std::uint32_t* pixel = target_.data + std::size_t(solid.from) * stride + std::size_t(px);
                for (std::int32_t row = solid.from; row < solid.to; ++row, pixel += stride) *pixel = whole.over(*pixel);
            }
            cover(float(solid.to), bottom, 1.0f);
        }
        // The solid rows hold neither coverage nor steps (the edge's rows
        // end above them, the bottom row below), and the running sum is back
        // to nothing there: blend_column passes over them.
        quiet_from_ = solid.from;
        quiet_to_ = solid.to;
        blend_column(px, c);
    }
    quiet_from_ = quiet_to_ = 0;
    tabled_ = false;
}

void ColumnPainter::solid_under(std::span<const Point> points, float bottom, std::span<Run> runs) {
    std::fill(runs.begin(), runs.end(), Run{});
    kept_ = false;
    if (!target_.data || points.size() < 2 || !finite(points) || !std::isfinite(bottom)) return;
    const auto [first, last] = columns_of(points.front().x, points.back().x, target_.width);
    strips_.resize(std::size_t(last - first));
    std::size_t segment = 0;
    for (std::int32_t px = first; px < last; ++px) {
        Strips& strips = strips_[std::size_t(px - first)];
        strips.inside = strip_tops(points, px, segment, strips.tops, strips.lowest);
        if (std::size_t(px) < runs.size()) runs[std::size_t(px)] = solid_rows(strips.inside, strips.lowest, bottom);
    }
    strips_points_.assign(points.begin(), points.end());
    strips_bottom_ = bottom;
    kept_ = true;
}

void composite_over(const PixmapMut& target, Colour colour) {
    const Rgba8 c = premultiply(colour);
    if (!target.data || c.a == 0) return;
    const Source whole(pack(c), 255u);
    for (std::uint32_t& pixel : std::span(target.data, std::size_t{target.width} * target.height))
        pixel = whole.over(pixel);
}

} // namespace lattica::core
