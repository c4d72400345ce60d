#pragma once
// The pixel conversion between the editor's frame (premultiplied RGBA words,
// always opaque) and the window's 0x00RRGGBB framebuffer words.
#include <cstdint>
#include <span>

#include "lattica/core/geometry.hpp"
#include "lattica/core/raster.hpp"

namespace lattica::host {

// Writes the pixels of `rect` (inside the frame) into `buffer` at the same
// indexes (stride = frame width); alpha is dropped. Empty rectangles write
// nothing.
void convert_rect(const core::PixmapRef& frame, const core::IRect& rect, std::span<std::uint32_t> buffer);

}  // namespace lattica::host
