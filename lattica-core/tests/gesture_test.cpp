/*
 * Drives GestureRecognizer with timestamped pointer, key, wheel, drop and focus-loss inputs over a
 * fixed three-control layout, and checks the (control id, event) pairs it appends to an output
 * list. Each test builds a fresh Recogniser, feeds inputs through its helpers, and inspects or
 * drains the output with take. The tests cover click counting, the drag threshold and deltas,
 * hover hold timing driven by tick, routing of other buttons, keys, wheel and drops, and key-name
 * mapping.
 */
#include "lattica/core/gesture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <utility>

namespace lattica::core {
namespace {

namespace ev = lattica::control_event;
using input::RawInput;

// Two knobs side by side and a scope over the first (it never takes the pointer).
constexpr std::array<Control, 3> CONTROLS = {{
    {{0, 0, 50, 50}, "a", nullptr, ControlKind::Knob, ControlId{0}},
    {{100, 0, 50, 50}, "b", nullptr, ControlKind::Knob, ControlId{1}},
    {{0, 0, 50, 20}, "scope", nullptr, ControlKind::Scope, ControlId{2}},
}};
// Points such as (60, 10) and (70, 70) lie inside none of the three rectangles, so the tests use
// them as empty space.
constexpr Layout LAYOUT{CONTROLS, {}, 200, 100};
constexpr ControlId A{0};
constexpr ControlId B{1};
constexpr PointerButton LEFT{PointerButton::Left};
constexpr PointerButton RIGHT{PointerButton::Right};

struct Recogniser {
    GestureRecognizer g;
    ControlEvents out;

    // Returns everything emitted since the last take and leaves out empty, so each assertion sees
    // only the events of the steps that follow.
    ControlEvents take() { return std::exchange(out, {}); }
    void down(double t, Point p, PointerButton b = LEFT) { g.handle(LAYOUT, {t, input::PointerDown{{}, p, b}}, out); }
    void up(double t, Point p, PointerButton b = LEFT) { g.handle(LAYOUT, {t, input::PointerUp{{}, p, b}}, out); }
    void move(double t, Point p) { g.handle(LAYOUT, {t, input::PointerMove{{}, p}}, out); }
    // The click count of a full press and release, or 0 without a click.
    int click(double t_down, double t_up, Point p) {
        down(t_down, p);
        up(t_up, p);
        // take drains the buffer, so the next step starts from an empty output; the first Click
        // found supplies the count.
        for (const auto& [id, e] : take())
            if (const auto* c = std::get_if<ev::Click>(&e)) return c->count;
        return 0;
    }
};

template <class E>
std::size_t count(const ControlEvents& events) {
    std::size_t n = 0;
    for (const auto& [id, e] : events) n += std::holds_alternative<E>(e);
    return n;
}

// Times are in milliseconds: the press at 450 comes 400 after the release at 50 and still counts
// as a double click, while the press at 1121 is 401 after 720 and starts over at one.
TEST(Gestures, ClicksCountWithinTheDoubleClickInterval) {
    Recogniser r;
    EXPECT_EQ(r.click(0, 50, {10, 30}), 1);
    EXPECT_EQ(r.click(450, 480, {10, 30}), 2);  // pressed 400 ms after the release
    EXPECT_EQ(r.click(600, 620, {12, 30}), 3);
    EXPECT_EQ(r.click(700, 720, {110, 10}), 1); // another control
    EXPECT_EQ(r.click(1121, 1130, {110, 10}), 1); // 401 ms: too late
    // The scope over knob a does not take the press.
    r.down(2000, {10, 5});
    // (10, 5) lies in both knob a and the scope, yet the press goes to A.
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.front().first, A);
}

TEST(Gestures, DragStartsBeyondTheThresholdWithDeltasFromTheLastEvent) {
    // A move of exactly 3 px stays a click and 3.01 px starts a drag, so the threshold must be
    // strictly exceeded.
    const struct { float dx; bool drags; } cases[] = {{3.0f, false}, {3.01f, true}};
    for (const auto& c : cases) {
        Recogniser r;
        r.down(0, {10, 10});
        r.move(10, {10 + c.dx, 10});
        EXPECT_EQ(count<ev::DragStart>(r.out), c.drags ? 1u : 0u) << c.dx;
        r.up(20, {10 + c.dx, 10});
        EXPECT_EQ(count<ev::Click>(r.out), c.drags ? 0u : 1u) << c.dx;
        EXPECT_EQ(count<ev::DragEnd>(r.out), c.drags ? 1u : 0u) << c.dx;
    }
    Recogniser r;
    r.down(0, {10, 10});
    r.move(10, {15, 12});
    r.move(20, {18, 20});
    r.up(30, {120, 20}); // released over b
    const ControlEvents e = r.take();
    ASSERT_EQ(e.size(), 7u); // press, drag start, drag, drag, release, drag end, hover enter on b
    EXPECT_EQ(std::get<ev::DragStart>(e[1].second).press, (Point{10, 10}));
    // Deltas run from the previous event, not from the press: (10, 10) to (15, 12) gives (5, 2),
    // then (15, 12) to (18, 20) gives (3, 8).
    EXPECT_EQ(std::get<ev::Drag>(e[2].second).delta, (Vec2{5, 2}));
    EXPECT_EQ(std::get<ev::Drag>(e[3].second).delta, (Vec2{3, 8}));
    // The drag end names the control under the release point.
    EXPECT_EQ(std::get<ev::DragEnd>(e[5].second).target, B);
    EXPECT_EQ(e[6].first, B);
    EXPECT_TRUE(std::holds_alternative<ev::HoverEnter>(e[6].second));
    // A drag breaks a double click.
    EXPECT_EQ(r.click(100, 110, {10, 10}), 1);
}

TEST(Gestures, FocusLostDuringADragEndsItWithoutATarget) {
    Recogniser r;
    r.down(0, {10, 10});
    r.move(10, {30, 10});
    // Discards the press and drag events so only the output of the focus loss remains.
    r.take();
    r.g.handle(LAYOUT, {20, input::FocusLost{}}, r.out);
    ASSERT_EQ(r.out.size(), 1u);
    EXPECT_EQ(r.out[0].first, A);
    EXPECT_EQ(std::get<ev::DragEnd>(r.out[0].second).target, std::nullopt);
    EXPECT_EQ(r.g.state(), GestureRecognizer::State::Idle);
    EXPECT_EQ(r.g.focus(), std::nullopt);
}

TEST(Gestures, HoverHoldFiresOnceAfterRest) {
    Recogniser r;
    r.move(0, {10, 10});
    EXPECT_EQ(count<ev::HoverEnter>(r.out), 1u);
    EXPECT_EQ(count<ev::HoverMove>(r.out), 1u);
    r.take();
    // A hold fires once the pointer has rested 500 ms: nothing at 499, one at 500 and no repeat at
    // 5000; the move at 6000 rearms it for 6500.
    r.g.tick(499, r.out);
    EXPECT_TRUE(r.out.empty());
    r.g.tick(500, r.out);
    r.g.tick(5000, r.out);
    EXPECT_EQ(count<ev::HoverHold>(r.take()), 1u);
    r.move(6000, {11, 10});
    r.g.tick(6400, r.out);
    EXPECT_EQ(count<ev::HoverHold>(r.out), 0u);
    r.g.tick(6500, r.out);
    EXPECT_EQ(count<ev::HoverHold>(r.take()), 1u);
    r.move(7000, {60, 10}); // off every control
    r.g.tick(8000, r.out);
    const ControlEvents e = r.take();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].first, A);
    EXPECT_TRUE(std::holds_alternative<ev::HoverLeave>(e[0].second));
}

