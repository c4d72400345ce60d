#pragma once
// The tooltip: a small rounded box with one line of text under (or above) a
// control, drawn as the compositor's top overlay in the theme's panel colours.
#include <string>

#include "lattica/core/compositor.hpp"
#include "lattica/model/layout.hpp"

namespace lattica {

class Tip final : public core::Overlay {
 public:
  static constexpr float TEXT_SIZE = 11.0f;
  static constexpr float PAD_X = 6.0f;
  static constexpr float PAD_Y = 3.0f;
  static constexpr float GAP = 4.0f;     // between the control and the box
  static constexpr float MARGIN = 2.0f;  // between the box and the face's edges
  static constexpr float RADIUS = 3.0f;

  // [main-thread] Lays out `text` for `control` on a `face_width` × `face_height`
  // face at `scale` (text widths depend on the pixel size): centred under the
  // control, or above it when it would reach beyond the face's bottom, and kept
  // inside the face.
  Tip(ControlId control, const Rect& control_rect, std::string text, float scale, float face_width,
      float face_height);

  ControlId control() const { return control_; }
  const std::string& text() const { return text_; }
  float scale() const { return scale_; }

  Rect rect() const override { return box_; }
  void draw(const core::PixmapMut& target, const core::Transform& transform, const core::IRect& crop) override;

 private:
  ControlId control_;
  std::string text_;
  float scale_;
  float ascent_;
  Rect box_;
};

}  // namespace lattica
