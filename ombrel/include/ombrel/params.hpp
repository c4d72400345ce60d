#pragma once
// Ombrel's seventeen parameters. The table order is the parameter index used by the
// engine, the bridge and the editor; `id` is what hosts, saved state and presets
// see. Ids are forever: there is no parameter at id 11 and there never will be.
#include <array>
#include <cstddef>
#include <string_view>

#include "lattica/model/param.hpp"

namespace ombrel {

inline constexpr std::string_view RATIO_LABELS[] = {"1", "2", "3", "4", "5", "6", "7", "8"};
inline constexpr std::string_view GRID_LABELS[] = {"LIN", "IRR", "TET"};
inline constexpr std::string_view MODE_LABELS[] = {"Mono", "Stereo"};
// What the analysis listens to: the main input or the sidechain input.
inline constexpr std::string_view SOURCE_LABELS[] = {"Input", "Sidechain"};

// The 32-bit float nearest the square root of 10 * 200: Width's taper is a plain
// logarithmic sweep with the geometric mean of its range at the centre.
inline constexpr float WIDTH_MID = 44.72136f;

// Table indexes, for code that addresses one parameter by name.
enum Param : std::size_t {
  AAmount,
  AMultiplier,
  ADivisor,
  BAmount,
  BMultiplier,
  BDivisor,
  Width,
  Resonance,
  Focus,
  Mix,
  Threshold,
  Tone,
  Grid,
  Speed,
  DryCut,
  Mode,
  Source,
  PARAM_COUNT
};

inline constexpr std::array<lattica::ParamSpec, PARAM_COUNT> PARAMS = {{
    lattica::continuous("A Amount", 0, 100, 25).unit("%").id(1),
    lattica::stepped("A Multiplier", RATIO_LABELS, 1).id(2),
    lattica::stepped("A Divisor", RATIO_LABELS, 0).id(3),
    lattica::continuous("B Amount", 0, 100, 25).unit("%").id(4),
    lattica::stepped("B Multiplier", RATIO_LABELS, 2).id(5),
    lattica::stepped("B Divisor", RATIO_LABELS, 1).id(6),
    lattica::continuous("Width", 10, 200, 50).unit("cents").taper(lattica::Taper::exp(WIDTH_MID)).id(7),
    lattica::continuous("Resonance", 0, 100, 0).unit("%").id(8),
    lattica::continuous("Focus", 0, 100, 0).unit("%").id(9),
    lattica::continuous("Mix", 0, 100, 100).unit("%").id(10),
    lattica::continuous("Threshold", 0, 30, 6).unit("dB").decimals(1).id(12),
    lattica::continuous("Tone", -6, 6, 0).unit("dB/oct").taper(lattica::Taper::bipolar()).decimals(1).id(13),
    lattica::stepped("Grid", GRID_LABELS, 1).id(14),
    lattica::continuous("Speed", 0, 100, 80).unit("%").id(15),
    lattica::toggle("Dry Cut", false).id(16),
    lattica::stepped("Mode", MODE_LABELS, 0).id(17),
    lattica::stepped("Source", SOURCE_LABELS, 0).id(18),
}};

}  // namespace ombrel
