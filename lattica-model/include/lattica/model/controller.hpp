#pragma once
// The controller: one binding per control of a layout, checked against the layout
// and the parameter table when the editor is built, and the router of control
// events and host changes into the model.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "lattica/model/binding.hpp"
#include "lattica/model/layout.hpp"
#include "lattica/model/model.hpp"
#include "lattica/model/param.hpp"

namespace lattica {

// One value the host set (automation).
struct HostValue {
  std::uint32_t param = 0;
  float value = 0.0f;
};
// A complete value set the host loaded (a saved state), by parameter index.
// Parameters beyond the list, absent ones and values that are not finite return
// to their defaults.
struct HostLoad {
  std::vector<std::optional<float>> values;
};
using HostEvent = std::variant<HostValue, HostLoad>;

// [main-thread]
class Controller {
 public:
  // Takes one binding per control, in control order, and checks each against its
  // control and the table. A mismatch is a programming error of the product's
  // tables and stops the program with its message (for a binding: "control
  // "<id text>" <reason>"). `layout` and `table` must outlive the controller.
  Controller(const Layout& layout, std::span<const ParamSpec> table, Bindings bindings);

  // Hands one control event to that control's binding with an edit of origin Ui.
  // Events for controls the layout does not have are ignored.
  void handle_control(ControlId control, const ControlEvent& event, Model& model);
  // Applies host changes with origin Host: a value is set without gesture or undo
  // (and ignored for a parameter whose editor gesture is open); a load sets every
  // parameter and then clears the undo history.
  static void handle_host(const HostEvent& event, Model& model);

  std::size_t size() const { return bindings_.size(); }
  Binding& binding(ControlId control) { return *bindings_[control.index()]; }
  const Binding& binding(ControlId control) const { return *bindings_[control.index()]; }
  // The controls whose bindings list `param`: those to redraw when it changes.
  std::span<const ControlId> controls_of(std::size_t param) const { return controls_of_[param]; }
  // The number of page groups of the layout; each starts on page 0.
  std::size_t page_groups() const { return page_groups_; }

  WidgetState display(ControlId control, const Model& model) const { return binding(control).display(model); }

 private:
  Bindings bindings_;
  std::vector<std::vector<ControlId>> controls_of_;
  std::size_t page_groups_ = 0;
};

}  // namespace lattica
