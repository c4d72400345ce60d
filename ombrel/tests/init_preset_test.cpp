/*
 * Checks the preset text format against a fixed Init text. Capturing every parameter at its
 * default and writing it must give exactly these bytes. Parsing those bytes must give back the
 * same record and the same defaults. A second test cuts the text before p18, as an older preset
 * would be, and loading it must return Source to 0 even when the host had set it to 1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "lattica/model/preset.hpp"
#include "ombrel/offscreen.hpp"
#include "ombrel/params.hpp"

namespace ombrel {
namespace {

// The Init sound (every parameter at its default) saved as "Init" by this version.
constexpr std::string_view INIT_TEXT =
    "# lattica preset\n"
    "format = 1\n"
    "product = Ombrel\n"
    "version = 0.3.0\n"
    "name = Init\n"
    "p1 = 25  # A Amount\n"
    "p2 = 1  # A Multiplier: 2\n"
    "p3 = 0  # A Divisor: 1\n"
    "p4 = 25  # B Amount\n"
    "p5 = 2  # B Multiplier: 3\n"
    "p6 = 1  # B Divisor: 2\n"
    "p7 = 50  # Width\n"
    "p8 = 0  # Resonance\n"
    "p9 = 0  # Focus\n"
    "p10 = 100  # Mix\n"
    "p12 = 6  # Threshold\n"
    "p13 = 0  # Tone\n"
    "p14 = 1  # Grid: IRR\n"
    "p15 = 80  # Speed\n"
    "p16 = 0  # Dry Cut: Off\n"
    "p17 = 0  # Mode: Mono\n"
    "p18 = 0  # Source: Input\n";

TEST(OmbrelInitPreset, WritesTheInitSoundByteForByteAndReadsItBack) {
  std::array<float, PARAM_COUNT> defaults{};
  for (std::size_t i = 0; i < PARAM_COUNT; ++i) defaults[i] = PARAMS[i].default_value;
  // The record is built from the defaults array; product and version are set before writing so
  // that the header lines match INIT_TEXT.
  lattica::Preset init = lattica::Preset::capture("Init", PARAMS, defaults);
  init.product = "Ombrel";
  init.version = "0.3.0";
  EXPECT_EQ(lattica::Preset::to_text(init, PARAMS), INIT_TEXT);

  const auto back = lattica::Preset::parse(INIT_TEXT);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, init);
  const auto values = lattica::Preset::values_for(*back, PARAMS);
  // Resolving the parsed record must give back every default, so no parameter falls back to some
  // other value.
  EXPECT_TRUE(std::equal(values.begin(), values.end(), defaults.begin(), defaults.end()));
  const lattica::AppVersion app{"Ombrel", "0.3.0"};
  EXPECT_TRUE(app.accepts(back->product, back->version));
}

// Presets saved before the source switch existed hold no p18: whatever the
// switch stood at, such a preset brings the analysis back to the main input,
// as the sound was made with it.
TEST(OmbrelInitPreset, APresetWithoutTheSourceSwitchLoadsWithInput) {
  // The cut at "p18 = " keeps every line up to and including p17 and none after it; the two
  // asserts check that the cut landed there.
  const std::string_view before_source = INIT_TEXT.substr(0, INIT_TEXT.find("p18 = "));
  ASSERT_EQ(before_source.find("p18"), std::string_view::npos);
  ASSERT_NE(before_source.find("p17 = 0  # Mode: Mono\n"), std::string_view::npos);
  const auto parsed = lattica::Preset::parse(before_source);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(lattica::Preset::values_for(*parsed, PARAMS)[Source], 0.0f);

  Offscreen editor;
  // Source is set to 1 the way the host would set it, so the import has to move it back to 0
  // rather than leave it alone.
  editor.state().handle_host(lattica::HostValue{Source, 1});
  ASSERT_EQ(editor.state().model().value(Source), 1.0f);
  const auto imported = editor.state().import_preset_text(before_source);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(editor.state().model().value(Source), 0.0f) << PARAMS[Source].format(editor.state().model().value(Source));
  // Mix is taken from the p10 = 100 line in the text.
  EXPECT_EQ(editor.state().model().value(Mix), 100.0f);
}

}  // namespace
}  // namespace ombrel
