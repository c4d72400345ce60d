#pragma once
// Ombrel's editor face as constant data: the faceplate image, the four control
// skins and the twenty controls, in a 1000 × 330 logical face. Which parameter
// each control drives is decided by the bindings (bindings.hpp), by control.
//
// The images are not here yet: every frame and the faceplate are declared with
// their logical sizes and no sources, so they draw as blank stand-ins until their
// embedded PNGs (1×, 1.5×, 2×) are added to the `sources` of these records.
#include <array>

#include "lattica/model/layout.hpp"
#include "lattica/model/skin.hpp"

namespace ombrel::faceplate {

inline constexpr float WIDTH = 1000.0f;
inline constexpr float HEIGHT = 330.0f;

// The background of the whole face.
inline constexpr lattica::EmbeddedPngs FACEPLATE{{}, WIDTH, HEIGHT};

namespace skins {

// One frame of a skin, `size` × `size` logical units.
constexpr lattica::EmbeddedPngs frame(float size) { return {{}, size, size}; }

// Knobs: frame 0 is the pointer layer, frames 1–4 the knurled body with its rim
// pattern advanced by a quarter of the 6° period each.
inline constexpr std::array<lattica::EmbeddedPngs, 5> KNOB_FRAMES = {frame(80), frame(80), frame(80), frame(80),
                                                                    frame(80)};
inline constexpr std::array<lattica::EmbeddedPngs, 5> KNOB_MEDIUM_FRAMES = {frame(64), frame(64), frame(64),
                                                                           frame(64), frame(64)};
inline constexpr std::array<lattica::EmbeddedPngs, 5> KNOB_SMALL_FRAMES = {frame(48), frame(48), frame(48),
                                                                          frame(48), frame(48)};
// Keys: frame 0 unlit, frame 1 with the amber lamp lit.
inline constexpr std::array<lattica::EmbeddedPngs, 2> KEY_FRAMES = {frame(30), frame(30)};

inline constexpr lattica::Skin KNOB{"knob", KNOB_FRAMES, 270.0f, 6.0f};
inline constexpr lattica::Skin KNOB_MEDIUM{"knob_medium", KNOB_MEDIUM_FRAMES, 270.0f, 6.0f};
inline constexpr lattica::Skin KNOB_SMALL{"knob_small", KNOB_SMALL_FRAMES, 270.0f, 6.0f};
inline constexpr lattica::Skin KEY{"key", KEY_FRAMES, 270.0f, 0.0f};

}  // namespace skins

namespace detail {
constexpr lattica::Control control(std::uint16_t id, std::string_view name, lattica::ControlKind kind,
                                   const lattica::Skin* skin, lattica::Rect rect) {
  return {rect, name, skin, kind, lattica::ControlId{id}};
}
}  // namespace detail

inline constexpr std::size_t CONTROL_COUNT = 20;

// Ids are list positions. Columns: product (mix, mode keys), boost A, boost B,
// display (scope canvas, grid keys), filter.
inline constexpr std::array<lattica::Control, CONTROL_COUNT> CONTROLS = {{
    detail::control(0, "mix", lattica::ControlKind::Knob, &skins::KNOB, {72, 98, 80, 80}),
    detail::control(1, "mono", lattica::ControlKind::Button, &skins::KEY, {47, 243, 30, 30}),
    detail::control(2, "stereo", lattica::ControlKind::Button, &skins::KEY, {93, 243, 30, 30}),
    detail::control(3, "dry_cut", lattica::ControlKind::Button, &skins::KEY, {147, 243, 30, 30}),
    detail::control(4, "a_amount", lattica::ControlKind::Knob, &skins::KNOB, {204, 60, 80, 80}),
    detail::control(5, "a_mult", lattica::ControlKind::Knob, &skins::KNOB_SMALL, {220, 170, 48, 48}),
    detail::control(6, "a_div", lattica::ControlKind::Knob, &skins::KNOB_SMALL, {220, 248, 48, 48}),
    detail::control(7, "b_amount", lattica::ControlKind::Knob, &skins::KNOB, {316, 60, 80, 80}),
    detail::control(8, "b_mult", lattica::ControlKind::Knob, &skins::KNOB_SMALL, {332, 170, 48, 48}),
    detail::control(9, "b_div", lattica::ControlKind::Knob, &skins::KNOB_SMALL, {332, 248, 48, 48}),
    detail::control(10, "display", lattica::ControlKind::Canvas, nullptr, {434, 30, 312, 198}),
    detail::control(11, "grid_lin", lattica::ControlKind::Button, &skins::KEY, {519, 243, 30, 30}),
    detail::control(12, "grid_irr", lattica::ControlKind::Button, &skins::KEY, {575, 243, 30, 30}),
    detail::control(13, "grid_tet", lattica::ControlKind::Button, &skins::KEY, {631, 243, 30, 30}),
    detail::control(14, "resonance", lattica::ControlKind::Knob, &skins::KNOB_MEDIUM, {786, 68, 64, 64}),
    detail::control(15, "focus", lattica::ControlKind::Knob, &skins::KNOB_MEDIUM, {876, 68, 64, 64}),
    detail::control(16, "width", lattica::ControlKind::Knob, &skins::KNOB_SMALL, {794, 170, 48, 48}),
    detail::control(17, "speed", lattica::ControlKind::Knob, &skins::KNOB_SMALL, {884, 170, 48, 48}),
    detail::control(18, "tone", lattica::ControlKind::Knob, &skins::KNOB_SMALL, {794, 248, 48, 48}),
    detail::control(19, "threshold", lattica::ControlKind::Knob, &skins::KNOB_SMALL, {884, 248, 48, 48}),
}};

// The canvas the scope display draws into.
inline constexpr lattica::ControlId DISPLAY{10};

inline constexpr lattica::Layout LAYOUT{CONTROLS, {}, WIDTH, HEIGHT};

}  // namespace ombrel::faceplate
