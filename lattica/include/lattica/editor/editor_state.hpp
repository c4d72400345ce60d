#pragma once
// The editor's central state: one per plug-in instance, on the host's main
// thread, for the instance's whole life whether or not a window is open. It owns
// the parameter model and its undo history, the controller with one binding per
// control, the editor end of the engine bridge and the live telemetry readings.
// The plug-in shell talks only to this object; views come and go with windows.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lattica/bridge/native.hpp"
#include "lattica/core/clipboard.hpp"
#include "lattica/core/menu_queue.hpp"
#include "lattica/core/raster.hpp"
#include "lattica/core/telemetry.hpp"
#include "lattica/editor/library.hpp"
#include "lattica/editor/presets.hpp"
#include "lattica/editor/prompt.hpp"
#include "lattica/editor/theme.hpp"
#include "lattica/model/controller.hpp"
#include "lattica/model/layout.hpp"
#include "lattica/model/model.hpp"

namespace lattica {

class EditorState;

// A widget that reads the editor state (live readings, the clock, presets).
class EditorWidget {
 public:
  virtual ~EditorWidget() = default;
  // [main-thread] Looks at the state; answers whether the widget must be redrawn.
  virtual bool update(const EditorState& state) = 0;
  // [main-thread] Paints into the control's rectangle.
  virtual void draw(const core::PixmapMut& target, const Rect& rect, const core::Transform& transform) = 0;
};

using WidgetFactory = std::function<std::shared_ptr<EditorWidget>(EditorState&)>;

// Which reading feeds a meter control.
struct MeterSource {
  enum Kind : std::uint8_t { OutputPeaks, EngineSlot } kind = OutputPeaks;
  std::uint32_t slot = 0;  // EngineSlot only
  bool operator==(const MeterSource&) const = default;
};

// Telemetry readings kept between view ticks. Every reading has a version that
// grows by one whenever it changes, so widgets redraw only on change.
struct Live {
  static constexpr std::size_t CAPTURE = 4096;
  static constexpr std::size_t SHOWN = 1024;

  struct MeterEntry {
    ControlId control;
    MeterSource source;
    core::Ballistics ballistics;
    std::uint64_t version = 0;
  };

  std::vector<float> capture = std::vector<float>(CAPTURE, 0.0f);
  std::vector<float> scope = std::vector<float>(SHOWN, 0.0f);
  std::uint64_t scope_version = 0;
  core::ScopeStyle scope_style{};
  core::MeterStyle meter_style{};
  std::uint32_t channels = 0;
  std::array<float, 2> channel_peaks{};
  std::array<std::array<float, 2>, 4> engine_meters{};
  std::array<std::uint32_t, 16> engine_values{};
  std::uint64_t values_version = 0;
  std::vector<std::uint32_t> frame;
  std::uint64_t frame_version = 0;
  std::vector<MeterEntry> meters;
};

class EditorState {
 public:
  // [main-thread] Builds the model and the controller (checking the bindings
  // against the layout and the table: a mismatch stops the program with its
  // message), tells the engine side page 0 of every page group is shown, and
  // creates one meter reading per meter control.
  EditorState(const Layout& layout, std::span<const ParamSpec> table, Bindings bindings,
              std::unique_ptr<EngineLink> link);
  EditorState(const EditorState&) = delete;
  EditorState& operator=(const EditorState&) = delete;

  const Layout& layout() const { return layout_; }
  std::span<const ParamSpec> table() const { return table_; }
  Model& model() { return model_; }
  const Model& model() const { return model_; }
  Controller& controller() { return controller_; }
  const Controller& controller() const { return controller_; }
  EngineLink& link() { return *link_; }
  const Live& live() const { return live_; }
  const Theme& theme() const { return theme_; }
  void set_theme(const Theme& theme) { theme_ = theme; }

  // Product identity used by presets (captured presets carry it; imported ones
  // are checked against it).
  void set_product(std::string name, std::string version);
  const std::string& product_name() const { return product_name_; }
  const std::string& product_version() const { return product_version_; }

  // [main-thread] Replaces any earlier widget factory for `control`.
  void set_widget(ControlId control, WidgetFactory factory);
  const WidgetFactory* widget_factory(ControlId control) const;

