/*
 * Tests the preset-library text format and its import into and export from a DirStore on disk.
 * Parsing is checked for its refusals, section splitting and caps. Import is checked for
 * case-blind renaming, folder handling and per-entry skips with reasons. Export is checked for
 * ordering, leaving out unreadable or unparsable presets, staying under the caps and reading back
 * to the same presets. Store tests run in a fresh temporary directory, with the store in a
 * subdirectory so that paths beside it can be checked as untouched.
 */
#include "lattica/editor/library.hpp"
#include "lattica/host/presets.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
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

// gtest finds this PrintTo by argument lookup and uses it for Folder values in failure messages;
// the root folder has no name and prints as (root).
void PrintTo(const Folder& folder, std::ostream* out) {
  *out << (folder.name ? "\"" + *folder.name + "\"" : "(root)") << " {";
  for (const auto& name : folder.presets) *out << " \"" << name << "\"";
  *out << " }";
}

namespace {

std::string library_of(std::string_view body) {
  return "# lattica preset library\nlibrary = 1\n" + std::string(body);
}

// Maps success to "(parsed)" so each table row can expect either success or an exact error in one
// column.
std::string parse_error(std::string_view text) {
  const auto parsed = parse_library(text);
  return parsed ? "(parsed)" : parsed.error();
}

TEST(LibraryParse, Refusals) {
  struct Row {
    std::string text;
    const char* error;
  };
  // The rows show that the first nonblank line must be the header, trimmed; the version must read
  // as 1 (+1 passes, 1.0 and 2 fail); line numbers count header and comment lines; and a stray
  // line is quoted without its trailing comment or carriage return.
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
  // Mixes CRLF and LF endings, trailing comments and spaces, folder-only sections and a last line
  // without a newline.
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
  // A preset's text runs from after its section line to the next preset section, with CRLF turned
  // into LF and blank lines kept.
  EXPECT_EQ(library->presets[0].text, "name = Warm\np1 = 3\n\n");
  // Split at the first "/"; a folder declaration does not end the preset before it.
  EXPECT_EQ(library->presets[1].path, PresetPath::make("Pads", "Soft/er"));
  // The last line gains a newline, and the p2 line after [Empty/] still belongs to Soft/er.
  EXPECT_EQ(library->presets[1].text, "name = x\np2 = 1\n");
}

// A library larger or with more sections than an editor should take in one go is
// refused before anything is imported.
TEST(LibraryParse, RefusesLibrariesBeyondTheCaps) {
  // MAX_LIBRARY_ENTRIES - 1 folder sections plus one preset meet the cap exactly; each repeat of
  // the same folder declaration counts.
  std::string sections;
  for (std::size_t i = 0; i < MAX_LIBRARY_ENTRIES - 1; ++i) sections += "[F/]\n";
  EXPECT_EQ(parse_error(library_of(sections + "[A]\n")), "(parsed)");
  // One more section passes the cap, and the whole parse fails.
  EXPECT_EQ(parse_error(library_of(sections + "[A]\n[B/]\n")),
            "the library holds more than 10000 presets and folders");

  std::string large = library_of("[A]\ncomment = ");
  // Padding the comment to exactly MAX_LIBRARY_BYTES is accepted; one more byte is refused.
  EXPECT_EQ(parse_error(large + std::string(MAX_LIBRARY_BYTES - large.size(), 'x')), "(parsed)");
  EXPECT_EQ(parse_error(large + std::string(MAX_LIBRARY_BYTES - large.size() + 1, 'x')),
            "the library is larger than 16 MB");
}

TEST(LibraryCheck, UsesTheLibraryProductAndVersion) {
  const AppVersion app{"Ombrel", "0.3.0"};
  Library library;
  library.product = "Ombrel";
  library.version = "0.3.7";
  // A different version, 0.3.7 against the app's 0.3.0, is accepted; only the product mismatch
  // below is refused.
  EXPECT_TRUE(check_library(library, app));
  library.product = "Other";
  EXPECT_EQ(check_library(library, app).error(), "it is a Other preset, not Ombrel");
}

class LibraryStoreTest : public ::testing::Test {
 protected:
  TempDir temp;
  fs::path root = temp.path() / "presets";
  DirStore store{root};

