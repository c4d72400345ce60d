/*
 * Table-driven checks of geometry helpers: converting a logical float rectangle at a scale factor
 * to the integer pixel rectangle it touches, union and intersection of integer rectangles, and
 * Euclidean distance and length.
 */
#include "lattica/core/geometry.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace lattica::core {
namespace {

TEST(Rect, ToPhysicalCoversEveryTouchedPixel) {
    // Near edges are scaled and floored and far edges scaled and ceiled: at 1.25 a height of 330
    // becomes 412.5 and rounds up to 413, and (−1.5, −0.25, 1, 1) at scale 2 spans −3..−1 by
    // −1..2, giving width 2 and height 3. A width too large for i32 saturates, and a NaN x yields
    // zero for both x and width.
    const struct { Rect r; float scale; IRect expected; } cases[] = {
        {{0.5f, 0.5f, 1, 1}, 1.0f, {0, 0, 2, 2}},
        {{0, 0, 1000, 330}, 1.25f, {0, 0, 1250, 413}},
        {{72, 98, 80, 80}, 1.5f, {108, 147, 120, 120}},
        {{72, 98, 80, 80}, 1.25f, {90, 122, 100, 101}},   // 122.5 floors, 222.5 ceils
        {{10, 10, 0, 0}, 2.0f, {20, 20, 0, 0}},
        {{-1.5f, -0.25f, 1, 1}, 2.0f, {-3, -1, 2, 3}},
        {{5, 5, -3, 2}, 1.0f, {5, 5, 0, 2}},              // negative width clamps to 0
        {{0, 0, 3e10f, 1}, 1.0f, {0, 0, std::numeric_limits<std::int32_t>::max(), 1}},
        {{std::numeric_limits<float>::quiet_NaN(), 0, 1, 1}, 1.0f, {0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_physical(c.r, c.scale), c.expected) << c.r.x << "," << c.r.y << " @" << c.scale;
    }
}

TEST(IRect, UnionIntersectAndIntersects) {
    const IRect r{10, 10, 20, 20};
    // Every case runs in both argument orders; an empty rectangle on either side leaves the union
    // equal to the other one and intersects nothing.
    const struct { IRect a, b; IRect uni; std::optional<IRect> inter; } cases[] = {
        {{}, r, r, std::nullopt},
        {r, {5, 5, 0, 7}, r, std::nullopt},                       // empty: unchanged
        {r, r, r, r},
        {r, {30, 10, 5, 5}, {10, 10, 25, 20}, std::nullopt},      // touching edges share nothing
        {r, {20, 25, 20, 20}, {10, 10, 30, 35}, IRect{20, 25, 10, 5}},
        {{-5, -5, 10, 10}, {0, 0, 10, 10}, {-5, -5, 15, 15}, IRect{0, 0, 5, 5}},
        // Far corners: right edges beyond i32 are computed without overflow.
        {{2147483000, 0, 600, 1}, {2147483500, 0, 100, 1}, {2147483000, 0, 600, 1}, IRect{2147483500, 0, 100, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(union_of(c.a, c.b), c.uni);
        EXPECT_EQ(union_of(c.b, c.a), c.uni);
        EXPECT_EQ(c.a.intersect(c.b), c.inter);
        EXPECT_EQ(c.b.intersect(c.a), c.inter);
        // intersects must agree with whether intersect found an overlap.
        EXPECT_EQ(c.a.intersects(c.b), c.inter.has_value());
    }
}

// (1, 2) to (4, 6) and the vector (−3, 4) both form a 3-4-5 triangle.
TEST(PointAndVec2, DistancesAreEuclidean) {
    EXPECT_FLOAT_EQ((Point{1, 2}.distance({4, 6})), 5.0f);
    EXPECT_FLOAT_EQ((Vec2{-3, 4}.length()), 5.0f);
}

} // namespace
} // namespace lattica::core
