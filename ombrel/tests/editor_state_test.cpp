// The product's editor state over a real bridge: what travels to the engine
// side, host changes pumped in, the UI entries, tooltips and level matching.
#include <gtest/gtest.h>

#include <variant>
#include <vector>

#include "lattica/bridge/link.hpp"
#include "lattica/bridge/native.hpp"
#include "ombrel/params.hpp"
#include "ombrel/state.hpp"
#include "test_support/alloc_counter.hpp"

namespace ombrel {
namespace {

// Each callback appends a tag and index to events in arrival order; param_value also appends its
// value, so values lines up with the 'v' entries in events.
struct Sent final : lattica::HostEventSink {
  std::vector<std::pair<char, lattica::ParamIndex>> events;  // 'v' value, 'b' begin, 'e' end
  std::vector<float> values;
  bool param_value(lattica::ParamIndex i, float v) override {
    events.emplace_back('v', i);
    values.push_back(v);
    return true;
  }
  bool gesture_begin(lattica::ParamIndex i) override {
    events.emplace_back('b', i);
    return true;
  }
  bool gesture_end(lattica::ParamIndex i) override {
    events.emplace_back('e', i);
    return true;
  }
};

class EditorStateTest : public ::testing::Test {
 protected:
  // Seeds the bridge with every parameter's default, keeps the engine end in link and hands the UI
  // end to the product's editor state.
  EditorStateTest() {
    std::vector<float> defaults;
    for (const auto& p : PARAMS) defaults.push_back(p.default_value);
    auto ends = lattica::bridge_with_frame(defaults, PARAMS.size(), 1024, 326);
    link.emplace(std::move(ends.engine));
    editor = state(std::make_unique<lattica::UiLink>(std::move(ends.ui)));
    // Drained once here so that each test's own sent_to_host sees only what that test caused.
    sent_to_host();  // the pages shown at construction
  }
  Sent sent_to_host() {
    Sent sent;
    link->ui_to_host(sent, nullptr);
    return sent;
  }

