#include "lattica/editor/library.hpp"

#include <charconv>
#include <unordered_map>
#include <unordered_set>

namespace lattica {

namespace {

constexpr std::string_view HEADER = "# lattica preset library";

template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

std::string curly(std::string_view text) { return cat("\u201C", text, "\u201D"); }

struct Line {
  std::size_t number;
  std::string_view text;
};

// Lines split at LF, a CR right before the LF dropped, numbered from 1 (as a preset
// text is read).
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t number = 1;
  for (std::size_t start = 0;;) {
    const std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The end of the text after a final LF is no line of its own.
    if (lf == std::string_view::npos && start == text.size() && start != 0) break;
    lines.push_back({number++, line});
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

std::optional<std::uint32_t> read_u32(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trim_end(std::string_view text) {
  const std::string_view trimmed = trim_unicode_space(text);
  return text.substr(0, static_cast<std::size_t>(trimmed.data() + trimmed.size() - text.data()));
}

// The inside of a section line "[...]", or nothing for any other line.
std::optional<std::string_view> section(std::string_view line) {
  const std::string_view body = trim_end(line);
  if (body.size() < 2 || body.front() != '[' || body.back() != ']') return std::nullopt;
  return body.substr(1, body.size() - 2);
}

std::string megabytes(std::size_t bytes) { return cat(std::to_string(bytes >> 20), " MB"); }

// A folder of the store as the import sees it: its name (absent for the root), the
// lower-case forms of the preset names it holds, and for each lower-case name that
// clashed the number to try next, so that a run of clashes on one name takes one
// sweep rather than counting up from 2 each time.
struct NotedFolder {
  std::optional<std::string> name;
  std::unordered_set<std::string> presets;
  std::unordered_map<std::string, std::size_t> next_number;
};

// The folders of an import by lower-case name (the root under no name).
struct NotedFolders {
  std::vector<NotedFolder> folders;
  std::unordered_map<std::string, std::size_t> by_lower_name;
};

// The target folder of an import: the root for no folder, else an existing folder
// equal ignoring case (kept as it is spelled in the store), else a new one.
Result<std::size_t> folder_index(PresetStore& store, NotedFolders& noted, const std::optional<std::string>& folder) {
  if (!folder) return std::size_t{0};
  const auto name = valid_folder_name(*folder);
  if (!name) return Failure{name.error()};
  std::string lower = lower_case(*name);
  if (const auto found = noted.by_lower_name.find(lower); found != noted.by_lower_name.end()) return found->second;
  if (const Status added = store.add_folder(*name); !added) return Failure{added.error()};
  noted.folders.push_back({*name, {}, {}});
  noted.by_lower_name.emplace(std::move(lower), noted.folders.size() - 1);
  return noted.folders.size() - 1;
}

// The name a preset called `name` takes in `folder`: the name itself when its
// lower-case form is free there, else the first free "name N" from 2 up.
std::string free_name(NotedFolder& folder, const std::string& name) {
  std::string lower = lower_case(name);
  if (folder.presets.count(lower) == 0) return name;
  std::size_t& next = folder.next_number.try_emplace(std::move(lower), 2).first->second;
  for (;; ++next) {
    std::string candidate = cat(name, " ", std::to_string(next));
    if (folder.presets.count(lower_case(candidate)) == 0) {
      ++next;
      return candidate;
    }
  }
}

}  // namespace

bool is_library(std::string_view text) {
  for (const Line& line : split_lines(text)) {
    const std::string_view trimmed = trim_unicode_space(line.text);
    if (!trimmed.empty()) return trimmed == HEADER;
  }
  return false;
}

Result<Library> parse_library(std::string_view text) {
  if (!is_library(text)) {
    return Failure{cat("not a preset library (its first line isn't \"", HEADER, "\")")};
  }
  if (text.size() > MAX_LIBRARY_BYTES) return Failure{cat("the library is larger than ", megabytes(MAX_LIBRARY_BYTES))};
  Library library;
  bool has_format = false;
  LibraryPreset* current = nullptr;
  for (const Line& line : split_lines(text)) {
    if (const auto inside = section(line.text)) {
      if (library.folders.size() + library.presets.size() == MAX_LIBRARY_ENTRIES) {
        return Failure{cat("the library holds more than ", std::to_string(MAX_LIBRARY_ENTRIES),
                           " presets and folders")};
      }
      const std::size_t slash = inside->find('/');
      std::optional<std::string> folder;
      std::string_view name = *inside;
      if (slash != std::string_view::npos) {
        folder = std::string(inside->substr(0, slash));
        name = inside->substr(slash + 1);
      }
      if (name.empty()) {
        if (folder) library.folders.push_back(std::move(*folder));
        continue;  // a folder declaration ends nothing
      }
      library.presets.push_back({PresetPath::make(std::move(folder), std::string(name)), {}});
      current = &library.presets.back();
      continue;
    }
    if (current != nullptr) {
      current->text.append(line.text).push_back('\n');
      continue;
    }
    const std::string_view content = trim_unicode_space(line.text.substr(0, line.text.find('#')));
    if (content.empty()) continue;
    const std::size_t equals = content.find('=');
    const std::string_view key =
        equals == std::string_view::npos ? std::string_view{} : trim_unicode_space(content.substr(0, equals));
    if (key != "library" && key != "product" && key != "version") {
      return Failure{cat("line ", std::to_string(line.number), ": expected `library = ",
                         std::to_string(LIBRARY_FORMAT), "` or a `[folder/name]` section, found \"",
                         content, "\"")};
    }
    const std::string_view value = trim_unicode_space(content.substr(equals + 1));
    if (key == "library") {
      const auto format = read_u32(value);
      if (!format || *format != LIBRARY_FORMAT) {
        return Failure{cat("line ", std::to_string(line.number), ": preset library version \"", value,
                           "\" is not supported (this build reads version ",
                           std::to_string(LIBRARY_FORMAT), ")")};
      }
      has_format = true;
    } else {
      (key == "product" ? library.product : library.version) = std::string(value);
    }
  }
  if (!has_format) return Failure{"no `library = ...` line"};
  return library;
}

Status check_library(const Library& library, const AppVersion& app) {
  return app.accepts(library.product, library.version);
}

LibraryExport export_library(const PresetStore& store, const std::optional<AppVersion>& app) {
  LibraryExport out;
  out.text = cat(HEADER, "\nlibrary = ", std::to_string(LIBRARY_FORMAT), "\n");
  if (app) out.text.append(cat("product = ", app->product, "\nversion = ", app->version, "\n"));
  std::size_t sections = 0;
  const auto room_for = [&](std::size_t bytes) -> std::optional<std::string> {
    if (sections == MAX_LIBRARY_ENTRIES) {
      return cat("the library would hold more than ", std::to_string(MAX_LIBRARY_ENTRIES), " presets and folders");
    }
    if (out.text.size() + bytes > MAX_LIBRARY_BYTES) return cat("the library would be larger than ", megabytes(MAX_LIBRARY_BYTES));
    return std::nullopt;
  };
  for (const Folder& folder : store.tree()) {
    std::size_t written = 0;
    for (const std::string& name : folder.presets) {
      const PresetPath path = PresetPath::make(folder.name, name);
      const auto leave_out = [&](std::string_view why) {
        out.left_out.push_back(cat(curly(path.display()), ": ", why));
      };
      const auto text = store.read(path);
      if (!text) {
        leave_out(store.unreadable(path).value_or("it has gone"));
        continue;
      }
      // Only a text that reads as a preset is written: no line of such a text can
      // read as a section line, so the library reads back as exactly these presets.
      if (const auto parsed = Preset::parse(*text); !parsed) {
        leave_out(parsed.error());
        continue;
      }
      const std::string entry = cat("\n[", path.display(), "]\n", trim_end(*text), "\n");
      if (const auto full = room_for(entry.size())) {
        leave_out(*full);
        continue;
      }
      out.text.append(entry);
      ++sections;
      ++written;
      ++out.count;
    }
    // A folder none of whose presets was written is declared, so that it comes back.
    if (written == 0 && folder.name) {
      const std::string declaration = cat("\n[", *folder.name, "/]\n");
      if (!room_for(declaration.size())) {
        out.text.append(declaration);
        ++sections;
      }
    }
  }
  return out;
}

LibraryImport import_library(PresetStore& store, const Library& library,
                             const std::optional<AppVersion>& app) {
  LibraryImport result;
  NotedFolders noted;
  noted.folders.emplace_back();  // the root, always first
  for (const Folder& folder : store.tree()) {
    NotedFolder* entry = &noted.folders.front();
    if (folder.name) {
      // The first of several folders equal ignoring case takes the presets.
      if (!noted.by_lower_name.emplace(lower_case(*folder.name), noted.folders.size()).second) continue;
      entry = &noted.folders.emplace_back(NotedFolder{folder.name, {}, {}});
    }
    for (const std::string& name : folder.presets) entry->presets.insert(lower_case(name));
  }

  for (const std::string& folder : library.folders) {
    if (const auto index = folder_index(store, noted, folder); !index) {
      result.skipped.push_back(cat("folder ", curly(folder), ": ", index.error()));
    }
  }
  for (const LibraryPreset& entry : library.presets) {
    const auto skip = [&](std::string_view message) {
      result.skipped.push_back(cat(curly(entry.path.display()), ": ", message));
    };
    const auto name = valid_name(entry.path.name);
    if (!name) {
      skip(name.error());
      continue;
    }
    const auto preset = Preset::parse(entry.text);
    if (!preset) {
      skip(preset.error());
      continue;
    }
    if (app) {
      if (const Status accepted = app->accepts(preset->product, preset->version); !accepted) {
        skip(accepted.error());
        continue;
      }
    }
    const auto index = folder_index(store, noted, entry.path.folder);
    if (!index) {
      skip(index.error());
      continue;
    }
    NotedFolder& target = noted.folders[*index];
    const std::string chosen = free_name(target, *name);
    if (const Status written = store.write(PresetPath::make(target.name, chosen), entry.text); !written) {
      skip(written.error());
      continue;
    }
    ++result.imported;
    if (chosen != entry.path.name) ++result.new_names;
    target.presets.insert(lower_case(chosen));
  }
  return result;
}

std::string LibraryImport::summary() const {
  std::string out = cat("Imported ", std::to_string(imported), " preset", imported == 1 ? "" : "s");
  std::vector<std::string> parts;
  if (new_names != 0) parts.push_back(cat(std::to_string(new_names), " renamed"));
  if (!skipped.empty()) parts.push_back(cat(std::to_string(skipped.size()), " skipped: ", skipped.front()));
  if (!parts.empty()) {
    out.append(" (").append(parts[0]);
    for (std::size_t i = 1; i < parts.size(); ++i) out.append(", ").append(parts[i]);
    out.append(")");
  }
  return out;
}

}  // namespace lattica
