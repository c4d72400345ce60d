#pragma once
// What a widget draws for its control, rebuilt by the editor for every control it
// is about to redraw: the bound value from the control's binding, plus the marks
// the editor keeps (hover, press, focus, selected tab, dimming).
#include <cstdint>

namespace lattica {

struct WidgetState {
  float value = 0.0f;            // normalised value 0..1 of the bound parameter
  float origin = 0.0f;           // where a value arc starts (0.5 for a bipolar parameter)
  std::uint16_t positions = 0;   // discrete positions of the bound parameter, 0 = continuous
  bool hovered = false;          // the pointer is over the control
  bool active = false;           // the control is pressed or being dragged
  bool marked = false;           // the control has the keyboard focus
  bool selected = false;         // tabs: the tab's page is shown in its group
  bool dimmed = false;           // the control is inactive

  bool operator==(const WidgetState&) const = default;
};
static_assert(sizeof(WidgetState) == 16, "one widget state is 16 bytes");

}  // namespace lattica
