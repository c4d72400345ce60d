#pragma once
// Layouts: the static description of an editor face. Its logical size, its controls
// (where each sits, what kind it is, which skin draws it, on which page it shows)
// and its page groups. Products supply one layout as constant data; the toolkit
// draws and hit-tests it and the bindings attach parameters to its controls.
//
// The records are pure data with no drawing code, so that the bindings that check
// themselves against a layout build and test without any raster or window library.
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lattica/model/geometry.hpp"
#include "lattica/model/skin.hpp"

namespace lattica {

// A control's number: its position in the layout's control list. Every per-control
// array of the editor (widgets, states, bindings) is indexed by it.
struct ControlId {
  std::uint16_t value = 0;

  constexpr std::size_t index() const { return value; }
  auto operator<=>(const ControlId&) const = default;
};
// Debug form: "ControlId(3)".
std::ostream& operator<<(std::ostream& out, ControlId id);

// What a control is. Radio buttons carry their group's name and their position in
// it; tabs carry their page group's name and the page they select.
struct ControlKind {
  enum Tag : std::uint8_t {
    Knob,
    Fader,
    Selector,
    Toggle,
    Button,
    Dropdown,
    Preset,
    Action,
    Scope,
    Meter,
    Canvas,
    Radio,
    Tab,
  };

  Tag tag = Knob;
  std::string_view group{};   // Radio, Tab
  std::uint16_t position = 0;  // Radio, Tab

  constexpr ControlKind(Tag t = Knob) : tag(t) {}  // NOLINT: kinds without payload convert
  static constexpr ControlKind radio(std::string_view group, std::uint16_t position) {
    ControlKind k(Radio);
    k.group = group;
    k.position = position;
    return k;
  }
  static constexpr ControlKind tab(std::string_view page_group, std::uint16_t position) {
    ControlKind k(Tab);
    k.group = page_group;
    k.position = position;
    return k;
  }

  // The kind named by one of the eleven words "knob" … "canvas"; exact and
  // case-sensitive. "radio" and "tab" need a payload and give none.
  static std::optional<ControlKind> parse(std::string_view word);
  // How build messages name the kind: its word, or radio.<group>.<position>.
  std::string text() const;

  // Same tag, and for radio buttons and tabs the same group and position.
  bool operator==(const ControlKind& other) const;
};

// Visible only while page group `group` shows page `page`.
struct ShownOn {
  std::uint16_t group = 0;
  std::uint16_t page = 0;
  bool operator==(const ShownOn&) const = default;
};

// One control of a layout. All text is static.
struct Control {
  Rect rect;                 // logical rectangle on the face
  std::string_view name;     // bindings and tooltips refer to it
  const Skin* skin = nullptr;  // none: drawn by a vector widget
  ControlKind kind;
  ControlId id;              // equals the control's list position
  std::optional<ShownOn> shown_on{};  // none: always visible

  // Whether the control shows for `shown_pages` (one page per group; a group with
  // no recorded page shows page 0).
  bool shown(std::span<const std::uint16_t> shown_pages) const;
};

// The control's id text used in build messages and tooltips: kind word and name
// joined by a point ("knob.mix"), or radio.<group>.<position> for a radio button.
std::string svg_id(const Control& control);

// A region of the face whose background (one image per page) and controls change
// with a selected page.
struct PageGroup {
  std::string_view name;
  std::span<const EmbeddedPngs> pages;
  Rect region;  // non-empty and inside the face
};

// A whole face. Controls are listed in drawing order: later ones are drawn over
// earlier ones and win hit tests.
struct Layout {
  std::span<const Control> controls;
  std::span<const PageGroup> pages;
  float width = 0.0f;
  float height = 0.0f;

  // [main-thread] The index of the first page group called `name`; none when there
  // is none or its index does not fit 16 bits.
  std::optional<std::uint16_t> page_group(std::string_view name) const;
  // [main-thread] The radio buttons of group `name`, by position (stable).
  std::vector<const Control*> radio_group(std::string_view name) const;
  // [main-thread] The tabs of page group number `group`, by position (stable);
  // empty when there is no such group.
  std::vector<const Control*> tabs(std::size_t group) const;
  // [main-thread] The top-most shown control under `point` that takes the pointer
  // (scopes and meters never do). Never allocates.
  std::optional<ControlId> hit_test_shown(std::span<const std::uint16_t> shown_pages, Point point) const;

  // Same size, the same controls (skins by identity) and the same page-group list
  // (by identity and length).
  bool operator==(const Layout& other) const;
};

}  // namespace lattica
