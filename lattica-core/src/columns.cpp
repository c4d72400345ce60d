#include "lattica/core/columns.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lattica::core {
namespace {

// Both 8-bit lanes of a word masked with 0x00FF00FF times `a` / 255, each
// rounded as the rasteriser's compositing rounds.
std::uint32_t mul_lanes(std::uint32_t lanes, std::uint32_t a) {
    std::uint32_t t = lanes * a + 0x00800080u;
    t = ((t >> 8) & 0x00FF00FFu) + t;
    return (t >> 8) & 0x00FF00FFu;
}

// A premultiplied colour through an 8-bit mask, ready to go over pixels:
// the source's share of each channel and what is kept of the pixel under it.
struct Source {
    std::uint32_t rb = 0, ag = 0; // the source's lanes: A,R,G,B words split as in mul_lanes
    std::uint32_t keep = 255;

    Source(std::uint32_t colour, std::uint32_t m) {
        rb = mul_lanes(colour & 0x00FF00FFu, m);
        ag = mul_lanes((colour >> 8) & 0x00FF00FFu, m);
        keep = 255u - (ag >> 16);
    }
    // No channel overflows: each premultiplied channel is at most the alpha,
    // so source plus kept pixel stays within 255.
    [[nodiscard]] std::uint32_t over(std::uint32_t under) const {
        const std::uint32_t rb_out = rb + mul_lanes(under & 0x00FF00FFu, keep);
        const std::uint32_t ag_out = ag + mul_lanes((under >> 8) & 0x00FF00FFu, keep);
        return rb_out | (ag_out << 8);
    }
};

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
        steps_.resize(target.height, 0.0f);
    }
    low_ = high_ = 0;
}

void ColumnPainter::cover(double top, double bottom, float weight) {
    const double t = std::max(top, 0.0);
    const double b = std::min(bottom, double(target_.height));
    if (!(t < b)) return;
    const auto first = std::int32_t(std::floor(t));
    const auto last = std::int32_t(std::ceil(b));
    if (low_ == high_) {
        low_ = first;
        high_ = last;
    } else {
        low_ = std::min(low_, first);
        high_ = std::max(high_, last);
    }
    if (last - first == 1) {
        coverage_[std::size_t(first)] += weight * float(b - t);
        return;
    }
    coverage_[std::size_t(first)] += weight * float(double(first + 1) - t);
    coverage_[std::size_t(last - 1)] += weight * float(b - double(last - 1));
    // The rows between are covered wholly: a step up and down again in the
    // running sum that blend_column takes.
    steps_[std::size_t(first + 1)] += weight;
    steps_[std::size_t(last - 1)] -= weight;
}

