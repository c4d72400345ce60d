#pragma once
// The editor's preset state: which preset the current sound came from, whether
// the sound changed since, a short status message, and the handles to the user
// store, the factory list and the file-dialog provider. The operations that
// change the sound (apply, step, init, random, import) are operations of the
// editor state, which owns this record; what needs no model lives here.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lattica/model/preset_store.hpp"
#include "lattica/model/control_event.hpp"
#include "lattica/model/preset.hpp"

namespace lattica {

// A (key, value) text pair saved with the host's project.
using UiEntry = std::pair<std::string, std::string>;

// Which collection a preset belongs to.
struct Place {
  enum class Kind : std::uint8_t { Factory, User };
  Kind kind = Kind::User;
  std::string category;               // Factory only
  std::optional<std::string> folder;  // User only; absent for the root folder

  static Place factory(std::string category) { return {Kind::Factory, std::move(category), std::nullopt}; }
  static Place user(std::optional<std::string> folder) { return {Kind::User, {}, std::move(folder)}; }
  bool operator==(const Place&) const = default;
};

// One preset of the list that stepping and the browser walk through.
struct PresetEntry {
  Place place;
  std::string name;
  bool operator==(const PresetEntry&) const = default;
};

// Every preset in stepping order: the factory list in its order, then the
// store's presets folder by folder in tree order (root first).
std::vector<PresetEntry> preset_entries(std::span<const FactoryPreset> factory, const PresetStore* store);

// The outcome of a file dialog.
namespace io_event {
struct Imported {
  std::string text;  // the chosen file's text
};
struct Exported {
  std::string name;  // the written file's name
};
// A complete message, already prefixed "Couldn't import: " or "Couldn't export: ".
struct Message {
  std::string text;
};
}  // namespace io_event
using IoEvent = std::variant<io_event::Imported, io_event::Exported, io_event::Message>;

// File dialogs and sharing, as the platform offers them. Dialogs never block:
// their outcomes are collected with `take_event` on the editor's ticks.
class PresetIo {
 public:
  virtual ~PresetIo() = default;
  // [main-thread] Offers `text` for saving under the suggested `file_name`.
  // ("export" and "import" are C++ keywords, hence the longer names.)
  virtual void export_file(std::string_view file_name, std::string_view text) = 0;
  // [main-thread] Lets the user pick a file to import.
  virtual void import_file() = 0;
  // [main-thread] Offers a drop that is not a list of files; answers whether it
  // was taken.
  virtual bool import_dropped(const DropPayload& /*data*/) { return false; }
  // [main-thread] Whether `share` works.
  virtual bool can_share() const { return false; }
  // [main-thread] Publishes a preset given by its name and text.
  virtual Status share(std::string_view /*name*/, std::string_view /*text*/) {
    return Failure{"sharing isn't available here"};
  }
  // [main-thread] The next finished dialog outcome, oldest first.
  virtual std::optional<IoEvent> take_event() = 0;
};

// How long a flash message stays in the preset field, in milliseconds.
inline constexpr double FLASH_MS = 1500.0;

// The preset part of the editor state. Everything runs on the main thread.
struct PresetSession {
  std::optional<std::string> name;     // absent at start and after Init
  std::optional<Place> place;          // absent for Init, imported and random sounds
  std::optional<std::string> comment;  // of the last applied preset; saved with the sound
  bool modified = false;
  std::optional<std::string> flash;
  std::optional<SharedStore> store;  // absent when the product has no data home
  std::vector<FactoryPreset> factory;
  std::unique_ptr<PresetIo> io;
  std::optional<AppVersion> app;
  std::uint64_t random_state = 0;
  bool loading = false;  // raised while a preset is being applied

  // Replaces the flash text; an equal text flashed again restarts its time.
  void flash_message(std::string message);
  // [main-thread] Ages the flash on the editor's clock: a new flash is noted at
  // `now_ms` and cleared once FLASH_MS have passed. Answers whether the flash
  // text changed.
  bool age_flash(double now_ms);

  // Parameter values reached the engine from the editor: the sound is modified
  // unless a preset is being applied.
  void note_editor_change() {
    if (!loading) modified = true;
  }

  // Mixes the editor clock (the bits of its 64-bit float) into the random state.
  void mix_clock(double now_ms);
  // Draws the next 25-bit seed from the random state.
  std::uint32_t draw_seed();

  // The "preset.*" entries of the saved interface state, each only when present.
  std::vector<UiEntry> ui_entries() const;
  // Clears name, comment, place and the modified flag before a restore.
  void clear_restored();
  // Applies one restored entry; answers false for a key that is not a preset key.
  bool restore_entry(std::string_view key, std::string_view value);

 private:
  std::uint64_t flash_serial_ = 0;  // bumped by every flash
  std::uint64_t flash_seen_ = 0;    // the serial whose expiry is noted
  std::optional<std::string> flash_seen_text_;
  double flash_expiry_ = 0.0;
};

// The xorshift64* generator of random sounds, seeded through the SplitMix64
// finaliser (a zero result becomes 1, since zero is xorshift's fixed point).
class Rng {
 public:
  explicit Rng(std::uint64_t seed);
  std::uint64_t next();
  // A uniform float in [0, 1) from the top 24 bits of a draw.
  float uniform() { return static_cast<float>(next() >> 40) * 0x1p-24f; }

 private:
  std::uint64_t state_;
};

// Five characters of Crockford's Base32, most significant first ("00000" ..
// "ZZZZZ" for 25-bit seeds).
std::string seed_text(std::uint32_t seed);

// The random sound of `seed` over `specs`: one draw per parameter in table order
// (continuous through the taper, discrete by position), named "Random" with the
// comment "Random, seed XXXXX".
Preset random_preset(std::uint32_t seed, std::span<const ParamSpec> specs);

// Dropped files larger than this are refused rather than read into memory.
inline constexpr std::uintmax_t MAX_IMPORT_BYTES = 16u << 20;

// [main-thread] The text of a file offered for import: a regular file (links
// followed) of at most MAX_IMPORT_BYTES holding UTF-8. Devices, pipes and folders
// are refused without being opened for reading, so a drop cannot block the editor.
Result<std::string> read_import_file(const std::string& path);

}  // namespace lattica
