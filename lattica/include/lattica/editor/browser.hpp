#pragma once
// The preset browser: places (factory categories and user folders) on the left,
// the presets of the selected place on the right, a search field above and the
// command buttons below. Every change to the user presets goes through the
// store; applying a preset goes through the editor's preset operations. Also the
// save-as dialog, which the browser and the save-as command share.
// Everything is [main-thread].
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lattica/editor/dialog.hpp"
#include "lattica/editor/list.hpp"
#include "lattica/editor/presets.hpp"
#include "lattica/editor/textfield.hpp"

namespace lattica {

// The browser's and the save-as dialog's rectangle on a W × H face:
// min(520, W − 16) × min(320, H − 16), centred.
Rect browser_rect(float face_w, float face_h);

// The save-as dialog (280 × 130) centred over `over` and kept inside the face;
// none without a store. The folder starts at the current preset's user folder,
// else at `folder`.
std::unique_ptr<Panel> save_as_dialog(EditorState& state, const Rect& over, std::optional<std::string> folder);

// The preset browser over the face; none without a store.
std::unique_ptr<Panel> browser_for(EditorState& state);

// One row of the browser's left column.
struct PlaceRow {
  enum class Kind : std::uint8_t { Header, Place, NewFolder };
  Kind kind = Kind::Header;
  std::string text;  // the header's text
  Place place;
  std::string label() const;
};

class PresetBrowser final : public Panel {
 public:
  // State shared with the menus, dialogs and fields the browser opens.
  struct Shared {
    SharedStore store;
    std::vector<FactoryPreset> factory;
    std::optional<std::string> message;
    std::optional<Place> select;
    bool changed = false;
  };

  PresetBrowser(Rect rect, EditorState& state);

  Rect rect() const override { return rect_; }
  void draw(const core::PixmapMut& target, const core::Transform& transform, const core::IRect& clip) override;
  CursorKind cursor(float x, float y) const override;
  Reply input(const core::input::RawInput& input, EditorState& state) override;
  std::optional<Rect> opaque() const override;
  bool takes_text() const override { return true; }
  PanelRedraw update(const EditorState& state) override;

  // For tests and the snapshot tool: what is shown.
  const Place& selected_place() const { return selected_; }
  const std::vector<PlaceRow>& place_rows() const { return place_rows_; }
  const std::vector<PresetEntry>& entries() const { return entries_; }
  const List& places() const { return places_; }
  const List& presets() const { return presets_list_; }
  const TextField& search() const { return search_; }
  std::optional<std::string> message() const;
  // Geometry.
  Rect close_rect() const;
  struct Button {
    std::string label;
    Rect rect;
  };
  std::vector<Button> buttons() const;
  Rect row_menu_rect(const List& list, std::size_t row) const;

 private:
  void rebuild(const EditorState& state);
  void rebuild_presets(const EditorState& state);
  void select_place_row();
  Reply press(const core::input::PointerDown& e, EditorState& state);
  Reply choose_place(std::size_t row, EditorState& state);
  Reply choose_preset(std::size_t row, EditorState& state);
  Reply footer(const std::string& label, const Rect& button, EditorState& state);
  Reply preset_menu(std::size_t row, Point at, EditorState& state);
  Reply folder_menu(std::size_t row, Point at, EditorState& state);
  Rect menu_at(Point at, float w, float h, const EditorState& state) const;
  std::optional<std::size_t> user_preset_row(Point p) const;
  std::optional<std::size_t> drop_row(Point p) const;
  Rect confirm_rect(const EditorState& state) const;

  Rect rect_;
  Place selected_;
  TextField search_;
  std::vector<PresetEntry> entries_;  // the right column's rows
  std::vector<PresetEntry> all_entries_;  // every preset, as last read
  std::vector<std::string> all_lower_;    // their names in lower case
  std::vector<PlaceRow> place_rows_;
  List places_;
  List presets_list_;
  std::shared_ptr<Shared> shared_;
  bool has_io_ = false;
  bool can_share_ = false;
  float scale_ = 1.0f;
  std::optional<std::string> seen_name_;
  std::optional<Place> seen_place_;
  std::optional<std::string> seen_flash_;
  std::optional<std::string> drawn_message_;
  // Dragging a user preset onto a place.
  std::optional<std::size_t> armed_;
  Point press_at_;
  Point pointer_;
  bool dragging_ = false;
};

}  // namespace lattica
