/*
 * Builds the editor's table of widget bindings, in which each entry's position in the returned
 * list is the widget index it serves. Knobs, a toggle and an unbound slot come from the lattica
 * library, while choice and switch_key make click-driven bindings with lattica::from_fn from a
 * pair of lambdas: one edits the parameter on a click, the other turns the model's value into a
 * WidgetState. Each edit is wrapped in begin, set and end on the same parameter.
 */
#include "ombrel/bindings.hpp"

#include <memory>
#include <variant>

#include "lattica/model/param_bindings.hpp"
#include "ombrel/params.hpp"

namespace ombrel {

// Events other than a click are ignored; the widget reads as on (1) only while the parameter
// exactly equals value, so two choices on Mode or Grid never show on together.
std::unique_ptr<lattica::Binding> choice(std::uint32_t param, float value) {
  return lattica::from_fn(
      {param},
      [param, value](const lattica::ControlEvent& event, lattica::Edit& edit) {
        if (!std::holds_alternative<lattica::control_event::Click>(event)) return;
        edit.begin(param);
        edit.set(param, value);
        edit.end(param);
      },
      [param, value](const lattica::Model& model) {
        return lattica::WidgetState{model.value(param) == value ? 1.0f : 0.0f, 0.0f, 2};
      });
}

std::unique_ptr<lattica::Binding> switch_key(std::uint32_t param, float off, float on) {
  return lattica::from_fn(
      {param},
      [param, off, on](const lattica::ControlEvent& event, lattica::Edit& edit) {
        if (!std::holds_alternative<lattica::control_event::Click>(event)) return;
        edit.begin(param);
        // Any value other than on, including one set elsewhere to neither off nor on, moves to on;
        // only on moves to off.
        edit.set(param, edit.value(param) == on ? off : on);
        edit.end(param);
      },
      [param, on](const lattica::Model& model) {
        return lattica::WidgetState{model.value(param) == on ? 1.0f : 0.0f, 0.0f, 2};
      });
}

lattica::Bindings bindings() {
  const auto knob = [](Param p) { return std::make_unique<lattica::ParamKnob>(p, KNOB_FEEL); };
  lattica::Bindings b;
  // Matches the 21 entries pushed below; push order fixes each widget's index, so an insertion
  // shifts every later one.
  b.reserve(21);
  b.push_back(knob(Mix));                                        // 0 mix
  b.push_back(choice(Mode, 0));                                  // 1 mono
  b.push_back(choice(Mode, 1));                                  // 2 stereo
  b.push_back(std::make_unique<lattica::ParamToggle>(DryCut));   // 3 dry_cut
  b.push_back(knob(AAmount));                                    // 4 a_amount
  b.push_back(knob(AMultiplier));                                // 5 a_mult
  b.push_back(knob(ADivisor));                                   // 6 a_div
  b.push_back(knob(BAmount));                                    // 7 b_amount
  b.push_back(knob(BMultiplier));                                // 8 b_mult
  b.push_back(knob(BDivisor));                                   // 9 b_div
  // Keeps index 10 taken so the indices after it stay in place.
  b.push_back(std::make_unique<lattica::Unbound>());             // 10 display: the scope draws there
  b.push_back(choice(Grid, 0));                                  // 11 grid_lin
  b.push_back(choice(Grid, 1));                                  // 12 grid_irr
  b.push_back(choice(Grid, 2));                                  // 13 grid_tet
  b.push_back(knob(Resonance));                                  // 14 resonance
  b.push_back(knob(Focus));                                      // 15 focus
  b.push_back(knob(Width));                                      // 16 width
  b.push_back(knob(Speed));                                      // 17 speed
  b.push_back(knob(Tone));                                       // 18 tone
  b.push_back(knob(Threshold));                                  // 19 threshold
  b.push_back(switch_key(Source, 0, 1));                         // 20 sidechain: Input / Sidechain
  return b;
}

}  // namespace ombrel
