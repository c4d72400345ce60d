/*
 * Tests the layout model: how a ControlKind is parsed, named and compared, how ControlId prints
 * and forms svg ids, which shown control a point hits, how page groups, radio groups and tabs are
 * looked up, what counts as an equal Layout, and how a fader maps values to its cap. Most tests
 * are tables of rows, each streaming a label so a failing row can be named. They use small local
 * control lists beside the shared fixture face.
 */
#include "lattica/model/layout.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "fixture.hpp"

namespace lattica {
namespace {

// Only the eleven lowercase words parse; a capital letter, a trailing space, the empty string and
// the payload kinds radio and tab are all refused.
TEST(ControlKind, ParsesTheElevenWordsExactly) {
  struct Row {
    const char* word;
    std::optional<ControlKind::Tag> tag;
  };
  const Row rows[] = {
      {"knob", ControlKind::Knob},       {"fader", ControlKind::Fader},     {"selector", ControlKind::Selector},
      {"toggle", ControlKind::Toggle},   {"button", ControlKind::Button},   {"dropdown", ControlKind::Dropdown},
      {"preset", ControlKind::Preset},   {"action", ControlKind::Action},   {"scope", ControlKind::Scope},
      {"meter", ControlKind::Meter},     {"canvas", ControlKind::Canvas},   {"Knob", std::nullopt},
      {"radio", std::nullopt},           {"tab", std::nullopt},             {"", std::nullopt},
      {"knob ", std::nullopt},
  };
  // The ASSERT stops the test on a mismatch, so *r.tag is read only when both sides hold a value;
  // text() must give back the parsed word.
  for (const Row& r : rows) {
    const auto kind = ControlKind::parse(r.word);
    ASSERT_EQ(kind.has_value(), r.tag.has_value()) << r.word;
    if (kind) {
      EXPECT_EQ(kind->tag, *r.tag);
      EXPECT_EQ(kind->text(), r.word);
    }
  }
}

TEST(ControlKind, NamesItselfAndComparesPayloads) {
  // A radio's text carries its group and position, while a tab's text is just "tab"; equality
  // still compares the payloads of both.
  EXPECT_EQ(ControlKind::radio("grid", 2).text(), "radio.grid.2");
  EXPECT_EQ(ControlKind::tab("pages", 1).text(), "tab");
  EXPECT_EQ(ControlKind::radio("grid", 2), ControlKind::radio("grid", 2));
  EXPECT_NE(ControlKind::radio("grid", 2), ControlKind::radio("grid", 1));
  EXPECT_NE(ControlKind::tab("a", 0), ControlKind::tab("b", 0));
  EXPECT_NE(ControlKind(ControlKind::Knob), ControlKind(ControlKind::Fader));
}

TEST(ControlId, DebugFormAndIdText) {
  std::ostringstream out;
  out << ControlId{3};
  EXPECT_EQ(out.str(), "ControlId(3)");
  using fixture::CONTROLS;
  // Plain kinds join kind text and control name; a radio uses its own text and drops the name
  // "high"; a tab joins "tab" and the control name.
  EXPECT_EQ(svg_id(CONTROLS[fixture::LevelKnob]), "knob.level");
  EXPECT_EQ(svg_id(CONTROLS[fixture::Radio2]), "radio.choice.2");
  EXPECT_EQ(svg_id(CONTROLS[fixture::Tab1]), "tab.second");
  EXPECT_EQ(svg_id(CONTROLS[fixture::Canvas]), "canvas.canvas");
}

// Hit tests: a knob at (10, 10, 20, 20); a fader over its right half, later in the
// list; a scope over the knob's left part; a button shown only on page 1 of group 0
// and a dropdown on page 0 of group 0.
constexpr Control HIT_CONTROLS[] = {
    {{10, 10, 20, 20}, "knob", nullptr, ControlKind::Knob, ControlId{0}},
    {{20, 10, 10, 20}, "fader", nullptr, ControlKind::Fader, ControlId{1}},
    {{0, 0, 15, 40}, "scope", nullptr, ControlKind::Scope, ControlId{2}},
    {{50, 50, 10, 10}, "page1", nullptr, ControlKind::Button, ControlId{3}, ShownOn{0, 1}},
    {{70, 50, 10, 10}, "page0", nullptr, ControlKind::Dropdown, ControlId{4}, ShownOn{0, 0}},
    {{90, 50, 10, 10}, "meter", nullptr, ControlKind::Meter, ControlId{5}},
};
// No page groups, so only page number 0 in group 0 counts as shown when no page is recorded.
constexpr Layout HIT_LAYOUT{HIT_CONTROLS, {}, 100, 100};

TEST(Layout, HitTestsTheTopShownControlThatTakesThePointer) {
  struct Row {
    const char* what;
    std::vector<std::uint16_t> pages;
    Point at;
    std::optional<ControlId> hit;
  };
  // Rects are half-open: the knob covers x 10 up to but not including 30. At (25, 15) knob and
  // fader both contain the point and the fader, listed later, wins. A scope or meter is skipped,
  // not blocking, so the knob under the later scope is still hit. pages[i] is the page shown in
  // group i; when empty, page 0 is shown.
  const Row rows[] = {
      {"left edge is inside", {}, {10, 15}, ControlId{0}},
      {"top edge is inside", {}, {15, 10}, ControlId{0}},
      {"right edge is outside", {}, {30, 15}, std::nullopt},
      {"bottom edge is outside", {}, {15, 30}, std::nullopt},
      {"overlap: the later control wins", {}, {25, 15}, ControlId{1}},
      {"a scope over a knob does not hide it", {}, {12, 12}, ControlId{0}},
      {"a scope alone takes nothing", {}, {5, 5}, std::nullopt},
      {"a meter takes nothing", {}, {95, 55}, std::nullopt},
      {"page 1 with no recorded page is hidden", {}, {55, 55}, std::nullopt},
      {"page 0 with no recorded page is shown", {}, {75, 55}, ControlId{4}},
      {"page 1 shown", {1}, {55, 55}, ControlId{3}},
      {"page 0 hidden while page 1 shows", {1}, {75, 55}, std::nullopt},
      {"empty space", {}, {45, 90}, std::nullopt},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(HIT_LAYOUT.hit_test_shown(r.pages, r.at), r.hit) << r.what;
  }
}

TEST(Layout, FindsPageGroupsRadioGroupsAndTabs) {
  using namespace fixture;
  // Lookup is by exact, case-sensitive name; "choice" names a radio group, not a page group.
  EXPECT_EQ(LAYOUT.page_group("pages"), 0);
  EXPECT_EQ(LAYOUT.page_group("Pages"), std::nullopt);
  EXPECT_EQ(LAYOUT.page_group("choice"), std::nullopt);

  // Listed out of order, with a tie: sorted by position, ties in list order.
  constexpr Control radios[] = {
      {{}, "c", nullptr, ControlKind::radio("g", 2), ControlId{0}},
      {{}, "a", nullptr, ControlKind::radio("g", 0), ControlId{1}},
      {{}, "other", nullptr, ControlKind::radio("h", 1), ControlId{2}},
      {{}, "b1", nullptr, ControlKind::radio("g", 1), ControlId{3}},
      {{}, "b2", nullptr, ControlKind::radio("g", 1), ControlId{4}},
      {{}, "tab1", nullptr, ControlKind::tab("pages", 1), ControlId{5}},
      {{}, "tab0", nullptr, ControlKind::tab("pages", 0), ControlId{6}},
  };
  // radio_group("g") sorts by radio position, keeping list order for the two position-1 ties, and
  // leaves out "other" in group "h". tabs(0) sorts the tabs of group 0 by page. Groups 1 and 65535
  // do not exist here and give empty lists.
  const Layout layout{radios, PAGE_GROUPS, 10, 10};
  std::vector<std::string_view> names;
  for (const Control* c : layout.radio_group("g")) names.push_back(c->name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"a", "b1", "b2", "c"}));
  EXPECT_TRUE(layout.radio_group("nope").empty());
  names.clear();
  for (const Control* c : layout.tabs(0)) names.push_back(c->name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"tab0", "tab1"}));
  EXPECT_TRUE(layout.tabs(1).empty());
  EXPECT_TRUE(layout.tabs(65535).empty());
}

