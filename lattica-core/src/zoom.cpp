/*
 * Snaps a zoom factor to the nearest of 0.75, 1, 1.25, 1.5 and 2, and derives one from a window
 * size measured against a logical size.
 */
#include "lattica/core/zoom.hpp"

#include <cmath>

namespace lattica::core {

float nearest_zoom(float z) {
  // Ties go to the earlier candidate, because the comparisons are strict. So 0.875 gives 0.75, and
  // 1.125 stays at 1.0 rather than 1.25.
  float best = std::fabs(1.0f - z) < std::fabs(0.75f - z) ? 1.0f : 0.75f;
  for (float step : {1.25f, 1.5f, 2.0f}) {
    if (std::fabs(step - z) < std::fabs(best - z)) best = step;
  }
  return best;
}

float zoom_for_size(float logical_w, float logical_h, float w, float h) {
  // The geometric mean of the two axis ratios: 1500×495 against 1000×330 gives sqrt(1.5×1.5) =
  // 1.5. A zero logical size, or a negative product, makes r non-finite, and r then falls back to
  // 1.
  const float r = std::sqrt((h / logical_h) * (w / logical_w));
  return nearest_zoom(std::isfinite(r) ? r : 1.0f);
}

}  // namespace lattica::core
