/*
 * Checks and orders preset and folder names, lowers their case for comparison, and wraps a preset
 * store so that nested operations are caught. A name is trimmed of Unicode white space, then
 * refused if empty, starting with a dot, or holding separators, control characters or ill-formed
 * UTF-8. A folder name also may not equal the root label. Sorting and the search for a free folder
 * name both compare root-locale lower-case keys, taking an ASCII shortcut before ICU's case map.
 * SharedStore forwards each call to one owned PresetStore inside a Use guard that counts open
 * reads and flags an open change, reporting any operation that starts where it may not.
 */
#include "lattica/model/preset_store.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <set>

namespace lattica {

namespace {

// Joins any mix of arguments convertible to std::string_view, in order, through a fold over
// append; cat("a", s, "b") with s = "x" gives "axb".
template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

std::string in_quotes(std::string_view text) { return cat("\"", text, "\""); }

// Only the 26 ASCII capitals change, and bytes of 0x80 and up pass through untouched, so UTF-8
// text stays well formed.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Code point at `at` (advancing it), or a negative value for an ill-formed sequence.
UChar32 next_code_point(std::string_view text, std::size_t& at) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  auto i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  // U8_NEXT reads one sequence at i and moves i past it, or past its ill-formed prefix, so loops
  // that run until `at` reaches the end keep advancing.
  U8_NEXT(bytes, i, length, c);
  at = static_cast<std::size_t>(i);
  return c;
}

// White space by the Unicode White_Space property removed from both ends.
std::string_view trim_white_space(std::string_view text) {
  // begin starts past the end and end starts at zero, so empty text or text that is all white
  // space leaves begin >= end and yields an empty view.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const UChar32 c = next_code_point(text, at);
    // Ill-formed bytes have c < 0 and count as content, so they are kept for
    // has_forbidden_character to refuse.
    if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) continue;
    begin = std::min(begin, start);
    // Each non-space code point pulls begin back to its first byte and end out to its last; for "
    // ab " begin is 2 and end is 4, giving "ab".
    end = at;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

// Refuses what cannot be one path component of a listed preset: separators, control
// characters and bytes that are not UTF-8 (a listing skips such names, so a preset
// saved under one could never be seen again).
bool has_forbidden_character(std::string_view name) {
  for (std::size_t at = 0; at < name.size();) {
    const UChar32 c = next_code_point(name, at);
    // c <= 31 covers the C0 controls, 127..159 covers DEL and the C1 controls, and c < 0 marks an
    // ill-formed sequence.
    if (c < 0 || c == '/' || c == ':' || c == '\\' || c <= 31 || (c >= 127 && c <= 159)) return true;
  }
  return false;
}

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

const UCaseMap* root_case_map() {
  // Opened once, on first use, for the root locale; if opening fails the pointer stays null and
  // lower_case returns text unchanged.
  static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> opened(ucasemap_open("", 0, &status));
    if (U_FAILURE(status)) opened.reset();
    return opened;
  }();
  return map.get();
}

}  // namespace

// Sizes are compared first because std::equal over a's range reads as many chars of b as a has;
// only ASCII letters fold.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (next_code_point(text, at) < 0) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------
// Names and order

std::string PresetPath::display() const { return folder ? cat(*folder, "/", name) : name; }

Result<std::string> valid_name(std::string_view text) {
  const std::string_view name = trim_white_space(text);
  // The checks run on the trimmed text, so all-space input fails here and " .x " fails the
  // leading-dot test.
  if (name.empty()) return Failure{"a preset needs a name"};
  if (name[0] == '.' || has_forbidden_character(name)) {
    return Failure{cat(in_quotes(name), " can't be a preset name (no / \\ : or leading dot)")};
  }
  // The result is the trimmed name, so " a " is stored as "a".
  return std::string(name);
}

Result<std::string> valid_folder_name(std::string_view text) {
  auto name = valid_name(text);
  if (!name) {
    std::string message = name.error();
    // Each "preset" becomes "folder"; both words are six letters, so stepping by 6 lands just past
    // the replacement and never rescans it.
    for (std::size_t at = 0; (at = message.find("preset", at)) != std::string::npos; at += 6) {
      message.replace(at, 6, "folder");
    }
    return Failure{std::move(message)};
  }
  // The comparison folds ASCII case only, and it runs after every check of valid_name has passed.
  if (equal_ignoring_ascii_case(*name, ROOT_FOLDER_LABEL)) {
    return Failure{cat(in_quotes(*name), " is the root's name; choose another")};
  }
  return name;
}

// A folder, when present, is checked before the name, so its error is the one reported; the result
// holds both trimmed forms.
Result<PresetPath> valid_path(const PresetPath& path) {
  PresetPath out;
  if (path.folder) {
    auto folder = valid_folder_name(*path.folder);
    if (!folder) return Failure{folder.error()};
    out.folder = std::move(*folder);
  }
  auto name = valid_name(path.name);
  if (!name) return Failure{name.error()};
  out.name = std::move(*name);
  return out;
}

