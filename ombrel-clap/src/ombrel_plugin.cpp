#include "ombrel_plugin.hpp"

#include "ombrel/engine.hpp"
#include "ombrel/factory.hpp"
#include "ombrel/observe.hpp"
#include "ombrel/params.hpp"
#include "ombrel/state.hpp"

namespace ombrel {

namespace {
constexpr std::string_view FEATURES[] = {"audio-effect", "filter"};
}  // namespace

std::span<const std::string_view> OmbrelPlugin::features() const { return FEATURES; }

std::span<const lattica::ParamSpec> OmbrelPlugin::params() const { return PARAMS; }

std::unique_ptr<lattica::Engine> OmbrelPlugin::engine(float sample_rate) const {
  return std::make_unique<OmbrelEngine>(sample_rate);
}

std::size_t OmbrelPlugin::frame_words() const { return FRAME_WORDS; }

std::unique_ptr<lattica::EditorState> OmbrelPlugin::state(std::unique_ptr<lattica::EngineLink> link) const {
  return ombrel::state(std::move(link));
}

std::span<const lattica::FactoryPreset> OmbrelPlugin::factory_presets() const { return ombrel::factory_presets(); }

std::unique_ptr<lattica::core::RasterSource> OmbrelPlugin::faceplate() const {
  return UI.raster();
}

}  // namespace ombrel
