#pragma once
// Ombrel as the plug-in shell sees it: descriptor strings, features, the
// parameter table, the engine factory and the factory presets.
#include "lattica/clap/plugin.hpp"

namespace ombrel {

class OmbrelPlugin final : public lattica::LatticaPlugin {
 public:
  std::string_view id() const override { return "labs.tarnwick.ombrel"; }
  std::string_view name() const override { return "Ombrel"; }
  std::string_view vendor() const override { return "Tarnwick Labs"; }
  std::string_view version() const override { return "0.3.0"; }
  std::span<const std::string_view> features() const override;
  std::span<const lattica::ParamSpec> params() const override;
  std::unique_ptr<lattica::Engine> engine(float sample_rate) const override;
  std::size_t frame_words() const override;
  std::uint32_t latency() const override;
  std::unique_ptr<lattica::EditorState> state(std::unique_ptr<lattica::EngineLink> link) const override;
  std::unique_ptr<lattica::core::RasterSource> faceplate() const override;
  std::span<const lattica::RemotePage> remote_pages() const override;
  std::span<const lattica::FactoryPreset> factory_presets() const override;
  bool sidechain_input() const override { return true; }
};

}  // namespace ombrel