std::string lower_case(std::string_view text) {
  // ASCII text (nearly every preset name) lower-cases letter by letter in the
  // root locale, so the case map is only asked for anything beyond it.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
  }
  const UCaseMap* map = root_case_map();
  // The INT32_MAX / 4 cap keeps size * 3 + 4 within the int32 lengths ICU takes; past the cap, or
  // with no case map, the text comes back as is.
  if (map == nullptr || text.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::string(text);
  // Full lower-casing grows UTF-8 by at most a factor of three (one byte to three).
  std::string out(text.size() * 3 + 4, '\0');
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t length =
      ucasemap_utf8ToLower(map, out.data(), static_cast<std::int32_t>(out.size()), text.data(),
                           static_cast<std::int32_t>(text.size()), &status);
  // On any ICU failure the text comes back unchanged, never partly lowered.
  if (U_FAILURE(status) || length < 0) return std::string(text);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Sorts by lower-case key, and ties fall to the original bytes because pairs compare second after
// first; "b", "A", "a" become ("a","A"), ("a","a"), ("b","b"), giving A, a, b.
void sort_names(std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  for (std::string& name : names) {
    std::string key = lower_case(name);
    // Each name is moved into its pair and moved back afterwards, so names holds moved-from
    // strings until the last loop ends.
    keyed.emplace_back(std::move(key), std::move(name));
  }
  std::stable_sort(keyed.begin(), keyed.end());  // std::string compares bytes as unsigned char
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = std::move(keyed[i].second);
}

bool is_import_file(std::string_view file_name) {
  std::string lower(file_name);
  // Only the ASCII-lowered copy is tested, so "X.PRESET" and "x.PresetBank" both count as import
  // files.
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  return lower.ends_with(".preset") || lower.ends_with(".presetbank");
}

std::string import_failed(std::string_view message) { return cat("Couldn't import: ", message); }
std::string import_failed(const std::error_code& error) { return import_failed(error.message()); }
std::string export_failed(std::string_view message) { return cat("Couldn't export: ", message); }

// ---------------------------------------------------------------------------------
// PresetStore

std::optional<std::string> PresetStore::unreadable(const PresetPath& /*path*/) const { return std::nullopt; }

// Tries "New Folder", then "New Folder 2", 3 and so on, until the lower-cased candidate matches no
// named folder, then adds it; an add_folder failure becomes the result's error.
Result<std::string> PresetStore::create_folder() {
  std::set<std::string> taken;
  const std::vector<Folder> folders = tree();
  for (const Folder& folder : folders) {
    if (folder.name) taken.insert(lower_case(*folder.name));
  }
  std::string candidate = "New Folder";
  // With k names taken, the k + 1 candidates up to "New Folder k+1" cannot all be taken, so the
  // bound stops on a free name; with only "new folder" taken the result is "New Folder 2".
  for (std::size_t n = 2; taken.count(lower_case(candidate)) != 0 && n <= taken.size() + 1; ++n) {
    candidate = cat("New Folder ", std::to_string(n));
  }
  if (const Status added = add_folder(candidate); !added) return Failure{added.error()};
  return candidate;
}

// ---------------------------------------------------------------------------------
// SharedStore

struct SharedStore::Shared {
  std::unique_ptr<PresetStore> store;
  // Number of read operations now open; reads may nest inside reads.
  std::size_t readers = 0;
  // Set while a changing operation is open; no other operation may start then.
  bool changing = false;
};

class SharedStore::Use {
 public:
  // A change is refused while anything is open, and a read is refused while a change is open; a
  // read inside a read only raises the count.
  Use(Shared& shared, bool changing) : shared_(shared), changing_(changing) {
    if (shared.changing || (changing && shared.readers > 0)) {
      programming_error("a preset store operation was started inside another one");
    }
    if (changing) shared.changing = true;
    else ++shared.readers;
  }
  ~Use() {
    if (changing_) shared_.changing = false;
    else --shared_.readers;
  }
  // Copying is deleted because each copy's destructor would release the count or the flag a second
  // time.
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

 private:
  Shared& shared_;
  bool changing_;
};

// The state sits behind a shared_ptr, so any SharedStore copies share one store and one set of
// counters.
SharedStore::SharedStore(std::unique_ptr<PresetStore> store)
    : shared_(std::make_shared<Shared>(Shared{std::move(store), 0, false})) {
  if (!shared_->store) programming_error("a shared preset store needs a store");
}

std::vector<Folder> SharedStore::tree() const {
  Use use(*shared_, false);
  return shared_->store->tree();
}
std::optional<std::string> SharedStore::read(const PresetPath& path) const {
  Use use(*shared_, false);
  return shared_->store->read(path);
}
std::optional<std::string> SharedStore::problem() const {
  Use use(*shared_, false);
  return shared_->store->problem();
}
bool SharedStore::exists(const PresetPath& path) const {
  Use use(*shared_, false);
  return shared_->store->exists(path);
}
Status SharedStore::write(const PresetPath& path, std::string_view text) {
  Use use(*shared_, true);
  return shared_->store->write(path, text);
}
Status SharedStore::remove(const PresetPath& path) {
  Use use(*shared_, true);
  return shared_->store->remove(path);
}
Status SharedStore::add_folder(std::string_view name) {
  Use use(*shared_, true);
  return shared_->store->add_folder(name);
}
Status SharedStore::rename_folder(std::string_view old_name, std::string_view new_name) {
  Use use(*shared_, true);
  return shared_->store->rename_folder(old_name, new_name);
}
Status SharedStore::remove_folder(std::string_view name) {
  Use use(*shared_, true);
  return shared_->store->remove_folder(name);
}
Status SharedStore::rename(const PresetPath& path, std::string_view new_name) {
  Use use(*shared_, true);
  return shared_->store->rename(path, new_name);
}
Status SharedStore::move_to(const PresetPath& path, const std::optional<std::string>& folder) {
  Use use(*shared_, true);
  return shared_->store->move_to(path, folder);
}
// Counts as one change; the wrapped store's create_folder calls its own tree and add_folder rather
// than these, so it opens no nested Use.
Result<std::string> SharedStore::create_folder() {
  Use use(*shared_, true);
  return shared_->store->create_folder();
}

// PresetStore's own version returns nullopt for every path; anything else comes from the wrapped
// store's override.
std::optional<std::string> SharedStore::unreadable(const PresetPath& path) const {
  Use use(*shared_, false);
  return shared_->store->unreadable(path);
}

}  // namespace lattica
