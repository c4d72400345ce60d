#pragma once
// Bindings that drive parameters: knobs, faders, selectors, toggles, drop-downs,
// radio buttons and the tempo-synced knob.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lattica/model/binding.hpp"
#include "lattica/model/geometry.hpp"

namespace lattica {

// How a knob (or fader) answers the pointer.
struct KnobFeel {
  float drag_range = 200.0f;  // logical units of vertical drag for the whole range (knobs)
  float fine = 0.1f;          // factor on drags and wheel turns while shift is held
  float wheel_step = 0.01f;   // normalised change per wheel line, continuous parameters
};

namespace detail {
// A drag in progress, in normalised units.
struct Sweep {
  bool dragging = false;
  float position = 0.0f;
};
// A fader or selector track: its geometry and the value a press outside the cap
// chose for the click that follows.
struct Track {
  FaderGeometry geometry;
  Sweep sweep;
  std::optional<float> jump;
};
}  // namespace detail

// A knob on a continuous or stepped parameter. Dragging up raises the value
// (`drag_range` units for the whole range, shift for fine); a wheel turn moves a
// continuous value by `wheel_step` per line and a stepped one by exactly one label;
// a double click or a command click resets to the default as one undo step.
class ParamKnob final : public Binding {
 public:
  explicit ParamKnob(std::uint32_t param, KnobFeel feel = {}) : param_{param}, feel_(feel) {}

  void on_event(const ControlEvent& event, Edit& edit) override;
  WidgetState display(const Model& model) const override;
  std::span<const std::uint32_t> params() const override { return {param_, 1}; }
  // A knob control; a continuous or stepped parameter (stepped: one position per label).
  std::optional<std::string> attach(const Control& control, std::span<const ParamSpec> table,
                                    const Layout& layout) override;

  std::uint16_t positions() const { return positions_; }
  bool dragging() const { return sweep_.dragging; }

 private:
  std::uint32_t param_[1];
  KnobFeel feel_;
  detail::Sweep sweep_;
  std::uint16_t positions_ = 0;
};

// A fader on a continuous or stepped parameter. A press on the track outside the
// cap, followed by a click, sets the value under the pointer (one complete edit);
// a drag moves the cap with the pointer (shift for fine); wheel, double click and
// command click act as on a knob.
class ParamFader final : public Binding {
 public:
  explicit ParamFader(std::uint32_t param, KnobFeel feel = {}) : param_{param}, feel_(feel) {}

  void on_event(const ControlEvent& event, Edit& edit) override;
  WidgetState display(const Model& model) const override;
  std::span<const std::uint32_t> params() const override { return {param_, 1}; }
  std::optional<std::string> attach(const Control& control, std::span<const ParamSpec> table,
                                    const Layout& layout) override;

 private:
  std::uint32_t param_[1];
  KnobFeel feel_;
  detail::Track track_;
  std::uint16_t positions_ = 0;
};

// A selector (or a toggle whose skin has one frame per position) on a stepped
// parameter: a click on the track jumps, a drag moves along it, a command click
// resets, and each wheel event moves exactly one position.
class ParamSelector final : public Binding {
 public:
  explicit ParamSelector(std::uint32_t param) : param_{param} {}

  void on_event(const ControlEvent& event, Edit& edit) override;
  WidgetState display(const Model& model) const override;
  std::span<const std::uint32_t> params() const override { return {param_, 1}; }
  std::optional<std::string> attach(const Control& control, std::span<const ParamSpec> table,
                                    const Layout& layout) override;

 private:
  std::uint32_t param_[1];
  detail::Track track_;
  std::uint16_t positions_ = 0;
};

// A toggle or button on a toggle parameter: each click flips it (one undo step).
class ParamToggle final : public Binding {
 public:
  explicit ParamToggle(std::uint32_t param) : param_{param} {}

  void on_event(const ControlEvent& event, Edit& edit) override;
  WidgetState display(const Model& model) const override;
  std::span<const std::uint32_t> params() const override { return {param_, 1}; }
  // A toggle or button control, a skin (if any) of exactly two frames, a toggle
  // parameter.
  std::optional<std::string> attach(const Control& control, std::span<const ParamSpec> table,
                                    const Layout& layout) override;

 private:
  std::uint32_t param_[1];
};

// A drop-down field on a stepped parameter: a click asks the editor for the menu
// of labels, a command click resets, each wheel event moves one position (upwards
// towards the first).
class ParamDropDown final : public Binding {
 public:
  explicit ParamDropDown(std::uint32_t param) : param_{param} {}

  void on_event(const ControlEvent& event, Edit& edit) override;
  WidgetState display(const Model& model) const override;
  std::span<const std::uint32_t> params() const override { return {param_, 1}; }
  std::optional<std::string> attach(const Control& control, std::span<const ParamSpec> table,
                                    const Layout& layout) override;

 private:
  std::uint32_t param_[1];
  ControlId control_;
  std::uint16_t positions_ = 0;
};

// One button of a radio group on a stepped parameter with one label per button:
// a click selects the button's position; lit while the value is that position.
class ParamRadio final : public Binding {
 public:
  explicit ParamRadio(std::uint32_t param) : param_{param} {}

  void on_event(const ControlEvent& event, Edit& edit) override;
  WidgetState display(const Model& model) const override;
  std::span<const std::uint32_t> params() const override { return {param_, 1}; }
  std::optional<std::string> attach(const Control& control, std::span<const ParamSpec> table,
                                    const Layout& layout) override;

 private:
  std::uint32_t param_[1];
  std::uint16_t position_ = 0;
};

// A knob that is either free or tempo-synced. While the sync parameter is below
// 0.5 it is a knob on the free parameter; at or above it steps through the
// divisions of a stepped parameter and describes the chosen division. `lengths`
// holds one length per division (in the free parameter's unit) and is what
// `synced_length` answers.
class SyncedKnob final : public Binding {
 public:
  SyncedKnob(std::uint32_t free, std::uint32_t sync, std::uint32_t division, std::vector<float> lengths,
             KnobFeel feel = {});

  void on_event(const ControlEvent& event, Edit& edit) override;
  WidgetState display(const Model& model) const override;
  std::span<const std::uint32_t> params() const override { return params_; }
  std::optional<std::string> describe(const Model& model) const override;
  std::optional<std::string> attach(const Control& control, std::span<const ParamSpec> table,
                                    const Layout& layout) override;

  bool synced(const Model& model) const;
  // The length of the division chosen now.
  float synced_length(const Model& model) const;

 private:
  ParamKnob& knob(bool division) { return division ? division_ : free_; }

  std::uint32_t params_[3];  // free, sync, division
  std::vector<float> lengths_;
  ParamKnob free_;
  ParamKnob division_;
  // Whether the drag under way started on the division knob, until it ends: a
  // sync change in the middle of a drag must not strand its gesture.
  std::optional<bool> drag_on_division_;
};

}  // namespace lattica
