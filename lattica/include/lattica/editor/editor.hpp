#pragma once
// The editor as one object, for a host that owns state and view together (the
// plug-in keeps them apart: its state outlives windows). Everything here is
// [main-thread].
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "lattica/core/assets.hpp"
#include "lattica/core/embedded.hpp"
#include "lattica/editor/editor_state.hpp"
#include "lattica/editor/view.hpp"

namespace lattica {

// The editor description a product gives the window host.
struct PluginUi {
  std::string_view vendor;
  std::string_view product;
  std::string_view version;
  const EmbeddedPngs* frame = nullptr;  // the faceplate image

  // The faceplate's opaque stand-in colour while its image is missing.
  static constexpr core::Colour PROVISIONAL = core::Colour::rgba8(32, 32, 36);

  // The faceplate raster of `frame`, decoded once for all the editors of the
  // process that are open at the same time.
  std::unique_ptr<core::RasterSource> raster() const { return core::shared_raster(*frame, PROVISIONAL); }
};

class Editor {
 public:
  Editor(std::unique_ptr<EditorState> state, std::unique_ptr<core::RasterSource> raster)
      : state_(std::move(state)), view_(std::make_unique<EditorView>(*state_, std::move(raster))) {}

  EditorState& state() { return *state_; }
  EditorView& view() { return *view_; }

  void handle(const core::input::RawInput& input) { view_->handle(*state_, input); }
  void tick(double now_ms) { view_->tick(*state_, now_ms); }
  const std::vector<core::IRect>& render(const core::PixmapMut& target) { return view_->render(*state_, target); }
  bool undo() { return state_->undo(); }
  bool redo() { return state_->redo(); }
  void set_scale(float scale) { view_->set_scale(scale); }
  CursorKind cursor() const { return view_->cursor(*state_); }
  void open_panel(std::unique_ptr<Panel> panel) { view_->open_panel(*state_, std::move(panel)); }
  void close_panel() { view_->close_panel(); }
  bool takes_text() const { return view_->takes_text(); }
  std::optional<Rect> top_panel_rect() const { return view_->top_panel_rect(); }

 private:
  std::unique_ptr<EditorState> state_;
  std::unique_ptr<EditorView> view_;
};

}  // namespace lattica
