/*
 * Keeps the preset side of the editor: the list of factory and stored user presets, the session
 * record of the current sound's name, comment, place and modified flag, a timed flash message, and
 * random sounds. The session is saved and restored as key/value entries through ui_entries and
 * restore_entry. The operations that load a sound go through load_preset and then set name and
 * place themselves; stepping, saving and importing from text, dropped files or io events report
 * their outcome through flash_message. handle_preset_request dispatches the preset requests and
 * hands any other request back.
 */
#include "lattica/editor/presets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "lattica/editor/editor_state.hpp"
#include "lattica/editor/library.hpp"

namespace lattica {

namespace {

// Keys written by ui_entries and read back by restore_entry; a place value starts with one of the
// two prefixes below.
constexpr std::string_view KEY_NAME = "preset.name";
constexpr std::string_view KEY_COMMENT = "preset.comment";
constexpr std::string_view KEY_PLACE = "preset.place";
constexpr std::string_view KEY_MODIFIED = "preset.modified";
constexpr std::string_view FACTORY_PREFIX = "factory:";
constexpr std::string_view USER_PREFIX = "user:";

constexpr std::string_view INIT_NAME = "Init";
constexpr std::string_view RANDOM_NAME = "Random";
constexpr std::string_view RANDOM_COMMENT = "Random, seed ";
constexpr std::string_view NO_PRESETS_YET = "No presets yet";
constexpr std::string_view NO_PRESETS = "no presets";
constexpr std::string_view NO_USER_PRESETS = "this editor keeps no user presets";

// 32 symbols, so each seed character carries 5 bits.
constexpr std::string_view CROCKFORD = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::uint64_t GOLDEN = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t STAR = 0x2545F4914F6CDD1Dull;
// Five 5-bit characters in seed_text, so a seed fits its text exactly.
constexpr std::uint32_t SEED_BITS = 25;

// Each part must convert to std::string_view; the fold appends them in order.
template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

// Names in results shown to the user go between typographic quotes.
std::string curly(std::string_view name) { return cat("\u201C", name, "\u201D"); }

std::uint64_t splitmix(std::uint64_t s) {
  std::uint64_t z = s + GOLDEN;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // Zero is replaced because xorshift maps zero to zero, which would stall every later draw.
  return z == 0 ? 1 : z;
}

std::uint64_t xorshift(std::uint64_t x) {
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  return x;
}

// A dropped file's name as a message shows it: control characters would break
// the one-line flash, so they become "?".
std::string shown_file_name(const std::string& path) {
  // Only the final path component is shown; bytes of 0x80 and up are left alone, so multi-byte
  // UTF-8 survives.
  std::string name = std::filesystem::path(path).filename().string();
  for (char& c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return cat("\"", name, "\"");
}

}  // namespace

// ---------------------------------------------------------------------------
// The preset list, the session record and the random sound

std::vector<PresetEntry> preset_entries(std::span<const FactoryPreset> factory, const PresetStore* store) {
  // Factory presets come first, in their given order, then user presets folder by folder;
  // step_preset walks this order and wraps around it.
  std::vector<PresetEntry> entries;
  for (const FactoryPreset& f : factory) {
    entries.push_back({Place::factory(std::string(f.category)), std::string(f.name)});
  }
  if (store) {
    for (const Folder& folder : store->tree()) {
      for (const std::string& name : folder.presets) entries.push_back({Place::user(folder.name), name});
    }
  }
  return entries;
}

void PresetSession::flash_message(std::string message) {
  flash = std::move(message);
  // The serial lets the same text flashed again restart the timer in age_flash.
  ++flash_serial_;
}

// The first call that sees a new flash starts its timer and returns false; true is returned only
// when an expired flash is cleared. Example: a flash first seen at 1000 ms is cleared by the first
// call at or after 1000 + FLASH_MS. Comparing the text as well catches a flash set without
// flash_message.
bool PresetSession::age_flash(double now_ms) {
  if (!flash) {
    flash_seen_ = flash_serial_;
    flash_seen_text_.reset();
    return false;
  }
  if (flash_seen_ != flash_serial_ || flash_seen_text_ != flash) {
    flash_seen_ = flash_serial_;
    flash_seen_text_ = flash;
    flash_expiry_ = now_ms + FLASH_MS;
    return false;
  }
  if (now_ms < flash_expiry_) return false;
  flash.reset();
  flash_seen_text_.reset();
  return true;
}

// XORs the clock's bit pattern into the state, so seeds drawn later depend on when this was
// called.
void PresetSession::mix_clock(double now_ms) { random_state ^= std::bit_cast<std::uint64_t>(now_ms); }

// Advances random_state and derives the seed from one more xorshift step, masked to SEED_BITS.
std::uint32_t PresetSession::draw_seed() {
  std::uint64_t x = xorshift(splitmix(random_state));
  random_state = x * STAR;
  x = xorshift(x);
  return static_cast<std::uint32_t>((x * STAR) & ((std::uint64_t{1} << SEED_BITS) - 1));
}

// Only fields that are set are written, and modified only when true; a user place with no folder
// is written as the bare prefix.
std::vector<UiEntry> PresetSession::ui_entries() const {
  std::vector<UiEntry> entries;
  if (name) entries.emplace_back(KEY_NAME, *name);
  if (comment) entries.emplace_back(KEY_COMMENT, *comment);
  if (place) {
    entries.emplace_back(KEY_PLACE, place->kind == Place::Kind::Factory ? cat(FACTORY_PREFIX, place->category)
                                                                         : cat(USER_PREFIX, place->folder.value_or("")));
  }
  if (modified) entries.emplace_back(KEY_MODIFIED, "1");
  return entries;
}

// Clears the restorable fields so that keys missing from a saved set do not keep earlier values.
void PresetSession::clear_restored() {
  name.reset();
  comment.reset();
  place.reset();
  modified = false;
}

// Returns false only for an unknown key. A factory place is kept only when some factory preset has
// that category, and with no store it stays empty; an empty user folder becomes no folder,
// matching ui_entries. A value with neither prefix leaves the place empty.
bool PresetSession::restore_entry(std::string_view key, std::string_view value) {
  if (key == KEY_NAME) {
    name = std::string(value);
  } else if (key == KEY_COMMENT) {
    comment = std::string(value);
  } else if (key == KEY_PLACE) {
    place.reset();
    if (value.starts_with(FACTORY_PREFIX)) {
      const std::string_view category = value.substr(FACTORY_PREFIX.size());
      if (!store) return true;
      for (const FactoryPreset& f : factory) {
        if (f.category == category) {
          place = Place::factory(std::string(category));
          break;
        }
      }
    } else if (value.starts_with(USER_PREFIX)) {
      const std::string_view folder = value.substr(USER_PREFIX.size());
      place = Place::user(folder.empty() ? std::nullopt : std::optional<std::string>(folder));
    }
  } else if (key == KEY_MODIFIED) {
    modified = value == "1";
  } else {
    return false;
  }
  return true;
}

// The state goes through splitmix, so it is never zero.
Rng::Rng(std::uint64_t seed) : state_(splitmix(seed)) {}

std::uint64_t Rng::next() {
  state_ = xorshift(state_);
  return state_ * STAR;
}

// Most significant 5 bits first; bits above SEED_BITS are ignored. Example: 33 gives "00011".
std::string seed_text(std::uint32_t seed) {
  std::string text(5, '0');
  for (std::size_t i = 0; i < 5; ++i) text[i] = CROCKFORD[(seed >> (5 * (4 - i))) & 31u];
  return text;
}

// One draw per spec, in spec order, so the same seed and specs give the same preset.
Preset random_preset(std::uint32_t seed, std::span<const ParamSpec> specs) {
  Rng rng(seed);
  Preset p;
  p.name = std::string(RANDOM_NAME);
  p.comment = cat(RANDOM_COMMENT, seed_text(seed));
  for (const ParamSpec& spec : specs) {
    const std::uint64_t draw = rng.next();
    float value = 0.0f;
    switch (spec.kind.which) {
      case ParamKind::Case::Stepped:
        if (!spec.kind.labels.empty()) {
          // A stepped value picks a label index from the draw modulo the label count, offset from
          // min.
          value = spec.clamp(spec.min + static_cast<float>(draw % spec.kind.labels.size()));
          break;
        }
        // A stepped parameter without labels is drawn like a continuous one.
        [[fallthrough]];
      case ParamKind::Case::Continuous:
        // Through the taper, so that the taper shapes the distribution.
        value = spec.denormalize(static_cast<float>(draw >> 40) * 0x1p-24f);
        break;
      case ParamKind::Case::Toggle:
        // A toggle is min or min + 1, then clamped.
        value = spec.clamp(spec.min + static_cast<float>(draw % 2));
        break;
    }
    p.values.push_back({spec.id, value});
  }
  return p;
}

// An exported library can always be dropped back on the editor.
static_assert(MAX_IMPORT_BYTES >= MAX_LIBRARY_BYTES);

Result<std::string> read_import_file(const std::string& path) {
  const std::string shown = shown_file_name(path);
  // Formats an errno value as its system message after the shown name.
  const auto failed = [&](int error) {
    return Failure{cat(shown, ": ", std::error_code(error, std::generic_category()).message())};
  };
  // Non-blocking, so that opening a pipe never waits for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return failed(errno);
  // Closes the descriptor on every return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return failed(errno);
  // Only regular files are read; the size check then rejects large files before any read.
  if (!S_ISREG(info.st_mode)) return Failure{cat(shown, " is not a file")};
  if (static_cast<std::uintmax_t>(info.st_size) > MAX_IMPORT_BYTES) {
    return Failure{cat(shown, " is too large for a preset (over ", std::to_string(MAX_IMPORT_BYTES >> 20), " MB)")};
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      // A read interrupted by a signal is retried.
      if (errno == EINTR) continue;
      return failed(errno);
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // The file may grow while it is read.
    if (text.size() > MAX_IMPORT_BYTES) {
      return Failure{cat(shown, " is too large for a preset (over ", std::to_string(MAX_IMPORT_BYTES >> 20), " MB)")};
    }
  }
  if (!is_valid_utf8(text)) return Failure{cat(shown, " is not UTF-8 text")};
  return text;
}

// ---------------------------------------------------------------------------
// The editor state's preset operations

void EditorState::set_presets(std::unique_ptr<PresetStore> store, std::vector<FactoryPreset> factory) {
  // set_presets replaces any earlier store and factory list.
  presets_.store.emplace(std::move(store));
  presets_.factory = std::move(factory);
}

void EditorState::set_preset_io(std::unique_ptr<PresetIo> io) { presets_.io = std::move(io); }

std::optional<EditorState::PresetSetup> EditorState::preset_setup() const {
  // No setup exists until a store has been set.
  if (!presets_.store) return std::nullopt;
  return PresetSetup{*presets_.store, presets_.factory};
}

void EditorState::load_preset(const Preset& preset) {
  // The comment is set first so it applies to the sound being loaded.
  presets_.comment = preset.comment;
  const std::vector<float> values = Preset::values_for(preset, table_);
  flush_engine();
  link_->send(EngineEvent::preset_changed());
  flush_wanted_ = true;
  // loading is true only while the grouped edit is applied.
  presets_.loading = true;
  {
    Edit e = model_.edit(Origin::Ui);
    e.group(values);
  }
  flush_engine();
  presets_.loading = false;
  // Name and modified are set after the edit and flush, so they hold over anything changed while
  // it was applied.
  presets_.name = preset.name;
  presets_.modified = false;
}

void EditorState::init_preset() {
  Preset init;
  init.name = std::string(INIT_NAME);
  load_preset(init);
  // The name is cleared after load so the session shows no name and a save falls back to save-as.
  presets_.name.reset();
  presets_.place.reset();
}

Status EditorState::step_preset(bool forward) {
  if (!presets_.store) return Failure{std::string(NO_PRESETS_YET)};
  const std::vector<PresetEntry> entries = preset_entries(presets_.factory, &*presets_.store);
  if (entries.empty()) return Failure{std::string(NO_PRESETS_YET)};

  // The current preset is located by matching both place and name; an unknown sound steps to the
  // first entry forward or the last backward.
  std::optional<std::size_t> at;
  if (presets_.name && presets_.place) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].place == *presets_.place && entries[i].name == *presets_.name) {
        at = i;
        break;
      }
    }
  }
  const std::size_t n = entries.size();
  // Wraps at both ends: with 5 entries and at 0, stepping back gives (0 + 5 - 1) % 5 = 4.
  const std::size_t next = at ? (forward ? (*at + 1) % n : (*at + n - 1) % n) : (forward ? 0 : n - 1);
  const PresetEntry& entry = entries[next];

  std::optional<std::string> text;
  if (entry.place.kind == Place::Kind::Factory) {
    for (const FactoryPreset& f : presets_.factory) {
      if (f.category == entry.place.category && f.name == entry.name) {
        text = std::string(f.text);
        break;
      }
    }
  } else {
    const PresetPath path = PresetPath::make(entry.place.folder, entry.name);
    text = presets_.store->read(path);
    // A file that is there but is no preset text (too large, not UTF-8) says why.
    if (!text) {
      if (auto why = presets_.store->unreadable(path)) return Failure{cat(curly(entry.name), ": ", *why)};
    }
  }
  if (!text) return Failure{cat(curly(entry.name), " has gone")};
  Result<Preset> parsed = Preset::parse(*text);
  if (!parsed) return Failure{cat(curly(entry.name), ": ", parsed.error())};
  // The file name, not the text's name key, names a stored preset.
  parsed->name = entry.name;
  load_preset(*parsed);
  // Set after load_preset, which leaves place alone.
  presets_.place = entry.place;
  return {};
}

