#pragma once
// Image sources as constant data: an image in several resolutions and the skins
// of sprite controls. Only the records live here (layouts refer to skins, and
// bindings check a skin's frame count); decoding and drawing them is the toolkit's.
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

namespace lattica {

// A PNG compiled into the program at one scale.
struct EmbeddedSource {
  float scale = 1.0f;
  std::span<const std::uint8_t> png;
};

// A PNG that the embedding host supplies through the asset store, by name.
struct NamedSource {
  float scale = 1.0f;
  std::string_view name;
};

// One image in several resolutions: the sources are either all embedded or all
// named; a source of scale s is a PNG of round(width × s) × round(height × s)
// pixels. `width` and `height` are the logical size. No source at all draws a
// blank stand-in of that size.
struct EmbeddedPngs {
  std::variant<std::span<const EmbeddedSource>, std::span<const NamedSource>> sources;
  float width = 0.0f;
  float height = 0.0f;
};

// A skin of sprite controls: frames of one logical size. Static records; layouts
// and skin caches compare them by identity.
struct Skin {
  std::string_view name;
  std::span<const EmbeddedPngs> frames;
  float sweep = 270.0f;  // rotation range of a sprite knob, degrees
  float period = 0.0f;   // angular period of a knob body's pattern, degrees; 0 without body variants
};

}  // namespace lattica