TEST(Gestures, OtherButtonsKeysWheelAndDrops) {
    Recogniser r;
    r.down(0, {110, 10}, RIGHT);
    r.up(5, {110, 10}, LEFT); // not the held button
    // While the right button is held, the left release is ignored; the right release then yields
    // press and release but no click.
    EXPECT_EQ(r.g.state(), GestureRecognizer::State::OtherHeld);
    r.up(10, {110, 10}, RIGHT);
    EXPECT_EQ(count<ev::Press>(r.out), 1u);
    EXPECT_EQ(count<ev::Release>(r.out), 1u);
    EXPECT_EQ(count<ev::Click>(r.out), 0u);
    r.take();
    r.g.handle(LAYOUT, {20, input::KeyEvent{Key{NamedKey::Enter}, {}, true}}, r.out);
    ASSERT_EQ(r.out.size(), 1u);
    EXPECT_EQ(r.out[0].first, B); // the pressed control has the focus
    r.take();
    r.down(30, {70, 70}); // empty space clears the focus
    r.up(40, {70, 70});
    r.take();
    // With no focus the x key emits nothing; the wheel goes to the control under (10, 10) and the
    // drop to the one under (120, 10), hence two events.
    r.g.handle(LAYOUT, {50, input::KeyEvent{Key{U'x'}, {}, true}}, r.out);
    r.g.handle(LAYOUT, {60, input::Wheel{{}, {10, 10}, {0, 1}}}, r.out);
    r.g.handle(LAYOUT, {70, input::Drop{DroppedFiles{{"/tmp/a.preset"}}, {120, 10}}}, r.out);
    const ControlEvents e = r.take();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].first, A);
    EXPECT_EQ(std::get<ev::Wheel>(e[0].second).delta, (Vec2{0, 1}));
    EXPECT_EQ(e[1].first, B);
    EXPECT_TRUE(std::holds_alternative<ev::Drop>(e[1].second));
}

// A known name, one character or one UTF-8 code point maps to a key and AltGraph to a modifier
// alone; empty, wrong-case, two-character, F1 or truncated UTF-8 names are Unidentified.
TEST(KeyNames, MapW3cNames) {
    using input::key_from_name;
    using input::ModifierOnly;
    EXPECT_EQ(key_from_name("PageDown"), (std::variant<Key, ModifierOnly>{Key{NamedKey::PageDown}}));
    EXPECT_EQ(key_from_name("q"), (std::variant<Key, ModifierOnly>{Key{U'q'}}));
    EXPECT_EQ(key_from_name("\xc3\xa9"), (std::variant<Key, ModifierOnly>{Key{U'\u00e9'}}));
    EXPECT_EQ(key_from_name("AltGraph"), (std::variant<Key, ModifierOnly>{ModifierOnly{}}));
    for (const char* other : {"", "enter", "F1", "ab", "\xc3"})
        EXPECT_EQ(key_from_name(other), (std::variant<Key, ModifierOnly>{Key{NamedKey::Unidentified}})) << other;
}

} // namespace
} // namespace lattica::core
