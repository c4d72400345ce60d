/*
 * Turns the locations hosts use into parsed presets. locate_factory searches the product's
 * built-in list by name. locate_file reads and parses a file, then user_place decides whether it
 * sits in the user's preset folder. That decides between naming the preset after its file and
 * checking that it belongs to this product. Failures come back as a LocateFailure with a message
 * and, for unreadable files, the error number.
 */
#include "preset_files.hpp"

#include <cerrno>
#include <string_view>
#include <system_error>

namespace lattica {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view EXTENSION = ".preset";

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

LocateFailure failure(std::string message, std::int32_t os_error = 0) { return {os_error, std::move(message)}; }

}  // namespace

std::optional<Place> user_place(const fs::path& directory, const fs::path& file) {
  std::error_code error;
  // Both paths are made canonical so that the parent comparisons below see the same spelling of
  // the folder.
  const fs::path root = fs::weakly_canonical(directory, error);
  if (error || root.empty()) return std::nullopt;
  const fs::path full = fs::weakly_canonical(file, error);
  if (error) return std::nullopt;
  const std::string file_name = full.filename().string();
  // "Bass.preset" gives "Bass". A file named just ".preset" has no name and is refused.
  if (file_name.size() <= EXTENSION.size() || !file_name.ends_with(EXTENSION)) return std::nullopt;
  const std::string name = file_name.substr(0, file_name.size() - EXTENSION.size());
  // Only a name the store gives back unchanged names this file in the store.
  const Result<std::string> valid = valid_name(name);
  if (!valid || *valid != name) return std::nullopt;
  const fs::path parent = full.parent_path();
  if (parent == root) return Place::user(std::nullopt);
  // Deeper nesting is refused: root/a/Bass.preset has folder "a", while root/a/b/Bass.preset has
  // no place.
  if (parent.parent_path() != root) return std::nullopt;
  const std::string folder = parent.filename().string();
  const Result<std::string> valid_folder = valid_folder_name(folder);
  if (!valid_folder || *valid_folder != folder) return std::nullopt;
  return Place::user(folder);
}

Located locate_factory(const LatticaPlugin& product, const char* load_key) {
  if (!load_key) return failure("a factory preset needs its name as the load key");
  for (const FactoryPreset& entry : product.factory_presets()) {
    // The first entry whose name matches exactly wins.
    if (entry.name != load_key) continue;
    Result<Preset> parsed = Preset::parse(entry.text);
    if (!parsed) return failure(in_quotes(entry.name) + ": " + parsed.error());
    // The table's name replaces whatever name the text carries.
    parsed->name = std::string(entry.name);
    return LocatedPreset{std::move(*parsed), Place::factory(std::string(entry.category))};
  }
  return failure("no factory preset is called " + in_quotes(load_key));
}

Located locate_file(const LatticaPlugin& product, const char* path) {
  if (!path || !*path) return failure("a preset file needs a path");
  // read_import_file refuses what is no regular file, too large or not UTF-8
  // without blocking; the error number is that of a failed open or read.
  errno = 0;
  Result<std::string> text = read_import_file(path);
  if (!text) return failure(text.error(), errno);
  Result<Preset> parsed = Preset::parse(*text);
  const fs::path file(path);
  if (!parsed) return failure(in_quotes(file.filename().string()) + ": " + parsed.error());

  const auto directory = product.preset_directory();
  std::optional<Place> place = directory ? user_place(*directory, file) : std::nullopt;
  if (place) {
    // The file name, not the text's name key, names a stored preset.
    const std::string file_name = file.filename().string();
    parsed->name = file_name.substr(0, file_name.size() - EXTENSION.size());
    return LocatedPreset{std::move(*parsed), std::move(place)};
  }
  // Only files outside the user's folder must come from this product and a version it accepts.
  const AppVersion app{std::string(product.name()), std::string(product.version())};
  if (Status accepted = app.accepts(parsed->product, parsed->version); !accepted) {
    return failure(in_quotes(file.filename().string()) + ": " + accepted.error());
  }
  return LocatedPreset{std::move(*parsed), std::nullopt};
}

}  // namespace lattica
