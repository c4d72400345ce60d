/*
 * Bindings turn a control's input events into changes of one or more parameters through Edit,
 * bracketing each change with begin and end, and report what a widget should draw as a
 * WidgetState. attach must run first. It checks that the control kind and the parameter kind fit,
 * returns a filled-in message when they do not, and caches what on_event and display rely on: the
 * position count, fader geometry, the control id or a radio button's position. Knob-like bindings
 * share a Sweep whose dragging flag links DragStart, Drag and DragEnd. Faders and selectors add a
 * Track holding a jump chosen on press and applied on click. SyncedKnob routes events to one of
 * two knobs according to a sync parameter.
 */
#include "lattica/model/param_bindings.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace lattica {
namespace {

namespace ce = control_event;
namespace msg = binding_message;

// Filled into the refusal message in place of the parameter's kind.
constexpr std::string_view A_TOGGLE = "a toggle";

// Combines lambdas into one visitor for std::visit; in each use, the last, generic lambda swallows
// the events a binding ignores.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

bool is(const ParamSpec& row, ParamKind::Case which) { return row.kind.which == which; }

// A stepped parameter reports its label count, capped at 65535 to fit the field. Every other kind
// reports 0, which wheel_knob treats as continuous.
std::uint16_t positions_of(const ParamSpec& row) {
  if (!is(row, ParamKind::Case::Stepped)) return 0;
  return static_cast<std::uint16_t>(std::min<std::size_t>(row.label_count(), std::numeric_limits<std::uint16_t>::max()));
}

// A wheel delta that moves anything: not zero and a number.
bool turns(const ce::Wheel& w) { return w.delta.y > 0.0f || w.delta.y < 0.0f; }

// A double (or later) click, or a click with the command modifier, restores the default.
bool resets(const ce::Click& click) { return click.count >= 2 || click.mods.command; }

// The knobs' and faders' refusal of a toggle parameter.
std::optional<std::string> continuous_or_stepped(std::string_view binding, const ParamSpec& row) {
  // Only toggles are refused; continuous and stepped parameters both pass.
  if (!is(row, ParamKind::Case::Toggle)) return std::nullopt;
  return fill(msg::CONTINUOUS_ONLY, {binding, row.name, A_TOGGLE, binding});
}

// The gesture opens before the start position is read. The sweep then accumulates from that
// normalized value rather than from the pointer.
void start(detail::Sweep& sweep, Edit& edit, std::uint32_t param) {
  edit.begin(param);
  sweep.position = edit.get_normalized(param);
  sweep.dragging = true;
}

// Moving the pointer up (negative dy) raises the value; `travel` logical units
// cover the whole range.
void move(detail::Sweep& sweep, Edit& edit, std::uint32_t param, float dy, float travel, float factor) {
  if (!sweep.dragging) return;
  // Example: travel 200, dy -50 and factor 1 raise the position by 0.25; with shift, the fine
  // factor scales that. Because the stored position is clamped, moving back after overshooting an
  // end reverses at once.
  sweep.position = std::clamp(sweep.position - dy / travel * factor, 0.0f, 1.0f);
  edit.set_normalized(param, sweep.position);
}

void finish(detail::Sweep& sweep, Edit& edit, std::uint32_t param) {
  // Only a drag that started here is ended, so a DragEnd after a reset, or without a DragStart,
  // closes no gesture.
  if (!sweep.dragging) return;
  sweep.dragging = false;
  edit.end(param);
}

// A reset closes any drag in progress (one undo entry covers both), and the rest
// of that drag is ignored rather than continuing outside a gesture.
void reset(detail::Sweep& sweep, Edit& edit, std::uint32_t param) {
  sweep.dragging = false;
  edit.reset(param);
}

// A wheel turn on a knob or fader: continuous values move by the wheel step per
// line, stepped ones exactly one label whatever the delta. Ignored during a drag,
// whose gesture it would otherwise end.
void wheel_knob(const detail::Sweep& sweep, Edit& edit, std::uint32_t param, const ce::Wheel& wheel,
                std::uint16_t positions, const KnobFeel& feel) {
  // A zero or NaN delta does nothing, so no empty gesture is opened.
  if (sweep.dragging || !turns(wheel)) return;
  edit.begin(param);
  if (positions < 2) {
    const float factor = wheel.mods.shift ? feel.fine : 1.0f;
    // Example: a delta of 2 lines with wheel_step 0.05 moves 0.1 in normalized units. A parameter
    // with fewer than two positions, including a continuous one, takes this path.
    edit.set_normalized(param, edit.get_normalized(param) + factor * wheel.delta.y * feel.wheel_step);
  } else {
    // Stepped values move in plain units by exactly one position in the delta's direction; upward
    // is positive.
    edit.set(param, edit.value(param) + (wheel.delta.y > 0.0f ? 1.0f : -1.0f));
  }
  edit.end(param);
}

// A press on the track outside the cap chooses the value under the pointer for
// the click that follows; a press on the cap chooses nothing.
void press_track(detail::Track& track, const Edit& edit, std::uint32_t param, const ce::Press& press) {
  // The cap is placed for the current value. A press inside its vertical span, top edge included
  // and bottom edge excluded, clears any jump.
  const Rect cap = track.geometry.cap(edit.get_normalized(param));
  const bool on_cap = press.position.y >= cap.y && press.position.y < cap.y + cap.h;
  track.jump = on_cap ? std::nullopt : std::optional<float>(track.geometry.value_at(press.position.y));
}

void jump(detail::Track& track, Edit& edit, std::uint32_t param) {
  // The jump is taken and cleared at once, so each press yields at most one jump.
  const std::optional<float> to = std::exchange(track.jump, std::nullopt);
  if (!to) return;
  edit.begin(param);
  edit.set_normalized(param, *to);
  edit.end(param);
}

// A two-position state: value 1 when lit and 0 otherwise, drawn from 0.
WidgetState lamp(bool lit) { return {lit ? 1.0f : 0.0f, 0.0f, 2}; }

// A knob's or fader's value; a continuous bipolar parameter draws its arc from
// the centre.
WidgetState sweep_state(const Model& model, std::uint32_t param, std::uint16_t positions) {
  const ParamSpec& row = model.specs()[param];
  // A continuous parameter with a Bipolar taper draws from 0.5; every other parameter, including a
  // stepped one, draws from 0.
  const bool from_centre = is(row, ParamKind::Case::Continuous) && row.taper.which == Taper::Case::Bipolar;
  return {model.get_normalized(param), from_centre ? 0.5f : 0.0f, positions};
}

}  // namespace

