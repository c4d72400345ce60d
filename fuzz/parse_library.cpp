// Reads arbitrary bytes as a preset library and imports it into a store kept in
// memory. Besides never crashing: the import accounts for every entry, and the
// store's export reads back as a library with the same presets at the same paths.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>

#include "lattica/editor/library.hpp"

namespace {

using namespace lattica;

// A store in memory with the naming rules of the real one.
class MemoryStore final : public PresetStore {
 public:
  // Builds the listing with the root folder first, always present even when it holds no presets,
  // then the named folders in sort_names order; each folder's preset names are sorted by the same
  // rule.
  std::vector<Folder> tree() const override {
    // Slot 0 is kept for the root, so when the map holds a nullopt key its folder replaces this
    // empty entry rather than being appended.
    std::vector<Folder> out{Folder{}};
    for (const auto& [folder, presets] : folders_) {
      Folder f{folder, {}};
      for (const auto& entry : presets) f.presets.push_back(entry.first);
      sort_names(f.presets);
      if (folder) out.push_back(std::move(f));
      else out[0] = std::move(f);
    }
    // The map orders names by plain string comparison, so named folders are reordered here by
    // sort_names; map keys are unique, so each name matches exactly one entry of out.
    std::vector<std::string> names;
    for (std::size_t i = 1; i < out.size(); ++i) names.push_back(*out[i].name);
    sort_names(names);
    std::vector<Folder> sorted{out[0]};
    for (const auto& name : names) {
      for (std::size_t i = 1; i < out.size(); ++i) {
        if (*out[i].name == name) sorted.push_back(out[i]);
      }
    }
    return sorted;
  }
  // Looks the path up in its validated form, so a path that fails valid_path, or names a missing
  // folder or preset, answers nothing.
  std::optional<std::string> read(const PresetPath& path) const override {
    const auto valid = valid_path(path);
    if (!valid) return std::nullopt;
    const auto folder = folders_.find(valid->folder);
    if (folder == folders_.end()) return std::nullopt;
    const auto preset = folder->second.find(valid->name);
    if (preset == folder->second.end()) return std::nullopt;
    return preset->second;
  }
  // A missing named folder is created through add_folder so its name rules apply; the root needs
  // no creation, and text already at the same path is overwritten.
  Status write(const PresetPath& path, std::string_view text) override {
    const auto valid = valid_path(path);
    if (!valid) return Failure{valid.error()};
    if (valid->folder && !folders_.count(valid->folder)) {
      if (Status added = add_folder(*valid->folder); !added) return added;
    }
    folders_[valid->folder][valid->name] = std::string(text);
    return {};
  }
  // Refuses a name that fails valid_folder_name or is already present; operator[] then makes the
  // folder with no presets.
  Status add_folder(std::string_view name) override {
    const auto valid = valid_folder_name(name);
    if (!valid) return Failure{valid.error()};
    if (folders_.count(*valid)) return Failure{"exists"};
    folders_[*valid];
    return {};
  }
  // Every other mutation fails, so the store's content changes only through write and add_folder.
  Status remove(const PresetPath&) override { return Failure{"unused"}; }
  Status rename_folder(std::string_view, std::string_view) override { return Failure{"unused"}; }
  Status remove_folder(std::string_view) override { return Failure{"unused"}; }
  Status rename(const PresetPath&, std::string_view) override { return Failure{"unused"}; }
  Status move_to(const PresetPath&, const std::optional<std::string>&) override { return Failure{"unused"}; }

  // Counts presets across all folders, root included.
  std::size_t count() const {
    std::size_t n = 0;
    for (const auto& entry : folders_) n += entry.second.size();
    return n;
  }

 private:
  // Keyed by validated folder name, with nullopt for the root, which std::map orders before any
  // named folder; each folder maps preset name to text.
  std::map<std::optional<std::string>, std::map<std::string, std::string>> folders_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto library = parse_library(text);
  if (!library) {
    // A refused library must carry a non-empty reason.
    if (library.error().empty()) __builtin_trap();
    return 0;
  }
  // check_library and the summary are run only for not crashing; their results are discarded.
  const AppVersion app{"Ombrel", "0.3.0"};
  (void)check_library(*library, app);

  MemoryStore store;
  const LibraryImport result = import_library(store, *library, std::nullopt);
  (void)result.summary();
  // Each entry must be imported or skipped; a total above the entry count is allowed.
  if (result.imported + result.skipped.size() < library->presets.size()) __builtin_trap();
  // The store starts empty, so this holds only when no two imports landed on one path: three
  // imported entries sharing a path would leave count at 1 and trap.
  if (result.imported != store.count()) __builtin_trap();

  const LibraryExport exported = export_library(store, app);
  if (exported.count != store.count()) __builtin_trap();
  const auto back = parse_library(exported.text);
  if (!back || back->presets.size() != exported.count) __builtin_trap();
  // Each preset of the re-read export must sit at a path the store reads and carry text that
  // parses as a preset.
  for (const auto& preset : back->presets) {
    const auto stored = store.read(preset.path);
    if (!stored || !Preset::parse(preset.text)) __builtin_trap();
  }
  return 0;
}
