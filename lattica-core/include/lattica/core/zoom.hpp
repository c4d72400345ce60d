#pragma once
// The editor's fixed zoom steps and the rules that snap any factor or window
// size to one of them.
#include <array>

namespace lattica::core {

inline constexpr std::array<float, 5> ZOOMS = {0.75f, 1.0f, 1.25f, 1.5f, 2.0f};

// [any-thread] The step closest to z; ties go to the smaller step. A factor that
// is not a number gives 0.75.
float nearest_zoom(float z);

// [any-thread] The step for a window of w × h unscaled units showing a face of
// logical_w × logical_h: the geometric mean of the two axis ratios, snapped
// (1.0 when that mean is not finite).
float zoom_for_size(float logical_w, float logical_h, float w, float h);

}  // namespace lattica::core
