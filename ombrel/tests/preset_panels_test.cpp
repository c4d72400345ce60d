// The editor menu, the preset browser and the dialogs through the product's
// editor view, driven with raw input as the window delivers it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "golden.hpp"
#include "lattica/editor/browser.hpp"
#include "lattica/editor/editor_menu.hpp"
#include "lattica/editor/textfield.hpp"
#include "lattica/host/presets.hpp"
#include "ombrel/engine.hpp"
#include "ombrel/faceplate.hpp"
#include "ombrel/offscreen.hpp"
#include "ombrel/params.hpp"
#include "test_support/alloc_counter.hpp"
#include "test_support/temp_dir.hpp"

namespace ombrel {
namespace {

namespace fs = std::filesystem;
namespace in = lattica::core::input;
using lattica::Key;
using lattica::Modifiers;
using lattica::NamedKey;
using lattica::Point;
using lattica::PointerButton;

// Menu rows (row 0 is the heading).
enum Row { Undo = 1, Redo, Browse, Save, SaveAs, Previous, Next, Init, Random, Import, ExportPreset, ExportAll, Zoom };

// Wraps an offscreen editor and a temporary preset folder, and feeds input with a clock that
// advances 1 ms per event so each event has a later time than the one before.
struct Rig {
  test_support::TempDir dir;
  Offscreen editor;
  double now = 0.0;

  explicit Rig(bool with_store = true) {
    // A `DirStore` on the temporary folder gives the menu and browser a store to work on;
    // `Rig(false)` leaves the session without one.
    if (with_store) editor.state().set_presets(std::make_unique<lattica::DirStore>(dir.path()), {});
    // One tick before any input lets the editor lay out its first frame.
    editor.tick(now);
  }
  lattica::EditorState& state() { return editor.state(); }
  lattica::EditorView& view() { return editor.view(); }

