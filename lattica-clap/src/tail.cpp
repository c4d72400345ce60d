// "clap.tail": how long the output keeps sounding once the input falls silent,
// as the engine reports it for the current settings. The audio thread keeps the
// figure after every block; either thread reads it. Inactive, there is no
// engine and nothing sounds: 0.
#include "extensions.hpp"
#include "instance.hpp"

namespace lattica {
namespace {

uint32_t tail_get(const clap_plugin* plugin) {
  const Instance* self = Instance::from(plugin);
  return self ? self->tail() : 0;
}

}  // namespace

const clap_plugin_tail TAIL_EXTENSION = {tail_get};

}  // namespace lattica
