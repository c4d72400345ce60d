#include "ombrel_plugin.hpp"

#include "ombrel/params.hpp"

namespace ombrel {

namespace {
constexpr std::string_view FEATURES[] = {"audio-effect", "filter"};

// Passes audio through unchanged; stands in until the harmonic filter engine
// is wired in.
class PassThroughEngine final : public lattica::Engine {
 public:
  void set_param(lattica::ParamIndex, float) override {}
  void process(std::span<float* const>, std::size_t) override {}
  void reset() override {}
  void frame(lattica::FrameSink&) override {}
};
}  // namespace

std::span<const std::string_view> OmbrelPlugin::features() const { return FEATURES; }

std::span<const lattica::ParamSpec> OmbrelPlugin::params() const { return PARAMS; }

std::unique_ptr<lattica::Engine> OmbrelPlugin::engine(float) const {
  return std::make_unique<PassThroughEngine>();
}

}  // namespace ombrel