  // Optional so the constructor can emplace the engine end only after bridge_with_frame has
  // produced it.
  std::optional<lattica::Link> link;
  std::unique_ptr<lattica::EditorState> editor;
};

TEST_F(EditorStateTest, AKnobTurnTravelsAsOneGesture) {
  // Begin, two sets and end inside one edit reach the host as b, v, v, e for Width, with both
  // intermediate values kept, not just the last.
  editor->edit([](lattica::Edit& e) {
    e.begin(Width);
    e.set(Width, 80);
    e.set(Width, 90);
    e.end(Width);
  });
  EXPECT_TRUE(editor->take_flush_wanted());
  const Sent sent = sent_to_host();
  using E = std::pair<char, lattica::ParamIndex>;
  EXPECT_EQ(sent.events, (std::vector<E>{{'b', Width}, {'v', Width}, {'v', Width}, {'e', Width}}));
  EXPECT_EQ(sent.values, (std::vector<float>{80, 90}));
  EXPECT_EQ(link->last_value(Width), 90);

  // An undo sends the old value, as the editor's own change.
  EXPECT_TRUE(editor->undo());
  // The undo restores Width to 50, its default, which is also what describe shows below as "Width
  // 50 cents".
  const Sent undone = sent_to_host();
  ASSERT_FALSE(undone.values.empty());
  EXPECT_EQ(undone.values.back(), 50);
}

TEST_F(EditorStateTest, HostChangesArePumpedAndNeverSentBack) {
  link->publish_host(Mix, 30);
  link->publish_host(Grid, 2);
  // pump returns how many host values it took, here two; they change the model without asking for
  // a flush or queueing anything for the host.
  EXPECT_EQ(editor->pump(), 2u);
  EXPECT_EQ(editor->model().value(Mix), 30);
  EXPECT_EQ(editor->model().value(Grid), 2);
  EXPECT_FALSE(editor->flush_wanted());
  EXPECT_TRUE(sent_to_host().events.empty());
  EXPECT_FALSE(editor->model().can_undo()) << "host changes are not the user's edits";
}

TEST_F(EditorStateTest, AHostLoadResetsMissingValuesAndClearsUndo) {
  // Mix is edited to 10 first so the test can see that the load replaces it with 100 and drops the
  // undo step.
  editor->edit([](lattica::Edit& e) {
    e.begin(Mix);
    e.set(Mix, 10);
    e.end(Mix);
  });
  ASSERT_TRUE(editor->model().can_undo());
  lattica::HostLoad load;
  load.values.resize(PARAMS.size());
  load.values[AAmount] = 90;
  load.values[Width] = NAN;  // not finite: keeps the default
  editor->handle_host(load);
  EXPECT_EQ(editor->model().value(AAmount), 90);
  EXPECT_EQ(editor->model().value(Width), 50);
  EXPECT_EQ(editor->model().value(Mix), 100);
  EXPECT_FALSE(editor->model().can_undo());
  EXPECT_TRUE(editor->flush_wanted());
  // The engine side adopts the loaded set at activation.
  EXPECT_EQ(link->seed(AAmount), 90);
  EXPECT_EQ(link->seed(Mix), 100);
}

TEST_F(EditorStateTest, AViewThatDoesNotReadLosesItsPlaceInsteadOfHoldingTheLog) {
  editor->skip_view_to_end();  // a window opens
  // Mix alternates 0, 50, 0, 50 so every published change differs from the one before.
  const auto automate = [&](int changes) {
    for (int i = 0; i < changes; ++i) {
      link->publish_host(Mix, float(i % 2) * 50);
      editor->pump();
    }
  };
  automate(100);
  EXPECT_FALSE(editor->take_view_overrun());
  EXPECT_EQ(editor->read_for_view().size(), 100u) << "a view that keeps up sees every change";

  // VIEW_LAG + 1 unread changes are more than the bounded log keeps, so the view's position is
  // lost rather than the log growing.
  automate(int(lattica::EditorState::VIEW_LAG) + 1);  // the window stops ticking
  EXPECT_LE(editor->model().log().size(), lattica::EditorState::VIEW_LAG) << "the log stays bounded";
  EXPECT_TRUE(editor->take_view_overrun()) << "the view is told to redraw everything";
  EXPECT_FALSE(editor->take_view_overrun()) << "once";
  EXPECT_LE(editor->read_for_view().size(), lattica::EditorState::VIEW_LAG);
  for (float v : {10.0f, 20.0f, 30.0f}) {
    link->publish_host(Mix, v);
    editor->pump();
  }
  EXPECT_EQ(editor->read_for_view().size(), 3u) << "and reads on from there";
}

TEST_F(EditorStateTest, DescribeNamesTheFirstParameterWithItsValue) {
  // Control ids 16, 19 and 20 are Width, Threshold and the Source key; describe joins the name and
  // the value text with two spaces, and an id no control has, like 500, gives nullopt.
  const auto width = lattica::ControlId{16};
  EXPECT_EQ(editor->describe(width), "Width  50 cents");
  EXPECT_EQ(editor->describe(lattica::ControlId{19}), "Threshold  6.0 dB");
  EXPECT_EQ(editor->describe(lattica::ControlId{20}), "Source  Input");  // the sidechain key
  link->publish_host(Source, 1);
  editor->pump();
  EXPECT_EQ(editor->describe(lattica::ControlId{20}), "Source  Sidechain");
  EXPECT_EQ(editor->describe(lattica::ControlId{500}), std::nullopt);
}

TEST_F(EditorStateTest, UnknownUiEntriesAreIgnored) {
  // An unknown page, an unknown key and a page entry with an empty name all leave the UI state
  // exactly as it was.
  const lattica::UiEntry entries[] = {{"page.nowhere", "3"}, {"colour", "red"}, {"page.", "x"}};
  const auto before = editor->ui_state(1.0f);
  editor->restore_ui_state(entries);
  EXPECT_EQ(editor->ui_state(1.0f), before);
}

TEST_F(EditorStateTest, MatchLevelDoesNothingOnSilence) {
  // None of the three calls may move Mix off its default 100 or leave an undo step.
  editor->match_level(0, Mix, -6.0f);
  editor->match_level(9, Mix, -6.0f);
  editor->match_level(0, 99, -6.0f);
  EXPECT_EQ(editor->model().value(Mix), 100);
  EXPECT_FALSE(editor->model().can_undo());
}

TEST_F(EditorStateTest, AnUnchangedScopeKeepsItsVersion) {
  struct Silent final : lattica::Engine {
    void set_param(lattica::ParamIndex, float) override {}
    void process(std::span<float* const>, std::size_t) override {}
    void reset() override {}
    void frame(lattica::FrameSink&) override {}
  } engine;
  std::vector<float> block(4096, 0.0f);
  const float* channels[] = {block.data()};
  // The silent engine's frame sends nothing, so the second block and the later refresh at 16 ms
  // bring no new scope data and scope_version must stay the same.
  link->write_block(channels, block.size(), engine);
  editor->refresh_live(0);
  const auto version = editor->live().scope_version;
  link->write_block(channels, block.size(), engine);
  editor->refresh_live(16);
  EXPECT_EQ(editor->live().scope_version, version);
}

}  // namespace
}  // namespace ombrel