  void write(const std::string& rel, const std::string& name) {
    const fs::path p = dir.path() / rel;
    fs::create_directories(p.parent_path());
    // Each preset file names itself and sets `p1` to 40, so loading one is visible in the model's
    // values.
    std::ofstream(p) << "name = " << name << "\np1 = 40\n";
  }
  void tick(double ms = 16.0) {
    now += ms;
    editor.tick(now);
  }
  void move(Point p) { editor.input({now += 1.0, in::PointerMove{{}, p}}); }
  // Moving first puts the pointer over the target before the press, as a real mouse would; the
  // tick afterwards lets queued commands and panel changes take effect.
  void click(Point p, PointerButton::Which which = PointerButton::Left, Modifiers mods = {}) {
    move(p);
    editor.input({now += 1.0, in::PointerDown{mods, p, {which, 0}}});
    editor.input({now += 1.0, in::PointerUp{mods, p, {which, 0}}});
    tick();
  }
  // Each key is sent as a press followed by a release.
  void key(Key k, Modifiers mods = {}) {
    editor.input({now += 1.0, in::KeyEvent{k, mods, true}});
    editor.input({now += 1.0, in::KeyEvent{k, mods, false}});
  }
  void type(std::string_view text) {
    // Each byte becomes one key, so only single-byte characters type correctly here.
    for (char c : text) key(static_cast<char32_t>(c));
  }
  // Dereferences the optional, so a panel must be open when this is called.
  lattica::Rect top() { return *view().top_panel_rect(); }
  template <class T>
  T* top_as() {
    // Only the topmost panel is looked at; a panel of another type also gives null.
    if (view().panel_count() == 0) return nullptr;
    auto use = view().panel(view().panel_count() - 1).try_use();
    return use ? dynamic_cast<T*>(&**use) : nullptr;
  }
  // The centre of row `i` of the list panel on top.
  Point row(std::size_t i) {
    const lattica::Rect r = top();
    // Rows are 18 px tall below a 3 px top inset, so row 2's centre sits 3 + 36 + 9 = 48 px below
    // the panel's top edge, 20 px in from its left.
    return {r.x + 20.0f, r.y + 3.0f + 18.0f * static_cast<float>(i) + 9.0f};
  }
  // Right-click on the face's blank area, then choose a menu row.
  void menu(Row r) {
    // (20, 20) is blank face, so the right click opens the editor menu there rather than reaching
    // a control.
    click({20.0f, 20.0f}, PointerButton::Right);
    // A failed ASSERT only returns from `menu`, so the calling test carries on; the checks that
    // follow then fail on their own.
    ASSERT_NE(top_as<lattica::List>(), nullptr);
    click(row(r));
  }
  const lattica::PresetSession& session() { return state().presets(); }
};

TEST(EditorMenu, OpensAtThePointerOnRightClickAndClosesOnEscapeOrOutside) {
  Rig rig;
  rig.click({300.0f, 20.0f}, PointerButton::Right);
  ASSERT_EQ(rig.view().panel_count(), 1u);
  // The menu's top-left corner sits exactly at the pointer.
  EXPECT_EQ(rig.top().x, 300.0f);
  EXPECT_EQ(rig.top().y, 20.0f);
  EXPECT_EQ(rig.top_as<lattica::List>()->items()[0], "Init");
  rig.key(NamedKey::Escape);
  EXPECT_EQ(rig.view().panel_count(), 0u);
  // Near the bottom right corner it stays inside the face.
  rig.click({990.0f, 320.0f}, PointerButton::Right);
  // The 2000 × 660 frame at zoom 2 (see the zoom test) makes the face 1000 × 330, so these bounds
  // keep the menu 2 px inside its right and bottom edges.
  EXPECT_LE(rig.top().x + rig.top().w, 998.0f);
  EXPECT_LE(rig.top().y + rig.top().h, 328.0f);
  rig.click({10.0f, 10.0f});  // outside: closes, reaches nothing
  EXPECT_EQ(rig.view().panel_count(), 0u);
  // A right press on a knob opens it too: no binding takes the right button.
  rig.click(faceplate::CONTROLS[0].rect.centre(), PointerButton::Right);
  EXPECT_EQ(rig.view().panel_count(), 1u);
}

// Each preset entry does what the preset command binding of the same name does.
TEST(EditorMenu, PresetEntriesQueueTheBindingsCommands) {
  struct Case {
    Row row;
    std::optional<std::string> name;
    std::optional<lattica::Place> place;
    std::optional<std::string> flash;
    std::size_t panels;
  };
  const lattica::Place root = lattica::Place::user(std::nullopt);
  const lattica::Place f = lattica::Place::user("F");
  // With nothing loaded, Next starts at the first preset at the top level ("A"), and Previous goes
  // back to the last one, "C" inside folder F. Random names the state "Random" with no place, and
  // Init clears name and place.
  const Case cases[] = {
      {Next, "A", root, "A", 0},
      {Previous, "C", f, "C", 0},
      {Init, std::nullopt, std::nullopt, std::nullopt, 0},
      {Random, "Random", std::nullopt, std::nullopt, 0},
      {Save, std::nullopt, std::nullopt, std::nullopt, 1},  // nothing to save into: the save-as dialog
      {SaveAs, std::nullopt, std::nullopt, std::nullopt, 1},
      {Browse, std::nullopt, std::nullopt, std::nullopt, 1},
      {ExportPreset, std::nullopt, std::nullopt, "No file dialog is available", 0},
      {Import, std::nullopt, std::nullopt, "No file dialog is available", 0},
  };
  // A fresh rig for each row keeps one command's session state from leaking into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    Rig rig;
    rig.write("A.preset", "A");
    rig.write("B.preset", "B");
    rig.write("F/C.preset", "C");
    rig.menu(c.row);
    EXPECT_EQ(rig.session().name, c.name);
    EXPECT_EQ(rig.session().place, c.place);
    EXPECT_EQ(rig.session().flash, c.flash);
    EXPECT_EQ(rig.view().panel_count(), c.panels);
  }
  // Save after stepping writes the preset in place and flashes.
  Rig rig;
  rig.write("A.preset", "A");
  // Next loads "A" first, so Save has a preset to overwrite instead of opening a dialog.
  rig.menu(Next);
  rig.menu(Save);
  EXPECT_EQ(rig.session().flash, "Saved \u201CA\u201D");
  EXPECT_EQ(rig.view().panel_count(), 0u);
  std::ifstream saved(rig.dir.path() / "A.preset");
  std::stringstream text;
  text << saved.rdbuf();
  // The saved file carries the product line, which the hand-written fixture did not have, so the
  // file really was rewritten.
  EXPECT_NE(text.str().find("product = Ombrel"), std::string::npos);
}

TEST(EditorMenu, UndoAndRedoEqualTheModelsOwn) {
  Rig by_menu;
  Offscreen by_model;
  // The same one-gesture edit goes to both editors, giving each a single undo step to compare.
  for (lattica::EditorState* s : {&by_menu.state(), &by_model.state()}) {
    s->edit([](lattica::Edit& e) {
      e.begin(Mix);
      e.set(Mix, 30.0f);
      e.end(Mix);
    });
  }
  // Redo is dimmed (nothing undone yet) and choosing it does nothing.
  by_menu.menu(Redo);
  // A dimmed entry leaves the menu open, so Escape has to close it before the next `menu` call
  // right-clicks again.
  EXPECT_EQ(by_menu.view().panel_count(), 1u);
  by_menu.key(NamedKey::Escape);
  by_menu.menu(Undo);
  by_model.state().undo();
  EXPECT_EQ(by_menu.state().model().values()[Mix], by_model.state().model().values()[Mix]);
  // Undo returns Mix to its default because the edit above was the only change.
  EXPECT_EQ(by_menu.state().model().values()[Mix], PARAMS[Mix].default_value);
  by_menu.menu(Redo);
  by_model.state().redo();
  EXPECT_EQ(by_menu.state().model().values()[Mix], 30.0f);
  EXPECT_EQ(by_menu.state().model().values()[Mix], by_model.state().model().values()[Mix]);
}

TEST(EditorMenu, ZoomStepsResizeThroughTheHost) {
  Rig rig;
  rig.menu(Zoom);
  auto* zooms = rig.top_as<lattica::List>();
  ASSERT_NE(zooms, nullptr);
  // Five zoom steps; index 1 is 100 % and index 4 is 200 %.
  EXPECT_EQ(zooms->items().size(), 5u);
  EXPECT_EQ(zooms->selected(), 1u);  // 100 %
  rig.click(rig.row(4));             // 200 %
  // The zoom goes through a resize request to the host, counted once, and the frame doubles to
  // 2000 × 660.
  EXPECT_EQ(rig.editor.resizes(), 1);
  EXPECT_EQ(rig.view().frame_size(), (std::pair<std::uint32_t, std::uint32_t>{2000u, 660u}));
  EXPECT_EQ(rig.state().zoom(), 2.0f);
}

TEST(EditorMenu, FlashShowsAsAToastThatExpires) {
  Rig rig;
  // The store folder is empty, so Next has nothing to load and only flashes a message.
  rig.menu(Next);  // no presets yet
  EXPECT_EQ(rig.session().flash, "No presets yet");
  rig.editor.render();
  // The toast sits at the top of the display, in the panel colour.
  const lattica::Rect d = faceplate::CONTROLS[10].rect;
  const auto& frame = rig.editor.frame();
  // Samples the pixel at the horizontal centre of control 10's rectangle, 10 px below its top
  // edge.
  const auto px = frame.pixel(static_cast<std::uint32_t>(d.x + d.w / 2), static_cast<std::uint32_t>(d.y + 10));
  EXPECT_EQ(px, (lattica::core::Rgba8{24, 24, 27, 255}));
  // After 1600 ms of ticking the flash is gone from the session.
  rig.tick(1600.0);
  EXPECT_FALSE(rig.session().flash);
}

// --- The browser

struct BrowserRig : Rig {
  BrowserRig() {
    write("Warm Pad.preset", "Warm Pad");
    write("Bass/Sub.preset", "Sub");
    write("Bass/Growl.preset", "Growl");
    write("Keys/Rhodes.preset", "Rhodes");
    menu(Browse);
  }
  lattica::PresetBrowser& b() { return *top_as<lattica::PresetBrowser>(); }
  // The centre of row i of one of the browser's lists.
  Point in_list(const lattica::List& list, std::size_t i) {
    const lattica::Rect r = list.row_rect(i);
    return {r.x + 30.0f, r.y + 9.0f};
  }
  std::size_t place_row(const std::string& label) {
    const auto& rows = b().place_rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Folder rows are indented three spaces under the "USER" heading row. A missing label fails
      // the test and returns row 0.
      if (rows[i].label() == "   " + label) return i;
    }
    ADD_FAILURE() << "no place row " << label;
    return 0;
  }
  std::vector<std::string> shown() { return b().presets().items(); }
};

