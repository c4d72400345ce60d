#pragma once
// The choice menu of a stepped parameter (a List of its labels placed by its
// control) and the widget that shows a stepped value's label in a field box.
// Everything is [main-thread].
#include <memory>
#include <string>
#include <vector>

#include "lattica/core/widget.hpp"
#include "lattica/editor/list.hpp"

namespace lattica {

// The menu of `param`'s labels for `control`, below the control or above it
// when there is more room there; choosing a row sets the parameter as one
// complete edit and closes the menu.
std::unique_ptr<List> menu(EditorState& state, ControlId control, std::uint32_t param, float scale);

class DropDownField final : public core::Widget {
 public:
  explicit DropDownField(std::vector<std::string> labels) : labels_(std::move(labels)) {}
  void draw(const core::PixmapMut& target, const Rect& rect, const core::Transform& transform,
            const WidgetState& state) override;

 private:
  std::vector<std::string> labels_;
};

}  // namespace lattica
