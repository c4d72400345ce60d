/*
 * Checks the parameter model by driving ParamSpec objects, built once at namespace scope, through
 * normalize, denormalize, clamp, format and parse. Most tests are row tables whose failures print
 * the spec name and input. Every test shares these specs, so changing a range, default or taper
 * shifts the expected numbers of several tables at once. Further tests cover trimming of white
 * space, confirm that the taper and clamp calls do not allocate, and check the abort messages of
 * misused builders.
 */
#include "lattica/model/param.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "test_support/alloc_counter.hpp"

namespace lattica {
namespace {

constexpr std::string_view EIGHT[] = {"1", "1/2", "x", "y", "z", "w", "v", "u"};
constexpr std::string_view SEVENS[] = {"a", "b", "c", "3x", "e", "f", "g", "h"};

// The exp taper's argument is the plain value placed at the knob's middle: 44.72136 is about the
// geometric mean of 10 and 200, so normalize(44.72136) gives 0.5.
const ParamSpec WIDTH = continuous("Width", 10, 200, 50).unit("cents").taper(Taper::exp(44.72136f)).id(7);
const ParamSpec SINGLE_CURVE = continuous("Time", 0, 1000, 100).taper(Taper::exp(100)).id(1);
// The rows below show bipolar_exp(10) mirroring around the centre: 0.5 maps to 0, 0.75 to +10 and
// 0.25 to −10.
const ParamSpec BIPOLAR_EXP = continuous("Pan", -100, 100, 0).taper(Taper::bipolar_exp(10)).id(2);
const ParamSpec BIPOLAR = continuous("Tone", -6, 6, 0).taper(Taper::bipolar()).id(3);
const ParamSpec STEPPED = stepped("Ratio", EIGHT, 0).id(4);
const ParamSpec STEPPED_NO_THREE = stepped("Other", SEVENS, 0).id(5);
const ParamSpec TOGGLE = toggle("Dry", false).id(6);
const ParamSpec DB = continuous("Gain", -24, 24, 0).unit("dB").decimals(1).id(8);
const ParamSpec PERCENT = continuous("Mix", 0, 100, 100).unit("%").id(9);
// Min equals max, and the table expects normalize to answer 0 for any input.
const ParamSpec FLAT = continuous("Fixed", 5, 5, 5).id(10);

// A gain stored linearly and shown in decibels: minus infinity dB is silence.
float to_db(float gain) { return 20.0f * std::log10(gain); }
// from_db(-inf) is 0, which lets SHOWN parse "-inf dB" back to silence.
float from_db(float db) { return std::pow(10.0f, db / 20.0f); }
// Values clamp to 0…2 before display, so 99 formats as 20·log10(2) ≈ 6.0 dB.
const ParamSpec SHOWN = continuous("Level", 0, 2, 1).display({to_db, from_db}).unit("dB").decimals(1).id(11);

TEST(ParamTaper, NormalizeAndDenormalizePoints) {
  struct Row {
    const ParamSpec* spec;
    bool forward;  // normalize when true, denormalize otherwise
    float in, expected, tolerance;
  };
  // Out-of-range inputs clamp: WIDTH normalizes 5 to 0 and 500 to 1. Eight labels give positions
  // 0…7, so 3 normalizes to 3/7, and 0.5 denormalizes to 3.5, which rounds to 4. A toggle turns on
  // from 0.5.
  const Row rows[] = {
      {&WIDTH, true, 44.72136f, 0.5f, 1e-6f},
      {&WIDTH, false, 0.25f, std::sqrt(10.0f * 44.72136f), 1e-3f},
      {&WIDTH, true, 5.0f, 0.0f, 0.0f},
      {&WIDTH, true, 500.0f, 1.0f, 0.0f},
      {&WIDTH, false, 0.0f, 10.0f, 1e-4f},
      {&WIDTH, false, 1.0f, 200.0f, 1e-3f},
      {&SINGLE_CURVE, false, 0.5f, 100.0f, 1e-3f},
      {&SINGLE_CURVE, false, 1.0f, 1000.0f, 1e-2f},
      {&SINGLE_CURVE, false, 0.0f, 0.0f, 0.0f},
      {&SINGLE_CURVE, true, 100.0f, 0.5f, 1e-6f},
      {&BIPOLAR_EXP, false, 0.5f, 0.0f, 0.0f},
      {&BIPOLAR_EXP, false, 0.75f, 10.0f, 1e-4f},
      {&BIPOLAR_EXP, false, 0.25f, -10.0f, 1e-4f},
      {&BIPOLAR_EXP, true, -10.0f, 0.25f, 1e-6f},
      {&BIPOLAR_EXP, false, 1.0f, 100.0f, 1e-3f},
      {&BIPOLAR, true, 0.0f, 0.5f, 0.0f},
      {&STEPPED, true, 3.0f, 3.0f / 7.0f, 1e-7f},
      {&STEPPED, false, 0.5f, 4.0f, 0.0f},
      {&TOGGLE, false, 0.49f, 0.0f, 0.0f},
      {&TOGGLE, false, 0.5f, 1.0f, 0.0f},
      {&FLAT, true, 7.0f, 0.0f, 0.0f},
      {&FLAT, true, 5.0f, 0.0f, 0.0f},
  };
  for (const Row& r : rows) {
    const float got = r.forward ? r.spec->normalize(r.in) : r.spec->denormalize(r.in);
    EXPECT_NEAR(got, r.expected, r.tolerance)
        << r.spec->name << (r.forward ? " normalize(" : " denormalize(") << r.in << ")";
  }
}

// Samples 101 points per continuous spec; each plain value must stay in range and map back within
// 2e-5.
TEST(ParamTaper, RoundTripsEveryTaperAcrossItsRange) {
  for (const ParamSpec* spec : {&WIDTH, &SINGLE_CURVE, &BIPOLAR_EXP, &BIPOLAR, &PERCENT}) {
    for (int i = 0; i <= 100; ++i) {
      const float t = static_cast<float>(i) / 100.0f;
      const float plain = spec->denormalize(t);
      EXPECT_GE(plain, spec->min);
      EXPECT_LE(plain, spec->max);
      EXPECT_NEAR(spec->normalize(plain), t, 2e-5f) << spec->name << " at " << t;
    }
  }
}

// Clamp rounds exact halves away from zero (2.5 → 3) and turns NaN into 0; continuous values keep
// their fraction.
TEST(ParamTaper, ClampRoundsDiscreteHalvesAwayFromZero) {
  EXPECT_EQ(STEPPED.clamp(2.5f), 3.0f);
  EXPECT_EQ(STEPPED.clamp(-4.0f), 0.0f);
  EXPECT_EQ(STEPPED.clamp(99.0f), 7.0f);
  EXPECT_EQ(PERCENT.clamp(150.0f), 100.0f);
  EXPECT_EQ(PERCENT.clamp(12.25f), 12.25f);
  EXPECT_EQ(PERCENT.clamp(NAN), 0.0f);
}

TEST(ParamFormat, LabelsAndNumbers) {
  struct Row {
    const ParamSpec* spec;
    float value;
    const char* expected;
  };
  // Formatting rounds exact halves to even, unlike clamp: 24.5 shows 24, 25.5 shows 26 and -0.25
  // shows -0.2. Stepped values round, then clamp to a label: 2.6 gives index 3, "y", and 9 gives
  // "u".
  const Row rows[] = {
      {&STEPPED, 2.6f, "y"},  {&STEPPED, 9.0f, "u"},           {&TOGGLE, 1.0f, "On"},
      {&TOGGLE, 0.0f, "Off"}, {&DB, 6.0f, "6.0 dB"},           {&DB, -0.25f, "-0.2 dB"},
      {&DB, 0.35f, "0.3 dB"}, {&PERCENT, 24.5f, "24 %"},       {&PERCENT, 25.5f, "26 %"},
      {&WIDTH, 50.0f, "50 cents"}, {&SHOWN, 1.0f, "0.0 dB"},  {&SHOWN, 99.0f, "6.0 dB"}, {&SHOWN, 0.0f, "-inf dB"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.spec->format(r.value), r.expected) << r.value;
}

TEST(ParamParse, TextCases) {
  struct Row {
    const ParamSpec* spec;
    const char* text;
    std::optional<float> expected;
  };
  // Stepped text matches a label ignoring case, or else reads as a position. Numbers clamp to
  // range (99 → 24), and outer Unicode spaces are trimmed. An overflowing number or a bare sign
  // fails instead of clamping.
  const Row rows[] = {
      {&STEPPED, "  1/2 ", 1.0f},
      {&STEPPED, "X", 2.0f},
      {&STEPPED_NO_THREE, "3", 3.0f},
      {&STEPPED_NO_THREE, "3X", 3.0f},  // the label, matched ignoring case
      {&STEPPED_NO_THREE, "12", 7.0f},
      {&TOGGLE, "off", 0.0f},
      {&TOGGLE, "ON", 1.0f},
      {&DB, "6.5 dB", 6.5f},
      {&DB, "6.5dB", 6.5f},
      {&DB, "+3", 3.0f},
      {&DB, "1e3", 1.0f},
      {&DB, ".5", 0.5f},
      {&DB, "\u00a0\u3000-2\u2003", -2.0f},
      {&DB, "99", 24.0f},
      {&DB, "-", std::nullopt},
      {&DB, "", std::nullopt},
      {&DB, "abc", std::nullopt},
      {&DB, "1.2.3", std::nullopt},
      {&DB, "-inf", std::nullopt},
      {&DB, "99999999999999999999999999999999999999999999", std::nullopt},
      {&SHOWN, "0 dB", 1.0f},
      {&SHOWN, "-INF", 0.0f},
      {&SHOWN, "-inf dB", 0.0f},
      {&SHOWN, "inf", std::nullopt},  // infinitely loud is not a value
      {&SHOWN, "-in", std::nullopt},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.spec->parse(r.text), r.expected) << r.spec->name << " '" << r.text << "'";
  }
}

TEST(ParamTrim, UnicodeWhiteSpaceOnlyAtTheEnds) {
  // U+2028 and U+0085 count as space at either end, while inner spaces stay.
  EXPECT_EQ(trim_unicode_space("\u2028 a b\u0085"), "a b");
  EXPECT_EQ(trim_unicode_space("\xC2"), "\xC2");  // a cut sequence is kept, not read past
  EXPECT_EQ(trim_unicode_space("   "), "");
}

TEST(ParamSpecTable, ClampAndTapersNeverAllocate) {
  // The volatile sink keeps the sum from being discarded, so all five calls really run inside the
  // counted block.
  EXPECT_NO_ALLOC({
    volatile float sink = WIDTH.clamp(3.0f) + WIDTH.normalize(60.0f) + WIDTH.denormalize(0.3f) +
                          BIPOLAR_EXP.denormalize(0.9f) + STEPPED.normalize(2.0f);
    (void)sink;
  });
}

TEST(ParamBuilderDeathTest, ProgrammingErrorsStopWithTheirMessage) {
  static constexpr std::string_view NONE[] = {"only"};
  // The matchers are regular expressions, which is why the parentheses in the last message are
  // escaped.
  EXPECT_DEATH((void)stepped("S", std::span<const std::string_view>{}, 0),
               "a stepped param needs at least one label");
  EXPECT_DEATH((void)stepped("S", NONE, 1), "default position out of range");
  EXPECT_DEATH((void)stepped("S", NONE, 0).labels(NONE),
               "labels\\(\\) is for toggles; stepped params take labels in `stepped`");
}

}  // namespace
}  // namespace lattica
