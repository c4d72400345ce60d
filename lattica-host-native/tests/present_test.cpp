/*
 * Checks that convert_rect rewrites only the given rectangle of a 4x3 buffer. Inside {1,1,2,2}, a
 * pixel of 10, 20, 30, 255 becomes 0x000A141E: red, green and blue packed as 0x00RRGGBB with alpha
 * dropped. Outside, the sentinel words stay unchanged, and a zero-width rectangle writes nothing.
 */
#include "lattica/host/present.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace lattica::host {
namespace {

TEST(ConvertRect, DropsAlphaAndTouchesOnlyTheRectangle) {
  core::Pixmap frame(4, 3);
  for (std::size_t i = 0; i < frame.words().size(); ++i) frame.words()[i] = core::pack({10, 20, 30, 255});
  std::vector<std::uint32_t> buffer(12, 0xDEADBEEFu);
  convert_rect(frame.as_ref(), {1, 1, 2, 2}, buffer);
  for (std::uint32_t y = 0; y < 3; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      const bool inside = x >= 1 && x < 3 && y >= 1 && y < 3;
      EXPECT_EQ(buffer[y * 4 + x], inside ? 0x000A141Eu : 0xDEADBEEFu) << x << "," << y;
    }
  }
  std::vector<std::uint32_t> untouched(12, 7u);
  convert_rect(frame.as_ref(), {2, 1, 0, 2}, untouched);
  EXPECT_EQ(untouched, std::vector<std::uint32_t>(12, 7u)) << "an empty rectangle writes nothing";
}

}  // namespace
}  // namespace lattica::host
