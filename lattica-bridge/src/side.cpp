/*
 * Seeds a new engine from each parameter's current seed value, then resets it.
 */
#include "lattica/bridge/side.hpp"

namespace lattica {

void EngineSide::seed_engine(Engine& engine) const {
  const auto count = static_cast<ParamIndex>(end_->param_count());
  for (ParamIndex i = 0; i < count; ++i) engine.set_param(i, end_->seed(i));
  engine.reset();
}

}  // namespace lattica
