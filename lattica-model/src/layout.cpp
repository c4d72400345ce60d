/*
 * Control kinds as words, whether a control shows on the current pages, grouping of radios and
 * tabs, hit testing and layout equality. Kinds without payload map to `KIND_WORDS` by tag; radios
 * and tabs also carry a group and a position. A radio group or a tab group comes back ordered by
 * position. Hit testing walks the controls from last to first, so when rectangles overlap the
 * later control wins.
 */
#include "lattica/model/layout.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <ostream>

namespace lattica {
namespace {

// The words of the kinds without payload, in tag order.
constexpr std::array<std::string_view, 11> KIND_WORDS = {
    "knob", "fader", "selector", "toggle", "button", "dropdown", "preset", "action", "scope", "meter", "canvas",
};
// A radio's text is "radio.group.position": group "wave" at position 2 gives "radio.wave.2".
constexpr std::string_view RADIO_WORD = "radio";
constexpr std::string_view TAB_WORD = "tab";

// A stable sort, so controls with equal positions keep their layout order.
std::vector<const Control*> by_position(std::vector<const Control*> controls) {
  std::stable_sort(controls.begin(), controls.end(),
                   [](const Control* a, const Control* b) { return a->kind.position < b->kind.position; });
  return controls;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, ControlId id) { return out << "ControlId(" << id.value << ")"; }

// Only the payload-free words parse, so "radio" and "tab" give nothing. The word's index becomes
// the tag, so `KIND_WORDS` must follow `Tag` order.
std::optional<ControlKind> ControlKind::parse(std::string_view word) {
  for (std::size_t i = 0; i < KIND_WORDS.size(); ++i) {
    if (KIND_WORDS[i] == word) return ControlKind(static_cast<Tag>(i));
  }
  return std::nullopt;
}

std::string ControlKind::text() const {
  if (tag == Radio) {
    return std::string(RADIO_WORD) + "." + std::string(group) + "." + std::to_string(position);
  }
  // A tab's text carries neither its group nor its position.
  if (tag == Tab) return std::string(TAB_WORD);
  return std::string(KIND_WORDS[tag]);
}

bool ControlKind::operator==(const ControlKind& other) const {
  if (tag != other.tag) return false;
  // All other kinds are equal by tag alone.
  if (tag == Radio || tag == Tab) return group == other.group && position == other.position;
  return true;
}

bool Control::shown(std::span<const std::uint16_t> shown_pages) const {
  if (!shown_on) return true;
  // A group beyond `shown_pages` counts as showing page 0. With shown_pages {1}, a control on
  // group 0 page 1 shows, and one on group 3 page 0 also shows.
  if (shown_on->group < shown_pages.size()) return shown_pages[shown_on->group] == shown_on->page;
  return shown_on->page == 0;
}

std::string svg_id(const Control& control) {
  if (control.kind.tag == ControlKind::Radio) return control.kind.text();
  // Radios use their text alone, since it already holds group and position; any other control
  // appends its name, as in "knob.cutoff".
  return control.kind.text() + "." + std::string(control.name);
}

std::optional<std::uint16_t> Layout::page_group(std::string_view name) const {
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (pages[i].name != name) continue;
    // A matching group whose index does not fit 16 bits is reported as absent.
    if (i > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
    return static_cast<std::uint16_t>(i);
  }
  return std::nullopt;
}

std::vector<const Control*> Layout::radio_group(std::string_view name) const {
  std::vector<const Control*> found;
  for (const Control& c : controls) {
    if (c.kind.tag == ControlKind::Radio && c.kind.group == name) found.push_back(&c);
  }
  return by_position(std::move(found));
}

std::vector<const Control*> Layout::tabs(std::size_t group) const {
  if (group >= pages.size()) return {};
  std::vector<const Control*> found;
  for (const Control& c : controls) {
    if (c.kind.tag == ControlKind::Tab && c.kind.group == pages[group].name) found.push_back(&c);
  }
  return by_position(std::move(found));
}

std::optional<ControlId> Layout::hit_test_shown(std::span<const std::uint16_t> shown_pages, Point point) const {
  for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
    // Scopes and meters never take the pointer; canvases do.
    if (it->kind.tag == ControlKind::Scope || it->kind.tag == ControlKind::Meter) continue;
    if (!it->shown(shown_pages)) continue;
    if (it->rect.contains(point)) return it->id;
  }
  return std::nullopt;
}

bool Layout::operator==(const Layout& other) const {
  if (width != other.width || height != other.height) return false;
  // Pages compare by the identity of their storage, not by content, so equal page lists held in
  // different storage make the layouts differ.
  if (pages.data() != other.pages.data() || pages.size() != other.pages.size()) return false;
  return std::equal(controls.begin(), controls.end(), other.controls.begin(), other.controls.end(),
                    [](const Control& a, const Control& b) {
                      return a.id == b.id && a.name == b.name && a.kind == b.kind && a.rect == b.rect &&
                             a.skin == b.skin && a.shown_on == b.shown_on;
                    });
}

}  // namespace lattica