Preset EditorState::capture_preset(std::string name) const {
  Preset p = Preset::capture(std::move(name), table_, model_.values());
  // Product and version are stamped only when app details are set.
  if (presets_.app) {
    p.product = presets_.app->product;
    p.version = presets_.app->version;
  }
  p.comment = presets_.comment;
  return p;
}

std::pair<std::string, std::string> EditorState::current_preset_text() const {
  // An unnamed sound is written under "Init".
  std::string name = presets_.name.value_or(std::string(INIT_NAME));
  std::string text = Preset::to_text(capture_preset(name), table_);
  return {std::move(name), std::move(text)};
}

Status EditorState::write_user_preset(std::string_view name, const std::optional<std::string>& folder) {
  if (!presets_.store) return Failure{std::string(NO_PRESETS)};
  // The store trims what it is given; the session keeps the name the store
  // keeps, so that stepping finds the saved preset again.
  Result<PresetPath> path = valid_path(PresetPath::make(folder, std::string(name)));
  if (!path) return Failure{path.error()};
  const std::string text = Preset::to_text(capture_preset(path->name), table_);
  // A failed write returns before the session changes.
  if (Status written = presets_.store->write(*path, text); !written) return written;
  presets_.name = path->name;
  presets_.place = Place::user(path->folder);
  presets_.modified = false;
  return {};
}

