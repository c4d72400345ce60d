/*
 * Bindings for command controls that change no parameter themselves: each one turns a press or
 * click into a request posted through `Edit`. Each attach checks the control's kind, and all but
 * the level command keep the control's id for their requests. Tabs act on press; panel buttons,
 * preset commands and level commands act on click. The preset field splits its width into
 * previous, browse and next zones. The zone is chosen when the press lands and acted on when the
 * click follows.
 */
#include "lattica/model/command_bindings.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace lattica {
namespace {

namespace ce = control_event;
namespace msg = binding_message;

// Tooltips of the preset commands, in the order of `PresetCommand::Action`.
constexpr std::array<std::string_view, 7> PRESET_COMMAND_TIPS = {
    "Save preset",
    "Save preset as…",
    "Init: every control to its default",
    "Random: a new sound from scratch",
    "Previous preset",
    "Next preset",
    "Browse presets",
};

// "{}" takes the target formatted with one decimal: a target of -12 gives "Match the level to
// -12.0 dB".
constexpr std::string_view LEVEL_TIP = "Match the level to {} dB";

// The end zones of the preset field are this wide at most.
constexpr float PRESET_ZONE = 16.0f;

}  // namespace

// TabButton

void TabButton::on_event(const ControlEvent& event, Edit& edit) {
  // Reacts to the press itself, not to a click.
  if (std::holds_alternative<ce::Press>(event)) edit.request(request::ShowPage{control_});
}

std::optional<std::string> TabButton::attach(const Control& control, std::span<const ParamSpec>, const Layout&) {
  if (control.kind.tag != ControlKind::Tab) {
    const std::string word = control.kind.text();
    return fill(msg::TAB_WRONG_KIND, {word, word});
  }
  control_ = control.id;
  return std::nullopt;
}

// PanelButton

void PanelButton::on_event(const ControlEvent& event, Edit& edit) {
  if (std::holds_alternative<ce::Click>(event)) edit.request(request::Panel{control_});
}

WidgetState PanelButton::display(const Model&) const {
  // Lit only when a callback is set and reports the panel open; without a callback the button
  // shows off.
  const bool lit = is_open_ && is_open_();
  // A value of 1 or 0, origin 0 and two positions make it a two-state display.
  return {lit ? 1.0f : 0.0f, 0.0f, 2};
}

std::optional<std::string> PanelButton::attach(const Control& control, std::span<const ParamSpec>, const Layout&) {
  // Both plain buttons and action controls may open a panel.
  if (control.kind.tag != ControlKind::Button && control.kind.tag != ControlKind::Action) {
    return fill(msg::PANEL_WRONG_KIND, {control.kind.text()});
  }
  control_ = control.id;
  return std::nullopt;
}

// PresetButton

PresetButton::Zone PresetButton::zone_at(float x) const {
  // Each end zone is a quarter of the width, capped at 16. For a field 40 wide the zones are 10,
  // so x below rect.x+10 is Previous and x from rect.x+30 on is Next. For a field 200 wide the
  // zones are 16.
  const float zone = std::min(rect_.w / 4.0f, PRESET_ZONE);
  if (x < rect_.x + zone) return Zone::Previous;
  if (x >= rect_.x + rect_.w - zone) return Zone::Next;
  return Zone::Middle;
}

void PresetButton::on_event(const ControlEvent& event, Edit& edit) {
  if (const auto* press = std::get_if<ce::Press>(&event)) {
    // The zone is fixed at press, so the click acts on where the press landed even if the pointer
    // has moved since.
    pressed_ = zone_at(press->position.x);
  } else if (std::holds_alternative<ce::Click>(event)) {
    switch (pressed_) {
      case Zone::Previous:
        edit.request(request::PresetStep{false});
        break;
      case Zone::Next:
        edit.request(request::PresetStep{true});
        break;
      case Zone::Middle:
        edit.request(request::Presets{control_});
        break;
    }
  }
}

std::optional<std::string> PresetButton::attach(const Control& control, std::span<const ParamSpec>, const Layout&) {
  if (auto wrong = control_is("PresetButton", control, ControlKind::Preset)) return wrong;
  control_ = control.id;
  rect_ = control.rect;
  return std::nullopt;
}

// PresetCommand

void PresetCommand::on_event(const ControlEvent& event, Edit& edit) {
  // Presses and other events are ignored; only a click runs the action.
  if (!std::holds_alternative<ce::Click>(event)) return;
  switch (action_) {
    case Action::Save:
      edit.request(request::PresetSave{});
      break;
    case Action::SaveAs:
      edit.request(request::PresetSaveAs{});
      break;
    case Action::Init:
      edit.request(request::PresetInit{});
      break;
    case Action::Random:
      edit.request(request::PresetRandomise{});
      break;
    case Action::Previous:
      edit.request(request::PresetStep{false});
      break;
    case Action::Next:
      edit.request(request::PresetStep{true});
      break;
    case Action::Browse:
      edit.request(request::Presets{control_});
      break;
  }
}

std::optional<std::string> PresetCommand::describe(const Model&) const {
  // Indexes the tips by the action's enumerator, so `PRESET_COMMAND_TIPS` must follow the order of
  // `Action`.
  return std::string(PRESET_COMMAND_TIPS[static_cast<std::size_t>(action_)]);
}

std::optional<std::string> PresetCommand::attach(const Control& control, std::span<const ParamSpec>, const Layout&) {
  if (auto wrong = control_is("PresetCommand", control, ControlKind::Action)) return wrong;
  control_ = control.id;
  return std::nullopt;
}

// LevelCommand

void LevelCommand::on_event(const ControlEvent& event, Edit& edit) {
  if (std::holds_alternative<ce::Click>(event)) edit.request(request::MatchLevel{meter_, param_, target_db_});
}

std::optional<std::string> LevelCommand::describe(const Model&) const {
  char db[32];
  std::snprintf(db, sizeof db, "%.1f", static_cast<double>(target_db_));
  return fill(LEVEL_TIP, {db});
}

std::optional<std::string> LevelCommand::attach(const Control& control, std::span<const ParamSpec> table,
                                                const Layout&) {
  if (auto wrong = control_is("LevelCommand", control, ControlKind::Action)) return wrong;
  const auto found = spec_of(table, param_);
  // An index outside the table gets the level command's own message instead of the one `spec_of`
  // gives.
  if (std::holds_alternative<std::string>(found)) return fill(msg::LEVEL_OUTSIDE_TABLE, {std::to_string(param_)});
  const ParamSpec& gain = *std::get<const ParamSpec*>(found);
  // The parameter must be continuous with a minimum of at least 0; writing the test as `!(min >=
  // 0)` also refuses a NaN minimum.
  if (gain.kind.which != ParamKind::Case::Continuous || !(gain.min >= 0.0f)) {
    return fill(msg::LEVEL_NOT_GAIN, {gain.name});
  }
  return std::nullopt;
}

}  // namespace lattica
