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

}  // namespace ombrel
