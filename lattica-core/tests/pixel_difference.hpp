#pragma once
// Comparing two renderings of the same size, for tests that allow a step of
// resampling or blending rounding.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "lattica/core/raster.hpp"

namespace lattica::core {

// The largest difference of any channel of any pixel.
inline int largest_difference(const Pixmap& a, const Pixmap& b) {
    int most = 0;
    for (std::uint32_t y = 0; y < a.height(); ++y)
        for (std::uint32_t x = 0; x < a.width(); ++x) {
            const Rgba8 p = a.pixel(x, y);
            const Rgba8 q = b.pixel(x, y);
            for (const int d : {p.r - q.r, p.g - q.g, p.b - q.b, p.a - q.a}) most = std::max(most, std::abs(d));
        }
    return most;
}

}  // namespace lattica::core
