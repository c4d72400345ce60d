/*
 * Drives the plugin editor without a window. A bridge splits into an engine end, kept in link_,
 * and a UI end, owned by the editor state. A view draws that state over the embedded faceplate
 * image into frame_. Callers advance it with tick, feed events through input, read pixels from
 * render, and run audio through process, which passes UI changes to the engine before each block.
 */
#include "ombrel/offscreen.hpp"

#include <vector>

#include "lattica/core/embedded.hpp"
#include "lattica/core/menu_queue.hpp"
#include "ombrel/faceplate.hpp"
#include "ombrel/observe.hpp"
#include "ombrel/params.hpp"
#include "ombrel/state.hpp"

namespace ombrel {

namespace {

constexpr std::size_t QUEUE_CAPACITY = 1024;
// The faceplate's stand-in colour while its image is missing.
constexpr lattica::core::Colour PROVISIONAL = lattica::core::Colour::rgba8(32, 32, 36);

// Defaults follow PARAMS order, one per parameter, so the bridge starts with every value at its
// spec default.
lattica::BridgeEnds bridge() {
  std::vector<float> defaults;
  for (const auto& spec : PARAMS) defaults.push_back(spec.default_value);
  return lattica::bridge_with_frame(defaults, PARAMS.size(), QUEUE_CAPACITY, FRAME_WORDS);
}

}  // namespace

Offscreen::Offscreen() : Offscreen(bridge()) {}

Offscreen::Offscreen(lattica::BridgeEnds ends)
    : link_(std::move(ends.engine)),
      state_(ombrel::state(std::make_unique<lattica::UiLink>(std::move(ends.ui)))),
      view_(std::make_unique<lattica::EditorView>(
          *state_, std::make_unique<lattica::core::EmbeddedRaster>(faceplate::FACEPLATE, PROVISIONAL))) {
  // Sizes frame_ to the unscaled view, so render has a frame of the right size from construction
  // on.
  set_zoom(1.0f);
}

void Offscreen::set_zoom(float zoom) {
  state_->set_zoom(zoom);
  view_->set_scale(zoom);
  const auto [w, h] = view_->frame_size();
  // Rebuilt after set_scale so its size follows the view's new frame size.
  frame_ = lattica::core::Pixmap(w, h);
}

void Offscreen::tick(double now_ms) {
  // As the editor window does on its timer: the menu's undo and redo, then a
  // zoom the editor asked for (the host would be asked to resize first).
  for (const lattica::core::menu::Request r : state_->menu_requests().take()) {
    if (r == lattica::core::menu::Request::Undo) state_->undo();
    else state_->redo();
  }
  if (const std::optional<float> zoom = state_->take_zoom_request()) {
    // Counts each zoom request applied, one for each time a window would resize.
    ++resizes_;
    set_zoom(*zoom);
  }
  view_->tick(*state_, now_ms);
}

void Offscreen::input(const lattica::core::input::RawInput& input) { view_->handle(*state_, input); }

const lattica::core::Pixmap& Offscreen::render() {
  view_->render(*state_, frame_.as_mut());
  return frame_;
}

void Offscreen::process(lattica::Engine& engine, std::span<float* const> channels, std::size_t frames) {
  link_.ui_to_host(host_, &engine);
  engine.process(channels, frames);
  // write_block takes read-only channel pointers, so the mutable ones are copied into a const
  // list.
  std::vector<const float*> read(channels.begin(), channels.end());
  link_.write_block(read, frames, engine);
}

// Linear search over the faceplate controls: the first matching name wins, and an unknown name
// gives nullopt.
std::optional<lattica::ControlId> Offscreen::control(std::string_view name) {
  for (const auto& c : faceplate::CONTROLS) {
    if (c.name == name) return c.id;
  }
  return std::nullopt;
}

}  // namespace ombrel