void ColumnPainter::blend_column(std::int32_t x, Rgba8 colour) {
    const std::uint32_t packed = pack(colour);
    const Source whole(packed, 255u);
    float running = 0.0f;
    for (std::int32_t row = low_; row < high_; ++row) {
        const auto at = std::size_t(row);
        running += steps_[at];
        const float c = std::clamp(coverage_[at] + running, 0.0f, 1.0f);
        coverage_[at] = steps_[at] = 0.0f;
        const auto m = static_cast<std::uint32_t>(c * 255.0f + 0.5f);
        if (m == 0) continue;
        std::uint32_t& pixel = target_.data[at * target_.width + std::size_t(x)];
        pixel = (m == 255 ? whole : Source(packed, m)).over(pixel);
    }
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
        segments_.push_back({a.x, a.y, b.x, b.y, ux, uy, length});
    }
    const auto [first, last] = columns_of(double(points.front().x) - r, double(points.back().x) + r, target_.width);
    std::size_t vertex = 0, segment = 0;
    for (std::int32_t px = first; px < last; ++px) {
        for (int j = 0; j < SAMPLES; ++j) {
            const float xs = float(px) + (float(j) + 0.5f) * STRIP;
            float top = std::numeric_limits<float>::infinity();
            float bottom = -top;
            // Round joins and caps: a disc at every vertex within reach.
            while (vertex < points.size() && points[vertex].x + r < xs) ++vertex;
            for (std::size_t v = vertex; v < points.size() && points[v].x - r <= xs; ++v) {
                const float dx = xs - points[v].x;
                const float h2 = r2 - dx * dx;
                if (!(h2 > 0.0f)) continue;
                const float h = std::sqrt(h2);
                top = std::min(top, points[v].y - h);
                bottom = std::max(bottom, points[v].y + h);
            }
            // Each segment's band: within r of its line, between the normals
            // at its ends.
            while (segment < segments_.size() && segments_[segment].bx + r < xs) ++segment;
            for (std::size_t k = segment; k < segments_.size() && segments_[k].ax - r <= xs; ++k) {
                const Segment& s = segments_[k];
                if (!(s.length > 0.0f)) continue;
                const float dx = xs - s.ax;
                float lo, hi;
                if (s.ux > 1e-6f) {
                    const float across = dx * s.uy;
                    lo = s.ay + (across - r) / s.ux;
                    hi = s.ay + (across + r) / s.ux;
                    const float along = dx * s.ux;
                    if (s.uy > 1e-6f) {
                        lo = std::max(lo, s.ay - along / s.uy);
                        hi = std::min(hi, s.ay + (s.length - along) / s.uy);
                    } else if (s.uy < -1e-6f) {
                        lo = std::max(lo, s.ay + (s.length - along) / s.uy);
                        hi = std::min(hi, s.ay - along / s.uy);
                    } else if (along < 0.0f || along > s.length) {
                        continue;
                    }
                } else {
                    if (std::abs(dx) > r) continue;
                    lo = std::min(s.ay, s.by);
                    hi = std::max(s.ay, s.by);
                }
                if (lo < hi) {
                    top = std::min(top, lo);
                    bottom = std::max(bottom, hi);
                }
            }
            if (top < bottom) cover(top, bottom, STRIP);
        }
        blend_column(px, c);
    }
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
    std::size_t segment = 0;
    float tops[SAMPLES];
    for (std::int32_t px = first; px < last; ++px) {
        float lowest = 0.0f;
        const int inside = strip_tops(points, px, segment, tops, lowest);
        if (inside == 0) continue;
        // Rows the edge crosses are blended strip by strip; below its lowest
        // point every strip is covered, so those rows are blended whole.
        const Run solid = solid_rows(inside, lowest, bottom);
        const double split = solid.from < solid.to ? double(solid.from) : double(bottom);
        for (int j = 0; j < SAMPLES; ++j)
            if (tops[j] < split) cover(tops[j], split, STRIP);
        if (solid.from < solid.to) {
            if (done.size() != target_.width || !(done[std::size_t(px)] == solid)) {
                const Source whole(pack(c), 255u);
                for (std::int32_t row = solid.from; row < solid.to; ++row) {
                    std::uint32_t& pixel = target_.data[std::size_t(row) * target_.width + std::size_t(px)];
                    pixel = whole.over(pixel);
                }
            }
            cover(double(solid.to), bottom, 1.0f);
        }
        blend_column(px, c);
    }
}

void ColumnPainter::solid_under(std::span<const Point> points, float bottom, std::span<Run> runs) const {
    std::fill(runs.begin(), runs.end(), Run{});
    if (!target_.data || points.size() < 2 || !finite(points) || !std::isfinite(bottom)) return;
    const auto [first, last] = columns_of(points.front().x, points.back().x, target_.width);
    std::size_t segment = 0;
    float tops[SAMPLES];
    for (std::int32_t px = first; px < last && std::size_t(px) < runs.size(); ++px) {
        float lowest = 0.0f;
        const int inside = strip_tops(points, px, segment, tops, lowest);
        runs[std::size_t(px)] = solid_rows(inside, lowest, bottom);
    }
}

void composite_over(const PixmapMut& target, Colour colour) {
    const Rgba8 c = premultiply(colour);
    if (!target.data || c.a == 0) return;
    const Source whole(pack(c), 255u);
    for (std::uint32_t& pixel : std::span(target.data, std::size_t{target.width} * target.height))
        pixel = whole.over(pixel);
}

} // namespace lattica::core
