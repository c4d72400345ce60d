#include "lattica/model/controller.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lattica {
namespace {

// Layout ids index every per-control array, so a table whose ids are not list
// positions would bind and draw the wrong controls.
constexpr std::string_view ID_NOT_POSITION = "control \"{}\" has id {} but is at position {}; ids are list positions";

[[noreturn]] void refuse(const Control& control, std::string_view reason) {
  programming_error(fill(binding_message::PREFIX, {svg_id(control), reason}));
}

}  // namespace

Controller::Controller(const Layout& layout, std::span<const ParamSpec> table, Bindings bindings)
    : bindings_(std::move(bindings)), controls_of_(table.size()) {
  if (bindings_.size() != layout.controls.size() ||
      std::any_of(bindings_.begin(), bindings_.end(), [](const auto& b) { return b == nullptr; })) {
    programming_error(binding_message::ONE_PER_CONTROL);
  }
  for (std::size_t i = 0; i < layout.controls.size(); ++i) {
    const Control& control = layout.controls[i];
    if (control.id.index() != i) {
      programming_error(fill(ID_NOT_POSITION, {svg_id(control), std::to_string(control.id.value), std::to_string(i)}));
    }
    Binding& binding = *bindings_[i];
    for (const std::uint32_t param : binding.params()) {
      const auto found = spec_of(table, param);
      if (const auto* reason = std::get_if<std::string>(&found)) refuse(control, *reason);
    }
    if (const auto reason = binding.attach(control, table, layout)) refuse(control, *reason);
    for (const std::uint32_t param : binding.params()) {
      auto& ids = controls_of_[param];
      if (std::find(ids.begin(), ids.end(), control.id) == ids.end()) ids.push_back(control.id);
    }
  }
  if (layout.pages.size() > std::size_t{std::numeric_limits<std::uint16_t>::max()} + 1) {
    programming_error(binding_message::PAGE_GROUPS_FIT_U16);
  }
  page_groups_ = layout.pages.size();
}

void Controller::handle_control(ControlId control, const ControlEvent& event, Model& model) {
  if (control.index() >= bindings_.size()) return;
  Edit edit = model.edit(Origin::Ui);
  bindings_[control.index()]->on_event(event, edit);
}

void Controller::handle_host(const HostEvent& event, Model& model) {
  Edit edit = model.edit(Origin::Host);
  if (const auto* one = std::get_if<HostValue>(&event)) {
    if (one->param >= model.size()) return;
    // While the editor drags a parameter the drag holds it: a host that plays
    // the editor's own values back (VST3 hosts echo every edit) would
    // otherwise pull the control back to where it was a moment ago.
    const auto& gesture = model.gesture(one->param);
    if (gesture && gesture->origin == Origin::Ui) return;
    edit.set(one->param, one->value);
    return;
  }
  const auto& load = std::get<HostLoad>(event);
  for (std::size_t i = 0; i < model.size(); ++i) {
    const bool given = i < load.values.size() && load.values[i] && std::isfinite(*load.values[i]);
    edit.set(i, given ? *load.values[i] : model.specs()[i].default_value);
  }
  model.clear_history();
}

}  // namespace lattica
