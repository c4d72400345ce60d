// Reads arbitrary bytes as a preset text. Besides never crashing, reading must be
// stable: what is written from a read preset reads back to a preset that writes
// the very same text, and applying it gives every parameter a value in its range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lattica/model/preset.hpp"

namespace {

constexpr std::string_view RATIOS[] = {"1", "2", "3", "4", "5", "6", "7", "8"};
constexpr std::string_view GRIDS[] = {"LIN", "IRR", "TET"};

// One parameter of every kind and taper a product table uses, with ids that leave a
// gap. Built at run time: clang 14 cannot evaluate the table builders as constants.
const lattica::ParamSpec SPECS[] = {
    lattica::continuous("Amount", 0, 100, 25).unit("%").id(1),
    lattica::stepped("Multiplier", RATIOS, 1).id(2),
    lattica::continuous("Width", 10, 200, 50).unit("cents").taper(lattica::Taper::exp(44.72136f)).id(7),
    lattica::continuous("Tone", -6, 6, 0).unit("dB/oct").taper(lattica::Taper::bipolar()).decimals(1).id(13),
    lattica::stepped("Grid", GRIDS, 1).id(14),
    lattica::toggle("Dry Cut", false).id(16),
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using lattica::Preset;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)lattica::one_line(text);
  (void)lattica::major_minor(text);
  const auto preset = Preset::parse(text);
  if (!preset) {
    if (preset.error().empty()) __builtin_trap();
    return 0;
  }
  (void)lattica::AppVersion{"Ombrel", "0.3.0"}.accepts(preset->product, preset->version);

  const std::string written = Preset::to_text(*preset, SPECS);
  const auto again = Preset::parse(written);
  if (!again || again->values.size() != preset->values.size()) __builtin_trap();
  if (Preset::to_text(*again, SPECS) != written) __builtin_trap();

  const auto values = Preset::values_for(*again, SPECS);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto& spec = SPECS[i];
    if (!(values[i] >= spec.min && values[i] <= spec.max)) __builtin_trap();
  }
  return 0;
}