TEST(PresetBrowser, PicksAFolderAndAPreset) {
  BrowserRig rig;
  ASSERT_NE(rig.top_as<lattica::PresetBrowser>(), nullptr);
  EXPECT_EQ(rig.top(), (lattica::Rect{240, 8, 520, 314}));
  EXPECT_EQ(rig.b().place_rows()[0].label(), "USER");
  EXPECT_EQ(rig.shown(), (std::vector<std::string>{"Warm Pad"}));
  rig.click(rig.in_list(rig.b().places(), rig.place_row("Bass")));
  // Presets within a folder are listed alphabetically, so "Growl" comes before "Sub".
  EXPECT_EQ(rig.shown(), (std::vector<std::string>{"Growl", "Sub"}));
  rig.click(rig.in_list(rig.b().presets(), 1));
  EXPECT_EQ(rig.session().name, "Sub");
  EXPECT_EQ(rig.session().place, lattica::Place::user("Bass"));
  EXPECT_EQ(rig.session().flash, "Sub");
  EXPECT_EQ(rig.b().presets().selected(), 1u);
  EXPECT_EQ(rig.b().message(), "Sub");
  // The file's `p1 = 40` lands in the first model value.
  EXPECT_EQ(rig.state().model().values()[0], 40.0f);
  // Next steps on from the browser's choice across places.
  rig.key(NamedKey::Escape);
  // From Sub, the last preset in Bass, Next moves into Keys (Rhodes) and then wraps round to the
  // top level (Warm Pad), so stepping runs across folders in browser order.
  rig.menu(Next);
  EXPECT_EQ(rig.session().name, "Rhodes");
  rig.menu(Next);
  EXPECT_EQ(rig.session().name, "Warm Pad");
}

