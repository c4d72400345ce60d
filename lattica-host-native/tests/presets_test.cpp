/*
 * Tests the preset model's name rules, trimming, sort order and import filter, the
 * directory-backed DirStore, and the SharedStore wrapper. DirStore tests use a fixture whose store
 * root sits inside a fresh temporary directory and does not exist at first. They then compare what
 * the store reports with what is on disk, using slurp and snapshot. The safety tests plant links,
 * FIFOs and leftover temporary files, then check that a snapshot taken outside the root or of the
 * root is unchanged. SharedStore tests check that copies share one store and that starting an
 * operation inside a changing one stops the program.
 */
#include "lattica/host/presets.hpp"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "test_support/temp_dir.hpp"

namespace lattica {
namespace {

namespace fs = std::filesystem;

using test_support::TempDir;

// Binary mode keeps the bytes exactly as given. The temporary stream closes at the end of the
// statement, so the file is complete and truncated to just this text before the next line runs.
void put(const fs::path& file, std::string_view text) {
  std::ofstream(file, std::ios::binary) << text;
}

// Reads the whole file in binary mode so comparisons with expected text are byte-exact.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every entry below `dir` (not following links) with the text of each regular file.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  // The default iterator does not descend into directory links. A link to a directory outside is
  // therefore recorded as its own entry, not walked.
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    // Keys are relative to `dir`, so two snapshots of the same tree taken at different times
    // compare equal.
    const auto rel = it->path().lexically_relative(dir).string();
    // The link test comes first because is_regular_file follows links. Otherwise a link to a file
    // would be recorded by its target's text, and a link replaced by a real file would go
    // unnoticed. Anything neither a link nor a regular file, such as a directory or a FIFO, is
    // marked "(dir)".
    out[rel] = it->is_symlink() ? "-> " + fs::read_symlink(it->path()).string()
               : it->is_regular_file() ? slurp(it->path())
                                      : "(dir)";
  }
  return out;
}

}  // namespace

// Sits in the lattica namespace rather than the anonymous one, so googletest finds it by
// argument-dependent lookup when printing a Folder in a failure. A folder with no name is the
// root.
void PrintTo(const Folder& folder, std::ostream* out) {
  *out << (folder.name ? "\"" + *folder.name + "\"" : "(root)") << " {";
  for (const auto& name : folder.presets) *out << " \"" << name << "\"";
  *out << " }";
}

namespace {

// Turns a Status into a string so a failed EXPECT_EQ shows the store's message; success reads
// "(ok)".
std::string error_of(const Status& status) { return status ? "(ok)" : status.error(); }

// Members initialise in declaration order: the temporary directory, then the root path two levels
// below it, then the store on that path. The root itself is never created here.
class DirStoreTest : public ::testing::Test {
 protected:
  TempDir temp;
  fs::path root = temp.path() / "Ombrel" / "presets";
  DirStore store{root};

  // A folder of nullopt means the root. The sentinel returned for a missing folder differs from
  // every expected list, including an empty one, so a missing folder always fails the comparison.
  std::vector<std::string> names_in(std::optional<std::string> folder) const {
    for (const Folder& f : store.tree()) {
      if (f.name == folder) return f.presets;
    }
    return {"(no such folder)"};
  }
};

// An absolute XDG_DATA_HOME wins. An unset, empty or relative one falls back to HOME/.local/share,
// and HOME must itself be absolute or there is no data home.
TEST(PresetDataHome, FromTheEnvironment) {
  struct Row {
    const char* xdg;
    const char* home;
    std::optional<fs::path> expected;
  };
  const Row rows[] = {
      {"/data", "/home/u", fs::path("/data")},
      {nullptr, "/home/u", fs::path("/home/u/.local/share")},
      {"", "/home/u", fs::path("/home/u/.local/share")},
      {"relative/dir", "/home/u", fs::path("/home/u/.local/share")},
      {nullptr, nullptr, std::nullopt},
      {"", "", std::nullopt},
      {nullptr, "relative", std::nullopt},
      {"/data", nullptr, fs::path("/data")},
  };
  for (const Row& row : rows) EXPECT_EQ(DirStore::data_home(row.xdg, row.home), row.expected);

  // setenv may invalidate the pointers getenv returned, so their text is copied into strings
  // before anything changes.
  const char* saved_xdg = std::getenv("XDG_DATA_HOME");
  const char* saved_home = std::getenv("HOME");
  const std::string xdg_copy = saved_xdg ? saved_xdg : "", home_copy = saved_home ? saved_home : "";
  ::setenv("XDG_DATA_HOME", "not/absolute", 1);
  ::setenv("HOME", "/home/someone", 1);
  // A relative XDG_DATA_HOME is ignored, so the root is HOME/.local/share, then the second
  // argument, then "presets". The first argument does not appear in the path.
  const auto store = DirStore::default_for("Tarnwick Labs", "Ombrel");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->root_path(), fs::path("/home/someone/.local/share/Ombrel/presets"));
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  // With both variables unset there is no data home and so no store.
  EXPECT_FALSE(DirStore::default_for("Tarnwick Labs", "Ombrel"));
  // Only variables that existed are restored; ones that were unset stay unset as they were.
  if (saved_xdg) ::setenv("XDG_DATA_HOME", xdg_copy.c_str(), 1);
  if (saved_home) ::setenv("HOME", home_copy.c_str(), 1);
}

