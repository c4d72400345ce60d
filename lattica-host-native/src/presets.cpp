#include "lattica/host/presets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace lattica {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view EXTENSION = ".preset";

template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

std::string in_quotes(std::string_view text) { return cat("\"", text, "\""); }

Failure fs_failure(const fs::path& path, const std::error_code& error) {
  return Failure{cat(path.string(), ": ", error.message())};
}

std::error_code last_error() { return {errno, std::generic_category()}; }

// A name a listing shows: one that validation gives back unchanged, so that every
// operation on a listed name reaches exactly the file or folder that was listed.
bool listable_preset(std::string_view name) {
  const auto valid = valid_name(name);
  return valid && *valid == name;
}

bool listable_folder(std::string_view name) {
  const auto valid = valid_folder_name(name);
  return valid && *valid == name;
}

std::string file_name(std::string_view name) { return cat(name, EXTENSION); }

fs::path folder_dir(const fs::path& root, const std::optional<std::string>& folder) {
  return folder ? root / *folder : root;
}

bool exists_no_follow(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

bool is_regular_following_links(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(fs::status(path, error));
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error);
}

// The preset names of one directory, sorted.
std::vector<std::string> list_presets(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string file = it->path().filename().string();
    if (file.size() <= EXTENSION.size() || !file.ends_with(EXTENSION)) continue;
    std::string name = file.substr(0, file.size() - EXTENSION.size());
    // The entry's type comes with the directory listing; only a link costs a
    // stat (to follow it), so a large folder lists without one call per file.
    std::error_code type_error;
    if (!listable_preset(name) || !it->is_regular_file(type_error)) continue;
    names.push_back(std::move(name));
  }
  sort_names(names);
  return names;
}

// The canonical form of `dir`, which must lie inside the canonical root (or be it).
Result<fs::path> ensure_within(const fs::path& root, const fs::path& dir) {
  std::error_code error;
  fs::path canonical = fs::canonical(dir, error);
  if (error) return fs_failure(dir, error);
  const auto [in_root, in_dir] = std::mismatch(root.begin(), root.end(), canonical.begin(), canonical.end());
  if (in_root != root.end()) {
    return Failure{cat(dir.string(), " is outside the preset folder ", root.string())};
  }
  return canonical;
}

// A fresh name for a write's temporary file: short whatever the preset's name, so
// that every name whose own file fits the file system can be written, and unique,
// so that two instances saving the same preset at once never share one. It starts
// with "." and ends in ".tmp", so no listing ever shows it.
std::string temporary_name() {
  static std::uint64_t counter = 0;
  std::uint64_t z = (std::uint64_t(::getpid()) << 32) ^ std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (++counter * 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  char name[32];
  std::snprintf(name, sizeof name, ".%016llx.preset.tmp", static_cast<unsigned long long>(z));
  return name;
}

// Writes `text` to a new file `path`, which must not exist yet and is never followed
// if it is a link; with `flush`, the text is on the disk before this returns.
std::error_code write_new_file(const fs::path& path, std::string_view text, bool flush) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return last_error();
  std::error_code error;
  for (std::size_t done = 0; done < text.size() && !error;) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = last_error();
    else done += static_cast<std::size_t>(n);
  }
  if (!error && flush && ::fsync(fd) != 0) error = last_error();
  if (::close(fd) != 0 && !error) error = last_error();
  return error;
}

// What reading one preset file gave: its text, or why there is none.
struct FileText {
  enum class Outcome : std::uint8_t { Text, Missing, TooLarge, NotUtf8, Failed };
  Outcome outcome = Outcome::Missing;
  std::string text;
  std::error_code error;  // for Failed
};

