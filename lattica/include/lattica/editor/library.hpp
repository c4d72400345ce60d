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

// The largest library this build reads or writes, in bytes and in sections
// (presets and folder declarations). An export never exceeds them, so whatever it
// writes can be imported again.
inline constexpr std::size_t MAX_LIBRARY_BYTES = std::size_t{16} << 20;
inline constexpr std::size_t MAX_LIBRARY_ENTRIES = 10000;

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
  std::size_t count = 0;               // presets written into the text
  std::vector<std::string> left_out;  // one message per preset left out, in order
};

// Whether the first non-blank line, trimmed, is "# lattica preset library".
bool is_library(std::string_view text);
// [main-thread] Reads a library; the first problem ends reading with its message.
// A text over MAX_LIBRARY_BYTES or with more than MAX_LIBRARY_ENTRIES sections is
// refused.
Result<Library> parse_library(std::string_view text);
// [main-thread] Whether this program reads the library's product and version.
Status check_library(const Library& library, const AppVersion& app);
// [main-thread] Every user preset of the store whose text reads as a preset,
// folders in tree order (root first); a folder none of whose presets is written is
// declared. Read back, the text gives exactly the presets written. Presets that
// cannot be read, are no preset, or would take the library over its caps are left
// out, each with a message "“path”: reason".
LibraryExport export_library(const PresetStore& store, const std::optional<AppVersion>& app);
// [main-thread] Writes the library's folders and presets into the store. Nothing is
// ever overwritten: a name taken in the target folder (ignoring case) becomes
// "name 2", "name 3", ... Each failing folder or preset is skipped with a message and
// the rest go on. With `app`, each preset's own product and version are checked.
LibraryImport import_library(PresetStore& store, const Library& library,
                             const std::optional<AppVersion>& app);

}  // namespace lattica