// ParamKnob

void ParamKnob::on_event(const ControlEvent& event, Edit& edit) {
  // Knobs ignore presses, and a plain click does nothing; only a resetting click acts.
  const std::uint32_t p = param_[0];
  std::visit(Overloaded{
                 [&](const ce::DragStart&) { start(sweep_, edit, p); },
                 [&](const ce::Drag& d) {
                   // The drag range is floored at 1 so that a zero or tiny setting cannot divide
                   // by zero.
                   move(sweep_, edit, p, d.delta.y, std::max(1.0f, feel_.drag_range),
                        d.mods.shift ? feel_.fine : 1.0f);
                 },
                 [&](const ce::DragEnd&) { finish(sweep_, edit, p); },
                 [&](const ce::Wheel& w) { wheel_knob(sweep_, edit, p, w, positions_, feel_); },
                 [&](const ce::Click& c) {
                   if (resets(c)) reset(sweep_, edit, p);
                 },
                 [](const auto&) {},
             },
             event);
}

WidgetState ParamKnob::display(const Model& model) const { return sweep_state(model, param_[0], positions_); }

std::optional<std::string> ParamKnob::attach(const Control& control, std::span<const ParamSpec> table,
                                             const Layout&) {
  constexpr std::string_view NAME = "ParamKnob";
  // Each check returns its message at once; positions are cached only after both have passed.
  if (auto wrong = control_is(NAME, control, ControlKind::Knob)) return wrong;
  const ParamSpec& row = table[param_[0]];
  if (auto wrong = continuous_or_stepped(NAME, row)) return wrong;
  positions_ = positions_of(row);
  return std::nullopt;
}

// ParamFader