  // [main-thread] Applies every host value that changed since the last poll
  // (origin Host), then flushes to the engine. Answers how many were applied.
  std::size_t pump();
  // [main-thread] A single host value or a complete host load. A load starts
  // every parameter from its default, clears undo and redo, and sends the whole
  // value set to the engine side as one load.
  void handle_host(const HostEvent& event);
  // [main-thread] Forwards the model's new non-host log events to the engine as
  // SetParam, BeginGesture and EndGesture, raising flush wanted.
  void flush_engine();
  // [main-thread] Runs one editing action with an edit of origin Ui, then
  // flushes to the engine.
  void edit(const std::function<void(Edit&)>& action);
  // [main-thread] Input for one control through its binding, then the requests
  // it made (pages, level matching) and the flush.
  void handle_control(ControlId control, const ControlEvent& event);
  bool undo();
  bool redo();
  // [main-thread] Undo and redo chosen in this editor's menu, for the window
  // to perform on its next tick against this state and no other.
  core::menu::Queue& menu_requests() { return menu_requests_; }

  // [main-thread] The tooltip of a control: the binding's own text, else for a
  // preset control the current preset's comment, else the first listed
  // parameter's name, two blanks and its formatted value.
  std::optional<std::string> describe(ControlId control) const;

  // [main-thread] Shows `page` in page group `group`; a page the group does not
  // have stops the program ("page group {} has no page {}").
  void show_page(std::size_t group, std::uint16_t page);
  std::span<const std::uint16_t> shown_pages() const { return shown_pages_; }
  bool pages_changed() const { return pages_changed_; }
  void clear_pages_changed() { pages_changed_ = false; }

  // [main-thread] The editor's entries for the saved state, and their restore:
  // known keys are applied in order, unknown ones ignored.
  std::vector<UiEntry> ui_state(float zoom) const;
  void restore_ui_state(std::span<const UiEntry> entries);

  // [main-thread] Sets `param` so that engine meter slot `slot` would read
  // `target_db`, as one complete edit. Nothing happens for a silent meter
  // (level absent or at most 0.001), a slot above 3 or an unknown parameter.
  void match_level(std::uint32_t slot, std::uint32_t param, float target_db);
  std::optional<core::Ballistics> meter_reading(ControlId control) const;
  // Stops the program for a control that is not a meter ("control {} is not a meter").
  void set_meter_source(ControlId control, MeterSource source);

  // [main-thread] Reads the telemetry into the live readings (run by the view on
  // every tick).
  void refresh_live(double now_ms);

  // The clipboard text fields paste from (the window installs the system's
  // while it is open); none pastes nothing.
  void set_clipboard(std::shared_ptr<core::Clipboard> clipboard) { clipboard_ = std::move(clipboard); }
  const std::shared_ptr<core::Clipboard>& clipboard() const { return clipboard_; }

  // The provider text fields ask for their text instead of editing in place
  // (for hosts where the editor cannot take the keyboard), or none.
  void set_text_prompt(std::shared_ptr<TextPrompt> prompt) { text_prompt_ = std::move(prompt); }
  const std::shared_ptr<TextPrompt>& text_prompt() const { return text_prompt_; }

  // The zoom the window shows (set by the window host) and the zoom the user
  // asked for from the editor menu, which the window host takes and asks the
  // host to resize to, as it does for a restored zoom.
  float zoom() const { return zoom_; }
  void set_zoom(float zoom) { zoom_ = zoom; }
  void request_zoom(float zoom) { zoom_request_ = zoom; }
  std::optional<float> take_zoom_request() { return std::exchange(zoom_request_, std::nullopt); }

  // The editor clock (milliseconds) and the last pointer position.
  double clock() const { return clock_ms_; }
  void set_clock(double now_ms) { clock_ms_ = now_ms; }
  std::optional<Point> pointer() const { return pointer_; }
  void set_pointer(std::optional<Point> p) { pointer_ = p; }

  // Whether something was sent over the link since the flag was last taken.
  bool flush_wanted() const { return flush_wanted_; }
  bool take_flush_wanted() { return std::exchange(flush_wanted_, false); }

  // [main-thread] Log events the view has not yet seen, advancing its cursor;
  // a new view first skips what came before it. The log keeps at most VIEW_LAG
  // events for a view that does not read (no window open): beyond that the
  // view's place is dropped and `take_view_overrun` answers true once, telling
  // the view to redraw every control.
  static constexpr std::size_t VIEW_LAG = 4096;
  EventLog::Events read_for_view();
  void skip_view_to_end();
  bool take_view_overrun();

