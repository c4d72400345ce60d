#pragma once
// Golden images: a rendering is compared with a checked-in PNG, channel by
// channel with a small tolerance (anti-aliasing may differ by a step between
// rasteriser builds). With OMBREL_REGENERATE_GOLDENS=1 in the environment the
// PNG is rewritten from the rendering instead, and the test passes; look at
// every rewritten image before committing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lattica/core/raster.hpp"

namespace ombrel::golden {

inline constexpr int TOLERANCE = 6;  // per channel, 8-bit steps
// Pixels beyond the tolerance allowed, per mille of the image.
inline constexpr double OUTLIERS_PER_MILLE = 2.0;

inline std::string path_of(const std::string& name) { return std::string(OMBREL_GOLDEN_DIR) + "/" + name + ".png"; }

inline bool regenerating() {
  const char* v = std::getenv("OMBREL_REGENERATE_GOLDENS");
  return v && std::string(v) == "1";
}

// The pixels of `from` inside (x, y, w, h).
inline lattica::core::Pixmap crop(const lattica::core::Pixmap& from, std::uint32_t x, std::uint32_t y,
                                  std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint32_t> words;
  words.reserve(std::size_t{w} * h);
  for (std::uint32_t row = 0; row < h; ++row) {
    const auto line = from.words().subspan(std::size_t{y + row} * from.width() + x, w);
    words.insert(words.end(), line.begin(), line.end());
  }
  return {w, h, std::move(words)};
}

inline void expect_matches(const lattica::core::Pixmap& image, const std::string& name) {
  const std::string path = path_of(name);
  if (regenerating()) {
    const auto png = lattica::core::encode_png(image.as_ref());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "no golden " << path << "; run with OMBREL_REGENERATE_GOLDENS=1";
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string error;
  const auto expected = lattica::core::decode_png(bytes, error);
  ASSERT_TRUE(expected) << path << ": " << error;
  ASSERT_EQ(expected->width(), image.width()) << name;
  ASSERT_EQ(expected->height(), image.height()) << name;
  std::size_t outliers = 0;
  int worst = 0;
  for (std::uint32_t y = 0; y < image.height(); ++y) {
    for (std::uint32_t x = 0; x < image.width(); ++x) {
      const auto a = image.pixel(x, y);
      const auto b = expected->pixel(x, y);
      const int d = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b), std::abs(a.a - b.a)});
      worst = std::max(worst, d);
      if (d > TOLERANCE) ++outliers;
    }
  }
  const double allowed = OUTLIERS_PER_MILLE / 1000.0 * double(image.width()) * image.height();
  EXPECT_LE(double(outliers), allowed) << name << ": " << outliers << " pixels differ, worst by " << worst;
}

}  // namespace ombrel::golden
