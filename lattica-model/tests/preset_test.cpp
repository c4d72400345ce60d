/*
 * Checks the text preset format end to end. Preset::parse turns `key = value` lines into a Preset
 * or into an error naming the line, and Preset::to_text writes one back. values_for and capture
 * move values between a Preset and a ParamSpec table. SPECS has ids 1, 2 and 4 and no id 11, so
 * entries for an unknown id are exercised too. Value text, one-line folding and version matching
 * are tested alongside, ending with AppVersion::accepts deciding whether a preset may load.
 */
#include "lattica/model/preset.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace lattica {
namespace {

constexpr std::string_view LABELS[] = {"1", "2", "3", "4", "5", "6", "7", "8"};

// A small table with one parameter of each kind, ids 1, 2 and 4.
const ParamSpec SPECS[] = {
    continuous("Amount", 0, 100, 25).unit("%").id(1),
    stepped("Multiplier", LABELS, 1).id(2),
    toggle("Cut", false).id(4),
};

// Folds both outcomes into one string, so a row can compare an expected error, or "(parsed)", with
// a single EXPECT_EQ.
std::string parse_error(std::string_view text) {
  const auto parsed = Preset::parse(text);
  return parsed ? std::string("(parsed)") : parsed.error();
}

TEST(PresetParse, ReadingCases) {
  struct Row {
    const char* text;
    const char* error;  // nullptr: parses
  };
  // Error line numbers are 1-based and count comment and blank lines. Keys are case-sensitive, and
  // without a name line the text is refused even when other keys are present. The format number is
  // an integer that may carry a plus sign and leading zeros. Fractions are rejected, and so is
  // 4294967297, which would equal 1 only after wrapping to 32 bits. The id in p<id> must fit 32
  // bits.
  const Row rows[] = {
      {"", "no `name = ...` line"},
      {"# only\n\n   # comments\n", "no `name = ...` line"},
      {"p1 = 3\n", "no `name = ...` line"},
      {"name = x\nName = y\n", "line 2: unknown key \"Name\" (expected `format`, `product`, `version`, "
                               "`name`, `category`, `author`, `comment` or `p<id>`)"},
      {"name = x\n = 3\n", "line 2: unknown key \"\" (expected `format`, `product`, `version`, "
                           "`name`, `category`, `author`, `comment` or `p<id>`)"},
      {"# c\n\nname = x\njust words # and a comment\n",
       "line 4: expected `key = value`, found \"just words\""},
      {"format = +1\nname = x\n", nullptr},
      {"format = 01\nname = x\n", nullptr},
      {"name = x\nformat = 2\n",
       "line 2: preset format \"2\" is not supported (this build reads format 1)"},
      {"format = 1.0\nname = x\n",
       "line 1: preset format \"1.0\" is not supported (this build reads format 1)"},
      {"format = 4294967297\nname = x\n",
       "line 1: preset format \"4294967297\" is not supported (this build reads format 1)"},
      {"name = x\np1 = \n", "line 2: \"\" is not a number"},
      {"name = x\np1 = .\n", "line 2: \".\" is not a number"},
      {"name = x\np1 = 1 2\n", "line 2: \"1 2\" is not a number"},
      {"name = x\np1 = 1e\n", "line 2: \"1e\" is not a number"},
      {"name = x\np1 = 0x10\n", "line 2: \"0x10\" is not a number"},
      {"name = x\np1 = nan(1)\n", "line 2: \"nan(1)\" is not a number"},
      {"name = x\np1 = infinit\n", "line 2: \"infinit\" is not a number"},
      {"name = x\np = 1\n", "line 2: unknown key \"p\" (expected `format`, `product`, `version`, "
                            "`name`, `category`, `author`, `comment` or `p<id>`)"},
      {"name = x\np+ = 1\n", "line 2: unknown key \"p+\" (expected `format`, `product`, `version`, "
                             "`name`, `category`, `author`, `comment` or `p<id>`)"},
      {"name = x\np-3 = 1\n", "line 2: unknown key \"p-3\" (expected `format`, `product`, `version`, "
                              "`name`, `category`, `author`, `comment` or `p<id>`)"},
      {"name = x\np1x = 1\n", "line 2: unknown key \"p1x\" (expected `format`, `product`, `version`, "
                              "`name`, `category`, `author`, `comment` or `p<id>`)"},
      {"name = x\np4294967296 = 1\n",
       "line 2: unknown key \"p4294967296\" (expected `format`, `product`, `version`, `name`, "
       "`category`, `author`, `comment` or `p<id>`)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parse_error(row.text), row.error ? row.error : "(parsed)");
  }
}

TEST(PresetParse, CrLfReadsLikeLfWithTheSameLineNumbers) {
  const std::string lf = "# lattica preset\nname = Pad\np1 = 3\n";
  const std::string crlf = "# lattica preset\r\nname = Pad\r\np1 = 3\r\n";
  EXPECT_EQ(*Preset::parse(lf), *Preset::parse(crlf));
  EXPECT_EQ(parse_error("name = x\r\n\r\nbad\r\n"), "line 3: expected `key = value`, found \"bad\"");
}

TEST(PresetParse, FieldsAndValues) {
  // Text fields keep '#' as written, while a value line drops everything from '#'. Later text keys
  // overwrite earlier ones, so product ends as B. Every p entry is kept in file order, including
  // duplicates and unknown ids. Out-of-range numbers saturate: 1e39 becomes infinity and 1e-50
  // becomes 0.
  const auto parsed = Preset::parse(
      "name = Pad #2\n"
      "   p1   =   3   # x\n"
      "comment = a # b = c\n"
      "author =\n"
      "p11 = 5\n"
      "p4 = 1\n"
      "p4 = 0.25\n"
      "p2 = -0\n"
      "p2 = 1.\n"
      "p2 = .5\n"
      "p2 = 2.50\n"
      "p2 = -1.5E+2\n"
      "p2 = +INF\n"
      "p2 = -Infinity\n"
      "p1 = 1e39\n"
      "p1 = 1e-50\n"
      "product = A\n"
      "product = B\n");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->name, "Pad #2");
  EXPECT_EQ(parsed->comment, "a # b = c");
  EXPECT_EQ(parsed->author, "");  // present but empty
  EXPECT_EQ(parsed->category, std::nullopt);
  EXPECT_EQ(parsed->product, "B");
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<PresetValue> expected = {
      {1, 3},   {11, 5},    {4, 1},      {4, 0.25f}, {2, -0.0f}, {2, 1},   {2, 0.5f},
      {2, 2.5f}, {2, -150}, {2, inf},   {2, -inf},  {1, inf},   {1, 0.0f},
  };
  EXPECT_EQ(parsed->values, expected);
  // EXPECT_EQ cannot tell -0 from 0, so the sign is checked on its own.
  EXPECT_TRUE(std::signbit(parsed->values[4].value));

  // NaN never compares equal, so these entries are checked with isnan; any case and a minus sign
  // are accepted.
  const auto nan = Preset::parse("name = n\np1 = nan\np2 = -NaN\n");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(nan->values[0].value));
  EXPECT_TRUE(std::isnan(nan->values[1].value));
}

