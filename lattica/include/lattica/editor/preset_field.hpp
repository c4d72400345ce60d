#pragma once
// The faceplate widget of a preset control: the current preset's name (or the
// flash in its place) between two chevrons that step back and forth, with "*"
// while the sound is modified. [main-thread]
#include <optional>
#include <string>

#include "lattica/editor/editor_state.hpp"

namespace lattica {

class PresetField final : public EditorWidget {
 public:
  static constexpr float TEXT_SIZE = 11.0f;
  bool update(const EditorState& state) override;
  void draw(const core::PixmapMut& target, const Rect& rect, const core::Transform& transform) override;
  void set_hovered(bool hovered) { hovered_ = hovered; }

 private:
  std::optional<std::string> name_;
  std::optional<std::string> flash_;
  bool modified_ = false;
  bool hovered_ = false;
  bool seen_ = false;
};

}  // namespace lattica