  // [main-thread] Requests made by bindings that the view or the presets
  // handle (panels, menus, preset commands); pages and level matching are
  // handled here.
  std::vector<Request> take_requests() { return std::exchange(requests_, {}); }

  // ---- Presets (defined in presets.cpp). All [main-thread]. Operations that
  // can fail answer the message and change neither the sound nor the preset
  // state; the request handlers flash it.

  PresetSession& presets() { return presets_; }
  const PresetSession& presets() const { return presets_; }
  // Installs the user store (shared from now on) and the factory list.
  void set_presets(std::unique_ptr<PresetStore> store, std::vector<FactoryPreset> factory);
  // Installs the file-dialog provider, replacing an earlier one.
  void set_preset_io(std::unique_ptr<PresetIo> io);
  struct PresetSetup {
    SharedStore store;
    std::vector<FactoryPreset> factory;
  };
  // A new handle to the store with the factory list; none without a store.
  std::optional<PresetSetup> preset_setup() const;

  // Applies a preset as one undo step: values clamped, missing ones at their
  // defaults, the engine told first. Sets the name and comment, clears the
  // modified flag; the place is left to the caller.
  void load_preset(const Preset& preset);
  // Every parameter to its default as one undo step; no name, no place.
  void init_preset();
  // Applies the previous or next preset across all places, wrapping; from a
  // sound that is not in the list, forward takes the first and backward the last.
  Status step_preset(bool forward);
  // Saves the current sound into the store under (folder, name) and makes it
  // the current preset.
  Status write_user_preset(std::string_view name, const std::optional<std::string>& folder);
  // Writes the current user preset again, flashing the outcome; false when the
  // sound has no user preset to save into (the caller asks for a name).
  bool save_preset_in_place();
  // The current sound as a preset named `name`, with the product, version and
  // comment of the session.
  Preset capture_preset(std::string name) const;
  // The current name ("Init" when none) and the sound's text under it.
  std::pair<std::string, std::string> current_preset_text() const;
  // Every user preset as one library text; none without a store.
  std::optional<LibraryExport> export_library_text() const;
  // Applies a preset text from outside (checked against the product) and
  // answers its name; it gets no place.
  Result<std::string> import_preset_text(std::string_view text);
  // Imports a preset or a library text, flashing the outcome.
  void import_and_flash(std::string_view text);
  // Imports the ".preset" and ".presetbank" files of a drop; other drops go to
  // the provider. Answers whether the drop was taken.
  bool import_drop(const DropPayload& drop);
  // A random sound from the session's generator, or from `seed` (25 bits).
  void randomise_preset();
  void randomise_preset_seeded(std::uint32_t seed);
  void flash_preset(std::string message);
  void set_preset_name(std::optional<std::string> name);
  void set_preset_place(std::optional<Place> place);
  // Reacts to the provider's finished dialogs, in order.
  void take_preset_io_events();

 private:
  void handle_requests();
  // Step, save, init and random are handled here; what remains for the view
  // (browser, save as) is answered.
  std::optional<Request> handle_preset_request(Request r);
  void compact();

  const Layout& layout_;
  std::span<const ParamSpec> table_;
  Model model_;
  Controller controller_;
  std::unique_ptr<EngineLink> link_;
  std::vector<std::pair<ControlId, WidgetFactory>> widget_factories_;
  std::vector<std::uint16_t> shown_pages_;
  bool pages_changed_ = false;
  LogCursor engine_cursor_ = 0;
  LogCursor view_cursor_ = 0;
  bool view_overrun_ = false;
  Live live_;
  Theme theme_;
  std::string product_name_;
  std::string product_version_;
  std::optional<Point> pointer_;
  double clock_ms_ = 0.0;
  bool flush_wanted_ = false;
  std::vector<Request> requests_;
  core::menu::Queue menu_requests_;
  PresetSession presets_;
  std::shared_ptr<core::Clipboard> clipboard_;
  std::shared_ptr<TextPrompt> text_prompt_;
  float zoom_ = 1.0f;
  std::optional<float> zoom_request_;
};

}  // namespace lattica
