/*
 * Draws the preset name field, with hover fill, outline and a chevron at each end, from a cached
 * copy of the session's name, flash message and modified flag. update copies these from the
 * session and returns true on the first call and whenever any of them changed, so draw needs no
 * editor state.
 */
#include "lattica/editor/preset_field.hpp"

#include <algorithm>

#include <lattica/text/glyph_cache.hpp>

#include "lattica/core/widget.hpp"
#include "lattica/editor/dialog.hpp"

namespace lattica {

bool PresetField::update(const EditorState& state) {
  const PresetSession& s = state.presets();
  if (seen_ && s.name == name_ && s.flash == flash_ && s.modified == modified_) return false;
  seen_ = true;
  name_ = s.name;
  flash_ = s.flash;
  modified_ = s.modified;
  return true;
}

void PresetField::draw(const core::PixmapMut& target, const Rect& rect, const core::Transform& transform) {
  const Theme& theme = Theme::current();
  draw::fill_rounded(target, rect, draw::colour(theme.panel()), transform);
  if (hovered_) draw::fill_rounded(target, rect, draw::colour(theme.hover()), transform);
  draw::outline_in(target, rect, draw::colour(theme.outline()), transform, draw::pixel(transform));
  // Each chevron is centred in an end square z wide, at most 16 and a quarter of the width; s
  // mirrors the left one.
  const float z = std::min(rect.w / 4.0f, 16.0f);
  const float cy = rect.y + rect.h / 2.0f;
  const core::Colour text = draw::colour(theme.text());
  for (const float s : {-1.0f, 1.0f}) {
    const float cx = s < 0.0f ? rect.x + z / 2.0f : rect.x + rect.w - z / 2.0f;
    core::Path chevron;
    chevron.move_to(cx - 1.5f * s, cy - 3.0f).line_to(cx + 1.5f * s, cy).line_to(cx - 1.5f * s, cy + 3.0f);
    target.stroke_path(chevron, core::Paint::solid(text), core::Stroke{1.2f, core::LineCap::Butt, core::LineJoin::Miter, 4.0f},
                       transform);
  }
  const float left = rect.x + z + 2.0f;
  float right = rect.x + rect.w - z;
  const Rect area{left, rect.y, right - left, rect.h};
  // A flash message replaces the name and the modified star until the session clears it.
  if (flash_) {
    draw::label(target, *flash_, area, left, text, transform);
    return;
  }
  // The star is right-aligned and pulls the name's right edge in by 8; with no name, "Init" is
  // shown.
  if (modified_) {
    const float star = draw::text_width("*", transform.horizontal_scale());
    draw::label(target, "*", area, right - star, text, transform);
    right -= 8.0f;
  }
  draw::label(target, name_.value_or("Init"), {left, rect.y, right - left, rect.h}, left, text, transform);
}

}  // namespace lattica
