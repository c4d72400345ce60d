#include "lattica/core/columns.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pixel_difference.hpp"

namespace lattica::core {
namespace {

constexpr Colour BACKGROUND = Colour::rgba8(11, 13, 16);
constexpr std::uint32_t W = 64, H = 48;

Pixmap background() {
    Pixmap p(W, H);
    p.as_mut().fill(BACKGROUND);
    return p;
}

// The polyline as the rasteriser's path.
Path path_of(const std::vector<Point>& points) {
    Path path;
    path.move_to(points.front().x, points.front().y);
    for (std::size_t i = 1; i < points.size(); ++i) path.line_to(points[i].x, points[i].y);
    return path;
}

struct Compared {
    int outliers = 0; // pixels differing by more than 6 steps in a channel
    int touched = 0;  // pixels either drawing changed
    int worst = 0;
};

Compared compare(const Pixmap& ours, const Pixmap& theirs) {
    const Pixmap bare = background();
    Compared c;
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
            const Rgba8 p = ours.pixel(x, y), q = theirs.pixel(x, y), b = bare.pixel(x, y);
            if (p != b || q != b) ++c.touched;
            int d = 0;
            for (const int v : {p.r - q.r, p.g - q.g, p.b - q.b, p.a - q.a}) d = std::max(d, std::abs(v));
            c.worst = std::max(c.worst, d);
            if (d > 6) ++c.outliers;
        }
    return c;
}

// A curve of one point per pixel with a sharp spike (the joins overlap there),
// running off both sides of the target.
std::vector<Point> spiky_curve(float offset) {
    std::vector<Point> points;
    for (int i = -3; i <= int(W) + 3; ++i) {
        const float x = float(i) + offset;
        float y = 30.0f + 6.0f * std::sin(x * 0.31f);
        if (i == 20) y = 4.0f;
        if (i == 41) y = 46.5f;
        points.push_back({x, y});
    }
    return points;
}

// Every shape the painter draws against the rasteriser's own outline of it:
// the same pixels within a step of anti-aliasing, except some on edges where
// the two estimate coverage differently (the rasteriser samples fifteen rows
// a pixel, the painter strips of a quarter pixel), and there by at most a
// sixth of the colour. A band on the wrong side of its normals, a cap left
// out or a coverage off by a pixel row would each change many pixels by more.
TEST(ColumnPainter, DrawsWhatTheRasterisersOutlinesCover) {
    const Colour red{210 / 255.0f, 58 / 255.0f, 44 / 255.0f, 0.9f};
    const Colour peak{127 / 255.0f, 156 / 255.0f, 191 / 255.0f, 0.6f};
    struct Case {
        std::string name;
        std::vector<Point> points;
        float width;  // stroke width; 0 for a disc of radius points[1].x, < 0 for the area down to points[1].y
        Colour colour;
    };
    const std::vector<Case> cases = {
        {"curve, 1 wide", spiky_curve(0.0f), 1.0f, red},
        {"curve, 1.5 wide, off the pixel grid", spiky_curve(0.37f), 1.5f, red},
        {"curve, 3 wide", spiky_curve(0.5f), 3.0f, red},
        {"steep zigzag", {{10.2f, 40.0f}, {12.7f, 5.0f}, {13.1f, 44.0f}, {20.0f, 10.0f}, {20.0f, 30.0f}}, 2.0f, red},
        {"vertical line, 1 wide", {{17.3f, 4.0f}, {17.3f, 44.0f}}, 1.0f, peak},
        {"vertical line, 2 wide", {{30.6f, 4.5f}, {30.6f, 43.5f}}, 2.0f, peak},
        {"level line", {{3.0f, 20.25f}, {60.0f, 20.25f}}, 1.5f, peak},
        {"disc", {{25.3f, 30.8f}, {3.5f, 0.0f}}, 0.0f, peak},
        {"area", spiky_curve(0.2f), -1.0f, Colour{1.0f, 0.5f, 0.25f, 0.6f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pixmap ours = background(), theirs = background();
        ColumnPainter painter;
        painter.begin(ours.as_mut());
        const Paint paint = Paint::solid(c.colour);
        if (c.width > 0.0f) {
            painter.stroke(c.points, c.width, c.colour);
            theirs.as_mut().stroke_path(path_of(c.points), paint, {c.width, LineCap::Round, LineJoin::Round, 4.0f},
                                        Transform::identity());
        } else if (c.width == 0.0f) {
            painter.disc(c.points[0], c.points[1].x, c.colour);
            theirs.as_mut().fill_path(Path().circle(c.points[0].x, c.points[0].y, c.points[1].x), paint,
                                      FillRule::Winding, Transform::identity());
        } else {
            const float bottom = 44.6f;
            painter.fill_under(c.points, bottom, c.colour);
            Path area;
            area.move_to(c.points.front().x, bottom);
            for (const Point& p : c.points) area.line_to(p.x, p.y);
            area.line_to(c.points.back().x, bottom).close();
            theirs.as_mut().fill_path(area, paint, FillRule::Winding, Transform::identity());
        }
        const Compared result = compare(ours, theirs);
        EXPECT_GT(result.touched, 10);
        EXPECT_LE(result.outliers * 10, result.touched) << result.outliers << " of " << result.touched;
        EXPECT_LE(result.worst, 44);
    }
}

// The area's wholly covered rows may come from a copy the caller keeps with
// the colour composited already: given those rows as done, the painter leaves
// them and draws every other pixel as without them; a column whose run was
// emptied (under a peak line, say) or does not match what it would cover is
// drawn whole.
TEST(ColumnPainter, LeavesTheAreasSolidRowsToTheCallersCopy) {
    const Colour colour{0.8f, 0.3f, 0.2f, 0.5f};
    const std::vector<Point> curve = spiky_curve(0.3f);
    const float bottom = 45.5f;

    Pixmap plain = background();
    ColumnPainter painter;
    painter.begin(plain.as_mut());
    painter.fill_under(curve, bottom, colour);

    Pixmap copied = background();
    painter.begin(copied.as_mut());
    std::vector<ColumnPainter::Run> runs(W);
    painter.solid_under(curve, bottom, runs);
    int solid_pixels = 0;
    for (const ColumnPainter::Run& run : runs) solid_pixels += run.to - run.from;
    EXPECT_GT(solid_pixels, int(W) * 10);
    runs[5] = {};
    runs[6] = {runs[6].from + 1, runs[6].to};
    Pixmap filled = background();
    composite_over(filled.as_mut(), colour);
    for (std::uint32_t x = 0; x < W; ++x)
        if (x != 6)
            for (std::int32_t y = runs[x].from; y < runs[x].to; ++y)
            copied.words()[std::size_t(y) * W + x] = filled.words()[std::size_t(y) * W + x];
    painter.fill_under(curve, bottom, colour, runs);
    EXPECT_EQ(copied, plain);
}

} // namespace
} // namespace lattica::core
