#include "lattica/clap/plugin.hpp"

namespace lattica {

namespace {
// A face without controls or pages, for products that have no editor.
const Layout EMPTY_LAYOUT{{}, {}, 1000.0f, 330.0f};
}  // namespace

std::unique_ptr<EditorState> LatticaPlugin::state(std::unique_ptr<EngineLink> link) const {
  return std::make_unique<EditorState>(EMPTY_LAYOUT, params(), Bindings{}, std::move(link));
}

}  // namespace lattica