// Reads a regular file (a link to one is followed) of at most MAX_PRESET_BYTES
// holding UTF-8. Opened without blocking, so a FIFO planted under a preset's name
// cannot hang the editor; the size is checked before reading and again while
// reading, since the file may grow meanwhile.
FileText read_preset_file(const fs::path& file) {
  FileText out;
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      out.outcome = FileText::Outcome::Failed;
      out.error = last_error();
    }
    return out;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return out;  // not a preset file
  }
  if (static_cast<std::uintmax_t>(info.st_size) > MAX_PRESET_BYTES) {
    ::close(fd);
    out.outcome = FileText::Outcome::TooLarge;
    return out;
  }
  out.outcome = FileText::Outcome::Text;
  out.text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[16384];
  for (;;) {
    const std::size_t room = MAX_PRESET_BYTES + 1 - out.text.size();
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, room));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.outcome = FileText::Outcome::Failed;
      out.error = last_error();
      break;
    }
    if (n == 0) break;
    out.text.append(buffer, static_cast<std::size_t>(n));
    if (out.text.size() > MAX_PRESET_BYTES) {
      out.outcome = FileText::Outcome::TooLarge;
      break;
    }
  }
  ::close(fd);
  if (out.outcome == FileText::Outcome::Text && !is_valid_utf8(out.text)) out.outcome = FileText::Outcome::NotUtf8;
  if (out.outcome != FileText::Outcome::Text) out.text.clear();
  return out;
}

std::string megabytes(std::size_t bytes) { return cat(std::to_string(bytes >> 20), " MB"); }

}  // namespace

// ---------------------------------------------------------------------------------
// DirStore

DirStore::DirStore(fs::path root) : root_(std::move(root)) {}

std::optional<fs::path> DirStore::data_home(const char* xdg_data_home, const char* home) {
  if (xdg_data_home != nullptr && fs::path(xdg_data_home).is_absolute()) return fs::path(xdg_data_home);
  // A relative HOME would put the presets wherever the host happens to run.
  if (home != nullptr && fs::path(home).is_absolute()) return fs::path(home) / ".local" / "share";
  return std::nullopt;
}

std::optional<DirStore> DirStore::default_for(std::string_view /*vendor*/, std::string_view product) {
  const auto home = data_home(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (!home) return std::nullopt;
  return DirStore(*home / fs::path(std::string(product)) / "presets");
}

Result<fs::path> DirStore::root() const {
  std::error_code error;
  fs::create_directories(root_, error);
  if (error) return fs_failure(root_, error);
  fs::path canonical = fs::canonical(root_, error);
  if (error) return fs_failure(root_, error);
  return canonical;
}

Result<fs::path> DirStore::existing_folder(const fs::path& root, std::string_view name) const {
  // Only names a listing could show: this also keeps "", "." and ".." from naming
  // the root or its parent.
  if (!listable_folder(name)) return Failure{cat("no folder ", in_quotes(name))};
  const fs::path dir = root / std::string(name);
  std::error_code error;
  const fs::file_status status = fs::symlink_status(dir, error);
  if (!fs::exists(status)) return Failure{cat("no folder ", in_quotes(name))};
  if (!fs::is_directory(status)) return Failure{cat(in_quotes(name), " is not a folder")};
  return ensure_within(root, dir);
}

std::vector<Folder> DirStore::tree() const {
  std::vector<Folder> folders{Folder{std::nullopt, list_presets(root_)}};
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(root_, error), end; !error && it != end; it.increment(error)) {
    std::error_code status_error;
    if (!fs::is_directory(it->symlink_status(status_error))) continue;
    std::string name = it->path().filename().string();
    if (listable_folder(name)) names.push_back(std::move(name));
  }
  sort_names(names);
  for (std::string& name : names) {
    std::vector<std::string> presets = list_presets(root_ / name);
    folders.push_back(Folder{std::move(name), std::move(presets)});
  }
  return folders;
}

std::optional<std::string> DirStore::read(const PresetPath& path) const {
  const auto valid = valid_path(path);
  if (!valid) return std::nullopt;
  FileText file = read_preset_file(folder_dir(root_, valid->folder) / file_name(valid->name));
  if (file.outcome != FileText::Outcome::Text) return std::nullopt;
  return std::move(file.text);
}