void ParamFader::on_event(const ControlEvent& event, Edit& edit) {
  const std::uint32_t p = param_[0];
  std::visit(Overloaded{
                 [&](const ce::Press& press) { press_track(track_, edit, p, press); },
                 [&](const ce::Click& c) {
                   if (resets(c)) {
                     // A reset drops the jump chosen by the press before this click, so the value
                     // is not moved after being reset.
                     track_.jump.reset();
                     reset(track_.sweep, edit, p);
                   } else {
                     // A single click applies the jump chosen at press time, if that press missed
                     // the cap.
                     jump(track_, edit, p);
                   }
                 },
                 [&](const ce::DragStart&) {
                   // Starting a drag cancels the jump, so the click that ends a drag does not also
                   // jump.
                   track_.jump.reset();
                   start(track_.sweep, edit, p);
                 },
                 [&](const ce::Drag& d) {
                   // The fader's travel, from the geometry cached at attach, covers the whole
                   // range.
                   move(track_.sweep, edit, p, d.delta.y, track_.geometry.travel(), d.mods.shift ? feel_.fine : 1.0f);
                 },
                 [&](const ce::DragEnd&) { finish(track_.sweep, edit, p); },
                 [&](const ce::Wheel& w) { wheel_knob(track_.sweep, edit, p, w, positions_, feel_); },
                 [](const auto&) {},
             },
             event);
}

WidgetState ParamFader::display(const Model& model) const { return sweep_state(model, param_[0], positions_); }

std::optional<std::string> ParamFader::attach(const Control& control, std::span<const ParamSpec> table,
                                              const Layout&) {
  constexpr std::string_view NAME = "ParamFader";
  if (auto wrong = control_is(NAME, control, ControlKind::Fader)) return wrong;
  const ParamSpec& row = table[param_[0]];
  if (auto wrong = continuous_or_stepped(NAME, row)) return wrong;
  positions_ = positions_of(row);
  // on_event depends on this geometry, so attach must have run before any event arrives.
  track_.geometry = FaderGeometry::of(control.rect);
  return std::nullopt;
}

// ParamSelector

void ParamSelector::on_event(const ControlEvent& event, Edit& edit) {
  const std::uint32_t p = param_[0];
  std::visit(Overloaded{
                 [&](const ce::Press& press) { press_track(track_, edit, p, press); },
                 [&](const ce::Click& c) {
                   // Only the command modifier resets a selector; a double click applies jumps
                   // like a single one.
                   if (c.mods.command) {
                     track_.jump.reset();
                     reset(track_.sweep, edit, p);
                   } else {
                     jump(track_, edit, p);
                   }
                 },
                 [&](const ce::DragStart&) {
                   track_.jump.reset();
                   start(track_.sweep, edit, p);
                 },
                 [&](const ce::Drag& d) { move(track_.sweep, edit, p, d.delta.y, track_.geometry.travel(), 1.0f); },
                 [&](const ce::DragEnd&) { finish(track_.sweep, edit, p); },
                 [&](const ce::Wheel& w) {
                   // With fewer than two positions there is no step to take.
                   if (track_.sweep.dragging || !turns(w) || positions_ < 2) return;
                   // Each step is one label's share of the normalized range: 5 positions give a
                   // step of 0.25.
                   const float step = 1.0f / static_cast<float>(positions_ - 1);
                   edit.begin(p);
                   edit.set_normalized(p, edit.get_normalized(p) + (w.delta.y > 0.0f ? step : -step));
                   edit.end(p);
                 },
                 [](const auto&) {},
             },
             event);
}

WidgetState ParamSelector::display(const Model& model) const {
  return {model.get_normalized(param_[0]), 0.0f, positions_};
}

std::optional<std::string> ParamSelector::attach(const Control& control, std::span<const ParamSpec> table,
                                                 const Layout&) {
  // A Toggle control is accepted as well as a Selector; when it has a skin, it is checked below
  // against the label count.
  if (control.kind.tag != ControlKind::Toggle) {
    if (auto wrong = control_is("ParamSelector", control, ControlKind::Selector)) return wrong;
  }
  const ParamSpec& row = table[param_[0]];
  if (!is(row, ParamKind::Case::Stepped)) return fill(msg::SELECTOR_NOT_STEPPED, {row.name});
  positions_ = positions_of(row);
  // A skinned toggle control must have one frame per label, so a three-label parameter needs three
  // frames.
  if (control.kind.tag == ControlKind::Toggle && control.skin != nullptr &&
      control.skin->frames.size() != row.label_count()) {
    return fill(msg::SELECTOR_SKIN_MISMATCH, {control.skin->name, std::to_string(control.skin->frames.size()),
                                              row.name, std::to_string(row.label_count())});
  }
  track_.geometry = FaderGeometry::of(control.rect);
  return std::nullopt;
}

