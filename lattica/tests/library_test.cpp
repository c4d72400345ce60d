#include "lattica/editor/library.hpp"
#include "lattica/host/presets.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "test_support/temp_dir.hpp"

namespace lattica {
namespace {

namespace fs = std::filesystem;

using test_support::TempDir;

std::string preset_text(std::string_view name, std::string_view extra = "") {
  return "# lattica preset\nformat = 1\nversion = 0.3.0\nname = " + std::string(name) + "\n" +
         std::string(extra);
}

}  // namespace

void PrintTo(const Folder& folder, std::ostream* out) {
  *out << (folder.name ? "\"" + *folder.name + "\"" : "(root)") << " {";
  for (const auto& name : folder.presets) *out << " \"" << name << "\"";
  *out << " }";
}

namespace {

std::string library_of(std::string_view body) {
  return "# lattica preset library\nlibrary = 1\n" + std::string(body);
}

std::string parse_error(std::string_view text) {
  const auto parsed = parse_library(text);
  return parsed ? "(parsed)" : parsed.error();
}

TEST(LibraryParse, Refusals) {
  struct Row {
    std::string text;
    const char* error;
  };
  const Row rows[] = {
      {preset_text("Single"), "not a preset library (its first line isn't \"# lattica preset library\")"},
      {"", "not a preset library (its first line isn't \"# lattica preset library\")"},
      {"# lattica preset library\nproduct = Ombrel\n\n[A]\nname = A\n", "no `library = ...` line"},
      {"# lattica preset library\n# note\nlibrary = 2\n",
       "line 3: preset library version \"2\" is not supported (this build reads version 1)"},
      {"# lattica preset library\nlibrary = 1.0\n",
       "line 2: preset library version \"1.0\" is not supported (this build reads version 1)"},
      {"# lattica preset library\nlibrary = 1\nname = x # y\n",
       "line 3: expected `library = 1` or a `[folder/name]` section, found \"name = x\""},
      {"# lattica preset library\r\nlibrary = 1\r\nstray words\r\n",
       "line 3: expected `library = 1` or a `[folder/name]` section, found \"stray words\""},
      {"\n  \n  # lattica preset library  \nlibrary = +1\n", "(parsed)"},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_error(row.text), row.error) << row.text;
  EXPECT_FALSE(is_library(preset_text("Single")));
  EXPECT_TRUE(is_library("\r\n \t\r\n# lattica preset library\r\n"));
}

TEST(LibraryParse, SectionsAndTexts) {
  const auto library = parse_library(
      "# lattica preset library\r\n"
      "library = 1  # the format\n"
      "product = Ombrel\n"
      "version = 0.3.0\n"
      "\n"
      "[Pads/]\n"
      "[Warm]  \n"
      "name = Warm\r\n"
      "p1 = 3\n"
      "\n"
      "[Pads/Soft/er]\n"
      "name = x\n"
      "[Empty/]\n"
      "p2 = 1");
  ASSERT_TRUE(library) << library.error();
  EXPECT_EQ(library->product, "Ombrel");
  EXPECT_EQ(library->version, "0.3.0");
  EXPECT_EQ(library->folders, (std::vector<std::string>{"Pads", "Empty"}));
  ASSERT_EQ(library->presets.size(), 2u);
  EXPECT_EQ(library->presets[0].path, PresetPath::root("Warm"));
  EXPECT_EQ(library->presets[0].text, "name = Warm\np1 = 3\n\n");
  // Split at the first "/"; a folder declaration does not end the preset before it.
  EXPECT_EQ(library->presets[1].path, PresetPath::make("Pads", "Soft/er"));
  EXPECT_EQ(library->presets[1].text, "name = x\np2 = 1\n");
}

TEST(LibraryCheck, UsesTheLibraryProductAndVersion) {
  const AppVersion app{"Ombrel", "0.3.0"};
  Library library;
  library.product = "Ombrel";
  library.version = "0.3.7";
  EXPECT_TRUE(check_library(library, app));
  library.product = "Other";
  EXPECT_EQ(check_library(library, app).error(), "it is a Other preset, not Ombrel");
}

class LibraryStoreTest : public ::testing::Test {
 protected:
  TempDir temp;
  fs::path root = temp.path() / "presets";
  DirStore store{root};