// Both validators trim Unicode white space, such as the ideographic, no-break and em spaces in row
// two. They then refuse empty text, a slash, backslash or colon, a leading dot, control characters
// (tab, DEL, the C1 range) and bytes that are not UTF-8. Messages quote the trimmed text. Only
// folder names also refuse the root's name, in any letter case.
TEST(PresetNames, Validation) {
  struct Row {
    const char* text;
    const char* preset;  // trimmed name or message
    const char* folder;
  };
  const Row rows[] = {
      {"  Warm Pad  ", "Warm Pad", "Warm Pad"},
      {"\u3000\u00A0Pad #2 *\u2003", "Pad #2 *", "Pad #2 *"},
      {"Caf\u00E9", "Caf\u00E9", "Caf\u00E9"},
      {"", "a preset needs a name", "a folder needs a name"},
      {" \t\n ", "a preset needs a name", "a folder needs a name"},
      {" .hidden", "\".hidden\" can't be a preset name (no / \\ : or leading dot)",
       "\".hidden\" can't be a folder name (no / \\ : or leading dot)"},
      {"a/b", "\"a/b\" can't be a preset name (no / \\ : or leading dot)",
       "\"a/b\" can't be a folder name (no / \\ : or leading dot)"},
      {"a:b", "\"a:b\" can't be a preset name (no / \\ : or leading dot)",
       "\"a:b\" can't be a folder name (no / \\ : or leading dot)"},
      {"a\\b", "\"a\\b\" can't be a preset name (no / \\ : or leading dot)",
       "\"a\\b\" can't be a folder name (no / \\ : or leading dot)"},
      {"a\tb", "\"a\tb\" can't be a preset name (no / \\ : or leading dot)",
       "\"a\tb\" can't be a folder name (no / \\ : or leading dot)"},
      {"a\x7F", "\"a\x7F\" can't be a preset name (no / \\ : or leading dot)",
       "\"a\x7F\" can't be a folder name (no / \\ : or leading dot)"},
      {"a\u0085b", "\"a\u0085b\" can't be a preset name (no / \\ : or leading dot)",
       "\"a\u0085b\" can't be a folder name (no / \\ : or leading dot)"},
      {"a\xFF", "\"a\xFF\" can't be a preset name (no / \\ : or leading dot)",
       "\"a\xFF\" can't be a folder name (no / \\ : or leading dot)"},
      {"..", "\"..\" can't be a preset name (no / \\ : or leading dot)",
       "\"..\" can't be a folder name (no / \\ : or leading dot)"},
      {" uncategorised ", "uncategorised", "\"uncategorised\" is the root's name; choose another"},
      {"UNCATEGORISED", "UNCATEGORISED", "\"UNCATEGORISED\" is the root's name; choose another"},
  };
  // Every row is checked against both validators, with the input streamed as the failure context.
  for (const Row& row : rows) {
    const auto preset = valid_name(row.text);
    const auto folder = valid_folder_name(row.text);
    EXPECT_EQ(preset ? *preset : preset.error(), row.preset) << row.text;
    EXPECT_EQ(folder ? *folder : folder.error(), row.folder) << row.text;
  }
  // valid_path trims both the folder and the preset name. display joins them with a slash, or
  // gives just the name for the root.
  const auto path = valid_path(PresetPath::make(" Pads ", " Warm "));
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, PresetPath::make("Pads", "Warm"));
  EXPECT_EQ(path->display(), "Pads/Warm");
  EXPECT_EQ(PresetPath::root("Warm").display(), "Warm");
  // The preset name here is empty and would fail too, but the folder's message is the one
  // returned, so the folder is checked first.
  EXPECT_EQ(valid_path(PresetPath::make("a/b", "")).error(),
            "\"a/b\" can't be a folder name (no / \\ : or leading dot)");
}

