/*
 * Builds the editor state from the faceplate layout, parameters and bindings over the given engine
 * link. It names the product and gives the display slot a factory that makes a fresh ScopeDisplay.
 * editor pairs such a state with the raster of UI.
 */
#include "ombrel/state.hpp"

#include <string>

#include "ombrel/bindings.hpp"
#include "ombrel/display.hpp"
#include "ombrel/faceplate.hpp"
#include "ombrel/params.hpp"

namespace ombrel {

std::unique_ptr<lattica::EditorState> state(std::unique_ptr<lattica::EngineLink> link) {
  auto s = std::make_unique<lattica::EditorState>(faceplate::LAYOUT, PARAMS, bindings(), std::move(link));
  s->set_product(std::string(PRODUCT_NAME), std::string(PRODUCT_VERSION));
  s->set_widget(faceplate::DISPLAY, [](lattica::EditorState&) { return std::make_shared<ScopeDisplay>(); });
  return s;
}

const lattica::PluginUi UI = {"Tarnwick Labs", PRODUCT_NAME, PRODUCT_VERSION, &faceplate::FACEPLATE};

lattica::Editor editor(std::unique_ptr<lattica::EngineLink> link) { return {state(std::move(link)), UI.raster()}; }

}  // namespace ombrel
