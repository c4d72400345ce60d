// The factory set shipped inside the module: a constant list that keeps the
// rules of a factory list, the manual's starting settings among it unchanged,
// listed under FACTORY in the browser and stepped through before the user's
// presets.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lattica/editor/browser.hpp"
#include "lattica/host/presets.hpp"
#include "lattica/model/preset.hpp"
#include "lattica/model/preset_store.hpp"
#include "ombrel/factory.hpp"
#include "ombrel/offscreen.hpp"
#include "ombrel/params.hpp"
#include "test_support/temp_dir.hpp"

namespace ombrel {
namespace {

namespace fs = std::filesystem;

// Binary mode stops newline translation, so the comparison with a factory text is byte for byte.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(OmbrelFactoryPresets, EveryEntryKeepsTheRulesOfAFactoryList) {
  const auto set = factory_presets();
  // An ASSERT, so a set with fewer than 12 entries stops the test before any per-entry check runs.
  ASSERT_GE(set.size(), 12u);
  std::set<std::string> lower_names;
  std::vector<std::string_view> categories;  // in order of first appearance
  const lattica::AppVersion app{"Ombrel", "0.3.0"};
  for (const lattica::FactoryPreset& entry : set) {
    SCOPED_TRACE(std::string(entry.name));
    std::string lower(entry.name);
    // Lower-cases byte by byte, and the unsigned char parameter keeps std::tolower defined for
    // bytes above 127. "Init" and "INIT" both become "init", so the second insert returns false.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_TRUE(lower_names.insert(lower).second) << "names are unique ignoring case";
    // A category's presets sit together, so the browser's places and the
    // arrows' order agree.
    if (categories.empty() || categories.back() != entry.category) {
      // A category is pushed only when it differs from the previous entry's. Finding it already in
      // the list means it came back after another: for A, A, B, A the fourth entry fails here.
      EXPECT_EQ(std::find(categories.begin(), categories.end(), entry.category), categories.end())
          << "category " << entry.category << " is split";
      categories.push_back(entry.category);
    }

    const auto preset = lattica::Preset::parse(entry.text);
    ASSERT_TRUE(preset) << preset.error();
    EXPECT_EQ(preset->name, entry.name);
    EXPECT_EQ(preset->category, std::string(entry.category));
    EXPECT_TRUE(app.accepts(preset->product, preset->version));
    EXPECT_TRUE(preset->comment && !preset->comment->empty()) << "a factory preset says what it does";
    // Every parameter stored once, each value already what applying gives.
    ASSERT_EQ(preset->values.size(), PARAM_COUNT);
    // There are exactly PARAM_COUNT values and every spec's id is found among them, so with
    // distinct spec ids no id can appear twice.
    for (const lattica::ParamSpec& spec : PARAMS) {
      const auto stored = std::find_if(preset->values.begin(), preset->values.end(),
                                       [&](const lattica::PresetValue& v) { return v.id == spec.id; });
      ASSERT_NE(stored, preset->values.end()) << spec.name;
      // A value equal to its clamped self is already in the parameter's range, so applying the
      // preset changes nothing.
      EXPECT_EQ(spec.clamp(stored->value), stored->value) << spec.name;
    }
    // Written and read again, the record is the same.
    const auto again = lattica::Preset::parse(lattica::Preset::to_text(*preset, PARAMS));
    ASSERT_TRUE(again);
    // Comparing whole records catches any field that to_text drops or parse reads differently, not
    // only the values.
    EXPECT_EQ(*again, *preset);
  }
  EXPECT_GE(categories.size(), 3u);
}

TEST(OmbrelFactoryPresets, TheManualsStartingSettingsAreFactoryPresetsAsShipped) {
  int found = 0;
  for (const auto& file : fs::directory_iterator(OMBREL_DOCS_PRESETS)) {
    if (file.path().extension() != ".preset") continue;
    SCOPED_TRACE(file.path().filename().string());
    // The file stem is the preset name, so "Init.preset" is looked up as "Init".
    const std::string name = file.path().stem().string();
    const auto set = factory_presets();
    const auto entry = std::find_if(set.begin(), set.end(), [&](const auto& f) { return f.name == name; });
    ASSERT_NE(entry, set.end()) << "the factory set holds every starting setting";
    // The texts are compared raw, so comments and spacing in the manual's file must match the
    // shipped entry too.
    EXPECT_EQ(entry->text, read_file(file.path())) << "the manual's file and the factory preset are one text";
    ++found;
  }
  // One file more or fewer in the folder fails here even when every match above passed.
  EXPECT_EQ(found, 6);
}

// Test rig: an offscreen editor whose state holds the factory set and a store on a temporary
// directory, with one user preset, Own, in the folder Mine.
struct Editor {
  test_support::TempDir dir;
  Offscreen editor;
  Editor() {
    const auto set = factory_presets();
    editor.state().set_presets(std::make_unique<lattica::DirStore>(dir.path()), {set.begin(), set.end()});
    fs::create_directories(dir.path() / "Mine");
    // The user preset holds only a name and p1, in its own folder, so the browser lists Mine among
    // the user folders.
    std::ofstream(dir.path() / "Mine" / "Own.preset") << "name = Own\np1 = 12\n";
  }
  lattica::EditorState& state() { return editor.state(); }
};

TEST(OmbrelFactoryPresets, NextWalksTheFactorySetThenTheUsersPresetsAndApplies) {
  Editor rig;
  const auto set = factory_presets();
  for (const lattica::FactoryPreset& entry : set) {
    SCOPED_TRACE(std::string(entry.name));
    // With no preset loaded yet, the first forward step lands on the set's first entry, and each
    // later step on the next entry in set order.
    ASSERT_TRUE(rig.state().step_preset(true));
    const lattica::PresetSession& session = rig.state().presets();
    EXPECT_EQ(session.name, std::string(entry.name));
    EXPECT_EQ(session.place, lattica::Place::factory(std::string(entry.category)));
    EXPECT_FALSE(session.modified);
    // The wanted values come from parsing the entry and resolving it against PARAMS, so the model
    // must hold exactly what loading that text gives.
    const auto wanted = lattica::Preset::values_for(*lattica::Preset::parse(entry.text), PARAMS);
    const auto values = rig.state().model().values();
    EXPECT_EQ(std::vector<float>(values.begin(), values.end()), wanted);
  }
  // After the last factory entry, forward moves on to the user presets, here only Own.
  ASSERT_TRUE(rig.state().step_preset(true));
  EXPECT_EQ(rig.state().presets().name, "Own");
  EXPECT_EQ(rig.state().presets().place, lattica::Place::user("Mine"));
  // Previous from the first factory preset wraps to the last user preset.
  ASSERT_TRUE(rig.state().step_preset(true));
  // Forward from the only user preset wraps round to the first factory entry.
  EXPECT_EQ(rig.state().presets().name, std::string(set.front().name));
  ASSERT_TRUE(rig.state().step_preset(false));
  // Back from the first factory entry returns to Own, the last user preset.
  EXPECT_EQ(rig.state().presets().name, "Own");
}

TEST(OmbrelFactoryPresets, TheBrowserListsTheCategoriesUnderFactoryBeforeTheUsersFolders) {
  Editor rig;
  auto panel = lattica::browser_for(rig.state());
  ASSERT_TRUE(panel);
  const auto* browser = dynamic_cast<lattica::PresetBrowser*>(panel.get());
  ASSERT_TRUE(browser);
  std::vector<std::string> labels;
  for (const lattica::PlaceRow& row : browser->place_rows()) labels.push_back(row.label());
  std::vector<std::string> wanted = {"FACTORY"};
  for (const lattica::FactoryPreset& entry : factory_presets()) {
    // Each category appears once, indented by three spaces, in the order it is first met in the
    // set.
    const std::string label = "   " + std::string(entry.category);
    if (std::find(wanted.begin(), wanted.end(), label) == wanted.end()) wanted.push_back(label);
  }
  // The user section comes next: its heading, the Uncategorised folder, the rig's Mine folder and
  // the row for making a new folder.
  for (const char* user : {"USER", "   Uncategorised", "   Mine", "   + New Folder"}) wanted.push_back(user);
  EXPECT_EQ(labels, wanted);
  // Opened on Init, it shows the first category's presets.
  std::vector<std::string> first;
  for (const lattica::FactoryPreset& entry : factory_presets()) {
    if (entry.category == factory_presets().front().category) first.emplace_back(entry.name);
  }
  // These are the names of the entries that share the first entry's category, in set order.
  EXPECT_EQ(browser->presets().items(), first);
}

}  // namespace
}  // namespace ombrel
