/*
 * Lists the built-in presets, each a category, a name and the preset text taken from a byte array
 * in factory_texts. The table is a function-local static, built on the first call, so the returned
 * span points at storage that lasts for the rest of the program. The entries keep the order
 * listed, which groups them by category.
 */
#include "ombrel/factory.hpp"

#include <cstdint>
#include <string_view>

#include "ombrel/factory_texts.hpp"

namespace ombrel {

namespace {
// Reinterprets the bytes as characters without copying, so the view stays valid only as long as
// the array behind the span.
std::string_view text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
}  // namespace

std::span<const lattica::FactoryPreset> factory_presets() {
  // Under C++ rules this static is initialised once, on the first call, even if several threads
  // make that call at the same time.
  static const lattica::FactoryPreset SET[] = {
      {"Starting points", "Singing Harmonics", text(factory_texts::SINGING_HARMONICS)},
      {"Starting points", "Octave Glow", text(factory_texts::OCTAVE_GLOW)},
      {"Starting points", "Tempered Bells", text(factory_texts::TEMPERED_BELLS)},
      {"Starting points", "Ghost Partials", text(factory_texts::GHOST_PARTIALS)},
      {"Harmonics", "Organ Octaves", text(factory_texts::ORGAN_OCTAVES)},
      {"Harmonics", "Twelfth", text(factory_texts::TWELFTH)},
      {"Harmonics", "Sub Octave", text(factory_texts::SUB_OCTAVE)},
      {"Bells and Metal", "Gamelan", text(factory_texts::GAMELAN)},
      {"Bells and Metal", "Glass", text(factory_texts::GLASS)},
      {"Bells and Metal", "Major Thirds", text(factory_texts::MAJOR_THIRDS)},
      {"Voice and Air", "Formant Bloom", text(factory_texts::FORMANT_BLOOM)},
      {"Voice and Air", "Breath", text(factory_texts::BREATH)},
      {"Voice and Air", "Slow Swell", text(factory_texts::SLOW_SWELL)},
      {"Shadows", "Octave Shadow", text(factory_texts::OCTAVE_SHADOW)},
      {"Shadows", "Hollow Fifths", text(factory_texts::HOLLOW_FIFTHS)},
      {"Shadows", "Distant Bells", text(factory_texts::DISTANT_BELLS)},
      // These two listen to the sidechain input; without one routed they pass the dry sound.
      {"Sidechain", "Sidechain Voice", text(factory_texts::SIDECHAIN_VOICE)},
      {"Sidechain", "Sidechain Chords", text(factory_texts::SIDECHAIN_CHORDS)},
  };
  return SET;
}

}  // namespace ombrel