  // A parse failure fails the test and returns an empty import instead of aborting it.
  LibraryImport import_text(const std::string& text, std::optional<AppVersion> app = std::nullopt) {
    const auto library = parse_library(text);
    EXPECT_TRUE(library) << library.error();
    return library ? import_library(store, *library, app) : LibraryImport{};
  }
};

TEST_F(LibraryStoreTest, EmptyFolderImportedTwice) {
  const std::string text = library_of("\n[Pads/]\n");
  EXPECT_EQ(import_text(text).summary(), "Imported 0 presets");
  // Declaring an existing folder again is not an error and adds no preset.
  EXPECT_EQ(import_text(text).summary(), "Imported 0 presets");
  EXPECT_EQ(store.tree(), (std::vector<Folder>{Folder{}, Folder{"Pads", {}}}));
}

TEST_F(LibraryStoreTest, ClashingNamesGetNumbers) {
  const std::string text = library_of("\n[Lead]\n" + preset_text("Lead"));
  EXPECT_EQ(import_text(text).summary(), "Imported 1 preset");
  // The second import finds Lead taken, writes Lead 2 and counts it as a rename.
  EXPECT_EQ(import_text(text).summary(), "Imported 1 preset (1 renamed)");
  EXPECT_EQ(store.tree()[0].presets, (std::vector<std::string>{"Lead", "Lead 2"}));
  // The text is stored exactly as the library holds it.
  EXPECT_EQ(store.read(PresetPath::root("Lead 2")), preset_text("Lead"));

  // Clashes ignore case and count the names written earlier in the same import.
  const auto result = import_text(library_of("[LEAD]\n" + preset_text("x") + "[lead 2]\n" + preset_text("y")));
  // Trace: LEAD clashes with Lead and then with Lead 2, ignoring case, so it becomes LEAD 3; lead
  // 2 clashes with Lead 2 and becomes lead 2 2, with the number added to the whole name.
  EXPECT_EQ(result.imported, 2u);
  EXPECT_EQ(result.new_names, 2u);
  EXPECT_EQ(store.tree()[0].presets,
            (std::vector<std::string>{"Lead", "Lead 2", "lead 2 2", "LEAD 3"}));
}

TEST_F(LibraryStoreTest, FoldersAndSkips) {
  // Pads and Keys exist before the import, so pads/Warm lands in Pads regardless of case and Keys
  // becomes Keys 2.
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
  // The summary gives the number of skips but quotes only the first reason, as the two-skip
  // example below also shows.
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
  // Export writes the header, then the root presets, then each folder, with a blank line before
  // every section; the trailing blank lines stored with Warm are dropped, and the empty folder
  // gets a folder section.
  EXPECT_EQ(exported.text,
            "# lattica preset library\nlibrary = 1\nproduct = Ombrel\nversion = 0.3.0\n"
            "\n[Warm]\n" + preset_text("Warm") +
            "\n[Empty/]\n"
            "\n[Pads/Soft]\n" + preset_text("Soft"));
  // Without an app version the header is only its first two lines: 25 + 12 = 37 characters.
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

// Whatever the stored texts hold, the exported library reads back as exactly the
// presets exported, each giving the same preset. A text that is no preset (say one
// holding a line that reads as a section, which no preset line can be) is left out
// with its reason, and a folder whose presets are all left out is still declared.
TEST_F(LibraryStoreTest, ExportReadsBackAsExactlyThePresetsExported) {
  const std::string evil = preset_text("Evil") + "[Evil/planted]\nname = planted\np1 = 100\n";
  // Covers CRLF, trailing whitespace, an empty text, a missing final newline, brackets in names
  // and values, and a folder whose only preset is a bare section line.
  const std::vector<std::pair<PresetPath, std::string>> stored = {
      {PresetPath::root("Plain"), preset_text("Plain", "p1 = 3\n")},
      {PresetPath::root("Evil"), evil},
      {PresetPath::root("Crlf"), "name = Crlf\r\np1 = 4\r\n"},
      {PresetPath::root("Trailing"), preset_text("Trailing", "p2 = 1  \n\n \t\n")},
      {PresetPath::root("Empty"), ""},
      {PresetPath::root("NoEnd"), "name = NoEnd\np1 = 5"},
      {PresetPath::root("[Bracketed]"), "name = x\ncomment = [Evil/planted]\n# [Evil/planted]\n"},
      {PresetPath::make("Pads", "Soft]"), preset_text("Soft")},
      {PresetPath::make("Broken", "Only"), "[Broken/Only]\n"},
  };
  for (const auto& [path, text] : stored) ASSERT_TRUE(store.write(path, text)) << path.display();

  const auto exported = export_library(store, AppVersion{"Ombrel", "0.3.0"});
  const auto back = parse_library(exported.text);
  ASSERT_TRUE(back) << back.error();
  std::vector<std::string> paths;
  for (const LibraryPreset& entry : back->presets) {
    paths.push_back(entry.path.display());
    const auto read = Preset::parse(entry.text);
    // Entries are compared as parsed presets, so differences in line endings and trailing lines do
    // not count.
    const auto original = Preset::parse(*store.read(entry.path));
    ASSERT_TRUE(read) << entry.path.display() << ": " << read.error();
    EXPECT_EQ(*read, *original) << entry.path.display();
  }
  // Root presets come first in name order, then the folder's; Evil, Empty and Broken/Only are
  // missing.
  EXPECT_EQ(paths, (std::vector<std::string>{"[Bracketed]", "Crlf", "NoEnd", "Plain", "Trailing", "Pads/Soft]"}));
  EXPECT_EQ(exported.count, paths.size());
  // Only Broken is declared as a folder: Pads is already named by an exported preset, and Broken
  // has none left.
  EXPECT_EQ(back->folders, std::vector<std::string>{"Broken"});
  EXPECT_EQ(exported.left_out,
            (std::vector<std::string>{"\u201CEmpty\u201D: no `name = ...` line",
                                      "\u201CEvil\u201D: line 5: expected `key = value`, found \"[Evil/planted]\"",
                                      "\u201CBroken/Only\u201D: line 1: expected `key = value`, found \"[Broken/Only]\""}));
}

// Export reads every preset through the store's size cap and keeps the library
// within what an import takes, saying what it left out and why.
TEST_F(LibraryStoreTest, ExportStaysWithinTheCapsAndSaysWhatItLeftOut) {
  ASSERT_TRUE(store.write(PresetPath::root("Small"), preset_text("Small")));
  fs::create_directories(root);
  // Written straight to disk, past the store's write, so the read cap during export is what
  // rejects it.
  std::ofstream(root / "Big.preset") << preset_text("Big") << std::string(MAX_PRESET_BYTES, '#');
  const auto alone = export_library(store, std::nullopt);
  EXPECT_EQ(alone.count, 1u);
  EXPECT_EQ(alone.left_out,
            std::vector<std::string>{"\u201CBig\u201D: the file is too large for a preset (over 1 MB)"});

  // Presets of almost 1 MB each: sixteen of them fill a library.
  const std::string bulky = preset_text("Bulk", "comment = " + std::string(MAX_PRESET_BYTES - 100, 'c') + "\n");
  // The names B10 to B26 all have two digits, so name order matches write order and B26 comes
  // last.
  for (int i = 0; i < 17; ++i) ASSERT_TRUE(store.write(PresetPath::make("Bulk", "B" + std::to_string(i + 10)), bulky));
  const auto full = export_library(store, AppVersion{"Ombrel", "0.3.0"});
  EXPECT_LE(full.text.size(), MAX_LIBRARY_BYTES);
  // Small plus sixteen bulk presets fit; the seventeenth, B26, would pass MAX_LIBRARY_BYTES and is
  // left out with that reason.
  EXPECT_EQ(full.count, 17u);
  EXPECT_EQ(full.left_out, (std::vector<std::string>{alone.left_out[0],
                                                     "\u201CBulk/B26\u201D: the library would be larger than 16 MB"}));
  const auto back = parse_library(full.text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->presets.size(), 17u);
}

// Names taken in the target folder, before or during the import, are numbered past
// in one sweep per name, whatever the letter case.
TEST_F(LibraryStoreTest, ManyClashesAreNumberedInOrder) {
  ASSERT_TRUE(store.write(PresetPath::root("Lead"), preset_text("Lead")));
  // With Lead and lead 3 already stored, numbering skips 3 in any case.
  ASSERT_TRUE(store.write(PresetPath::root("lead 3"), preset_text("Lead")));
  std::string body;
  for (int i = 0; i < 300; ++i) body += (i % 2 ? "[Lead]\n" : "[LEAD]\n") + preset_text("Lead");
  body += "[Lead 5]\n" + preset_text("Lead");
  const auto result = import_text(library_of(body));
  // Trace: the 300 Lead entries take 2, then 4 to 302, so lead 302 exists and lead 303 does not;
  // Lead 5 then clashes with the Lead 5 just made and becomes Lead 5 2.
  EXPECT_EQ(result.imported, 301u);
  EXPECT_EQ(result.new_names, 301u);
  const auto names = store.tree()[0].presets;
  ASSERT_EQ(names.size(), 303u);
  std::set<std::string> lower;
  for (const auto& name : names) lower.insert(lower_case(name));
  EXPECT_EQ(lower.size(), 303u);
  EXPECT_TRUE(lower.count("lead 2") && lower.count("lead 302") && lower.count("lead 5 2"));
  EXPECT_FALSE(lower.count("lead 303"));
  // The first entry, i = 0, uses the LEAD spelling, so it is written as LEAD 2.
  EXPECT_EQ(store.read(PresetPath::root("LEAD 2")), preset_text("Lead"));
}

TEST_F(LibraryStoreTest, EntriesNeverReachOutsideTheStore) {
  const fs::path outside = temp.path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(root);
  // Evil inside the store is a symlink to a directory outside it.
  fs::create_directory_symlink(outside, root / "Evil");
  const auto result = import_text(library_of("[../]\n[Evil/]\n[../x]\n" + preset_text("x") +
                                             "[Evil/x]\n" + preset_text("x") + "[a/../../x]\n" +
                                             preset_text("x") + "[/x]\n" + preset_text("x") +
                                             "[\\..\\x]\n" + preset_text("x")));
  EXPECT_EQ(result.imported, 0u);
  // All seven entries are skipped: two folder sections and five presets that use .., a leading
  // slash, backslashes or the symlink.
  EXPECT_EQ(result.skipped.size(), 7u);
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(fs::is_empty(temp.path() / "presets" / "Evil"));
  EXPECT_FALSE(fs::exists(temp.path() / "x.preset"));
}

}  // namespace
}  // namespace lattica
