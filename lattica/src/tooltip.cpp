/*
 * Builds a tooltip box: its size and position are fixed once in the constructor from the text's
 * width at the given scale. Drawing paints the box, an outline and one line of text.
 */
#include "lattica/editor/tooltip.hpp"

#include <algorithm>

#include <lattica/text/glyph_cache.hpp>

#include "lattica/core/text.hpp"
#include "lattica/core/widget.hpp"
#include "lattica/editor/theme.hpp"

namespace lattica {

namespace {
core::Colour colour(const Theme::Rgba& c) { return core::Colour::rgba8(c[0], c[1], c[2], c[3]); }
}  // namespace

Tip::Tip(ControlId control, const Rect& r, std::string text, float scale, float face_width, float face_height)
    : control_(control), text_(std::move(text)), scale_(scale) {
  text::Face& face = text::editor_face();
  const text::LineMetrics metrics = face.line_metrics(TEXT_SIZE);
  ascent_ = metrics.ascent;
  const float w = text::editor_text().width(face, text_, TEXT_SIZE, scale) + 2 * PAD_X;
  const float h = metrics.ascent - metrics.descent + 2 * PAD_Y;
  // The tip is centred under the control, then clamped to stay MARGIN from both face edges. When
  // the tip is wider than the face allows, the left margin wins. For example, a control centred at
  // x = 50 with w = 120 and MARGIN = 4 gives x = 4.
  const float x = std::max(std::min(r.x + r.w / 2 - w / 2, face_width - MARGIN - w), MARGIN);
  float y = r.y + r.h + GAP;
  // If the tip would pass below the face's bottom margin, it moves above the control, but no
  // higher than MARGIN.
  if (y + h > face_height - MARGIN) y = std::max(r.y - GAP - h, MARGIN);
  box_ = {x, y, w, h};
}

void Tip::draw(const core::PixmapMut& target, const core::Transform& transform, const core::IRect& /*crop*/) {
  const Theme& theme = Theme::current();
  const core::Path box = core::rounded_rect(box_, RADIUS);
  target.fill_path(box, core::Paint::solid(colour(theme.panel())), core::FillRule::Winding, transform);
  // One physical pixel wide, centred half a pixel inside the box.
  const float px = 1.0f / std::max(transform.horizontal_scale(), 1e-3f);
  const Rect inner{box_.x + px / 2, box_.y + px / 2, box_.w - px, box_.h - px};
  target.stroke_path(core::rounded_rect(inner, RADIUS), core::Paint::solid(colour(theme.outline())),
                     core::Stroke{px, core::LineCap::Butt, core::LineJoin::Round, 4.0f}, transform);
  core::text::draw_line(text::editor_text(), target, text_, text::editor_face(), TEXT_SIZE,
                        colour(theme.text()), transform, box_.x + PAD_X, box_.y + PAD_Y + ascent_);
}

}  // namespace lattica