TEST(PresetNames, TrimmingFollowsTheWhiteSpaceProperty) {
  // The preset text reader trims with the model's helper; both must agree with ICU.
  for (UChar32 c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string text;
    // Hand-encodes the code point as UTF-8 in one to four bytes. For example, U+00E9 becomes
    // 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9.
    if (c < 0x80) {
      text = {static_cast<char>(c)};
    } else if (c < 0x800) {
      text = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      text = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      text = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    // ICU's White_Space property is the reference both trimming and validation must match.
    const bool white = u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    // A single character trims to nothing exactly when it is white space.
    ASSERT_EQ(trim_unicode_space(text).empty(), white) << std::hex << c;
    // The leading "x" rules out the empty and leading-dot cases. A trailing white-space character
    // is trimmed away and so always valid. Any other character is refused only if it is a C0 or C1
    // control, DEL, '/', ':' or '\'. ASSERT stops at the first mismatch rather than reporting over
    // a million failures.
    ASSERT_EQ(valid_name("x" + text).ok(), white || !(c <= 31 || (c >= 127 && c <= 159) || c == '/' ||
                                            c == ':' || c == '\\'))
        << std::hex << c;
  }
}

TEST(PresetNames, SortOrder) {
  std::vector<std::string> names = {"b", "A", "a", "B", "Pad 10", "Pad 2"};
  // Names compare case-insensitively first; equal lower-cased names fall back to the raw bytes,
  // putting "A" before "a". Digits are compared as text, so "Pad 10" sorts before "Pad 2".
  sort_names(names);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "B", "b", "Pad 10", "Pad 2"}));
  // Full Unicode lower-casing keeps "Ä…" beside "ä…" and Greek capitals beside their
  // small letters; ties fall back to the bytes, so upper case first.
  names = {"\u00E4pfel", "\u00C4x", "\u00C4pfel", "Zed", "\u03C9", "\u03A9", "\u0391"};
  sort_names(names);
  // Lower-cased bytes are compared, not a locale collation, so "zed" (0x7A) precedes "äpfel"
  // (0xC3…), and "äpfel" precedes "äx" because 'p' < 'x'.
  EXPECT_EQ(names, (std::vector<std::string>{"Zed", "\u00C4pfel", "\u00E4pfel", "\u00C4x", "\u0391",
                                             "\u03A9", "\u03C9"}));
  // Full mapping turns İ into i plus a combining dot above, leaves ß as it is, and maps Σ to σ
  // rather than the final form ς.
  EXPECT_EQ(lower_case("\u0130STANBUL \u00DF \u03A3"), "i\u0307stanbul \u00DF \u03C3");
}

TEST(PresetNames, ImportFilesAndMessages) {
  // Only the last extension counts, matched case-insensitively against ".preset" and
  // ".presetbank". A bare "preset" with no dot is refused.
  const std::pair<const char*, bool> rows[] = {
      {"a.preset", true},  {"b.PRESET", true},   {"all.PresetBank", true}, {"a.txt", false},
      {"preset", false},   {"a.preset.tmp", false}, {"a.presetbanks", false},
  };
  for (const auto& [name, expected] : rows) EXPECT_EQ(is_import_file(name), expected) << name;
  EXPECT_EQ(import_failed("x"), "Couldn't import: x");
  EXPECT_EQ(export_failed("y"), "Couldn't export: y");
  // The error_code overload uses the code's own message text.
  EXPECT_EQ(import_failed(std::make_error_code(std::errc::no_such_file_or_directory)),
            "Couldn't import: No such file or directory");
}

