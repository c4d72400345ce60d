// The adapter's own pieces: class ids, the normalised mapping, UTF-16 texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "hosted_plugin.hpp"
#include "lattica/vst3/entry.hpp"
#include "vst_util.hpp"

namespace {

std::string hex(const lattica::vst3::ClassId& id) {
  std::string out;
  char two[3];
  for (const auto b : id) {
    std::snprintf(two, sizeof two, "%02X", b);
    out += two;
  }
  return out;
}

TEST(ClassIds, AreFixedByTheClapIdAlone) {
  // Projects store these: a change to the derivation must fail here.
  const auto ids = lattica::vst3::class_ids("labs.tarnwick.ombrel");
  EXPECT_EQ(hex(ids.component), "A8F38A47CC45938BB36531D2AF01B5E1");
  EXPECT_EQ(hex(ids.controller), "F790FCCB1CC0CCFC401C043172F743E7");
  const auto other = lattica::vst3::class_ids("labs.tarnwick.ombrel ");
  EXPECT_NE(hex(other.component), hex(ids.component));
}

TEST(ParamEntry, MapsNormalisedValuesOntoThePlainRange) {
  lattica::vst3::ParamEntry width;
  width.min = 10.0, width.max = 200.0;
  lattica::vst3::ParamEntry grid;
  grid.min = 0.0, grid.max = 2.0, grid.steps = 2;
  struct Row {
    const lattica::vst3::ParamEntry* p;
    double normalised, plain;
  };
  for (const Row& r : {Row{&width, 0.0, 10.0}, Row{&width, 1.0, 200.0}, Row{&width, 0.5, 105.0},
                       Row{&width, -3.0, 10.0}, Row{&width, 7.0, 200.0}, Row{&grid, 0.0, 0.0},
                       Row{&grid, 0.33, 0.0}, Row{&grid, 1.0 / 3.0, 1.0}, Row{&grid, 0.5, 1.0},
                       Row{&grid, 0.67, 2.0}, Row{&grid, 1.0, 2.0}}) {
    EXPECT_DOUBLE_EQ(r.p->to_plain(r.normalised), r.plain) << r.normalised;
  }
  EXPECT_DOUBLE_EQ(grid.to_normalised(1.0), 0.5);
  EXPECT_DOUBLE_EQ(grid.to_normalised(9.0), 1.0);
  EXPECT_DOUBLE_EQ(width.to_normalised(105.0), 0.5);
  EXPECT_DOUBLE_EQ(width.to_plain(std::nan("")), 10.0);
  for (int k = 0; k <= 2; ++k) EXPECT_EQ(grid.to_plain(grid.to_normalised(k)), k);
}

TEST(Texts, CrossBetweenUtf8AndUtf16) {
  Steinberg::Vst::String128 wide{};
  for (const std::string text : {"Width", "50 cents", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x8E\xB5 note"}) {
    lattica::vst3::to_utf16(text, wide, 128);
    EXPECT_EQ(lattica::vst3::to_utf8(wide), text);
  }
  // Too long: cut, still terminated.
  lattica::vst3::to_utf16(std::string(300, 'x'), wide, 128);
  EXPECT_EQ(lattica::vst3::to_utf8(wide), std::string(127, 'x'));
  // A surrogate pair is never cut in half.
  Steinberg::Vst::TChar small[3];
  lattica::vst3::to_utf16("a\xF0\x9F\x8E\xB5", small, 3);
  EXPECT_EQ(lattica::vst3::to_utf8(small), "a");
}

}  // namespace
