#pragma once
// Ombrel's editor assembly: the editor state of one plug-in instance, with the
// twenty-one faceplate controls bound to the seventeen parameters and the scope display
// on the "display" canvas.
#include <memory>
#include <string_view>

#include "lattica/editor/editor.hpp"
#include "lattica/editor/editor_state.hpp"

namespace ombrel {

inline constexpr std::string_view PRODUCT_NAME = "Ombrel";
inline constexpr std::string_view PRODUCT_VERSION = "0.3.0";

// [main-thread] Builds the editor state from LAYOUT, PARAMS and the product's
// bindings over `link` (the editor end of the bridge), names the product
// ("Ombrel", "0.3.0") and gives control 10 ("display") a factory that makes a
// fresh scope display for every view built on the state.
std::unique_ptr<lattica::EditorState> state(std::unique_ptr<lattica::EngineLink> link);

// The product's editor description: vendor, name, version and faceplate.
extern const lattica::PluginUi UI;

// [main-thread] The state of `state(link)` with a view over the faceplate, for
// a host that owns both; the plug-in keeps the state and makes a view for each
// window instead.
lattica::Editor editor(std::unique_ptr<lattica::EngineLink> link);

}  // namespace ombrel
