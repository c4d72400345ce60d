#pragma once
// The product's editor drawn offscreen, with the engine end of a real bridge in
// hand: the editor state and view as a window would hold them, a frame to render
// into, and the link through which an engine run in place of the host's audio
// thread passes values and telemetry. For snapshots, golden images and
// benchmarks. Everything is [main-thread]; the engine calls run on the same
// thread, as they would while the instance is inactive.
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "lattica/bridge/link.hpp"
#include "lattica/core/raster.hpp"
#include "lattica/editor/editor_state.hpp"
#include "lattica/editor/view.hpp"

namespace ombrel {

class Offscreen {
 public:
  // Zoom steps of the editor window.
  static constexpr std::array<float, 5> ZOOMS = {0.75f, 1.0f, 1.25f, 1.5f, 2.0f};

  // The state from `state(link)` over a fresh bridge, and a view over the
  // faceplate at zoom 1.
  Offscreen();

  lattica::EditorState& state() { return *state_; }
  lattica::EditorView& view() { return *view_; }
  lattica::Link& link() { return link_; }

  // Resizes the frame for `zoom` (the whole frame is redrawn).
  void set_zoom(float zoom);
  // One view tick at `now_ms` on the editor clock.
  void tick(double now_ms);
  // One raw input through the view.
  void input(const lattica::core::input::RawInput& input);
  // Redraws what is damaged; answers the frame.
  const lattica::core::Pixmap& render();
  const lattica::core::Pixmap& frame() const { return frame_; }

  // Runs `engine` on one block of `channels` in place as the host's audio
  // thread would: the editor's traffic first, then the block, then the
  // telemetry (the engine's observation frame among it).
  void process(lattica::Engine& engine, std::span<float* const> channels, std::size_t frames);

  // The control named `name`, if the face has one.
  static std::optional<lattica::ControlId> control(std::string_view name);

 private:
  explicit Offscreen(lattica::BridgeEnds ends);

  struct NoHost final : lattica::HostEventSink {
    bool param_value(lattica::ParamIndex, float) override { return true; }
    bool gesture_begin(lattica::ParamIndex) override { return true; }
    bool gesture_end(lattica::ParamIndex) override { return true; }
  };

  lattica::Link link_;
  std::unique_ptr<lattica::EditorState> state_;
  std::unique_ptr<lattica::EditorView> view_;
  lattica::core::Pixmap frame_;
  NoHost host_;
};

}  // namespace ombrel