bool EditorState::save_preset_in_place() {
  // Returns false only when there is no user place or name to save into; a failed write still
  // returns true, with the error flashed.
  if (!presets_.name || !presets_.place || presets_.place->kind != Place::Kind::User) return false;
  const std::string name = *presets_.name;
  if (Status saved = write_user_preset(name, presets_.place->folder); !saved) {
    presets_.flash_message(saved.error());
  } else {
    presets_.flash_message(cat("Saved ", curly(*presets_.name)));
  }
  return true;
}

std::optional<LibraryExport> EditorState::export_library_text() const {
  if (!presets_.store) return std::nullopt;
  return export_library(*presets_.store, presets_.app);
}

Result<std::string> EditorState::import_preset_text(std::string_view text) {
  Result<Preset> parsed = Preset::parse(text);
  if (!parsed) return Failure{parsed.error()};
  // With app details set, a preset from another product or version is refused before anything
  // loads.
  if (presets_.app) {
    if (Status accepted = presets_.app->accepts(parsed->product, parsed->version); !accepted) {
      return Failure{accepted.error()};
    }
  }
  load_preset(*parsed);
  // An imported preset is not in the store, so it has no place.
  presets_.place.reset();
  return parsed->name;
}

void EditorState::import_and_flash(std::string_view text) {
  // Library text is imported into the store, which must exist; any other text is loaded as a
  // single preset.
  if (is_library(text)) {
    Result<Library> library = parse_library(text);
    if (!library) return presets_.flash_message(import_failed(library.error()));
    if (presets_.app) {
      if (Status accepted = check_library(*library, *presets_.app); !accepted) {
        return presets_.flash_message(import_failed(accepted.error()));
      }
    }
    if (!presets_.store) return presets_.flash_message(import_failed(NO_USER_PRESETS));
    return presets_.flash_message(import_library(*presets_.store, *library, presets_.app).summary());
  }
  Result<std::string> imported = import_preset_text(text);
  if (!imported) return presets_.flash_message(import_failed(imported.error()));
  presets_.flash_message(cat("Imported ", curly(*imported)));
}

