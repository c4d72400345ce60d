#pragma once
// Presets as hosts name them: a factory preset by its name inside the module, a
// user preset by the path of its file. Both are read here exactly as the editor
// reads them, so a preset a host loads is the preset the editor would apply.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "lattica/clap/plugin.hpp"
#include "lattica/editor/presets.hpp"
#include "lattica/model/preset.hpp"

namespace lattica {

// A preset ready to apply: named as the editor names it, with the place the
// editor files it under (none for a file from outside the user's folder).
struct LocatedPreset {
  Preset preset;
  std::optional<Place> place;
};

// Why a location gives no preset: the system's error number when a file could
// not be read (0 otherwise) and a one-line message.
struct LocateFailure {
  std::int32_t os_error = 0;
  std::string message;
};

using Located = std::variant<LocatedPreset, LocateFailure>;

// [any-thread] The factory preset named `load_key` exactly.
Located locate_factory(const LatticaPlugin& product, const char* load_key);

// [any-thread] The preset file at `path`. A ".preset" file in the user's folder
// (its root or one folder below) is a user preset: named after its file and
// filed in its folder, with no product check, as the editor steps to it. Any
// other file is read as the editor imports one: named by its text and refused
// unless its product and version are this product's.
Located locate_file(const LatticaPlugin& product, const char* path);

// [any-thread] The user folder's place of a file, or none when the file is not
// a
// ".preset" file directly in that folder or in one folder below it.
std::optional<Place> user_place(const std::filesystem::path& directory, const std::filesystem::path& file);

}  // namespace lattica