// ParamToggle

void ParamToggle::on_event(const ControlEvent& event, Edit& edit) {
  // Only clicks act; drags, wheel turns and presses leave a toggle alone.
  if (!std::holds_alternative<ce::Click>(event)) return;
  const std::uint32_t p = param_[0];
  edit.begin(p);
  // Rounding first makes any stored position flip cleanly: 0.3 rounds to 0 and becomes 1, while
  // 0.7 becomes 0.
  edit.set_normalized(p, 1.0f - std::round(edit.get_normalized(p)));
  edit.end(p);
}

WidgetState ParamToggle::display(const Model& model) const { return {model.get_normalized(param_[0]), 0.0f, 2}; }

std::optional<std::string> ParamToggle::attach(const Control& control, std::span<const ParamSpec> table,
                                               const Layout&) {
  // Both Toggle and Button controls may drive a toggle parameter; the message uses the kind's text
  // in two places.
  if (control.kind.tag != ControlKind::Toggle && control.kind.tag != ControlKind::Button) {
    const std::string word = control.kind.text();
    return fill(msg::TOGGLE_WRONG_KIND, {word, word});
  }
  // Without a skin any control is fine; with one, the skin must have exactly two frames.
  if (control.skin != nullptr && control.skin->frames.size() != 2) {
    const std::string frames = std::to_string(control.skin->frames.size());
    return fill(msg::TOGGLE_SKIN_NOT_TWO, {control.skin->name, frames, frames});
  }
  const ParamSpec& row = table[param_[0]];
  if (!is(row, ParamKind::Case::Toggle)) return fill(msg::TOGGLE_NOT_TOGGLE, {row.name});
  return std::nullopt;
}

// ParamDropDown

void ParamDropDown::on_event(const ControlEvent& event, Edit& edit) {
  const std::uint32_t p = param_[0];
  if (const auto* click = std::get_if<ce::Click>(&event)) {
    // A command-click resets; a plain click asks for the menu, naming the control id cached at
    // attach.
    if (click->mods.command) {
      edit.reset(p);
    } else {
      edit.request(request::Menu{control_, p});
    }
  } else if (const auto* wheel = std::get_if<ce::Wheel>(&event)) {
    if (!turns(*wheel)) return;
    // Upwards is towards the first label, as in the open menu.
    edit.begin(p);
    // Moves one label per turn regardless of the delta's size.
    edit.set(p, edit.value(p) + (wheel->delta.y > 0.0f ? -1.0f : 1.0f));
    edit.end(p);
  }
}

WidgetState ParamDropDown::display(const Model& model) const {
  return {model.get_normalized(param_[0]), 0.0f, positions_};
}

std::optional<std::string> ParamDropDown::attach(const Control& control, std::span<const ParamSpec> table,
                                                 const Layout&) {
  if (auto wrong = control_is("ParamDropDown", control, ControlKind::Dropdown)) return wrong;
  const ParamSpec& row = table[param_[0]];
  if (!is(row, ParamKind::Case::Stepped)) return fill(msg::DROPDOWN_NOT_STEPPED, {row.name});
  positions_ = positions_of(row);
  control_ = control.id;
  return std::nullopt;
}

// ParamRadio

void ParamRadio::on_event(const ControlEvent& event, Edit& edit) {
  if (!std::holds_alternative<ce::Click>(event)) return;
  const std::uint32_t p = param_[0];
  // Each radio button sets the single position cached from its own control.
  const auto position = static_cast<float>(position_);
  // Clicking the button that is already selected opens no gesture.
  if (edit.value(p) == position) return;
  edit.begin(p);
  edit.set(p, position);
  edit.end(p);
}

WidgetState ParamRadio::display(const Model& model) const {
  // Lit only when the stored value equals this button's position exactly.
  return lamp(model.value(param_[0]) == static_cast<float>(position_));
}