std::optional<std::string> DirStore::unreadable(const PresetPath& path) const {
  const auto valid = valid_path(path);
  if (!valid) return std::nullopt;
  const FileText file = read_preset_file(folder_dir(root_, valid->folder) / file_name(valid->name));
  switch (file.outcome) {
    case FileText::Outcome::Text:
    case FileText::Outcome::Missing:
      return std::nullopt;
    case FileText::Outcome::TooLarge:
      return cat("the file is too large for a preset (over ", megabytes(MAX_PRESET_BYTES), ")");
    case FileText::Outcome::NotUtf8:
      return std::string("the file is not UTF-8 text");
    case FileText::Outcome::Failed:
      return file.error.message();
  }
  return std::nullopt;
}

Status DirStore::write(const PresetPath& path, std::string_view text) {
  const auto valid = valid_path(path);
  if (!valid) return Failure{valid.error()};
  const auto root = this->root();
  if (!root) return Failure{root.error()};
  if (text.size() > MAX_PRESET_BYTES) {
    return Failure{cat(in_quotes(valid->display()), " is too large for a preset (over ", megabytes(MAX_PRESET_BYTES), ")")};
  }
  const fs::path dir = folder_dir(*root, valid->folder);
  if (valid->folder && !exists_no_follow(dir)) {
    if (Status added = add_folder(*valid->folder); !added) return added;
  }
  const auto within = ensure_within(*root, dir);
  if (!within) return Failure{within.error()};
  // Only into a real folder: a link to a directory, even one inside the root, is none.
  if (valid->folder) {
    if (const auto folder = existing_folder(*root, *valid->folder); !folder) return Failure{folder.error()};
  }

  const fs::path destination = *within / file_name(valid->name);
  // The text reaches the disk before it replaces an earlier preset, so that a crash
  // can never leave the old preset's name on an empty file. A new preset replaces
  // nothing; leaving its flush to the system keeps a large import fast.
  const bool replacing = exists_no_follow(destination);
  // A fresh temporary name each time: created exclusively and never followed, so a
  // planted file or link under any name can never redirect the write.
  fs::path temporary;
  std::error_code error;
  for (int attempt = 0; attempt < 8; ++attempt) {
    temporary = *within / temporary_name();
    error = write_new_file(temporary, text, replacing);
    if (error != std::errc::file_exists) break;
  }
  if (error) {
    if (error != std::errc::file_exists) ::unlink(temporary.c_str());
    return fs_failure(temporary, error);
  }
  if (::rename(temporary.c_str(), destination.c_str()) != 0) {
    error = last_error();
    ::unlink(temporary.c_str());
    return fs_failure(destination, error);
  }
  return {};
}

Status DirStore::remove(const PresetPath& path) {
  const auto valid = valid_path(path);
  if (!valid) return Failure{valid.error()};
  const auto root = this->root();
  if (!root) return Failure{root.error()};
  const fs::path dir = folder_dir(*root, valid->folder);
  if (!is_regular_following_links(dir / file_name(valid->name))) {
    return Failure{cat("no preset ", in_quotes(valid->display()))};
  }
  if (valid->folder) {
    if (const auto folder = existing_folder(*root, *valid->folder); !folder) return Failure{folder.error()};
  }
  const auto within = ensure_within(*root, dir);
  if (!within) return Failure{within.error()};
  const fs::path file = *within / file_name(valid->name);
  if (::unlink(file.c_str()) != 0) return fs_failure(file, last_error());
  return {};
}

Status DirStore::rename(const PresetPath& path, std::string_view new_name) {
  const auto from = valid_path(path);
  if (!from) return Failure{from.error()};
  const auto to = valid_path(PresetPath::make(from->folder, std::string(new_name)));
  if (!to) return Failure{to.error()};
  return relocate(*from, *to);
}

