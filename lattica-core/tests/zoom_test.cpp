/*
 * Tests the snapping of a zoom factor to the nearest fixed step, and the zoom chosen for a window
 * size from the base and new width and height.
 */
#include "lattica/core/zoom.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace lattica::core {
namespace {

// A value halfway between two steps takes the smaller one: 1.125 gives 1.0 and 0.875 gives 0.75.
TEST(Zoom, SnapsToTheNearestStepWithTiesToTheSmaller) {
  const struct {
    float z, step;
  } rows[] = {{1.2f, 1.25f}, {1.125f, 1.0f}, {0.875f, 0.75f}, {1.75f, 1.5f},
              {3.0f, 2.0f},  {0.1f, 0.75f},  {1.0f, 1.0f},    {NAN, 0.75f}};
  // Values beyond the ends clamp to 0.75 or 2.0, and NaN gives the smallest step.
  for (const auto& r : rows) EXPECT_EQ(nearest_zoom(r.z), r.step) << r.z;
}

TEST(Zoom, WindowSizes) {
  EXPECT_EQ(zoom_for_size(1000, 330, 1500, 330), 1.25f);
  // A zero width falls to the smallest step.
  EXPECT_EQ(zoom_for_size(1000, 330, 0, 330), 0.75f);
  EXPECT_EQ(zoom_for_size(1000, 330, 2000, 660), 2.0f);
  // A zero base height makes the ratio infinite, which falls back to 1.0.
  EXPECT_EQ(zoom_for_size(1000, 0, 2000, 660), 1.0f) << "a ratio that is not finite";
}

}  // namespace
}  // namespace lattica::core
