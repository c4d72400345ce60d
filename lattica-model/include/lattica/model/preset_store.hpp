#pragma once
// User preset stores as the editor sees them: named preset texts grouped into one
// level of folders, the naming rules for presets and folders, and the order of
// names in every listing. The editor reaches presets only through `PresetStore`;
// the platform supplies the store itself (a directory of files, for the plug-in).
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "lattica/model/preset.hpp"

namespace lattica {

// The browser's label for the root folder; no folder may take this name.
inline constexpr std::string_view ROOT_FOLDER_LABEL = "Uncategorised";

// The largest preset text a store reads or writes. A preset is a few hundred
// bytes; the cap keeps a stray large file (or a link to one) from being read
// whole on the editor thread.
inline constexpr std::size_t MAX_PRESET_BYTES = std::size_t{1} << 20;

// Where a preset lives: a folder (absent for the root folder) and a name.
struct PresetPath {
  std::optional<std::string> folder;
  std::string name;

  static PresetPath make(std::optional<std::string> folder, std::string name) {
    return {std::move(folder), std::move(name)};
  }
  static PresetPath root(std::string name) { return {std::nullopt, std::move(name)}; }
  // "folder/name", or the bare name in the root folder.
  std::string display() const;

  bool operator==(const PresetPath&) const = default;
};

// One folder of a store's tree: its name (absent for the root) and its preset names
// in `sort_names` order.
struct Folder {
  std::optional<std::string> name;
  std::vector<std::string> presets;

  bool operator==(const Folder&) const = default;
};

// A set of named preset texts in one level of folders. Every operation runs on the
// main thread; changing operations return a user-facing message when refused.
class PresetStore {
 public:
  virtual ~PresetStore() = default;

  // [main-thread] The root folder first (always present, possibly empty), then every
  // folder in `sort_names` order. Never fails: what cannot be read is left out.
  virtual std::vector<Folder> tree() const = 0;
  // [main-thread] The preset's text; absent when the path is invalid, the preset is
  // missing or its text is not UTF-8.
  virtual std::optional<std::string> read(const PresetPath& path) const = 0;
  // [main-thread] Creates or replaces the preset (creating a missing folder).
  virtual Status write(const PresetPath& path, std::string_view text) = 0;
  // [main-thread] Deletes one preset.
  virtual Status remove(const PresetPath& path) = 0;
  // [main-thread] Creates an empty folder.
  virtual Status add_folder(std::string_view name) = 0;
  // [main-thread] Renames a folder; a change of letter case only is allowed.
  virtual Status rename_folder(std::string_view old_name, std::string_view new_name) = 0;
  // [main-thread] Deletes a folder with everything in it.
  virtual Status remove_folder(std::string_view name) = 0;
  // [main-thread] Why the store cannot be used, when it cannot.
  virtual std::optional<std::string> problem() const { return std::nullopt; }
  // [main-thread] Whether `read(path)` gives a text.
  virtual bool exists(const PresetPath& path) const { return read(path).has_value(); }
  // [main-thread] Renames a preset inside its folder; never replaces another preset.
  virtual Status rename(const PresetPath& path, std::string_view new_name) = 0;
  // [main-thread] Moves a preset, keeping its name, to another existing folder (absent
  // means the root); never replaces another preset.
  virtual Status move_to(const PresetPath& path, const std::optional<std::string>& folder) = 0;
  // [main-thread] Creates "New Folder" or the first free "New Folder N" (free ignoring
  // case) and returns its name.
  virtual Result<std::string> create_folder();
  // [main-thread] Why `read(path)` gives no text for a preset that is there (its file
  // is too large or not UTF-8 text), or nothing when it is readable or missing.
  virtual std::optional<std::string> unreadable(const PresetPath& path) const;
};

// A shared handle to one store; copies share it. Reading operations may nest inside
// each other; a changing operation needs the store to itself, and starting any
// operation while a changing one runs is a programming error (the program stops).
class SharedStore final : public PresetStore {
 public:
  explicit SharedStore(std::unique_ptr<PresetStore> store);

  std::vector<Folder> tree() const override;
  std::optional<std::string> read(const PresetPath& path) const override;
  Status write(const PresetPath& path, std::string_view text) override;
  Status remove(const PresetPath& path) override;
  Status add_folder(std::string_view name) override;
  Status rename_folder(std::string_view old_name, std::string_view new_name) override;
  Status remove_folder(std::string_view name) override;
  std::optional<std::string> problem() const override;
  bool exists(const PresetPath& path) const override;
  Status rename(const PresetPath& path, std::string_view new_name) override;
  Status move_to(const PresetPath& path, const std::optional<std::string>& folder) override;
  Result<std::string> create_folder() override;
  std::optional<std::string> unreadable(const PresetPath& path) const override;

 private:
  struct Shared;
  class Use;
  std::shared_ptr<Shared> shared_;
};

// The trimmed name, or why it cannot name a preset: empty, or holding "/", ":", "\",
// a control character (U+0000-U+001F, U+007F-U+009F) or invalid UTF-8, or starting
// with ".".
Result<std::string> valid_name(std::string_view text);
// As `valid_name` with "folder" for "preset" in its messages; also refuses the
// root's name "Uncategorised" in any ASCII letter case.
Result<std::string> valid_folder_name(std::string_view text);
// The path with its folder and name validated and trimmed, or the first message.
Result<PresetPath> valid_path(const PresetPath& path);

// Whether `text` is well-formed UTF-8: no overlong forms, surrogates or code
// points beyond U+10FFFF.
bool is_valid_utf8(std::string_view text);
// Whether two texts are equal but for the case of ASCII letters.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Full Unicode lower-case form (root locale) of UTF-8 text.
std::string lower_case(std::string_view text);
// Sorts by lower-case form byte by byte, then by the names themselves; stable.
void sort_names(std::vector<std::string>& names);

// Whether a file name ends in ".preset" or ".presetbank", ignoring ASCII case.
bool is_import_file(std::string_view file_name);

// "Couldn't import: {}" and "Couldn't export: {}".
std::string import_failed(std::string_view message);
std::string import_failed(const std::error_code& error);
std::string export_failed(std::string_view message);

}  // namespace lattica