TEST(PresetBrowser, SearchNarrowsAsTyped) {
  BrowserRig rig;
  rig.type("r");
  // Search covers every folder and ignores case: "r" finds Warm Pad, Growl and the capital R of
  // Rhodes, but not Sub. Each hit is labelled with its place.
  EXPECT_EQ(rig.shown(), (std::vector<std::string>{"Warm Pad  \u00B7  User \u00B7 Uncategorised",
                                                   "Growl  \u00B7  User \u00B7 Bass",
                                                   "Rhodes  \u00B7  User \u00B7 Keys"}));
  rig.type("h");
  EXPECT_EQ(rig.shown(), (std::vector<std::string>{"Rhodes  \u00B7  User \u00B7 Keys"}));
  rig.type("x");
  EXPECT_TRUE(rig.shown().empty());
  // Three backspaces empty the "rhx" query, and the list goes back to the selected folder's
  // presets.
  for (int i = 0; i < 3; ++i) rig.key(NamedKey::Backspace);
  EXPECT_EQ(rig.shown(), (std::vector<std::string>{"Warm Pad"}));
  // Blanks alone are no search; a character no name may hold matches nothing.
  rig.type("  ");
  EXPECT_EQ(rig.shown(), (std::vector<std::string>{"Warm Pad"}));
  rig.type("/");
  EXPECT_TRUE(rig.shown().empty());
}