TEST(Layout, EqualityComparesRecordsSkinsByIdentityAndPageListsByIdentity) {
  using namespace fixture;
  EXPECT_EQ(LAYOUT, LAYOUT);
  // A copy with equal records in a different array still compares equal.
  std::array<Control, C_COUNT> copy = CONTROLS;
  EXPECT_EQ((Layout{copy, PAGE_GROUPS, 400, 300}), LAYOUT);  // equal records in another list

  static constexpr Skin SWITCH_TWIN{"switch", TWO_FRAMES, 270, 0};
  // Skins are compared by address, so an equal skin in another record differs.
  copy[SwitchToggle].skin = &SWITCH_TWIN;  // the same content, another record
  EXPECT_NE((Layout{copy, PAGE_GROUPS, 400, 300}), LAYOUT);

  copy = CONTROLS;
  copy[Radio1].kind = ControlKind::radio("choice", 5);
  EXPECT_NE((Layout{copy, PAGE_GROUPS, 400, 300}), LAYOUT);
  copy = CONTROLS;
  copy[LevelKnob].rect.w += 0.5f;
  EXPECT_NE((Layout{copy, PAGE_GROUPS, 400, 300}), LAYOUT);
  copy = CONTROLS;
  copy[LevelKnob].shown_on = ShownOn{0, 0};
  EXPECT_NE((Layout{copy, PAGE_GROUPS, 400, 300}), LAYOUT);

  // The page group list is compared by identity: an equal PageGroup in another array makes the
  // layouts differ, as do a different height or a shorter control list.
  const std::array<PageGroup, 1> same_groups = {PAGE_GROUPS[0]};
  EXPECT_NE((Layout{CONTROLS, same_groups, 400, 300}), LAYOUT);
  EXPECT_NE((Layout{CONTROLS, PAGE_GROUPS, 400, 301}), LAYOUT);
  EXPECT_NE((Layout{std::span(CONTROLS).first(3), PAGE_GROUPS, 400, 300}), LAYOUT);
}