TEST(PresetParse, FloatsRoundToNearest) {
  // Halfway between 1 and the next float, plus a little: rounds up.
  EXPECT_EQ(Preset::parse("name = x\np1 = 1.00000005960464477539062501\n")->values[0].value,
            std::nextafter(1.0f, 2.0f));
  // 0.1 has no exact float, so the parser must pick the same nearest float that the compiler picks
  // for 0.1f.
  EXPECT_EQ(Preset::parse("name = x\np1 = 0.1\n")->values[0].value, 0.1f);
  // This literal is one below the midpoint between the largest float and 2^128, so rounding to
  // nearest gives max rather than infinity.
  EXPECT_EQ(Preset::parse("name = x\np1 = 340282356779733661637539395458142568447\n")->values[0].value,
            std::numeric_limits<float>::max());
}

TEST(PresetText, ValueTextIsTheShortestPositionalDecimal) {
  const float inf = std::numeric_limits<float>::infinity();
  // Each value is written as the shortest decimal that reads back to the same float, never with an
  // exponent. Every NaN loses its sign.
  const std::pair<float, const char*> rows[] = {
      {0.5f, "0.5"},         {0.1f, "0.1"},       {440.0f, "440"},          {25.0f, "25"},
      {0.000001f, "0.000001"}, {-0.0f, "-0"},     {0.0f, "0"},              {-2.75f, "-2.75"},
      {1e10f, "10000000000"}, {44.72136f, "44.72136"}, {inf, "inf"},        {-inf, "-inf"},
      {std::nanf(""), "NaN"}, {-std::nanf(""), "NaN"},
      {std::numeric_limits<float>::max(), "340282350000000000000000000000000000000"},
  };
  for (const auto& [value, text] : rows) EXPECT_EQ(preset_value_text(value), text);

  // Every written value reads back to the same float, exponent-free, across the whole
  // range including subnormals.
  for (std::uint32_t bits = 1; bits < 0x7F800000u; bits += 0x00012345u) {
    float value = 0;
    // memcpy reinterprets the stepped bit pattern as a float without a pointer cast.
    std::memcpy(&value, &bits, sizeof value);
    const std::string text = preset_value_text(value);
    ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    const auto back = Preset::parse("name = x\np1 = " + text + "\n");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->values[0].value, value) << text;
  }
}