bool EditorState::import_drop(const DropPayload& drop) {
  const auto* files = std::get_if<DroppedFiles>(&drop);
  // Drops other than files go to the io handler, if any.
  if (!files) return presets_.io && presets_.io->import_dropped(drop);
  bool taken = false;
  for (const std::string& path : files->paths) {
    // Files not named as import files are skipped; the result is true if any file was taken, even
    // if reading it failed.
    if (!is_import_file(std::filesystem::path(path).filename().string())) continue;
    taken = true;
    Result<std::string> text = read_import_file(path);
    if (!text) {
      // Each file flashes its own result, so a later file's message replaces an earlier one's.
      presets_.flash_message(import_failed(text.error()));
    } else {
      import_and_flash(*text);
    }
  }
  return taken;
}

// Each call advances the session's random state, so repeated calls give different seeds.
void EditorState::randomise_preset() { randomise_preset_seeded(presets_.draw_seed()); }

void EditorState::randomise_preset_seeded(std::uint32_t seed) {
  load_preset(random_preset(seed, table_));
  presets_.place.reset();
}

void EditorState::flash_preset(std::string message) { presets_.flash_message(std::move(message)); }

void EditorState::set_preset_name(std::optional<std::string> name) { presets_.name = std::move(name); }

void EditorState::set_preset_place(std::optional<Place> place) { presets_.place = std::move(place); }

