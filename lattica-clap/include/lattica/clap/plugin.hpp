#pragma once
// How a product tells the generic plug-in shell what it is. Nothing here knows
// CLAP: the product implements this interface and supplies its constant tables;
// only the shell translates between them and the host.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "lattica/bridge/engine.hpp"
#include "lattica/bridge/native.hpp"
#include "lattica/core/assets.hpp"
#include "lattica/editor/editor_state.hpp"
#include "lattica/host/presets.hpp"
#include "lattica/model/param.hpp"

namespace lattica {

// The sample rates the shell activates at, in Hz, both ends included: every
// rate hosts use, and the odd low ones validators try (1 kHz to 768 kHz).
// Activation at any other rate (zero, negative, not a number, infinite,
// absurdly small or large) is refused before the product's engine is built, so
// no engine ever sizes its storage for one.
inline constexpr double MIN_SAMPLE_RATE = 1000.0;
inline constexpr double MAX_SAMPLE_RATE = 768000.0;

// One page of remote controls offered to hosts (hardware controllers show up to
// eight knobs at a time): a section, a page name and the parameters by table
// index, at most eight, in the order the controller shows them.
struct RemotePage {
  std::string_view section;
  std::string_view name;
  std::span<const ParamIndex> params;
};

class LatticaPlugin {
 public:
  virtual ~LatticaPlugin() = default;

  // Descriptor strings; fields a product leaves empty are reported as "".
  virtual std::string_view id() const = 0;
  virtual std::string_view name() const = 0;
  virtual std::string_view vendor() const = 0;
  virtual std::string_view version() const = 0;
  virtual std::span<const std::string_view> features() const = 0;

  // The product's parameter table, in table order (the order is the index).
  virtual std::span<const ParamSpec> params() const = 0;

  // [main-thread] Builds the product's engine for a sample rate from
  // MIN_SAMPLE_RATE to MAX_SAMPLE_RATE. All its DSP storage is allocated here,
  // never while processing.
  virtual std::unique_ptr<Engine> engine(float sample_rate) const = 0;

  // [main-thread] Builds the editor's central state over the editor end of the
  // bridge, once per instance. The default builds a state without controls, for
  // a product that has no editor.
  virtual std::unique_ptr<EditorState> state(std::unique_ptr<EngineLink> link) const;

  // [main-thread] The faceplate image drawn under the controls, asked for each
  // time the editor window opens; none (the default) means the product has no
  // editor to show and opening it fails.
  virtual std::unique_ptr<core::RasterSource> faceplate() const { return nullptr; }

  // [main-thread] The user preset store handed to the editor state at init;
  // none runs the editor without user presets. The default keeps ".preset"
  // files in preset_directory().
  virtual std::unique_ptr<PresetStore> preset_store() const {
    auto directory = preset_directory();
    return directory ? std::make_unique<DirStore>(std::move(*directory)) : nullptr;
  }

  // [any-thread] The folder of the user's ".preset" files, which hosts index and
  // load presets from: the product's folder of the user's data directory; none
  // when there is no data home. Only names a path, never touches the disk.
  virtual std::optional<std::filesystem::path> preset_directory() const {
    auto store = DirStore::default_for(vendor(), name());
    return store ? std::optional<std::filesystem::path>(store->root_path()) : std::nullopt;
  }

  // [any-thread] The product's built-in presets in browsing order, a constant
  // list that keeps the rules of `FactoryPreset`; the default is none. The
  // editor lists them under FACTORY and steps through them before the user's,
  // and hosts index them as presets inside the module.
  virtual std::span<const FactoryPreset> factory_presets() const { return {}; }

  // Words in the engine's observation frame; the telemetry block reserves room
  // for this many. 0 when the engine reports no frame.
  virtual std::size_t frame_words() const { return 0; }

  // [any-thread] Samples by which the engine's output follows its input, the
  // same at every sample rate; reported to hosts through "clap.latency" so
  // that they can line the output up with other tracks. 0 by default.
  virtual std::uint32_t latency() const { return 0; }

  // The remote-control pages offered to hosts, in order; none (the default)
  // offers none. Indexes beyond the parameter table and parameters past the
  // eighth of a page are left out by the shell.
  virtual std::span<const RemotePage> remote_pages() const { return {}; }

  // [any-thread] Whether the plug-in offers a second, stereo input port named
  // "Sidechain" beside the main one, in every port configuration, whose
  // buffers reach the engine's process_with_sidechain(). None by default.
  virtual bool sidechain_input() const { return false; }
};

}  // namespace lattica
