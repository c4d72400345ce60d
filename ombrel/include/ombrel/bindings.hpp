#pragma once
// Ombrel's bindings: which parameter each faceplate control drives, and how.
#include <cstdint>

#include "lattica/model/binding.hpp"
#include "lattica/model/param_bindings.hpp"

namespace ombrel {

// Every knob of the face: full travel over a 200-unit drag, a tenth of that with
// shift, a hundredth of the range per wheel line. The knobs on stepped parameters
// take one position per label when the editor is built, so a wheel event moves
// them one label while a drag still sweeps the whole range.
inline constexpr lattica::KnobFeel KNOB_FEEL{200.0f, 0.1f, 0.01f};

// A key that selects one value of a parameter, radio style: a click sets `param`
// to `value` as one complete edit (an undo step when it changes anything); the
// lamp is lit while the value is exactly `value`.
std::unique_ptr<lattica::Binding> choice(std::uint32_t param, float value);

// A key that switches a two-label stepped parameter: a click sets `param` to
// `on` when it is anything else and back to `off` when it is `on`, as one
// complete edit (one undo step); the lamp is lit while the value is exactly `on`.
std::unique_ptr<lattica::Binding> switch_key(std::uint32_t param, float off, float on);

// [main-thread] The twenty-one bindings of the face, one per control in control order
// (faceplate::CONTROLS), over the parameters of PARAMS.
lattica::Bindings bindings();

}  // namespace ombrel
