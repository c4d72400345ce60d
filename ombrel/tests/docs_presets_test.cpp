// The starting settings shipped with the manual (docs/presets) are presets the
// editor's import accepts as they are: the file reader, the parser, the version
// check and the load into the model, with every stored value inside its range.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lattica/editor/presets.hpp"
#include "lattica/model/preset.hpp"
#include "ombrel/offscreen.hpp"
#include "ombrel/params.hpp"

namespace ombrel {
namespace {

std::vector<std::filesystem::path> shipped_presets() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(OMBREL_DOCS_PRESETS)) {
    if (entry.path().extension() == ".preset") files.push_back(entry.path());
  }
  return files;
}

TEST(OmbrelDocsPresets, EveryStartingSettingImportsIntoTheEditorWithValuesInRange) {
  const std::vector<std::filesystem::path> files = shipped_presets();
  ASSERT_GE(files.size(), 3u);
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    const auto text = lattica::read_import_file(path.string());
    ASSERT_TRUE(text) << text.error();
    const auto preset = lattica::Preset::parse(*text);
    ASSERT_TRUE(preset) << preset.error();
    EXPECT_EQ(preset->name + ".preset", path.filename().string()) << "the file is named after the preset";
    EXPECT_TRUE(preset->comment && !preset->comment->empty()) << "a starting setting says what it does";
    const lattica::AppVersion app{"Ombrel", "0.3.0"};
    EXPECT_TRUE(app.accepts(preset->product, preset->version));
    // Every parameter stored, none clamped: what the manual shows is what loads.
    for (const lattica::ParamSpec& spec : PARAMS) {
      const auto stored = std::find_if(preset->values.begin(), preset->values.end(),
                                       [&](const lattica::PresetValue& v) { return v.id == spec.id; });
      ASSERT_NE(stored, preset->values.end()) << spec.name;
      EXPECT_EQ(spec.clamp(stored->value), stored->value) << spec.name;
    }

    Offscreen editor;
    const auto imported = editor.state().import_preset_text(*text);
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(*imported, preset->name);
    const std::vector<float> wanted = lattica::Preset::values_for(*preset, PARAMS);
    for (std::size_t i = 0; i < PARAM_COUNT; ++i) {
      EXPECT_EQ(editor.state().model().value(i), wanted[i]) << PARAMS[i].name;
    }
  }
}

}  // namespace
}  // namespace ombrel