Status DirStore::move_to(const PresetPath& path, const std::optional<std::string>& folder) {
  const auto from = valid_path(path);
  if (!from) return Failure{from.error()};
  const auto to = valid_path(PresetPath::make(folder, from->name));
  if (!to) return Failure{to.error()};
  return relocate(*from, *to);
}

Status DirStore::relocate(const PresetPath& from, const PresetPath& to) {
  if (from == to) return {};
  const auto root = this->root();
  if (!root) return Failure{root.error()};
  const fs::path from_dir = folder_dir(*root, from.folder);
  const fs::path to_dir = folder_dir(*root, to.folder);
  const fs::path source = from_dir / file_name(from.name);
  const fs::path target = to_dir / file_name(to.name);
  if (!is_regular_following_links(source)) return Failure{cat("no preset ", in_quotes(from.display()))};
  // Both folders must be real ones: through a link to a directory (say one back to
  // the root) a preset would land elsewhere, and a clash there would be reported
  // under a folder the user never sees.
  for (const auto& folder : {from.folder, to.folder}) {
    if (!folder) continue;
    if (const auto real = existing_folder(*root, *folder); !real) return Failure{real.error()};
  }
  // A change of letter case alone must work where the file system ignores case; there
  // the target is the source itself. Where case matters, an existing target is
  // another preset and is never replaced.
  const bool case_only = from.folder == to.folder && equal_ignoring_ascii_case(from.name, to.name);
  if (exists_no_follow(target) && !(case_only && same_file(source, target))) {
    return Failure{cat("a preset called ", in_quotes(to.display()), " already exists")};
  }
  const auto source_dir = ensure_within(*root, from_dir);
  if (!source_dir) return Failure{source_dir.error()};
  const auto target_dir = ensure_within(*root, to_dir);
  if (!target_dir) return Failure{target_dir.error()};
  const fs::path resolved_source = *source_dir / file_name(from.name);
  if (::rename(resolved_source.c_str(), (*target_dir / file_name(to.name)).c_str()) != 0) {
    return fs_failure(resolved_source, last_error());
  }
  return {};
}

Status DirStore::add_folder(std::string_view name) {
  const auto valid = valid_folder_name(name);
  if (!valid) return Failure{valid.error()};
  const auto root = this->root();
  if (!root) return Failure{root.error()};
  const fs::path dir = *root / *valid;
  if (exists_no_follow(dir)) return Failure{cat("a folder called ", in_quotes(*valid), " already exists")};
  if (::mkdir(dir.c_str(), 0777) != 0) return fs_failure(dir, last_error());
  return {};
}

Status DirStore::rename_folder(std::string_view old_name, std::string_view new_name) {
  const auto valid = valid_folder_name(new_name);
  if (!valid) return Failure{valid.error()};
  const auto root = this->root();
  if (!root) return Failure{root.error()};
  const auto old_dir = existing_folder(*root, old_name);
  if (!old_dir) return Failure{old_dir.error()};
  if (old_name == *valid) return {};
  const fs::path new_dir = *root / *valid;
  const bool case_only = equal_ignoring_ascii_case(old_name, *valid);
  if (exists_no_follow(new_dir) && !(case_only && same_file(*old_dir, new_dir))) {
    return Failure{cat("a folder called ", in_quotes(*valid), " already exists")};
  }
  if (::rename(old_dir->c_str(), new_dir.c_str()) != 0) return fs_failure(*old_dir, last_error());
  return {};
}

Status DirStore::remove_folder(std::string_view name) {
  const auto root = this->root();
  if (!root) return Failure{root.error()};
  const auto dir = existing_folder(*root, name);
  if (!dir) return Failure{dir.error()};
  // remove_all deletes links inside the folder, never what they point to.
  std::error_code error;
  fs::remove_all(*dir, error);
  if (error) return fs_failure(*dir, error);
  return {};
}

}  // namespace lattica
