#pragma once
// Ombrel's editor face as constant data: the faceplate image, the four control
// skins and the twenty-one controls, in a 1000 × 330 logical face. Which parameter
// each control drives is decided by the bindings (bindings.hpp), by control.
//
// Every image is compiled in at 1×, 1.5× and 2× (assets/faceplate), so zoom 1
// and 2 draw the artwork pixel for pixel and the other zooms resample from the
// next larger source.
#include <array>
#include <cstdint>
#include <span>

#include "lattica/model/layout.hpp"
#include "lattica/model/skin.hpp"
#include "ombrel/artwork.hpp"

namespace ombrel::faceplate {

inline constexpr float WIDTH = 1000.0f;
inline constexpr float HEIGHT = 330.0f;

namespace detail {
using Png = std::span<const std::uint8_t>;
using Sources = std::array<lattica::EmbeddedSource, 3>;
constexpr Sources sources(Png x1, Png x1_5, Png x2) { return {{{1.0f, x1}, {1.5f, x1_5}, {2.0f, x2}}}; }
constexpr lattica::EmbeddedPngs image(const Sources& s, float width, float height) {
  return {std::span<const lattica::EmbeddedSource>(s), width, height};
}
inline constexpr Sources FACEPLATE_SOURCES =
    sources(artwork::FACEPLATE_1X, artwork::FACEPLATE_1_5X, artwork::FACEPLATE_2X);
}  // namespace detail

// The background of the whole face.
inline constexpr lattica::EmbeddedPngs FACEPLATE = detail::image(detail::FACEPLATE_SOURCES, WIDTH, HEIGHT);

namespace skins {

namespace detail {
using faceplate::detail::image;
using faceplate::detail::sources;
using faceplate::detail::Sources;
namespace a = artwork;
// Knob frames by logical size; the 1.5× frames of knob_medium are the 2× frames
// of knob_small (both 96 px), stored once.
inline constexpr std::array<Sources, 5> KNOB_80 = {
    sources(a::KNOB_80_0, a::KNOB_120_0, a::KNOB_160_0), sources(a::KNOB_80_1, a::KNOB_120_1, a::KNOB_160_1),
    sources(a::KNOB_80_2, a::KNOB_120_2, a::KNOB_160_2), sources(a::KNOB_80_3, a::KNOB_120_3, a::KNOB_160_3),
    sources(a::KNOB_80_4, a::KNOB_120_4, a::KNOB_160_4)};
inline constexpr std::array<Sources, 5> KNOB_64 = {
    sources(a::KNOB_64_0, a::KNOB_96_0, a::KNOB_128_0), sources(a::KNOB_64_1, a::KNOB_96_1, a::KNOB_128_1),
    sources(a::KNOB_64_2, a::KNOB_96_2, a::KNOB_128_2), sources(a::KNOB_64_3, a::KNOB_96_3, a::KNOB_128_3),
    sources(a::KNOB_64_4, a::KNOB_96_4, a::KNOB_128_4)};
inline constexpr std::array<Sources, 5> KNOB_48 = {
    sources(a::KNOB_48_0, a::KNOB_72_0, a::KNOB_96_0), sources(a::KNOB_48_1, a::KNOB_72_1, a::KNOB_96_1),
    sources(a::KNOB_48_2, a::KNOB_72_2, a::KNOB_96_2), sources(a::KNOB_48_3, a::KNOB_72_3, a::KNOB_96_3),
    sources(a::KNOB_48_4, a::KNOB_72_4, a::KNOB_96_4)};
inline constexpr std::array<Sources, 2> KEY_30 = {sources(a::KEY_30_0, a::KEY_45_0, a::KEY_60_0),
                                                  sources(a::KEY_30_1, a::KEY_45_1, a::KEY_60_1)};

template <std::size_t N>
constexpr std::array<lattica::EmbeddedPngs, N> frames(const std::array<Sources, N>& s, float size) {
  std::array<lattica::EmbeddedPngs, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = image(s[i], size, size);
  return out;
}
}  // namespace detail

// Knobs: frame 0 is the pointer layer, frames 1–4 the knurled body with its rim
// pattern advanced by a quarter of the 6° period each.
inline constexpr std::array<lattica::EmbeddedPngs, 5> KNOB_FRAMES = detail::frames(detail::KNOB_80, 80);
inline constexpr std::array<lattica::EmbeddedPngs, 5> KNOB_MEDIUM_FRAMES = detail::frames(detail::KNOB_64, 64);
inline constexpr std::array<lattica::EmbeddedPngs, 5> KNOB_SMALL_FRAMES = detail::frames(detail::KNOB_48, 48);
// Keys: frame 0 unlit, frame 1 with the amber lamp lit.
inline constexpr std::array<lattica::EmbeddedPngs, 2> KEY_FRAMES = detail::frames(detail::KEY_30, 30);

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

inline constexpr std::size_t CONTROL_COUNT = 21;

// Ids are list positions. Columns: product (mix, mode keys), boost A, boost B,
// display (scope canvas, grid keys and, set apart right of them, the sidechain
// key), filter. The sidechain key came last, so it is last: earlier ids keep
// their numbers.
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
    detail::control(20, "sidechain", lattica::ControlKind::Button, &skins::KEY, {707, 243, 30, 30}),
}};

// The canvas the scope display draws into.
inline constexpr lattica::ControlId DISPLAY{10};

inline constexpr lattica::Layout LAYOUT{CONTROLS, {}, WIDTH, HEIGHT};

}  // namespace ombrel::faceplate