TEST(FaderGeometry, MapsValuesToTheCapAndBack) {
  // Cap height is min(0.6 × 20, 0.25 × 100) = 12 and travel 100 − 12 = 88. Value 1 puts the cap at
  // the top, y 50, and value 0 at 50 + 88 = 138. Values above 1 clamp to the top.
  const FaderGeometry g = FaderGeometry::of({0, 50, 20, 100});
  EXPECT_EQ(g.cap_height, 12);
  EXPECT_EQ(g.travel(), 88);
  EXPECT_EQ(g.cap(1), (Rect{0, 50, 20, 12}));
  EXPECT_EQ(g.cap(0), (Rect{0, 138, 20, 12}));
  EXPECT_EQ(g.cap(2), g.cap(1));
  // value_at inverts cap(): for 0.25 the cap's y is 50 + 0.75 × 88 = 116, its centre 122, and (122
  // − 56) / 88 = 0.75 from the top gives back 0.25.
  for (float v : {0.0f, 0.25f, 0.5f, 1.0f}) {
    const Rect cap = g.cap(v);
    EXPECT_FLOAT_EQ(g.value_at(cap.y + cap.h / 2), v);
  }
  // Points above or below the track clamp to 1 and 0.
  EXPECT_EQ(g.value_at(0), 1);
  EXPECT_EQ(g.value_at(500), 0);
  // A 10 by 1 rect would have cap 0.25 and travel 0.75, which is raised to 1.
  EXPECT_EQ(FaderGeometry::of({0, 0, 10, 1}).travel(), 1);  // never below one unit
}

}  // namespace
}  // namespace lattica
