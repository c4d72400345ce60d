// Drops a file holding arbitrary bytes on an editor with a real preset store, as a
// user would drop a downloaded ".preset" or ".presetbank": the file is read with
// the drop's checks and imported as a preset or a library. Besides never crashing:
// the drop is taken exactly when the name is an import file's, it always leaves a
// message, every parameter keeps a value inside its range, a refused import changes
// no value, and the store lists only presets that read back.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lattica/editor/editor_state.hpp"
#include "lattica/host/presets.hpp"
#include "lattica/model/command_bindings.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lattica;

constexpr std::string_view GRIDS[] = {"LIN", "IRR", "TET"};
const ParamSpec TABLE[] = {
    continuous("Amount", 0, 100, 25).unit("%").id(1),
    continuous("Width", 10, 200, 50).unit("cents").taper(Taper::exp(44.72136f)).id(7),
    continuous("Tone", -6, 6, 0).unit("dB/oct").taper(Taper::bipolar()).decimals(1).id(13),
    stepped("Grid", GRIDS, 1).id(14),
    toggle("Dry Cut", false).id(16),
};
constexpr Control CONTROLS[] = {
    {{10, 10, 120, 20}, "preset", nullptr, ControlKind::Preset, ControlId{0}},
};
constexpr Layout LAYOUT{CONTROLS, {}, 200.0f, 100.0f};

// File names a drop may carry; the first byte of the input picks one.
constexpr const char* NAMES[] = {"Dropped.preset", "Dropped.presetbank", "DROPPED.PRESET", "notes.txt",
                                 "Bank.PresetBank", ".hidden.preset"};

// A scratch folder of this process on a memory file system where there is one,
// made once: its "drop" folder holds the dropped file of each run (removed again
// after the drop) and "store" is the preset store's root, which every run finds
// absent and leaves removed. Nothing else is made or removed per run, so nearly
// all the file system work of an execution is the product's own.
struct Scratch {
  fs::path dir, drop_dir, store_root;
  Scratch() {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    dir = base / ("ombrel-fuzz-drop-" + std::to_string(::getpid()));
    drop_dir = dir / "drop";
    store_root = dir / "store";
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    fs::create_directories(drop_dir);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

const Scratch& scratch() {
  static const Scratch folders;
  return folders;
}

std::unique_ptr<EditorState> make_state(const fs::path& store_root) {
  std::vector<float> defaults;
  for (const ParamSpec& s : TABLE) defaults.push_back(s.default_value);
  BridgeEnds ends = bridge_with_frame(defaults, std::size(TABLE), 16, 0);
  static std::vector<std::unique_ptr<EngineEnd>> engines;  // kept alive; never run
  engines.clear();
  engines.push_back(std::make_unique<EngineEnd>(std::move(ends.engine)));
  Bindings bindings;
  bindings.push_back(std::make_unique<PresetButton>());
  auto state = std::make_unique<EditorState>(LAYOUT, TABLE, std::move(bindings),
                                             std::make_unique<UiLink>(std::move(ends.ui)));
  state->set_product("Ombrel", "0.3.0");
  state->set_presets(std::make_unique<DirStore>(store_root), {});
  return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name = NAMES[size ? data[0] % std::size(NAMES) : 0];
  const fs::path& store_root = scratch().store_root;
  const fs::path file = scratch().drop_dir / name;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (size > 1) out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
  }
  std::error_code ignored;

  const auto state = make_state(store_root);
  const auto values = state->model().values();
  const std::vector<float> before(values.begin(), values.end());
  const bool taken = state->import_drop(DroppedFiles{{file.string()}});
  fs::remove(file, ignored);

  if (taken != is_import_file(name)) __builtin_trap();
  const auto& flash = state->presets().flash;
  if (taken && (!flash || flash->empty())) __builtin_trap();
  const auto now = state->model().values();
  const std::vector<float> after(now.begin(), now.end());
  for (std::size_t i = 0; i < std::size(TABLE); ++i) {
    if (!(after[i] >= TABLE[i].min && after[i] <= TABLE[i].max)) __builtin_trap();
  }
  // Only an imported preset changes the sound; a refusal or a library does not.
  const bool applied = flash && flash->starts_with("Imported \u201C");
  if (!applied && after != before) __builtin_trap();

  SharedStore store = state->preset_setup()->store;
  for (const Folder& folder : store.tree()) {
    for (const std::string& preset : folder.presets) {
      if (!store.read(PresetPath::make(folder.name, preset))) __builtin_trap();
    }
  }
  fs::remove_all(store_root, ignored);
  return 0;
}