TEST_F(DirStoreTest, ReadingNeverCreatesTheRoot) {
  // With no root on disk the tree holds just an empty, unnamed root folder.
  EXPECT_EQ(store.tree(), (std::vector<Folder>{Folder{}}));
  EXPECT_FALSE(store.read(PresetPath::root("x")));
  EXPECT_FALSE(store.exists(PresetPath::root("x")));
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(DirStoreTest, WritesTrimmedNamesAtomically) {
  // The name is trimmed before it becomes a file name, and writing again replaces the text.
  ASSERT_EQ(error_of(store.write(PresetPath::root("  Warm Pad  "), "one")), "(ok)");
  EXPECT_EQ(slurp(root / "Warm Pad.preset"), "one");
  ASSERT_EQ(error_of(store.write(PresetPath::root("Warm Pad"), "two")), "(ok)");
  EXPECT_EQ(store.read(PresetPath::root(" Warm Pad")), "two");
  // A leftover temporary file from an interrupted write is never read, listed or
  // written through; a write leaves no temporary file of its own behind.
  put(root / ".Warm Pad.preset.tmp", "stale");
  ASSERT_EQ(error_of(store.write(PresetPath::root("Warm Pad"), "three")), "(ok)");
  EXPECT_EQ(snapshot(root),
            (std::map<std::string, std::string>{{"Warm Pad.preset", "three"}, {".Warm Pad.preset.tmp", "stale"}}));
  // The hidden leftover is not listed.
  EXPECT_EQ(names_in(std::nullopt), std::vector<std::string>{"Warm Pad"});

  EXPECT_EQ(error_of(store.write(PresetPath::root(".hidden"), "x")),
            "\".hidden\" can't be a preset name (no / \\ : or leading dot)");
  // The root's name is refused as a folder regardless of letter case.
  EXPECT_EQ(error_of(store.write(PresetPath::make("Uncategorised", "x"), "x")),
            "\"Uncategorised\" is the root's name; choose another");
}

TEST_F(DirStoreTest, ListingShowsOnlyPresetsAndFolders) {
  ASSERT_EQ(error_of(store.add_folder("F")), "(ok)");
  // Of these, only "Lead.preset" is listed. A wrong or upper-case extension, a leading dot, a name
  // that trimming would change, a colon, non-UTF-8 bytes and a file with no extension are all left
  // out.
  for (const char* file : {"Lead.preset", "Notes.txt", ".Lead.preset.tmp", "Lead.PRESET", ".x.preset",
                           " Spaced.preset", "a:b.preset", "\xFF.preset", "Target"}) {
    put(root / file, "name = x\n");
  }
  put(root / "bad.preset", "\xFF\xFE");  // listed, but not readable as UTF-8
  fs::create_symlink(root / "Target", root / "Alias.preset");
  fs::create_directory(root / "Dir.preset");
  // The filesystem library cannot create FIFOs, so mkfifo is called directly.
  ASSERT_EQ(::mkfifo((root / "Pipe.preset").c_str(), 0600), 0);
  fs::create_directory(root / "F" / "Deep");
  put(root / "F" / "Deep" / "Below.preset", "x");
  put(root / "F" / "In.preset", "x");
  fs::create_directory_symlink(root / "F", root / "Linked");
  for (const char* dir : {"uncategorised", ".Hidden", " Spaced", "\xFF"}) fs::create_directory(root / dir);

  // "Alias" is a link to a file inside the root and is listed. The FIFO is not. Only one level of
  // folders appears, so "Deep" and its preset are absent. The directory link "Linked" and the
  // directories with invalid names are left out.
  EXPECT_EQ(store.tree(), (std::vector<Folder>{
                              Folder{std::nullopt, {"Alias", "bad", "Lead"}},
                              Folder{"Dir.preset", {}},  // a folder, not a preset
                              Folder{"F", {"In"}},
                          }));
  // Reading follows a link to a regular file inside the root.
  EXPECT_EQ(store.read(PresetPath::root("Alias")), "name = x\n");
  EXPECT_FALSE(store.read(PresetPath::root("bad")));
  // Opening a FIFO for reading would wait for a writer and hang the test.
  EXPECT_FALSE(store.read(PresetPath::root("Pipe")));  // a FIFO is not read (and does not block)
  EXPECT_FALSE(store.read(PresetPath::root("Dir")));
}

TEST_F(DirStoreTest, ListingOrder) {
  // Writing into "Sub", which does not exist yet, creates it.
  for (const char* name : {"b", "A", "a", "B", "Pad 10", "Pad 2"}) {
    ASSERT_TRUE(store.write(PresetPath::make("Sub", name), name));
  }
  for (const char* folder : {"beta", "Alpha", "alpha"}) ASSERT_TRUE(store.add_folder(folder));
  const auto tree = store.tree();
  // Root plus four folders; the root always comes first, and folders follow in sort_names order.
  ASSERT_EQ(tree.size(), 5u);
  EXPECT_EQ(tree[0], Folder{});
  EXPECT_EQ(tree[1].name, "Alpha");
  EXPECT_EQ(tree[2].name, "alpha");
  EXPECT_EQ(tree[3].name, "beta");
  EXPECT_EQ(tree[4], (Folder{"Sub", {"A", "a", "B", "b", "Pad 10", "Pad 2"}}));
}

TEST_F(DirStoreTest, CreateFolderTakesTheFirstFreeNumber) {
  // Free names are found case-insensitively. "New Folder" is taken after the first call and "new
  // folder 2" blocks 2, so the next is 3.
  EXPECT_EQ(*store.create_folder(), "New Folder");
  ASSERT_TRUE(store.add_folder("new folder 2"));
  EXPECT_EQ(*store.create_folder(), "New Folder 3");
  EXPECT_EQ(names_in("New Folder 3"), std::vector<std::string>{});
  // The input is trimmed before the duplicate check, and the message quotes the trimmed name.
  EXPECT_EQ(error_of(store.add_folder(" New Folder ")), "a folder called \"New Folder\" already exists");
}

TEST_F(DirStoreTest, RenameAndMove) {
  ASSERT_TRUE(store.write(PresetPath::root("bass"), "b"));
  ASSERT_TRUE(store.write(PresetPath::root("Lead"), "l"));
  ASSERT_TRUE(store.add_folder("Pads"));

  // Renaming onto another existing preset is refused.
  EXPECT_EQ(error_of(store.rename(PresetPath::root("bass"), "Lead")),
            "a preset called \"Lead\" already exists");
  // Renaming to the same name is a successful no-op. A rename that changes only letter case and
  // spaces of the same preset succeeds.
  EXPECT_EQ(error_of(store.rename(PresetPath::root("bass"), "bass")), "(ok)");
  EXPECT_EQ(error_of(store.rename(PresetPath::root("bass"), " Bass ")), "(ok)");
  EXPECT_EQ(names_in(std::nullopt), (std::vector<std::string>{"Bass", "Lead"}));
  EXPECT_EQ(store.read(PresetPath::root("Bass")), "b");

  EXPECT_EQ(error_of(store.rename(PresetPath::root("gone"), "x")), "no preset \"gone\"");
  // Unlike write, move_to does not create a missing target folder.
  EXPECT_EQ(error_of(store.move_to(PresetPath::root("Bass"), "Nope")), "no folder \"Nope\"");
  EXPECT_EQ(error_of(store.move_to(PresetPath::root("Bass"), "Pads")), "(ok)");
  EXPECT_EQ(names_in("Pads"), std::vector<std::string>{"Bass"});
  // A target of nullopt moves the preset back to the root.
  EXPECT_EQ(error_of(store.move_to(PresetPath::make("Pads", "Bass"), std::nullopt)), "(ok)");
  ASSERT_TRUE(store.write(PresetPath::make("Pads", "Lead"), "other"));
  // A collision in the target folder is refused and named as folder/name, and the existing preset
  // keeps its text.
  EXPECT_EQ(error_of(store.move_to(PresetPath::root("Lead"), "Pads")),
            "a preset called \"Pads/Lead\" already exists");
  EXPECT_EQ(store.read(PresetPath::make("Pads", "Lead")), "other");

  // Writing into a missing folder creates it.
  ASSERT_TRUE(store.write(PresetPath::make("New", "x"), "x"));
  EXPECT_EQ(names_in("New"), std::vector<std::string>{"x"});
}

TEST_F(DirStoreTest, CaseOnlyRenameNeverReplacesAnotherPreset) {
  // Where case matters, "bass" and "Bass" are two presets: renaming one onto the
  // other would lose it.
  ASSERT_TRUE(store.write(PresetPath::root("bass"), "lower"));
  ASSERT_TRUE(store.write(PresetPath::root("Bass"), "upper"));
  // Both files exist as separate presets, so a case-only rename is refused here even though
  // renaming a preset's own case succeeds.
  EXPECT_EQ(error_of(store.rename(PresetPath::root("bass"), "Bass")),
            "a preset called \"Bass\" already exists");
  EXPECT_EQ(store.read(PresetPath::root("Bass")), "upper");
  EXPECT_EQ(store.read(PresetPath::root("bass")), "lower");
}

TEST_F(DirStoreTest, Folders) {
  ASSERT_TRUE(store.write(PresetPath::make("Pads", "Warm"), "w"));
  ASSERT_TRUE(store.add_folder("Other"));
  // Folder renames follow the same rules as preset renames: an existing target fails, the same
  // name is a no-op, and a case change with spaces succeeds.
  EXPECT_EQ(error_of(store.rename_folder("Pads", "Other")), "a folder called \"Other\" already exists");
  EXPECT_EQ(error_of(store.rename_folder("Nope", "X")), "no folder \"Nope\"");
  EXPECT_EQ(error_of(store.rename_folder("Pads", "Pads")), "(ok)");
  EXPECT_EQ(error_of(store.rename_folder("Pads", " pads ")), "(ok)");
  // After the case-only rename the preset is reached through the new spelling.
  EXPECT_EQ(store.read(PresetPath::make("pads", "Warm")), "w");
  put(root / "File", "x");
  EXPECT_EQ(error_of(store.remove_folder("File")), "\"File\" is not a folder");
  // A folder that still holds presets is removed with them.
  EXPECT_EQ(error_of(store.remove_folder("pads")), "(ok)");
  EXPECT_FALSE(fs::exists(root / "pads"));
  EXPECT_EQ(error_of(store.remove_folder("pads")), "no folder \"pads\"");
  EXPECT_EQ(error_of(store.remove(PresetPath::make("Other", "x"))), "no preset \"Other/x\"");
  ASSERT_TRUE(store.write(PresetPath::make("Other", "x"), "x"));
  EXPECT_EQ(error_of(store.remove(PresetPath::make("Other", "x"))), "(ok)");
  // Removing the last preset leaves its folder in place and listed as empty.
  EXPECT_EQ(names_in("Other"), std::vector<std::string>{});
}

// Every way a name, a folder or a link could lead a changing operation out of the
// root: each is refused or stays inside, and nothing outside changes.
TEST_F(DirStoreTest, NeverChangesAnythingOutsideTheRoot) {
  const fs::path outside = temp.path() / "outside";
  fs::create_directories(outside / "dir");
  put(outside / "victim.preset", "keep");
  put(outside / "target", "keep");
  put(outside / "dir" / "deep.preset", "keep");
  ASSERT_TRUE(store.write(PresetPath::root("Mine"), "mine"));
  ASSERT_TRUE(store.write(PresetPath::make("Real", "Inside"), "inside"));
  // Plants a link to the outside directory, a dangling link, a preset link to an outside file, a
  // link nested in a real folder, and a temporary-file name that is a link to an outside file.
  fs::create_directory_symlink(outside, root / "Evil");
  fs::create_directory_symlink(outside / "missing", root / "Dangling");
  fs::create_symlink(outside / "victim.preset", root / "Link.preset");
  fs::create_directory_symlink(outside / "dir", root / "Real" / "escape");
  fs::create_symlink(outside / "target", root / ".Planted.preset.tmp");
  const auto before = snapshot(outside);

  // Every call runs, in order, before any result is checked, so later cases also face whatever
  // earlier ones left. Names such as "../x" and ".." fail validation; the rest must be caught when
  // their path resolves through a link.
  const Status refused[] = {
      store.write(PresetPath::make("Evil", "x"), "x"),
      store.write(PresetPath::make("Evil", "victim"), "x"),
      store.write(PresetPath::make("Dangling", "x"), "x"),
      store.write(PresetPath::make("..", "x"), "x"),
      store.write(PresetPath::root("../x"), "x"),
      store.write(PresetPath::make("Real/escape", "deep"), "x"),
      store.remove(PresetPath::make("Evil", "victim")),
      store.remove(PresetPath::make("..", "outside/victim")),
      store.rename(PresetPath::make("Evil", "victim"), "moved"),
      store.move_to(PresetPath::make("Evil", "victim"), std::nullopt),
      store.move_to(PresetPath::root("Mine"), "Evil"),
      store.move_to(PresetPath::root("Mine"), "Dangling"),
      store.move_to(PresetPath::root("Mine"), ".."),
      store.add_folder("../escaped"),
      store.rename_folder("Evil", "Good"),
      store.rename_folder("..", "x"),
      store.rename_folder("Real/escape", "x"),
      store.rename_folder("Real", "../moved"),
      store.remove_folder("Evil"),
      store.remove_folder("Dangling"),
      store.remove_folder(".."),
      store.remove_folder("."),
      store.remove_folder(""),
      store.remove_folder("Real/escape"),
  };
  for (std::size_t i = 0; i < std::size(refused); ++i) EXPECT_FALSE(refused[i]) << "case " << i;
  // The message gives the unresolved path of the entry next to the canonical root it was checked
  // against.
  EXPECT_EQ(store.write(PresetPath::make("Evil", "x"), "x").error(),
            (root / "Evil").string() + " is outside the preset folder " + fs::canonical(root).string());

  // Writes through a planted temporary link or onto a preset that is a link replace
  // the link itself; deleting such a preset or a folder deletes links, not targets.
  EXPECT_TRUE(store.write(PresetPath::root("Planted"), "new"));
  EXPECT_TRUE(store.write(PresetPath::root("Link"), "new"));
  // symlink_status does not follow links, so this shows Link.preset is now a regular file: the
  // link was replaced and its target left alone.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / "Link.preset")));
  fs::create_symlink(outside / "victim.preset", root / "Link2.preset");
  EXPECT_TRUE(store.remove(PresetPath::root("Link2")));
  // "Real" still holds the "escape" link; removing the folder must not delete the outside
  // directory's contents.
  EXPECT_TRUE(store.remove_folder("Real"));

  EXPECT_EQ(snapshot(outside), before);
  EXPECT_EQ(store.read(PresetPath::root("Mine")), "mine");
  EXPECT_EQ(store.read(PresetPath::root("Planted")), "new");
}

// A preset file is read only up to MAX_PRESET_BYTES: a larger file, or a link to
// one, gives no text and says why, and no larger text is ever stored.
TEST_F(DirStoreTest, PresetReadsAndWritesAreCappedInSize) {
  // Nine bytes of header plus MAX_PRESET_BYTES − 9 padding gives exactly the limit, which is still
  // accepted.
  const std::string largest = "name = x\n" + std::string(MAX_PRESET_BYTES - 9, '#');
  ASSERT_TRUE(store.write(PresetPath::root("Largest"), largest));
  ASSERT_TRUE(store.write(PresetPath::make("F", "Small"), "name = s\n"));
  // One byte over the limit, put on disk directly since the store would refuse to write it.
  put(root / "F" / "Over.preset", largest + "#");
  // A lone high byte that is not valid UTF-8.
  put(root / "F" / "Latin1.preset", "name = caf\xE9\n");
  // A sparse 64 MiB file costs no disk space; reading it whole would take a second.
  const fs::path huge = temp.path() / "huge";
  put(huge, "");
  // 64 << 20 is 67,108,864 bytes; it is linked from the root, so the size limit applies to a
  // link's target.
  fs::resize_file(huge, std::uintmax_t{64} << 20);
  fs::create_symlink(huge, root / "Huge.preset");

  const std::string too_large = "the file is too large for a preset (over 1 MB)";
  struct Row {
    PresetPath path;
    std::optional<std::size_t> size;     // of the text read
    std::optional<std::string> problem;  // unreadable's answer
  };
  const Row rows[] = {
      {PresetPath::root("Largest"), MAX_PRESET_BYTES, std::nullopt},
      {PresetPath::make("F", "Small"), 9, std::nullopt},
      {PresetPath::make("F", "Over"), std::nullopt, too_large},
      {PresetPath::root("Huge"), std::nullopt, too_large},
      {PresetPath::make("F", "Latin1"), std::nullopt, "the file is not UTF-8 text"},
      {PresetPath::root("Missing"), std::nullopt, std::nullopt},
  };
  // A second store over the same root, wrapped in SharedStore, must report the same problems.
  SharedStore shared(std::make_unique<DirStore>(root));
  for (const Row& row : rows) {
    const auto text = store.read(row.path);
    EXPECT_EQ(text ? std::optional<std::size_t>(text->size()) : std::nullopt, row.size) << row.path.display();
    EXPECT_EQ(store.unreadable(row.path), row.problem) << row.path.display();
    EXPECT_EQ(shared.unreadable(row.path), row.problem) << row.path.display();
  }
  // Listing still shows them: they are presets whose files are wrong.
  EXPECT_EQ(names_in("F"), (std::vector<std::string>{"Latin1", "Over", "Small"}));

  // A write over the limit is refused with the preset's display path, and the old text is kept.
  EXPECT_EQ(error_of(store.write(PresetPath::make("F", "Small"), largest + "#")),
            "\"F/Small\" is too large for a preset (over 1 MB)");
  EXPECT_EQ(store.read(PresetPath::make("F", "Small")), "name = s\n");
}

// The temporary file of a write has a short name of its own, so any name whose
// preset file fits the file system can be written, and a failure names the preset's
// own file, never a hidden temporary one.
TEST_F(DirStoreTest, LongNamesFitTheTemporaryFile) {
  // 255 bytes is the usual file name limit, so this is the longest name whose preset file fits. A
  // temporary name built from it with extra characters would not fit.
  const std::string longest(255 - std::string_view(".preset").size(), 'n');  // 248 bytes
  ASSERT_EQ(error_of(store.write(PresetPath::root(longest), "name = long\n")), "(ok)");
  EXPECT_EQ(store.read(PresetPath::root(longest)), "name = long\n");
  ASSERT_EQ(error_of(store.write(PresetPath::root(longest), "name = again\n")), "(ok)");
  EXPECT_EQ(names_in(std::nullopt), std::vector<std::string>{longest});

  const std::string over = longest + "n";
  const Status refused = store.write(PresetPath::root(over), "x");
  ASSERT_FALSE(refused);
  // The failure is the system's name-too-long error for the preset's own path under the canonical
  // root.
  EXPECT_EQ(refused.error(), (fs::canonical(root) / (over + ".preset")).string() + ": File name too long");
  // Only the longest preset remains in the root.
  EXPECT_EQ(snapshot(root).size(), 1u) << "no temporary file is left behind";
}

// A link to a directory inside the root is no folder: it is not listed, and no
// operation writes, moves, renames or deletes through it, even when it leads back
// into the root.
TEST_F(DirStoreTest, FolderLinksAreNotFolders) {
  ASSERT_TRUE(store.write(PresetPath::root("Kept"), "root"));
  ASSERT_TRUE(store.write(PresetPath::make("F", "Inner"), "inner"));
  // Relative targets: "Loop" leads to the root itself and "Linked" leads to F.
  fs::create_directory_symlink(".", root / "Loop");
  fs::create_directory_symlink("F", root / "Linked");
  const auto before = snapshot(root);

  // Neither link is listed as a folder.
  EXPECT_EQ(store.tree(), (std::vector<Folder>{Folder{std::nullopt, {"Kept"}}, Folder{"F", {"Inner"}}}));
  const Status refused[] = {
      store.write(PresetPath::make("Loop", "New"), "x"),
      store.write(PresetPath::make("Loop", "Kept"), "x"),
      store.write(PresetPath::make("Linked", "Inner"), "x"),
      store.move_to(PresetPath::root("Kept"), "Loop"),
      store.move_to(PresetPath::make("Loop", "Kept"), "F"),
      store.move_to(PresetPath::make("Linked", "Inner"), std::nullopt),
      store.rename(PresetPath::make("Loop", "Kept"), "Renamed"),
      store.remove(PresetPath::make("Loop", "Kept")),
      store.remove(PresetPath::make("Linked", "Inner")),
      store.rename_folder("Loop", "Other"),
      store.remove_folder("Linked"),
      store.add_folder("Loop"),
  };
  for (std::size_t i = 0; i < std::size(refused); ++i) EXPECT_FALSE(refused[i]) << "case " << i;
  EXPECT_EQ(error_of(store.write(PresetPath::make("Loop", "New"), "x")), "\"Loop\" is not a folder");
  EXPECT_EQ(error_of(store.move_to(PresetPath::root("Kept"), "Loop")), "\"Loop\" is not a folder");
  EXPECT_EQ(error_of(store.rename(PresetPath::make("Linked", "Inner"), "x")), "\"Linked\" is not a folder");
  // The root, links included, is unchanged after every refused call.
  EXPECT_EQ(snapshot(root), before);
}

// Records the store operations it is asked for and, once, starts another one on
// the shared store from inside a changing operation.
class ReentrantStore final : public PresetStore {
 public:
  // Holds a pointer to the handle rather than the SharedStore, since this store is built before
  // the SharedStore that will own it exists.
  explicit ReentrantStore(SharedStore** shared) : shared_(shared) {}
  std::vector<Folder> tree() const override {
    // The check keeps a call made before the handle is set from dereferencing null.
    if (*shared_) (*shared_)->read(PresetPath::root("nested read"));  // reads may nest
    return {Folder{}};
  }
  std::optional<std::string> read(const PresetPath&) const override { return "text"; }
  // Starts a listing on the shared store from inside a write, which is the nesting the death test
  // expects to stop the program.
  Status write(const PresetPath&, std::string_view) override {
    (*shared_)->tree();
    return {};
  }
  Status remove(const PresetPath&) override { return {}; }
  Status add_folder(std::string_view) override { return {}; }
  Status rename_folder(std::string_view, std::string_view) override { return {}; }
  Status remove_folder(std::string_view) override { return {}; }
  Status rename(const PresetPath&, std::string_view) override { return {}; }
  Status move_to(const PresetPath&, const std::optional<std::string>&) override { return {}; }

 private:
  // Set by the test once the owning SharedStore exists.
  SharedStore** shared_;
};

TEST(SharedStoreTest, CopiesShareOneStore) {
  TempDir temp;
  SharedStore first(std::make_unique<DirStore>(temp.path()));
  // The copy shares the first object's underlying store rather than holding a separate one.
  SharedStore second = first;
  ASSERT_TRUE(first.write(PresetPath::root("A"), "a"));
  EXPECT_EQ(second.read(PresetPath::root("A")), "a");
  EXPECT_TRUE(second.exists(PresetPath::root("A")));
  EXPECT_EQ(*second.create_folder(), "New Folder");
  // Root plus the folder created through the copy.
  EXPECT_EQ(first.tree().size(), 2u);
}

TEST(SharedStoreDeathTest, AnOperationInsideAChangingOneStopsTheProgram) {
  // The threadsafe style re-runs the test binary for the child, rather than forking the current
  // process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Stays null until the SharedStore owning the ReentrantStore exists.
  SharedStore* handle = nullptr;
  SharedStore shared(std::make_unique<ReentrantStore>(&handle));
  handle = &shared;
  EXPECT_EQ(shared.tree().size(), 1u);  // a read inside a read is fine
  // The write's result is discarded; only the termination message matters.
  EXPECT_DEATH((void)shared.write(PresetPath::root("x"), "x"),
               "a preset store operation was started inside another one");
}

}  // namespace
}  // namespace lattica
