#pragma once
// Bringing a freshly built engine up to the bridge's values at activation.
#include "lattica/bridge/engine.hpp"
#include "lattica/bridge/native.hpp"

namespace lattica {

// The engine-side companion of an EngineEnd, valid while the end lives.
class EngineSide {
 public:
  explicit EngineSide(const EngineEnd& end) : end_(&end) {}

  // [main-thread] (activation, before the engine is handed to the audio
  // thread) Gives the engine every parameter's seed in index order with
  // `set_param`, then calls `reset`. A pending editor load stays pending: the
  // next `ui_to_host` still adopts it and discards the events queued before it.
  void seed_engine(Engine& engine) const;

 private:
  const EngineEnd* end_;
};

}  // namespace lattica
