/*
 * Checks the shared parameter table: which ids it holds, how values show as text and parse back,
 * and how the width and tone knobs map onto the normalised 0 to 1 range. Each test reads `PARAMS`
 * indexed by the `Param` enum, so a reordered or renumbered table shows up here first.
 */
#include "ombrel/params.hpp"

#include <gtest/gtest.h>

#include <set>

namespace ombrel {
namespace {

// The set ignores order and duplicates, so this pins which ids exist: 1 to 18 with 11 absent, 17
// in all.
TEST(OmbrelParams, IdsRunOneToEighteenWithoutEleven) {
  std::set<std::uint32_t> ids;
  for (const auto& p : PARAMS) ids.insert(p.id);
  const std::set<std::uint32_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18};
  EXPECT_EQ(ids, expected);
}

TEST(OmbrelParams, TextForms) {
  struct Row {
    Param index;
    float value;
    const char* shown;
  };
  const Row rows[] = {
      {ADivisor, 0, "1"},        {AMultiplier, 1, "2"},        {BMultiplier, 7, "8"},
      {Threshold, 30, "30.0 dB"}, {Threshold, 6, "6.0 dB"},      {Tone, 0, "0.0 dB/oct"},
      {Tone, -1.5f, "-1.5 dB/oct"}, {Width, 50, "50 cents"},    {Grid, 2, "TET"},
      {DryCut, 1, "On"},          {Mode, 1, "Stereo"},           {Mix, 100, "100 %"},
      {Source, 0, "Input"},       {Source, 1, "Sidechain"},
  };
  // The two multipliers and the divisor show one more than the stored value (0 shows "1", 7 shows
  // "8"); `parse("8")` below gives back 7.
  for (const Row& r : rows) EXPECT_EQ(PARAMS[r.index].format(r.value), r.shown);
  EXPECT_EQ(PARAMS[BMultiplier].parse("8"), 7.0f);
  // Grid parses a name to its index, and a number past the last choice comes back as that last
  // index: "5" gives 2, the index shown as "TET".
  EXPECT_EQ(PARAMS[Grid].parse("irr"), 1.0f);
  EXPECT_EQ(PARAMS[Grid].parse("5"), 2.0f);
  EXPECT_EQ(PARAMS[Grid].parse("x"), std::nullopt);
  EXPECT_EQ(PARAMS[Source].parse("sidechain"), 1.0f);
  EXPECT_EQ(PARAMS[Source].default_value, 0.0f) << "Input until chosen";
  EXPECT_TRUE(PARAMS[Source].automatable);
}

TEST(OmbrelParams, WidthCentreIsTheGeometricMean) {
  EXPECT_FLOAT_EQ(PARAMS[Width].normalize(WIDTH_MID), 0.5f);
  // 44.72136 squared is 2000, so the middle of the knob lands on the square root of the product of
  // the range ends rather than on their average.
  EXPECT_NEAR(PARAMS[Width].denormalize(0.5f), 44.72136f, 1e-4f);
  EXPECT_FLOAT_EQ(PARAMS[Tone].normalize(0.0f), 0.5f);
  for (const auto& p : PARAMS) {
    EXPECT_TRUE(p.automatable);
    // Clamping the default back to itself shows every default lies inside its own range.
    EXPECT_EQ(p.clamp(p.default_value), p.default_value) << p.name;
  }
}

}  // namespace
}  // namespace ombrel
