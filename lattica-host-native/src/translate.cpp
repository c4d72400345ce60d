/*
 * Turns platform events into core input events, with every timestamp set to 0.0. Translator keeps
 * two scale factors and the last pointer position, so set_scale must run before coordinates come
 * out right. Only moves update last_; button and wheel events reuse that position because their
 * platform events bring none of their own.
 */
#include "lattica/host/translate.hpp"

#include <type_traits>

namespace lattica::host {

namespace in = core::input;

namespace {

PointerButton button_of(unsigned number) {
  switch (number) {
    // Buttons 1 to 3 get named buttons; 8 and 9 become Other 3 and 4, and any other number passes
    // through unchanged as Other.
    case 1: return {PointerButton::Left, 0};
    case 2: return {PointerButton::Middle, 0};
    case 3: return {PointerButton::Right, 0};
    case 8: return {PointerButton::Other, 3};
    case 9: return {PointerButton::Other, 4};
    default: return {PointerButton::Other, static_cast<std::uint16_t>(number)};
  }
}

}  // namespace

void Translator::set_scale(double scale, double host_scale) {
  // A zero or negative scale falls back to 1.0, so the divisions in translate never divide by
  // zero. Resetting last_ to (-1, -1) means a press before the next move reports that point
  // instead of one measured in the old scale.
  scale_ = scale > 0.0 ? scale : 1.0;
  host_scale_ = host_scale > 0.0 ? host_scale : 1.0;
  last_ = {-1.0f, -1.0f};
}

std::optional<in::RawInput> Translator::translate(const platform::Event& event) {
  return std::visit(
      [&](const auto& e) -> std::optional<in::RawInput> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, platform::Moved>) {
          last_ = {static_cast<float>(e.x / scale_), static_cast<float>(e.y / scale_)};
          return in::RawInput{0.0, in::PointerMove{e.mods, last_}};
        } else if constexpr (std::is_same_v<E, platform::Button>) {
          if (e.pressed) return in::RawInput{0.0, in::PointerDown{e.mods, last_, button_of(e.number)}};
          return in::RawInput{0.0, in::PointerUp{e.mods, last_, button_of(e.number)}};
        } else if constexpr (std::is_same_v<E, platform::WheelLines>) {
          return in::RawInput{
              0.0, in::Wheel{e.mods, last_, {static_cast<float>(e.dx), static_cast<float>(e.dy)}}};
        } else if constexpr (std::is_same_v<E, platform::WheelPixels>) {
          // Pixel wheel deltas become lines at 16 host-scaled pixels per line: with host_scale 2,
          // dy 64 gives 64 / 32 = 2 lines.
          const double per_line = host_scale_ * 16.0;
          return in::RawInput{0.0, in::Wheel{e.mods, last_,
                                             {static_cast<float>(e.dx / per_line),
                                              static_cast<float>(e.dy / per_line)}}};
        } else if constexpr (std::is_same_v<E, platform::Left>) {
          return in::RawInput{0.0, in::PointerLeft{}};
        } else if constexpr (std::is_same_v<E, platform::FilesDropped>) {
          const Point at{static_cast<float>(e.x / scale_), static_cast<float>(e.y / scale_)};
          return in::RawInput{0.0, in::Drop{DroppedFiles{e.paths}, at}};
        } else if constexpr (std::is_same_v<E, platform::Key>) {
          // A key name that key_from_name does not map to a Key yields no event at all.
          const auto key = in::key_from_name(e.name);
          if (const auto* k = std::get_if<Key>(&key)) return in::RawInput{0.0, in::KeyEvent{*k, e.mods, e.pressed}};
          return std::nullopt;
        } else {
          // Every event type not matched above ends up here as FocusLost.
          return in::RawInput{0.0, in::FocusLost{}};
        }
      },
      event);
}

}  // namespace lattica::host
