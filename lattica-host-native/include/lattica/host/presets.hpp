#pragma once
// The plug-in's user preset store: ".preset" files under the user's data directory.
// The interface it implements, the naming rules and the order of names live below
// the editor, in lattica/model/preset_store.hpp.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lattica/model/preset_store.hpp"

namespace lattica {

// The store of ".preset" files under one root directory. It keeps no cache: every
// operation reads the disk afresh, so several instances may share one directory.
// Changing operations never write, rename or delete outside the canonical root,
// whatever links the folders hold, and only in real folders: a link to a directory
// is neither listed nor written through. Preset files over MAX_PRESET_BYTES are
// neither read nor written.
class DirStore final : public PresetStore {
 public:
  explicit DirStore(std::filesystem::path root);

  // [main-thread] The product's preset directory: the data home, the product name,
  // "presets". Absent when there is no data home. Does not touch the disk; `vendor`
  // plays no part in the path.
  static std::optional<DirStore> default_for(std::string_view vendor, std::string_view product);
  // The data home from the values of XDG_DATA_HOME and HOME (null when unset):
  // XDG_DATA_HOME when absolute, else HOME/.local/share when HOME is absolute.
  static std::optional<std::filesystem::path> data_home(const char* xdg_data_home, const char* home);

  const std::filesystem::path& root_path() const { return root_; }

  std::vector<Folder> tree() const override;
  std::optional<std::string> read(const PresetPath& path) const override;
  Status write(const PresetPath& path, std::string_view text) override;
  Status remove(const PresetPath& path) override;
  Status add_folder(std::string_view name) override;
  Status rename_folder(std::string_view old_name, std::string_view new_name) override;
  Status remove_folder(std::string_view name) override;
  Status rename(const PresetPath& path, std::string_view new_name) override;
  Status move_to(const PresetPath& path, const std::optional<std::string>& folder) override;
  std::optional<std::string> unreadable(const PresetPath& path) const override;

 private:
  Result<std::filesystem::path> root() const;
  Result<std::filesystem::path> existing_folder(const std::filesystem::path& root,
                                                std::string_view name) const;
  Status relocate(const PresetPath& from, const PresetPath& to);

  std::filesystem::path root_;
};

}  // namespace lattica
