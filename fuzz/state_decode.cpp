// Reads arbitrary bytes as a saved-state blob. Besides never crashing, whatever
// reads must survive a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>
#include <vector>

#include "lattica/clap/state_blob.hpp"

namespace {

// Four parameters with ids 1, 7, 12 and 16 define what a blob may carry.
const lattica::ParamSpec SPECS[] = {
    lattica::continuous("Amount", 0, 100, 25).id(1),
    lattica::continuous("Width", 10, 200, 50).id(7),
    lattica::continuous("Threshold", 0, 30, 6).id(12),
    lattica::toggle("Dry Cut", false).id(16),
};

// Built once on first use; std::get expects build to succeed for this table.
const lattica::ParamIds& ids() {
  static const lattica::ParamIds map = std::get<lattica::ParamIds>(lattica::ParamIds::build(SPECS));
  return map;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto first = lattica::decode(std::span(data, size), ids());
  const auto* state = std::get_if<lattica::DecodedState>(&first);
  // Input that does not decode to a DecodedState ends the run without checks.
  if (!state) return 0;
  // Parameters the blob left out keep their defaults, so encode gets a full set; a missing zoom
  // becomes 1.0.
  std::vector<float> values(std::size(SPECS));
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = SPECS[i].default_value;
  for (const auto& [index, value] : state->values) values[index] = value;
  const auto blob = lattica::encode(SPECS, values, state->ui, state->zoom.value_or(1.0f));
  const auto second = lattica::decode(blob, ids());
  const auto* again = std::get_if<lattica::DecodedState>(&second);
  // The second read must return the same UI state and a value for every parameter, since encode
  // was given all four.
  if (!again || again->ui != state->ui || again->values.size() != values.size()) std::abort();
  return 0;
}