TEST(PresetBrowser, RenamesPresetsAndFoldersInlineAndMakesFolders) {
  BrowserRig rig;
  // The current preset's rename follows into the session.
  rig.click(rig.in_list(rig.b().presets(), 0));
  // Each list row has its own row menu; row 0 of that menu is Rename.
  const lattica::Rect dots = rig.b().row_menu_rect(rig.b().presets(), 0);
  rig.click(dots.centre());
  rig.click(rig.row(0));  // Rename
  ASSERT_NE(rig.top_as<lattica::TextField>(), nullptr);
  // The rename field opens with the current name selected, so typing replaces it.
  EXPECT_EQ(rig.top_as<lattica::TextField>()->title(), "Preset Name");
  rig.type("Cold Pad");
  rig.key(NamedKey::Enter);
  rig.tick();
  EXPECT_TRUE(fs::exists(rig.dir.path() / "Cold Pad.preset"));
  EXPECT_FALSE(fs::exists(rig.dir.path() / "Warm Pad.preset"));
  EXPECT_EQ(rig.session().name, "Cold Pad");
  EXPECT_EQ(rig.shown(), (std::vector<std::string>{"Cold Pad"}));

  // A taken name keeps the field open with the store's message.
  rig.write("Other.preset", "Other");
  // Choosing the folder again rereads the store, so "Other" is listed; row 0 is "Cold Pad", which
  // sorts first.
  rig.click(rig.in_list(rig.b().places(), rig.place_row("Uncategorised")));
  rig.click(rig.b().row_menu_rect(rig.b().presets(), 0).centre());
  rig.click(rig.row(0));
  rig.type("Other");
  rig.key(NamedKey::Enter);
  rig.tick();
  // The store refuses the taken name and the field stays open; after Escape closes it, the refusal
  // appears as the browser's message.
  EXPECT_NE(rig.top_as<lattica::TextField>(), nullptr);
  rig.key(NamedKey::Escape);
  EXPECT_EQ(rig.b().message(), "a preset called \"Other\" already exists");

  // "+ New Folder" makes a folder and opens its name for editing.
  const auto& rows = rig.b().place_rows();
  // The last place row is "+ New Folder".
  rig.click(rig.in_list(rig.b().places(), rows.size() - 1));
  EXPECT_TRUE(fs::is_directory(rig.dir.path() / "New Folder"));
  ASSERT_NE(rig.top_as<lattica::TextField>(), nullptr);
  rig.type("Leads");
  rig.key(NamedKey::Enter);
  rig.tick();
  EXPECT_TRUE(fs::is_directory(rig.dir.path() / "Leads"));
  // The browser's selected folder follows the rename from "New Folder" to "Leads".
  EXPECT_EQ(rig.b().selected_place(), lattica::Place::user("Leads"));

  // Folder rename through its row menu.
  const std::size_t keys = rig.place_row("Keys");
  rig.click(rig.b().row_menu_rect(rig.b().places(), keys).centre());
  rig.click(rig.row(0));
  rig.type("Pianos");
  rig.key(NamedKey::Enter);
  rig.tick();
  // Renaming the folder moves its presets along with it.
  EXPECT_TRUE(fs::exists(rig.dir.path() / "Pianos" / "Rhodes.preset"));

  // A second instance's browser sees every change.
  Rig other;
  // Replaces the second rig's own store with one on the first rig's folder, so both see the same
  // files.
  other.editor.state().set_presets(std::make_unique<lattica::DirStore>(rig.dir.path()), {});
  other.menu(Browse);
  auto* b2 = other.top_as<lattica::PresetBrowser>();
  ASSERT_NE(b2, nullptr);
  std::vector<std::string> labels;
  for (const auto& r : b2->place_rows()) labels.push_back(r.label());
  // Uncategorised comes first, then the folders in alphabetical order; Keys and New Folder are
  // gone after their renames.
  EXPECT_EQ(labels, (std::vector<std::string>{"USER", "   Uncategorised", "   Bass", "   Leads", "   Pianos",
                                              "   + New Folder"}));
}

TEST(PresetBrowser, DeletesANonEmptyFolderOnlyAfterConfirmation) {
  BrowserRig rig;
  const std::size_t bass = rig.place_row("Bass");
  rig.click(rig.b().row_menu_rect(rig.b().places(), bass).centre());
  // Row 1 of a row menu is Delete.
  rig.click(rig.row(1));  // Delete
  auto* confirm = rig.top_as<lattica::Confirm>();
  ASSERT_NE(confirm, nullptr);
  // The question counts the folder's presets: Bass holds two.
  EXPECT_EQ(confirm->message(), "Delete \u201CBass\u201D and its 2 presets?");
  // Cancel leaves the folder and its files untouched.
  rig.click(confirm->cancel_rect().centre());
  EXPECT_TRUE(fs::exists(rig.dir.path() / "Bass" / "Sub.preset"));
  rig.click(rig.b().row_menu_rect(rig.b().places(), bass).centre());
  rig.click(rig.row(1));
  rig.click(rig.top_as<lattica::Confirm>()->confirm_rect().centre());
  rig.tick();
  EXPECT_FALSE(fs::exists(rig.dir.path() / "Bass"));
  EXPECT_EQ(rig.b().message(), "Deleted \u201CBass\u201D");
}

