#pragma once
// Bindings connect one control of a layout to the model: they turn the control's
// events into edits or editor requests, tell its widget what to draw, and check
// once, when the editor is built, that the control and its parameters suit them.
// A binding that does not fit its control stops the build with a message naming
// the control; at run time bindings never fail (an event that does not apply is
// ignored).
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lattica/model/control_event.hpp"
#include "lattica/model/layout.hpp"
#include "lattica/model/model.hpp"
#include "lattica/model/param.hpp"
#include "lattica/model/widget_state.hpp"

namespace lattica {

// Pointer shapes of the editor window.
enum class CursorKind : std::uint8_t {
  Arrow = 0,
  PointingHand = 1,
  GrabbingHand = 2,
  VerticalResize = 3,
  HorizontalResize = 4,
  TextBeam = 5,
};

// [main-thread] One binding per control, owned by the controller.
class Binding {
 public:
  virtual ~Binding() = default;

  // Reacts to one control event with an edit of origin Ui: may change parameters
  // or queue a request for the editor.
  virtual void on_event(const ControlEvent& event, Edit& edit) = 0;
  // What the control's widget draws now: value, arc origin and positions.
  virtual WidgetState display(const Model& model) const = 0;
  // The parameter indexes the binding reads or writes; the control is redrawn
  // when one of them changes. Empty for controls that show no parameter.
  virtual std::span<const std::uint32_t> params() const = 0;
  // Tooltip text of its own; none lets the editor describe the first parameter.
  virtual std::optional<std::string> describe(const Model& model) const;
  // A pointer shape of its own; none lets the control's kind decide.
  virtual std::optional<CursorKind> cursor() const;
  // Whether presses of `button` (other than the left one) mean something to
  // the control; where none does, a right-button press opens the editor menu.
  virtual bool takes_button(const PointerButton& /*button*/) const { return false; }
  // Checks the control and the parameters against the binding and keeps what it
  // needs of them; answers the reason when they do not fit. Called once, after
  // every index of `params()` has been found in `table`.
  virtual std::optional<std::string> attach(const Control& control, std::span<const ParamSpec> table,
                                            const Layout& layout);
};

using Bindings = std::vector<std::unique_ptr<Binding>>;

// The build-time messages, verbatim; each "{}" is filled in order by `fill`.
namespace binding_message {
inline constexpr std::string_view ONE_PER_CONTROL = "one binding per control is required";
inline constexpr std::string_view PAGE_GROUPS_FIT_U16 = "page groups fit u16";
// The control's id text, then the reason.
inline constexpr std::string_view PREFIX = "control \"{}\" {}";
inline constexpr std::string_view PARAM_OUTSIDE_TABLE = "is bound to param {} but the param table has only {} entries";
inline constexpr std::string_view WRONG_KIND =
    "is a {} but is bound with {}, which drives {}s. Use the {}'s own binding";
inline constexpr std::string_view CONTINUOUS_ONLY =
    "uses {} on param \"{}\", which is discrete ({}). {} needs a continuous param; use a selector, toggle or radio "
    "control for discrete ones";
inline constexpr std::string_view TOGGLE_SKIN_NOT_TWO =
    "has skin \"{}\" of {} frames, a {}-way switch, but is bound with ParamToggle, which flips between two. Bind it "
    "with ParamSelector to a stepped param";
inline constexpr std::string_view TOGGLE_NOT_TOGGLE =
    "uses ParamToggle on param \"{}\", which is not a toggle. Make it ParamSpec::toggle(..)";
inline constexpr std::string_view TOGGLE_WRONG_KIND =
    "is a {} but is bound with ParamToggle, which drives toggles and buttons. Use the {}'s own binding";
inline constexpr std::string_view UNBOUND_WRONG_KIND =
    "is a {} but is bound with Unbound, which binds only display controls (scope, meter, canvas). Use the {}'s own "
    "binding";
inline constexpr std::string_view SELECTOR_NOT_STEPPED =
    "uses ParamSelector on param \"{}\", which is not stepped. Make it ParamSpec::stepped(..), or use a fader for a "
    "continuous param";
inline constexpr std::string_view SELECTOR_SKIN_MISMATCH =
    "is a toggle with skin \"{}\" of {} frames, but param \"{}\" has {} positions. Give the skin one frame per "
    "position, foot first (down, middle, up)";
inline constexpr std::string_view DROPDOWN_NOT_STEPPED =
    "uses ParamDropDown on param \"{}\", which is not stepped. Make it ParamSpec::stepped(..) with a label per choice";
inline constexpr std::string_view RADIO_GROUP_SIZE =
    "is in radio group \"{}\", which has {} buttons, but param \"{}\" has {} positions. Give the param one label per "
    "button";
inline constexpr std::string_view RADIO_NOT_STEPPED =
    "uses ParamRadio on param \"{}\", which is not stepped. Make it ParamSpec::stepped(..) with one label per button "
    "of group \"{}\"";
inline constexpr std::string_view RADIO_WRONG_KIND =
    "is a {} but is bound with ParamRadio, which drives radio buttons (radio.<group>.<position>). Use the {}'s own "
    "binding";
inline constexpr std::string_view SYNCED_NO_DIVISIONS =
    "is bound with SyncedKnob over {}, which must be a stepped param with at least one division, given one length "
    "each";
inline constexpr std::string_view SYNCED_LENGTH_COUNT =
    "is bound with SyncedKnob over {}, which has {} positions but {} lengths were given. Give one length per division";
inline constexpr std::string_view TAB_WRONG_KIND =
    "is a {} but is bound with TabButton, which drives tabs. Use the {}'s own binding";
inline constexpr std::string_view PANEL_WRONG_KIND =
    "is a {} but is bound with PanelButton, which opens a panel from a button or action. Make it button.<name> or "
    "action.<name>";
inline constexpr std::string_view LEVEL_NOT_GAIN =
    "sets {}, which isn't a linear gain (continuous, from 0 up). Give LevelCommand a gain param";
inline constexpr std::string_view LEVEL_OUTSIDE_TABLE =
    "sets param {}, which isn't in the table. Give LevelCommand a param of this plugin's";
}  // namespace binding_message

// `pattern` with each "{}" replaced by the next argument, in order.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args);

// The parameter's record, or the message for an index outside the table.
std::variant<const ParamSpec*, std::string> spec_of(std::span<const ParamSpec> table, std::uint32_t index);

// None when the control is of the expected kind (radio buttons: the same group
// too; tabs: the same group and position); otherwise the wrong-kind message.
std::optional<std::string> control_is(std::string_view binding, const Control& control, ControlKind expected);

// Binds no parameter: for display-only controls (scope, meter, canvas).
class Unbound final : public Binding {
 public:
  void on_event(const ControlEvent&, Edit&) override {}
  WidgetState display(const Model&) const override { return {}; }
  std::span<const std::uint32_t> params() const override { return {}; }
  std::optional<std::string> attach(const Control& control, std::span<const ParamSpec> table,
                                    const Layout& layout) override;
};

// Product-specific behaviour from two functions over a list of parameters.
class FnBinding final : public Binding {
 public:
  using OnEvent = std::function<void(const ControlEvent&, Edit&)>;
  using Display = std::function<WidgetState(const Model&)>;

  FnBinding(std::vector<std::uint32_t> params, OnEvent on_event, Display display)
      : params_(std::move(params)), on_event_(std::move(on_event)), display_(std::move(display)) {}

  void on_event(const ControlEvent& event, Edit& edit) override { on_event_(event, edit); }
  WidgetState display(const Model& model) const override { return display_(model); }
  std::span<const std::uint32_t> params() const override { return params_; }

 private:
  std::vector<std::uint32_t> params_;
  OnEvent on_event_;
  Display display_;
};

std::unique_ptr<FnBinding> from_fn(std::vector<std::uint32_t> params, FnBinding::OnEvent on_event,
                                   FnBinding::Display display);

}  // namespace lattica
