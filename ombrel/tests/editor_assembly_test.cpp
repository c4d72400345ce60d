// `editor(link)`: the product's state and a view over its faceplate as one
// object, drawing what the window and the snapshot draw.
#include <gtest/gtest.h>

#include "lattica/bridge/link.hpp"
#include "lattica/core/input.hpp"
#include "ombrel/faceplate.hpp"
#include "ombrel/observe.hpp"
#include "ombrel/offscreen.hpp"
#include "ombrel/params.hpp"
#include "ombrel/state.hpp"

namespace ombrel {
namespace {

TEST(EditorAssembly, EditorDrawsTheFaceAndForwardsInputAndUndo) {
  std::vector<float> defaults;
  for (const auto& spec : PARAMS) defaults.push_back(spec.default_value);
  auto ends = lattica::bridge_with_frame(defaults, PARAMS.size(), 1024, FRAME_WORDS);
  lattica::Editor e = editor(std::make_unique<lattica::UiLink>(std::move(ends.ui)));
  EXPECT_EQ(UI.product, "Ombrel");
  EXPECT_EQ(UI.vendor, "Tarnwick Labs");
  EXPECT_EQ(UI.version, "0.3.0");

  Offscreen reference;
  e.tick(0.0);
  reference.tick(0.0);
  const auto [w, h] = e.view().frame_size();
  lattica::core::Pixmap frame(w, h);
  e.render(frame.as_mut());
  EXPECT_EQ(frame.words().size(), reference.render().words().size());
  EXPECT_TRUE(std::equal(frame.words().begin(), frame.words().end(), reference.frame().words().begin()));

  // A click on the lit "tet" key selects the equal-tempered grid; undo brings
  // the previous grid back.
  const float before = e.state().model().value(Grid);
  const lattica::Point key = faceplate::CONTROLS[Offscreen::control("grid_tet")->index()].rect.centre();
  namespace in = lattica::core::input;
  e.handle({1.0, in::PointerMove{{}, key}});
  e.handle({2.0, in::PointerDown{{}, key, {}}});
  e.handle({3.0, in::PointerUp{{}, key, {}}});
  EXPECT_EQ(e.state().model().value(Grid), 2.0f);
  EXPECT_EQ(e.cursor(), lattica::CursorKind::PointingHand);
  EXPECT_TRUE(e.undo());
  EXPECT_EQ(e.state().model().value(Grid), before);
}

}  // namespace
}  // namespace ombrel