TEST(PresetText, WritesFieldsInOrderWithComments) {
  Preset preset;
  preset.name = "  Warm\r\n  Pad ";
  preset.values = {{2, 2.6f}, {11, 5}, {1, 12.5f}, {4, 1}, {4, 0}};
  preset.comment = "line one\nline two";
  preset.author = " \n ";  // folds to nothing: no line
  preset.category = "Pads";
  preset.version = "0.3.0";
  preset.product = "Ombrel";
  // The header order is fixed, each text field is folded to one line, and fields that fold to
  // nothing are left out. Values keep their stored order. An id found in SPECS gets a trailing
  // comment with the spec name, plus the label for stepped and toggle specs: 2.6 rounds to
  // position 3, which is labelled "4". Id 11 gets no comment.
  EXPECT_EQ(Preset::to_text(preset, SPECS),
            "# lattica preset\n"
            "format = 1\n"
            "product = Ombrel\n"
            "version = 0.3.0\n"
            "name = Warm Pad\n"
            "category = Pads\n"
            "comment = line one line two\n"
            "p2 = 2.6  # Multiplier: 4\n"
            "p11 = 5\n"
            "p1 = 12.5  # Amount\n"
            "p4 = 1  # Cut: On\n"
            "p4 = 0  # Cut: Off\n");
}

TEST(PresetText, RoundTripsTheRecord) {
  Preset preset;
  preset.name = "";  // present and empty: "name = "
  preset.values = {{4, 1}, {4, 0}, {11, 5}, {1, -0.0f}, {2, 0.1f}};
  preset.comment = "";  // empty texts are not written and read back absent
  preset.author = "Me # not a comment";
  const std::string text = Preset::to_text(preset, SPECS);
  // An empty name is still written, so the name line that parse requires is present and reads back
  // as "".
  EXPECT_NE(text.find("\nname = \n"), std::string::npos);
  const auto back = Preset::parse(text);
  ASSERT_TRUE(back) << back.error();
  Preset expected = preset;
  expected.comment.reset();
  EXPECT_EQ(*back, expected);
  EXPECT_TRUE(std::signbit(back->values[3].value));
}

TEST(PresetApply, ValuesFor) {
  Preset preset;
  preset.values = {{11, 5}, {2, 2.6f}, {1, 150}, {2, 7}, {4, std::nanf("")}};
  // values_for answers one value per spec, in table order. Here 150 clamps to 100, and the first
  // entry for id 2 decides, so 2.6 rounds to 3 and the later 7 is ignored. The NaN toggle ends at
  // 0, and id 11 is dropped.
  EXPECT_EQ(Preset::values_for(preset, SPECS), (std::vector<float>{100, 3, 0}));
  preset.values = {{1, -std::numeric_limits<float>::infinity()}, {4, 0.5f}};
  // 0.5 rounds away from zero on a toggle; the missing stepped value takes its default.
  EXPECT_EQ(Preset::values_for(preset, SPECS), (std::vector<float>{0, 1, 1}));
}