TEST(PresetBrowser, SaveAsIntoAChosenFolderAndRefusals) {
  BrowserRig rig;
  const auto buttons = rig.b().buttons();
  // Save As is the last of the browser's buttons.
  ASSERT_EQ(buttons.back().label, "Save As\u2026");
  rig.click(buttons.back().rect.centre());
  auto* dialog = rig.top_as<lattica::SaveAs>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->field().text(), "New Preset");
  // An invalid name keeps the dialog open with the store's message.
  rig.type("a/b");
  rig.key(NamedKey::Enter);
  rig.tick();
  ASSERT_NE(rig.top_as<lattica::SaveAs>(), nullptr);
  EXPECT_EQ(dialog->error(), "\"a/b\" can't be a preset name (no / \\ : or leading dot)");
  // Choose the folder "Keys" in the chooser (rows: Uncategorised, Bass, Keys).
  rig.click(dialog->folder_rect().centre());
  ASSERT_NE(rig.top_as<lattica::List>(), nullptr);
  // The chooser lists Uncategorised, Bass and Keys, so row 2 is Keys.
  rig.click(rig.row(2));
  EXPECT_EQ(dialog->folder(), "Keys");
  // The field still holds "a/b", so it is cleared before typing the new name.
  dialog->field().set_text("");
  rig.type("Bright");
  rig.click(dialog->save_rect().centre());
  rig.tick();
  EXPECT_TRUE(fs::exists(rig.dir.path() / "Keys" / "Bright.preset"));
  EXPECT_EQ(rig.session().flash, "Saved \u201CBright\u201D");
  EXPECT_EQ(rig.session().place, lattica::Place::user("Keys"));
  // Saving closes only the dialog; the browser beneath it stays open.
  EXPECT_NE(rig.top_as<lattica::PresetBrowser>(), nullptr);
  // A taken name asks first.
  rig.click(rig.b().buttons().back().rect.centre());
  // The reopened dialog offers "Bright" again, so Enter names an existing preset and asks before
  // replacing it.
  rig.key(NamedKey::Enter);
  auto* replace = rig.top_as<lattica::Confirm>();
  ASSERT_NE(replace, nullptr);
  EXPECT_EQ(replace->message(), "Replace \u201CBright\u201D?");
  rig.click(replace->confirm_rect().centre());
  rig.tick();
  EXPECT_NE(rig.top_as<lattica::PresetBrowser>(), nullptr);
}

TEST(PresetBrowser, DragsAPresetIntoAFolder) {
  BrowserRig rig;
  const Point from = rig.in_list(rig.b().presets(), 0);
  const Point to = rig.in_list(rig.b().places(), rig.place_row("Keys"));
  rig.move(from);
  rig.editor.input({rig.now += 1, in::PointerDown{{}, from, {}}});
  // The pointer leaves the pressed row before it reaches the folder row, and the release there
  // drops the preset into that folder.
  rig.move({from.x - 30, from.y + 20});
  rig.move(to);
  rig.editor.input({rig.now += 1, in::PointerUp{{}, to, {}}});
  rig.tick();
  EXPECT_TRUE(fs::exists(rig.dir.path() / "Keys" / "Warm Pad.preset"));
  // After the move the browser shows the folder the preset was dropped into.
  EXPECT_EQ(rig.b().selected_place(), lattica::Place::user("Keys"));
}

// The panels as drawn, in the faceplate's style, at zoom 1 and 2.
TEST(PanelGolden, MenuBrowserAndSaveAs) {
  for (const float zoom : {1.0f, 2.0f}) {
    // The zoom picks the golden image suffix, "1x" or "2x".
    const std::string z = zoom == 1.0f ? "1x" : "2x";
    struct Case {
      const char* name;
      std::optional<Row> row;
      const char* search;
    };
    // A case with no row captures the bare editor menu; "zzz" matches no preset.
    for (const Case& c : {Case{"menu", std::nullopt, ""}, Case{"browser", Browse, ""},
                          Case{"browser_no_match", Browse, "zzz"}, Case{"save_as", SaveAs, ""}}) {
      SCOPED_TRACE(c.name);
      Rig rig;
      rig.editor.set_zoom(zoom);
      rig.write("Warm Pad.preset", "Warm Pad");
      // A name too long for its row, and below it twenty presets in one folder, put an overlong
      // label and a long list in the images.
      rig.write("A preset with a remarkably long name that does not fit.preset", "Long");
      for (int i = 1; i <= 20; ++i) rig.write("Bass/Sub " + std::to_string(i) + ".preset", "Sub");
      rig.click({470.0f, 40.0f}, PointerButton::Right);
      if (c.row) rig.click(rig.row(*c.row));
      rig.type(c.search);
      // Moving the pointer to the corner keeps it off the panel before the frame is captured.
      rig.move({2.0f, 2.0f});
      rig.tick();
      const lattica::Rect r = rig.top();
      // A 2 px margin around the panel in face units, converted to physical pixels for the zoom,
      // sets the crop.
      const auto px = lattica::core::to_physical({r.x - 2, r.y - 2, r.w + 4, r.h + 4}, zoom);
      golden::expect_matches(golden::crop(rig.editor.render(), std::uint32_t(px.x), std::uint32_t(px.y),
                                          std::uint32_t(px.w), std::uint32_t(px.h)),
                             std::string("panel_") + c.name + "_" + z);
    }
  }
}

