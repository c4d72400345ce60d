#pragma once
// Ombrel's factory presets, shipped inside the module: the manual's starting
// settings and a few more in categories that show the effect's range. Each is
// levelled on real instruments (scripts/listen): on a normally levelled piano,
// pad and voice its output's RMS stays within 2 dB of the input's, and its
// peaks stay below full scale.
#include <span>

#include "lattica/model/preset.hpp"

namespace ombrel {

// [any-thread] The factory set in browsing order, grouped by category. A
// constant list: names unique ignoring case, every text a complete preset
// file of this product and version, named and filed as its entry.
std::span<const lattica::FactoryPreset> factory_presets();

}  // namespace ombrel
