#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "lattica/model/preset.hpp"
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
    "p17 = 0  # Mode: Mono\n";

TEST(OmbrelInitPreset, WritesTheInitSoundByteForByteAndReadsItBack) {
  std::array<float, PARAM_COUNT> defaults{};
  for (std::size_t i = 0; i < PARAM_COUNT; ++i) defaults[i] = PARAMS[i].default_value;
  lattica::Preset init = lattica::Preset::capture("Init", PARAMS, defaults);
  init.product = "Ombrel";
  init.version = "0.3.0";
  EXPECT_EQ(lattica::Preset::to_text(init, PARAMS), INIT_TEXT);

  const auto back = lattica::Preset::parse(INIT_TEXT);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, init);
  const auto values = lattica::Preset::values_for(*back, PARAMS);
  EXPECT_TRUE(std::equal(values.begin(), values.end(), defaults.begin(), defaults.end()));
  const lattica::AppVersion app{"Ombrel", "0.3.0"};
  EXPECT_TRUE(app.accepts(back->product, back->version));
}

}  // namespace
}  // namespace ombrel