// The audio side allocates nothing with the browser open and a preset applied.
TEST(PresetBrowser, ProcessDoesNotAllocateWithTheBrowserOpenAndAPresetApplied) {
  BrowserRig rig;
  OmbrelEngine engine(48000.0f);
  rig.editor.link().seed_engine(engine);
  std::vector<float> left(256, 0.1f), right(256, -0.1f);
  float* channels[] = {left.data(), right.data()};
  // This first block runs outside the count, so one-time setup in the engine and link is not
  // counted.
  rig.editor.process(engine, channels, 256);  // settles first-use state
  rig.click(rig.in_list(rig.b().presets(), 0));
  ASSERT_EQ(rig.session().name, "Warm Pad");
  // The audio thread's own calls, as the instance makes them in `process`.
  struct NoHost final : lattica::HostEventSink {
    bool param_value(lattica::ParamIndex, float) override { return true; }
    bool gesture_begin(lattica::ParamIndex) override { return true; }
    bool gesture_end(lattica::ParamIndex) override { return true; }
  } host;
  const float* read[] = {left.data(), right.data()};
  for (int block = 0; block < 8; ++block) {
    // Only allocations on this thread count, which covers the three calls the audio thread makes
    // per block.
    EXPECT_EQ(test_support::count_allocations([&] {
                rig.editor.link().ui_to_host(host, &engine);
                engine.process(channels, 256);
                rig.editor.link().write_block(read, 256, engine);
              }),
              0u);
    // Ticking between blocks runs the editor side as well, as a live instance would.
    rig.tick();
  }
  EXPECT_NE(rig.top_as<lattica::PresetBrowser>(), nullptr);
}

// Where the editor cannot take the keyboard, the save-as dialog asks the text
// prompt provider for the name and saves as soon as it answers.
TEST(PresetBrowser, SaveAsAsksThePromptProvider) {
  Rig rig;
  auto prompt = std::make_shared<lattica::ScriptedPrompt>();
  rig.state().set_text_prompt(prompt);
  rig.menu(SaveAs);
  ASSERT_NE(rig.top_as<lattica::SaveAs>(), nullptr);
  // The question goes to the provider on a tick after the dialog opens, not when it opens.
  rig.tick();
  ASSERT_EQ(prompt->asked().size(), 1u);
  EXPECT_EQ(prompt->asked()[0].title, "Name");
  EXPECT_EQ(prompt->asked()[0].initial_text, "New Preset");
  // While the prompt provider owns the name, the view does not claim keyboard text.
  EXPECT_FALSE(rig.view().takes_text());
  rig.tick();
  EXPECT_EQ(prompt->asked().size(), 1u);  // one prompt at a time
  // The answer is taken up on the next tick, which saves and closes every panel.
  prompt->answer("Prompted");
  rig.tick();
  EXPECT_TRUE(prompt->dismissed());
  EXPECT_TRUE(fs::exists(rig.dir.path() / "Prompted.preset"));
  EXPECT_EQ(rig.view().panel_count(), 0u);
  EXPECT_EQ(rig.session().flash, "Saved \u201CPrompted\u201D");
  // A dismissed prompt leaves the dialog open.
  rig.menu(SaveAs);
  rig.tick();
  // An empty answer stands for a dismissed prompt.
  prompt->answer(std::nullopt);
  rig.tick();
  EXPECT_NE(rig.top_as<lattica::SaveAs>(), nullptr);
}

