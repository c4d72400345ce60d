#pragma once
// Bindings that drive the editor rather than a parameter: page tabs, panel
// buttons, the preset field and preset commands, and level matching. They raise
// requests that the editor acts on.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "lattica/model/binding.hpp"

namespace lattica {

// A tab of a page group: a press asks the editor to show its page.
class TabButton final : public Binding {
 public:
  void on_event(const ControlEvent& event, Edit& edit) override;
  WidgetState display(const Model&) const override { return {}; }
  std::span<const std::uint32_t> params() const override { return {}; }
  std::optional<std::string> attach(const Control& control, std::span<const ParamSpec> table,
                                    const Layout& layout) override;

 private:
  ControlId control_;
};

// A button or action that opens the panel attached to it. `is_open` tells whether
// that panel is open now (the lamp is lit meanwhile); the editor that owns the
// panels supplies it, and without it the lamp stays dark.
class PanelButton final : public Binding {
 public:
  explicit PanelButton(std::function<bool()> is_open = {}) : is_open_(std::move(is_open)) {}

  void on_event(const ControlEvent& event, Edit& edit) override;
  WidgetState display(const Model&) const override;
  std::span<const std::uint32_t> params() const override { return {}; }
  std::optional<std::string> attach(const Control& control, std::span<const ParamSpec> table,
                                    const Layout& layout) override;

 private:
  std::function<bool()> is_open_;
  ControlId control_;
};

// The preset field: a click within min(¼ of the width, 16 units) of its left or
// right edge steps to the previous or next preset; elsewhere it opens the browser.
// The zone is the one under the press that started the click.
class PresetButton final : public Binding {
 public:
  enum class Zone : std::uint8_t { Previous, Middle, Next };

  void on_event(const ControlEvent& event, Edit& edit) override;
  WidgetState display(const Model&) const override { return {}; }
  std::span<const std::uint32_t> params() const override { return {}; }
  std::optional<std::string> attach(const Control& control, std::span<const ParamSpec> table,
                                    const Layout& layout) override;

  Zone zone_at(float x) const;

 private:
  ControlId control_;
  Rect rect_;
  Zone pressed_ = Zone::Middle;
};

// An action control that raises one preset command per click.
class PresetCommand final : public Binding {
 public:
  enum class Action : std::uint8_t { Save, SaveAs, Init, Random, Previous, Next, Browse };

  explicit PresetCommand(Action action) : action_(action) {}

  void on_event(const ControlEvent& event, Edit& edit) override;
  WidgetState display(const Model&) const override { return {}; }
  std::span<const std::uint32_t> params() const override { return {}; }
  std::optional<std::string> describe(const Model& model) const override;
  std::optional<std::string> attach(const Control& control, std::span<const ParamSpec> table,
                                    const Layout& layout) override;

 private:
  Action action_;
  ControlId control_;
};

// An action control that asks the editor to set a linear gain parameter so that
// an engine meter reads `target_db`. The parameter is not listed in `params()`:
// the binding never writes it itself, the editor does when it measures.
class LevelCommand final : public Binding {
 public:
  LevelCommand(std::uint32_t meter, std::uint32_t param, float target_db)
      : meter_(meter), param_(param), target_db_(target_db) {}

  void on_event(const ControlEvent& event, Edit& edit) override;
  WidgetState display(const Model&) const override { return {}; }
  std::span<const std::uint32_t> params() const override { return {}; }
  std::optional<std::string> describe(const Model& model) const override;
  // An action control; a continuous parameter of this table with `min` ≥ 0.
  std::optional<std::string> attach(const Control& control, std::span<const ParamSpec> table,
                                    const Layout& layout) override;

 private:
  std::uint32_t meter_;
  std::uint32_t param_;
  float target_db_;
};

}  // namespace lattica