  LibraryImport import_text(const std::string& text, std::optional<AppVersion> app = std::nullopt) {
    const auto library = parse_library(text);
    EXPECT_TRUE(library) << library.error();
    return library ? import_library(store, *library, app) : LibraryImport{};
  }
};

TEST_F(LibraryStoreTest, EmptyFolderImportedTwice) {
  const std::string text = library_of("\n[Pads/]\n");
  EXPECT_EQ(import_text(text).summary(), "Imported 0 presets");
  EXPECT_EQ(import_text(text).summary(), "Imported 0 presets");
  EXPECT_EQ(store.tree(), (std::vector<Folder>{Folder{}, Folder{"Pads", {}}}));
}

TEST_F(LibraryStoreTest, ClashingNamesGetNumbers) {
  const std::string text = library_of("\n[Lead]\n" + preset_text("Lead"));
  EXPECT_EQ(import_text(text).summary(), "Imported 1 preset");
  EXPECT_EQ(import_text(text).summary(), "Imported 1 preset (1 renamed)");
  EXPECT_EQ(store.tree()[0].presets, (std::vector<std::string>{"Lead", "Lead 2"}));
  // The text is stored exactly as the library holds it.
  EXPECT_EQ(store.read(PresetPath::root("Lead 2")), preset_text("Lead"));

  // Clashes ignore case and count the names written earlier in the same import.
  const auto result = import_text(library_of("[LEAD]\n" + preset_text("x") + "[lead 2]\n" + preset_text("y")));
  EXPECT_EQ(result.imported, 2u);
  EXPECT_EQ(result.new_names, 2u);
  EXPECT_EQ(store.tree()[0].presets,
            (std::vector<std::string>{"Lead", "Lead 2", "lead 2 2", "LEAD 3"}));
}

TEST_F(LibraryStoreTest, FoldersAndSkips) {
  ASSERT_TRUE(store.add_folder("Pads"));
  ASSERT_TRUE(store.write(PresetPath::root("Keys"), preset_text("Keys")));
  const auto result = import_text(
      library_of("product = Ombrel\nversion = 0.3.0\n"
                 "[uncategorised/]\n"
                 "[pads/Warm]\n" + preset_text("Warm") +
                 "[Keys]\n" + preset_text("Keys") +
                 "[Bass/Old]\nname = Old\n\n\np1 = x\n"
                 "[Bass/New]\n" + preset_text("New") +
                 "[.hidden]\n" + preset_text("h") +
                 "[Other]\n" + preset_text("Other", "product = Other\n")),
      AppVersion{"Ombrel", "0.3.0"});
  EXPECT_EQ(result.skipped, (std::vector<std::string>{
                                "folder \u201Cuncategorised\u201D: \"uncategorised\" is the root's name; "
                                "choose another",
                                "\u201CBass/Old\u201D: line 4: \"x\" is not a number",
                                "\u201C.hidden\u201D: \".hidden\" can't be a preset name (no / \\ : or "
                                "leading dot)",
                                "\u201COther\u201D: it is a Other preset, not Ombrel",
                            }));
  EXPECT_EQ(result.summary(),
            "Imported 3 presets (1 renamed, 4 skipped: folder \u201Cuncategorised\u201D: "
            "\"uncategorised\" is the root's name; choose another)");
  EXPECT_EQ(store.tree(), (std::vector<Folder>{Folder{std::nullopt, {"Keys", "Keys 2"}},
                                               Folder{"Bass", {"New"}}, Folder{"Pads", {"Warm"}}}));
  LibraryImport example;
  example.imported = 3;
  example.new_names = 1;
  example.skipped = {"\u201CBass/Old\u201D: line 4: \"x\" is not a number", "second"};
  EXPECT_EQ(example.summary(),
            "Imported 3 presets (1 renamed, 2 skipped: \u201CBass/Old\u201D: line 4: \"x\" is not a number)");
}

TEST_F(LibraryStoreTest, ExportOrderAndRoundTrip) {
  ASSERT_TRUE(store.add_folder("Empty"));
  ASSERT_TRUE(store.write(PresetPath::root("Warm"), preset_text("Warm") + "\n \n"));
  ASSERT_TRUE(store.write(PresetPath::make("Pads", "Soft"), preset_text("Soft")));
  ASSERT_TRUE(store.write(PresetPath::root("Broken"), "\xFF"));  // unreadable: left out
  const auto exported = export_library(store, AppVersion{"Ombrel", "0.3.0"});
  EXPECT_EQ(exported.count, 2u);
  EXPECT_EQ(exported.text,
            "# lattica preset library\nlibrary = 1\nproduct = Ombrel\nversion = 0.3.0\n"
            "\n[Warm]\n" + preset_text("Warm") +
            "\n[Empty/]\n"
            "\n[Pads/Soft]\n" + preset_text("Soft"));
  EXPECT_EQ(export_library(store, std::nullopt).text.substr(0, 37), "# lattica preset library\nlibrary = 1\n");

  TempDir other;
  DirStore copy(other.path());
  const auto library = parse_library(exported.text);
  ASSERT_TRUE(library);
  EXPECT_EQ(import_library(copy, *library, AppVersion{"Ombrel", "0.3.0"}).summary(), "Imported 2 presets");
  EXPECT_EQ(copy.tree(), (std::vector<Folder>{Folder{std::nullopt, {"Warm"}}, Folder{"Empty", {}},
                                              Folder{"Pads", {"Soft"}}}));
  EXPECT_EQ(Preset::parse(*copy.read(PresetPath::make("Pads", "Soft")))->name, "Soft");
}

TEST_F(LibraryStoreTest, EntriesNeverReachOutsideTheStore) {
  const fs::path outside = temp.path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(root);
  fs::create_directory_symlink(outside, root / "Evil");
  const auto result = import_text(library_of("[../]\n[Evil/]\n[../x]\n" + preset_text("x") +
                                             "[Evil/x]\n" + preset_text("x") + "[a/../../x]\n" +
                                             preset_text("x") + "[/x]\n" + preset_text("x") +
                                             "[\\..\\x]\n" + preset_text("x")));
  EXPECT_EQ(result.imported, 0u);
  EXPECT_EQ(result.skipped.size(), 7u);
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(fs::is_empty(temp.path() / "presets" / "Evil"));
  EXPECT_FALSE(fs::exists(temp.path() / "x.preset"));
}

}  // namespace
}  // namespace lattica