// --- The text field's keys

struct FakeClipboard final : lattica::core::Clipboard {
  std::optional<std::string> value;
  std::optional<std::string> text() override { return value; }
};

TEST(TextField, KeyboardEditing) {
  Offscreen editor;
  auto clip = std::make_shared<FakeClipboard>();
  editor.state().set_clipboard(clip);
  std::optional<std::string> entered;
  // Enter hands the text to this callback, whose `close` reply becomes the field's reply.
  lattica::TextField f({10, 10, 200, 20}, "Pads", [&](std::string t, lattica::EditorState&) {
    entered = t;
    return lattica::Reply::close();
  });
  // Sends only the key-down and returns the reply kind, so the field is tested apart from any
  // view.
  const auto press = [&](Key k, Modifiers m = {}) {
    return f.input({0.0, in::KeyEvent{k, m, true}}, editor.state()).kind;
  };
  // The modifier order here is shift first and ctrl third.
  const Modifiers shift{true, false, false, false};
  const Modifiers ctrl{false, false, true, false};
  // The field starts with all of "Pads" selected: caret 4, anchor 0.
  EXPECT_EQ(f.caret(), 4u);
  EXPECT_EQ(f.anchor(), 0u);
  press(U'x');  // replaces the selection
  EXPECT_EQ(f.text(), "x");
  for (char32_t c : std::u32string(U"yz\u00E9")) press(c);
  EXPECT_EQ(f.text(), "xyz\u00E9");
  press(NamedKey::ArrowLeft, shift);
  // Positions count characters, not bytes: "é" is one step, so shift-left from 4 selects 3 to 4.
  EXPECT_EQ(f.selection(), (std::pair<std::size_t, std::size_t>{3, 4}));
  press(NamedKey::ArrowLeft);
  EXPECT_EQ(f.caret(), 3u);
  EXPECT_EQ(f.anchor(), 3u);
  press(NamedKey::Home, shift);
  EXPECT_EQ(f.selection(), (std::pair<std::size_t, std::size_t>{0, 3}));
  press(NamedKey::Delete);
  // Delete removes the selection 0 to 3, "xyz", leaving "é".
  EXPECT_EQ(f.text(), "\u00E9");
  press(NamedKey::End);
  press(NamedKey::Backspace);
  EXPECT_EQ(f.text(), "");
  // Backspace on an empty field leaves it empty.
  press(NamedKey::Backspace);
  EXPECT_EQ(f.text(), "");
  // Paste: trimmed, line breaks and tabs become spaces; nothing to paste is Ignored.
  EXPECT_EQ(press(U'v', ctrl), lattica::Reply::Kind::Ignored);
  clip->value = "  Deep\nBass\t ";
  EXPECT_EQ(press(U'v', ctrl), lattica::Reply::Kind::Handled);
  EXPECT_EQ(f.text(), "Deep Bass");
  EXPECT_EQ(press(U'q', ctrl), lattica::Reply::Kind::Ignored);
  press(U'a', ctrl);
  // Ctrl+A selects all nine characters of "Deep Bass".
  EXPECT_EQ(f.selection(), (std::pair<std::size_t, std::size_t>{0, 9}));
  // Escape is not handled by the field itself, so a parent panel can close it.
  EXPECT_EQ(press(NamedKey::Escape), lattica::Reply::Kind::Ignored);
  EXPECT_EQ(press(NamedKey::Enter), lattica::Reply::Kind::Close);
  EXPECT_EQ(entered, "Deep Bass");
  // 64 characters at most: typing stops, pasting is cut.
  f.set_text(std::string(64, 'a'));
  press(NamedKey::End);
  press(U'b');
  EXPECT_EQ(f.len(), 64u);
  f.set_text("");
  clip->value = std::string(70, 'c');
  press(U'v', ctrl);
  // A 70-character paste is cut to 64.
  EXPECT_EQ(f.len(), 64u);
  // Scrolled to keep the caret visible; deleting back returns the scroll to 0.
  EXPECT_GT(f.scroll(), 0.0f);
  press(U'a', ctrl);
  press(NamedKey::Backspace);
  EXPECT_EQ(f.scroll(), 0.0f);
}

}  // namespace
}  // namespace ombrel
