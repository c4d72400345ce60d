#pragma once
// Preset libraries: one text that carries many presets with their folders, so that
// a whole collection of user presets is exported and imported in one step.
//
//   # lattica preset library
//   library = 1
//   product = Ombrel
//   version = 0.3.0
//
//   [Empty/]            an (empty) folder
//   [Warm]              a preset of the root folder, its text on the lines below
//   [Pads/Soft]         a preset of folder "Pads"
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lattica/model/preset_store.hpp"
#include "lattica/model/preset.hpp"

namespace lattica {

// The only library format this build reads and writes.
inline constexpr std::uint32_t LIBRARY_FORMAT = 1;

struct LibraryPreset {
  PresetPath path;   // as written in the library, not validated
  std::string text;  // the preset's text form, ending in LF
};

struct Library {
  std::optional<std::string> product;
  std::optional<std::string> version;
  std::vector<std::string> folders;  // one per folder section, in file order
  std::vector<LibraryPreset> presets;
};

// What an import did.
struct LibraryImport {
  std::vector<std::string> skipped;  // one message per preset or folder left out, in order
  std::size_t imported = 0;          // presets written
  std::size_t new_names = 0;         // presets written under another name than the library's

  // "Imported N preset(s)" with " (R renamed, S skipped: first message)" as they apply.
  std::string summary() const;
};

struct LibraryExport {
  std::string text;
  std::size_t count = 0;  // presets written into the text
};

// Whether the first non-blank line, trimmed, is "# lattica preset library".
bool is_library(std::string_view text);
// [main-thread] Reads a library; the first problem ends reading with its message.
Result<Library> parse_library(std::string_view text);
// [main-thread] Whether this program reads the library's product and version.
Status check_library(const Library& library, const AppVersion& app);
// [main-thread] Every readable user preset of the store, folders in tree order
// (root first); empty folders are declared. Unreadable presets are left out.
LibraryExport export_library(const PresetStore& store, const std::optional<AppVersion>& app);
// [main-thread] Writes the library's folders and presets into the store. Nothing is
// ever overwritten: a name taken in the target folder (ignoring case) becomes
// "name 2", "name 3", ... Each failing folder or preset is skipped with a message and
// the rest go on. With `app`, each preset's own product and version are checked.
LibraryImport import_library(PresetStore& store, const Library& library,
                             const std::optional<AppVersion>& app);

}  // namespace lattica