TEST(PresetApply, CaptureThenApplyGivesTheSameValues) {
  const float values[] = {33.25f, 5, 1};
  // capture pairs each value with its spec's id in table order and leaves all metadata absent.
  const Preset captured = Preset::capture("Mine", SPECS, values);
  EXPECT_EQ(captured.name, "Mine");
  EXPECT_EQ(captured.values, (std::vector<PresetValue>{{1, 33.25f}, {2, 5}, {4, 1}}));
  EXPECT_FALSE(captured.product || captured.version || captured.category || captured.author ||
               captured.comment);
  // Values must survive the whole loop of capture, to_text, parse and values_for unchanged.
  const auto back = Preset::parse(Preset::to_text(captured, SPECS));
  ASSERT_TRUE(back);
  EXPECT_EQ(Preset::values_for(*back, SPECS), (std::vector<float>{33.25f, 5, 1}));
}

TEST(PresetText, OneLine) {
  // Runs of white space, line breaks included, collapse to one space, and the ends are trimmed.
  EXPECT_EQ(one_line("a\r\n  b \n\n c"), "a b c");
  EXPECT_EQ(one_line(" \t\r\n \u3000"), "");
  EXPECT_EQ(one_line("\u00A0x\u2028y\u00A0"), "x\u2028y");  // U+2028 is white space, not a line end
  EXPECT_EQ(one_line("plain"), "plain");
}

TEST(PresetVersion, MajorMinor) {
  using Pair = std::pair<std::uint64_t, std::uint64_t>;
  // Only two components are returned, but a third must follow. Either '.' or '-' separates the
  // parts, and outer spaces are trimmed. A sign, an empty part or a part beyond 64 bits fails.
  const std::pair<const char*, std::optional<Pair>> rows[] = {
      {"0.3.0", Pair{0, 3}},
      {"0.3.12-beta", Pair{0, 3}},
      {"1-2-3", Pair{1, 2}},
      {" 7.8.9.10 ", Pair{7, 8}},
      {"18446744073709551615.1.0", Pair{18446744073709551615u, 1}},
      {"18446744073709551616.1.0", std::nullopt},
      {"1.2", std::nullopt},
      {"1.x.0", std::nullopt},
      {"1.2.", std::nullopt},
      {"+1.2.3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, pair] : rows) EXPECT_EQ(major_minor(text), pair) << text;
}

TEST(PresetVersion, Accepts) {
  const AppVersion app{"Ombrel", "0.3.0"};
  using Opt = std::optional<std::string>;
  struct Row {
    Opt product, version;
    const char* error;  // nullptr: accepted
  };
  // Product names compare ignoring case and outer spaces, and a missing product is accepted. The
  // version must share major and minor with the app; a missing version counts as 0.1.0.
  const Row rows[] = {
      {"OMBREL", "0.3.9", nullptr},
      {" Ombrel ", " 0.3.0-rc1 ", nullptr},
      {std::nullopt, "0.3.1", nullptr},
      {"Ombrel", "0.4.0", "it was made by Ombrel 0.4.0; this is 0.3.0, which reads 0.3.x"},
      {"Ombrel", std::nullopt, "it was made by Ombrel 0.1.0; this is 0.3.0, which reads 0.3.x"},
      {"Ombrel", "1.2", "its version \u201C1.2\u201D isn't major.minor.patch"},
      {" Other ", "0.3.0", "it is a Other preset, not Ombrel"},
  };
  for (const Row& row : rows) {
    const Status status = app.accepts(row.product, row.version);
    EXPECT_EQ(status ? std::string("(accepted)") : status.error(), row.error ? row.error : "(accepted)");
  }
  // An app version that major_minor cannot read is compared as 0.0, so a 0.3.0 preset is refused.
  const AppVersion odd{"Ombrel", "dev"};
  EXPECT_EQ(odd.accepts("Ombrel", "0.3.0").error(),
            "it was made by Ombrel 0.3.0; this is dev, which reads 0.0.x");
}

}  // namespace
}  // namespace lattica
