#include "ombrel_plugin.hpp"

#include "ombrel/engine.hpp"
#include "ombrel/factory.hpp"
#include "ombrel/observe.hpp"
#include "ombrel/params.hpp"
#include "ombrel/state.hpp"

namespace ombrel {

namespace {
constexpr std::string_view FEATURES[] = {"audio-effect", "filter"};

// Pages of up to eight for hardware controllers, each in faceplate order (left
// to right, top to bottom) and named after the faceplate's sections: the mix
// and mode column with both boosts, then the dry cut key, the grid keys and
// the filter column, then the source switch. The first two pages keep the
// places they had before the sidechain came, so a controller mapped to them
// still finds every knob where it was.
constexpr lattica::ParamIndex BOOST_PAGE[] = {Mix,     Mode,    AAmount, AMultiplier,
                                              ADivisor, BAmount, BMultiplier, BDivisor};
constexpr lattica::ParamIndex FILTER_PAGE[] = {DryCut, Grid, Resonance, Focus, Width, Speed, Tone, Threshold};
constexpr lattica::ParamIndex SOURCE_PAGE[] = {Source};
constexpr lattica::RemotePage REMOTE_PAGES[] = {
    {"Ombrel", "Mix, Boost A, Boost B", BOOST_PAGE},
    {"Ombrel", "Dry Cut, Grid, Filter", FILTER_PAGE},
    {"Ombrel", "Source", SOURCE_PAGE},
};
}  // namespace

std::span<const std::string_view> OmbrelPlugin::features() const { return FEATURES; }

std::span<const lattica::ParamSpec> OmbrelPlugin::params() const { return PARAMS; }

std::unique_ptr<lattica::Engine> OmbrelPlugin::engine(float sample_rate) const {
  return std::make_unique<OmbrelEngine>(sample_rate);
}

std::size_t OmbrelPlugin::frame_words() const { return FRAME_WORDS; }

std::uint32_t OmbrelPlugin::latency() const { return OmbrelEngine::LATENCY; }

std::unique_ptr<lattica::EditorState> OmbrelPlugin::state(std::unique_ptr<lattica::EngineLink> link) const {
  return ombrel::state(std::move(link));
}

std::span<const lattica::RemotePage> OmbrelPlugin::remote_pages() const { return REMOTE_PAGES; }
std::span<const lattica::FactoryPreset> OmbrelPlugin::factory_presets() const { return ombrel::factory_presets(); }

std::unique_ptr<lattica::core::RasterSource> OmbrelPlugin::faceplate() const {
  return UI.raster();
}

}  // namespace ombrel
