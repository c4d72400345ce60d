#pragma once
// How a product tells the generic plug-in shell what it is. Nothing here knows
// CLAP: the product implements this interface and supplies its constant tables;
// only the shell translates between them and the host.
#include <memory>
#include <span>
#include <string_view>

#include "lattica/bridge/engine.hpp"
#include "lattica/model/param.hpp"

namespace lattica {

class LatticaPlugin {
 public:
  virtual ~LatticaPlugin() = default;

  // Descriptor strings; fields a product leaves empty are reported as "".
  virtual std::string_view id() const = 0;
  virtual std::string_view name() const = 0;
  virtual std::string_view vendor() const = 0;
  virtual std::string_view version() const = 0;
  virtual std::span<const std::string_view> features() const = 0;

  // The product's parameter table, in table order (the order is the index).
  virtual std::span<const ParamSpec> params() const = 0;

  // [main-thread] Builds the product's engine for a sample rate. All its DSP
  // storage is allocated here, never while processing.
  virtual std::unique_ptr<Engine> engine(float sample_rate) const = 0;

  // Words in the engine's observation frame; the telemetry block reserves room
  // for this many. 0 when the engine reports no frame.
  virtual std::size_t frame_words() const { return 0; }
};

}  // namespace lattica
