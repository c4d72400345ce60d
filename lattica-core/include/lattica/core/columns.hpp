#pragma once

#include "lattica/core/geometry.hpp"
#include "lattica/core/raster.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace lattica::core {

/// Anti-aliased drawing of the shapes a chart is made of, for shapes that
/// every vertical line cuts in one interval at most: round-capped,
/// round-joined strokes of polylines whose x never decreases (a curve over a
/// frequency axis, a vertical line), filled discs, and the area under such a
/// polyline. Coordinates are device pixels of the target. Each pixel column is
/// cut into `SAMPLES` vertical strips. A stroke's cross-section is found
/// exactly at both sides of a strip and the area between the straight edges
/// joining them is shared out among the rows exactly, which is exact where one
/// straight band crosses the strip; strips where the shape begins or ends are
/// cut finer and sampled. The area under a polyline is sampled at the strips'
/// middles (its edge's coverage is true to 1/`SAMPLES` of a pixel). A stroke
/// is painted once where its pieces overlap, as a filled outline is.
/// Composited as `PixmapMut::fill_path` does: SourceOver with the 8-bit
/// coverage as a mask. Costs grow with the pixels drawn, not with the
/// vertices, and nothing is allocated once the scratch buffers have grown to
/// the target's height and the polyline's length. [main-thread] (whoever owns
/// the painter and the target)
class ColumnPainter {
public:
    static constexpr int SAMPLES = 4;

    /// Draws into `target` from now on; pixels outside it are never touched.
    void begin(const PixmapMut& target);

    /// Strokes the polyline through `points`, `width` pixels wide, with round
    /// caps and joins. One point draws a disc of diameter `width`. The points'
    /// x must never decrease.
    void stroke(std::span<const Point> points, float width, Colour colour);
    /// A filled disc.
    void disc(Point centre, float radius, Colour colour);
    /// Rows [from, to) of one pixel column.
    struct Run {
        std::int32_t from = 0;
        std::int32_t to = 0;
        bool operator==(const Run&) const = default;
    };

    /// Fills the area between the polyline (x never decreasing) and the
    /// horizontal line at `bottom` below it, over the polyline's x range.
    /// Where `done` (one entry per target column, or empty) holds for a column
    /// exactly the rows `solid_under` gives, those rows are taken as painted
    /// already (a caller that keeps the colour composited over its background
    /// copies them) and left alone.
    void fill_under(std::span<const Point> points, float bottom, Colour colour, std::span<const Run> done = {});
    /// For every target column (`runs` holds one per column), the rows that
    /// `fill_under` of the same polyline covers wholly; none where it covers
    /// no row wholly. The polyline's heights found here are kept until the
    /// next `begin`, for a `fill_under` of the same polyline and bottom.
    void solid_under(std::span<const Point> points, float bottom, std::span<Run> runs);

private:
    struct Segment {
        float ax, ay, bx, by;
        float ux, uy, length;
        float per_ux, per_uy; // 1/ux and 1/uy, or 0 where the segment is (nearly) upright or level
    };

    // The polyline's height in each strip of column `x` (`segment` carries the
    // search from column to column); answers how many strips it spans and
    // the lowest point (greatest y) among them.
    int strip_tops(std::span<const Point> points, std::int32_t x, std::size_t& segment, float* tops,
                   float& lowest) const;
    // The first row of column `x` under the polyline covered wholly, given
    // `inside` strips of `tops` whose lowest point is `lowest`, and the end of
    // those rows.
    Run solid_rows(int inside, float lowest, float bottom) const;
    // Makes the rows holding coverage include [first, last).
    void widen(std::int32_t first, std::int32_t last);
    // Adds `weight` times the overlap of [top, bottom) with each row.
    void cover(float top, float bottom, float weight);
    // Adds `weight` times each row's share of the area between a top edge
    // going straight from top0 to top1 across a strip and a bottom edge from
    // bottom0 to bottom1.
    void cover_between(float top0, float top1, float bottom0, float bottom1, float weight);
    // Blends the covered rows of column `x` and clears their coverage.
    void blend_column(std::int32_t x, Rgba8 colour);

    PixmapMut target_{};
    std::vector<float> coverage_; // one per target row, zero between columns
    std::vector<float> steps_;    // changes of the whole-row coverage, likewise (one more)
    std::int32_t low_ = 0;        // rows [low_, high_) hold coverage
    std::int32_t high_ = 0;
    std::int32_t quiet_from_ = 0; // rows [quiet_from_, quiet_to_) hold no coverage and no steps
    std::int32_t quiet_to_ = 0;
    std::vector<Segment> segments_;
    // A shape over at least TABLED columns (`tabled_`) blends through a table
    // of each mask's source and kept share for the colour `blends_for_`, two
    // words a mask, built when first needed.
    static constexpr std::int32_t TABLED = 16;
    bool tabled_ = false;
    bool blends_valid_ = false;
    std::uint32_t blends_for_ = 0;
    std::vector<std::uint64_t> blends_;
    // What strip_tops found for each column of the last solid_under, from the
    // polyline's first column, while `kept_` is true: the same polyline and
    // bottom give the same heights, found once.
    struct Strips {
        float tops[SAMPLES];
        float lowest;
        int inside;
    };
    std::vector<Strips> strips_;
    std::vector<Point> strips_points_;
    float strips_bottom_ = 0.0f;
    bool kept_ = false;
};

/// Composites `colour` over every pixel of `target` as a painter's fill that
/// covers the pixel wholly does. [any-thread]
void composite_over(const PixmapMut& target, Colour colour);

} // namespace lattica::core