void EditorState::take_preset_io_events() {
  // Drains every pending event; with no io handler nothing is taken.
  while (presets_.io) {
    std::optional<IoEvent> event = presets_.io->take_event();
    if (!event) break;
    if (auto* imported = std::get_if<io_event::Imported>(&*event)) {
      import_and_flash(imported->text);
    } else if (auto* exported = std::get_if<io_event::Exported>(&*event)) {
      presets_.flash_message(cat("Exported ", curly(exported->name)));
    } else if (auto* message = std::get_if<io_event::Message>(&*event)) {
      presets_.flash_message(std::move(message->text));
    }
  }
}

// Returns nothing when the request was handled here, PresetSaveAs when a save needs a name, and
// any other request unchanged.
std::optional<Request> EditorState::handle_preset_request(Request r) {
  if (const auto* step = std::get_if<request::PresetStep>(&r)) {
    Status stepped = step_preset(step->forward);
    // After a successful step the new name is flashed; a failed step flashes its error.
    presets_.flash_message(stepped ? presets_.name.value_or("") : stepped.error());
  } else if (std::holds_alternative<request::PresetSave>(r)) {
    // A sound with no user preset to save into asks for a name instead.
    if (!save_preset_in_place()) return Request{request::PresetSaveAs{}};
  } else if (std::holds_alternative<request::PresetInit>(r)) {
    init_preset();
  } else if (std::holds_alternative<request::PresetRandomise>(r)) {
    randomise_preset();
  } else {
    return r;
  }
  return std::nullopt;
}

}  // namespace lattica