std::optional<std::string> ParamRadio::attach(const Control& control, std::span<const ParamSpec> table,
                                              const Layout& layout) {
  if (control.kind.tag != ControlKind::Radio) {
    const std::string word = control.kind.text();
    return fill(msg::RADIO_WRONG_KIND, {word, word});
  }
  const ParamSpec& row = table[param_[0]];
  if (!is(row, ParamKind::Case::Stepped)) return fill(msg::RADIO_NOT_STEPPED, {row.name, control.kind.group});
  // The number of buttons in the layout's group must equal the label count.
  const std::size_t buttons = layout.radio_group(control.kind.group).size();
  if (buttons != row.label_count()) {
    return fill(msg::RADIO_GROUP_SIZE, {control.kind.group, std::to_string(buttons), row.name,
                                        std::to_string(row.label_count())});
  }
  // Cached for on_event and display.
  position_ = control.kind.position;
  return std::nullopt;
}

// SyncedKnob

SyncedKnob::SyncedKnob(std::uint32_t free, std::uint32_t sync, std::uint32_t division, std::vector<float> lengths,
                       KnobFeel feel)
    : params_{free, sync, division}, lengths_(std::move(lengths)), free_(free, feel), division_(division, feel) {}

// params_ holds the free, sync and division parameters in that order. A sync value of 0.5 or more
// counts as synced.
bool SyncedKnob::synced(const Model& model) const { return model.value(params_[1]) >= 0.5f; }

float SyncedKnob::synced_length(const Model& model) const {
  // With no lengths there is nothing to index. Otherwise the division value is clamped into the
  // table and truncated, so 2.7 picks lengths_[2] and -1 picks lengths_[0].
  if (lengths_.empty()) return 0.0f;
  const float at = std::clamp(model.value(params_[2]), 0.0f, static_cast<float>(lengths_.size() - 1));
  return lengths_[static_cast<std::size_t>(at)];
}

void SyncedKnob::on_event(const ControlEvent& event, Edit& edit) {
  // The knob is chosen once at DragStart and kept until DragEnd. Flipping sync mid-drag therefore
  // cannot begin a gesture on one parameter and end it on another.
  if (std::holds_alternative<ce::DragStart>(event)) drag_on_division_ = synced(edit.model());
  // Outside a drag, each event goes by the current sync state.
  const bool division = drag_on_division_.value_or(synced(edit.model()));
  knob(division).on_event(event, edit);
  // Cleared only after the DragEnd has reached the knob that started the drag.
  if (std::holds_alternative<ce::DragEnd>(event)) drag_on_division_.reset();
}

WidgetState SyncedKnob::display(const Model& model) const {
  // Shows the knob that receives events outside a drag.
  return synced(model) ? division_.display(model) : free_.display(model);
}

std::optional<std::string> SyncedKnob::describe(const Model& model) const {
  if (!synced(model)) return std::nullopt;
  // When synced, the description is the division parameter's formatted value, which is its label
  // when it has one.
  return model.specs()[params_[2]].format(model.value(params_[2]));
}

std::optional<std::string> SyncedKnob::attach(const Control& control, std::span<const ParamSpec> table,
                                              const Layout& layout) {
  constexpr std::string_view NAME = "SyncedKnob";
  // The free parameter must not be a toggle, the division parameter must be stepped, and lengths_
  // must hold one entry per division label.
  if (auto wrong = control_is(NAME, control, ControlKind::Knob)) return wrong;
  if (auto wrong = continuous_or_stepped(NAME, table[params_[0]])) return wrong;
  const ParamSpec& division = table[params_[2]];
  if (!is(division, ParamKind::Case::Stepped)) return fill(msg::SYNCED_NO_DIVISIONS, {division.name});
  // For example, eight division labels need eight lengths.
  if (lengths_.size() != division.label_count()) {
    return fill(msg::SYNCED_LENGTH_COUNT,
                {division.name, std::to_string(division.label_count()), std::to_string(lengths_.size())});
  }
  // Both knobs accept what was just checked; they take their positions here.
  (void)free_.attach(control, table, layout);
  (void)division_.attach(control, table, layout);
  return std::nullopt;
}

}  // namespace lattica
