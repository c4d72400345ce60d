// The editor's preset operations on a real directory store in a temporary folder.
#include "lattica/editor/presets.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <set>

#include "lattica/editor/editor_state.hpp"
#include "lattica/host/presets.hpp"
#include "lattica/model/command_bindings.hpp"

#include "test_support/temp_dir.hpp"

namespace lattica {
namespace {

namespace fs = std::filesystem;

// Labels for the stepped Grid parameter. With three labels its values run 0 to 2, and its default
// in TABLE is label index 1.
constexpr std::string_view GRID_LABELS[] = {"LIN", "IRR", "TET"};
// Preset files name parameters by the `.id()` given here, not by table position. So `p1` is Level,
// `p2` is Freq and `p3` is Grid, and a value with no key in a preset falls back to the
// `default_value` here.
constexpr ParamSpec TABLE[] = {
    continuous("Level", 0.0f, 100.0f, 25.0f).id(1),
    continuous("Freq", 20.0f, 20000.0f, 440.0f).taper(Taper::exp(1000.0f)).id(2),
    stepped("Grid", GRID_LABELS, 1).id(3),
    toggle("Cut", false).id(4),
};
// Positions in TABLE, used for model values and edits. They are not preset ids: LEVEL is index 0
// but key `p1`.
constexpr std::size_t LEVEL = 0, FREQ = 1, GRID = 2;

// Control 0 is the preset control that `describe` and the `request::Presets` request refer to;
// control 1 is the Level knob.
constexpr Control CONTROLS[] = {
    {{10, 10, 120, 20}, "preset", nullptr, ControlKind::Preset, ControlId{0}},
    {{10, 40, 40, 40}, "level", nullptr, ControlKind::Knob, ControlId{1}},
};
constexpr Layout LAYOUT{CONTROLS, {}, 200.0f, 100.0f};

// The editor end of a real bridge that also keeps every event sent.
class RecordingLink final : public EngineLink {
 public:
  // Keeps only a reference to the fixture's `sent` vector. That vector must outlive every
  // EditorState holding this link, which the fixture's member order ensures.
  RecordingLink(UiLink inner, std::vector<EngineEvent>& sent) : inner_(std::move(inner)), sent_(sent) {}
  // Records the event before forwarding it, so `sent` keeps the exact order in which the editor
  // sent events to the engine.
  void send(const EngineEvent& event) override {
    sent_.push_back(event);
    inner_.send(event);
  }
  void poll_host(HostValueSink& sink) override { inner_.poll_host(sink); }
  void load(std::span<const float> values) override { inner_.load(values); }
  TelemetryReader& telemetry() override { return inner_.telemetry(); }

 private:
  UiLink inner_;
  std::vector<EngineEvent>& sent_;
};

using test_support::TempDir;

std::string preset_text(std::string_view name, float level, std::string_view extra = "") {
  return "# lattica preset\nformat = 1\nproduct = Ombrel\nversion = 0.3.0\nname = " + std::string(name) +
         "\np1 = " + preset_value_text(level) + "\n" + std::string(extra);
}

// Reads the whole file as raw bytes; a file that can't be opened yields an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Presets : public ::testing::Test {
 protected:
  Presets() { state = make_state(true); }

  // Each call builds a fresh bridge and editor, but every editor made this way shares the
  // fixture's `sent` log and temporary folder. Passing false leaves the editor without a preset
  // store, which the tests use to check the "no presets" refusals.
  std::unique_ptr<EditorState> make_state(bool with_store) {
    std::vector<float> defaults;
    // Default values in table order, which the bridge uses as its starting frame.
    for (const ParamSpec& s : TABLE) defaults.push_back(s.default_value);
    BridgeEnds ends = bridge_with_frame(defaults, std::size(TABLE), 256, 0);
    // The engine end is kept in the fixture so the bridge's other side stays alive as long as any
    // editor built on it.
    engines.push_back(std::make_unique<EngineEnd>(std::move(ends.engine)));
    Bindings bindings;
    bindings.push_back(std::make_unique<PresetButton>());
    // Level gets a binding with empty handlers, so the knob exists in the layout without changing
    // anything itself.
    bindings.push_back(from_fn({LEVEL}, [](const ControlEvent&, Edit&) {}, [](const Model&) { return WidgetState{}; }));
    auto s = std::make_unique<EditorState>(LAYOUT, TABLE, std::move(bindings),
                                           std::make_unique<RecordingLink>(std::move(ends.ui), sent));
    s->set_product("Ombrel", "0.3.0");
    // The store is rooted at `<temp>/presets` and is given an empty factory list, so stepping sees
    // only the files that tests write there.
    if (with_store) s->set_presets(std::make_unique<DirStore>(dir.path() / "presets"), {});
    return s;
  }

  // Relative paths may include a folder, as in `F/C.preset`, and the missing folders are created
  // first. The folder becomes the preset's user category.
  void write(const fs::path& relative, const std::string& text) {
    const fs::path path = dir.path() / "presets" / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  // Performs a full begin/set/end gesture, as a user dragging a control would. This is the kind of
  // change that marks the session modified, unlike `handle_host`.
  void turn(std::size_t param, float value) {
    state->edit([&](Edit& e) {
      e.begin(param);
      e.set(param, value);
      e.end(param);
    });
  }

  // Requests go through an edit. The state handles the ones it owns and leaves the rest for
  // `take_requests`.
  void ask(Request r) {
    state->edit([&](Edit& e) { e.request(std::move(r)); });
  }

  float value(std::size_t param) const { return state->model().value(param); }
  const PresetSession& session() const { return state->presets(); }

  // Members are destroyed in reverse order, so `state` goes first, then the engine ends, then
  // `sent`, then the folder. Every RecordingLink therefore dies before the vector it writes to.
  TempDir dir;
  std::vector<EngineEvent> sent;
  std::vector<std::unique_ptr<EngineEnd>> engines;
  std::unique_ptr<EditorState> state;
};

// --- stepping ---------------------------------------------------------------

TEST_F(Presets, StepsAcrossFoldersAndWrapsBothWays) {
  // The file name wins over the text's own name key.
  write("A.preset", preset_text("Other", 10));
  // B sits in the root beside A; C below sits in folder F, and root presets come before folders in
  // the stepping order.
  write("B.preset", preset_text("B", 20));
  write("F/C.preset", preset_text("C", 30));

  struct Step {
    bool forward;
    std::string name;
    std::optional<std::string> folder;
    float level;
  };
  // Forward runs A, B, C (in F), then wraps back to A. Backward from A wraps to C and then reaches
  // B.
  const Step steps[] = {
      {true, "A", std::nullopt, 10}, {true, "B", std::nullopt, 20},  {true, "C", "F", 30},
      {true, "A", std::nullopt, 10}, {false, "C", "F", 30},          {false, "B", std::nullopt, 20},
  };
  for (const Step& s : steps) {
    // Freq is changed before every step to check two things: loading a preset clears the modified
    // flag, and loading puts Freq back at 440, since none of these presets has a `p2` key.
    turn(FREQ, 1000.0f);  // unrelated change: the preset puts it back
    EXPECT_TRUE(session().modified);
    ask(request::PresetStep{s.forward});
    EXPECT_EQ(session().name, s.name);
    EXPECT_EQ(session().place, Place::user(s.folder)) << s.name;
    EXPECT_EQ(session().flash, s.name);
    EXPECT_FALSE(session().modified);
    EXPECT_EQ(value(LEVEL), s.level);
    EXPECT_EQ(value(FREQ), 440.0f) << "missing values go to their defaults";
  }
  // Stepping is handled inside the state, so no step request is left over for the view.
  EXPECT_TRUE(state->take_requests().empty());

  // From Init, backward takes the last preset.
  state->init_preset();
  // With no current preset, stepping backward starts from the end of the list.
  ASSERT_TRUE(state->step_preset(false));
  EXPECT_EQ(session().name, "C");
}

// An empty store refuses both directions with the same message, and the message also reaches the
// flash when a step is asked for as a request.
TEST_F(Presets, SteppingRefusalsChangeNothing) {
  EXPECT_EQ(state->step_preset(true).error(), "No presets yet");
  EXPECT_EQ(state->step_preset(false).error(), "No presets yet");
  ask(request::PresetStep{true});
  EXPECT_EQ(session().flash, "No presets yet");

  write("Bad.preset", preset_text("Bad", 10, "Name = x\n"));
  turn(LEVEL, 60.0f);
  const Status bad = state->step_preset(true);
  EXPECT_EQ(bad.error(),
            "\u201CBad\u201D: line 7: unknown key \"Name\" (expected `format`, `product`, `version`, `name`, "
            "`category`, `author`, `comment` or `p<id>`)");
  // A refused step applies nothing: Level keeps the user's 60, no name is set and the sound stays
  // modified.
  EXPECT_EQ(value(LEVEL), 60.0f);
  EXPECT_FALSE(session().name);
  EXPECT_TRUE(session().modified);

  auto no_store = make_state(false);
  EXPECT_EQ(no_store->step_preset(true).error(), "No presets yet");
}

// A stored file too large to be a preset (here a link to a sparse 64 MiB file) is
// not read whole: stepping onto it says why and changes nothing.
TEST_F(Presets, SteppingOntoAnOversizedFileSaysWhy) {
  // The file is resized rather than written, giving a 64 MiB file that stays sparse. The store
  // sees it only through the `Huge.preset` symlink.
  const fs::path huge = dir.path() / "huge";
  std::ofstream{huge};
  fs::resize_file(huge, std::uintmax_t{64} << 20);
  fs::create_directories(dir.path() / "presets");
  fs::create_symlink(huge, dir.path() / "presets" / "Huge.preset");
  // The byte 0xE9 on its own is not valid UTF-8, so this preset fails the text check.
  write("Latin.preset", "name = caf\xE9\n");
  turn(LEVEL, 60.0f);
  ask(request::PresetStep{true});
  EXPECT_EQ(session().flash, "\u201CHuge\u201D: the file is too large for a preset (over 1 MB)");
  // A refused step leaves the position unchanged, so stepping forward again lands on Huge again.
  // Stepping backward starts from the end of the list and reaches Latin.
  ask(request::PresetStep{true});
  EXPECT_EQ(session().flash, "\u201CHuge\u201D: the file is too large for a preset (over 1 MB)");
  ask(request::PresetStep{false});
  EXPECT_EQ(session().flash, "\u201CLatin\u201D: the file is not UTF-8 text");
  EXPECT_EQ(value(LEVEL), 60.0f);
  EXPECT_FALSE(session().name);
  EXPECT_TRUE(session().modified);
}

// --- saving -----------------------------------------------------------------

TEST_F(Presets, SaveWritesTheCurrentUserPresetInPlaceElseAsksForAName) {
  // A user preset in folder Pads whose comment must survive an in-place save.
  write("Pads/Soft.preset", preset_text("Soft", 10, "comment = airy\n"));
  ASSERT_TRUE(state->step_preset(true));
  turn(LEVEL, 70.0f);
  // The session has a user place (Pads/Soft), so saving overwrites that file directly instead of
  // asking for a name.
  ask(request::PresetSave{});
  EXPECT_EQ(session().flash, "Saved \u201CSoft\u201D");
  EXPECT_FALSE(session().modified);
  EXPECT_TRUE(state->take_requests().empty());
  // The saved file keeps the comment and gets the editor's product and version, set by
  // `set_product`, together with the new Level of 70.
  const auto saved = Preset::parse(read_file(dir.path() / "presets/Pads/Soft.preset"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(Preset::values_for(*saved, TABLE)[LEVEL], 70.0f);
  EXPECT_EQ(saved->comment, "airy");
  EXPECT_EQ(saved->product, "Ombrel");
  EXPECT_EQ(saved->version, "0.3.0");

  // Init, random and imported sounds have nowhere to be saved in place.
  const std::function<void()> placeless[] = {
      [&] { state->init_preset(); },
      [&] { state->randomise_preset_seeded(7); },
      [&] { ASSERT_TRUE(state->import_preset_text(preset_text("Outside", 5))); },
  };
  // Each of these sounds has no place in the store. Save is therefore turned into a single
  // PresetSaveAs request for the view, and the existing file's write time shows nothing was
  // written.
  for (const auto& make : placeless) {
    make();
    const auto before = fs::last_write_time(dir.path() / "presets/Pads/Soft.preset");
    ask(request::PresetSave{});
    const auto left = state->take_requests();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<request::PresetSaveAs>(left[0]));
    EXPECT_EQ(fs::last_write_time(dir.path() / "presets/Pads/Soft.preset"), before);
  }
  // Save as and the browser are the view's.
  ask(request::PresetSaveAs{});
  // These two requests belong to the view, so both remain in the queue.
  ask(request::Presets{ControlId{0}});
  EXPECT_EQ(state->take_requests().size(), 2u);
}

// A random sound saved under a padded name. The name is trimmed to "Warm", and the random comment
// "Random, seed 00003" is written into the file.
TEST_F(Presets, SaveAsKeepsTheNameTheStoreKeeps) {
  write("A.preset", preset_text("A", 1));
  write("Pads/Z.preset", preset_text("Z", 2));
  state->randomise_preset_seeded(3);
  ASSERT_TRUE(state->write_user_preset("  Warm  ", std::string("Pads")));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "presets/Pads/Warm.preset"));
  EXPECT_EQ(session().name, "Warm");
  EXPECT_EQ(session().place, Place::user("Pads"));
  EXPECT_EQ(Preset::parse(read_file(dir.path() / "presets/Pads/Warm.preset"))->comment, "Random, seed 00003");
  // Stepping finds it where it was saved: the next one is Z, not the first preset.
  ASSERT_TRUE(state->step_preset(true));
  EXPECT_EQ(session().name, "Z");

  turn(LEVEL, 50.0f);
  struct Row {
    std::string name;
    std::optional<std::string> folder;
    std::string error;
  };
  // Each bad name or folder is refused with its own message, and a refusal leaves the current
  // preset (Z) and the modified flag as they were.
  const Row refused[] = {
      {"a/b", std::nullopt, "\"a/b\" can't be a preset name (no / \\ : or leading dot)"},
      {"   ", std::nullopt, "a preset needs a name"},
      {"Ok", std::string("uncategorised"), "\"uncategorised\" is the root's name; choose another"},
  };
  for (const Row& r : refused) {
    EXPECT_EQ(state->write_user_preset(r.name, r.folder).error(), r.error);
    EXPECT_EQ(session().name, "Z");
    EXPECT_TRUE(session().modified);
  }
  // Without a store, saving fails with "no presets".
  EXPECT_EQ(make_state(false)->write_user_preset("X", std::nullopt).error(), "no presets");
}

// --- init, apply and the modified flag ---------------------------------------

TEST_F(Presets, InitIsOneUndoStepAndTellsTheEngineFirst) {
  turn(LEVEL, 80.0f);
  turn(GRID, 2.0f);
  EXPECT_TRUE(session().modified);
  // The log is cleared so that its first entry is the first event caused by Init.
  sent.clear();
  ask(request::PresetInit{});
  EXPECT_EQ(value(LEVEL), 25.0f);
  EXPECT_EQ(value(GRID), 1.0f);
  EXPECT_FALSE(session().name);
  EXPECT_FALSE(session().place);
  EXPECT_FALSE(session().modified);
  ASSERT_FALSE(sent.empty());
  // The engine must hear PresetChanged before any of the value changes that Init causes.
  EXPECT_EQ(sent.front().kind, EngineEventKind::PresetChanged);
  EXPECT_TRUE(state->take_flush_wanted());

  // Init resets Level and Grid in one edit, so a single undo brings back both 80 and 2.
  ASSERT_TRUE(state->undo());
  EXPECT_EQ(value(LEVEL), 80.0f);
  EXPECT_EQ(value(GRID), 2.0f);
}

TEST_F(Presets, AppliedValuesAreClampedAndHostChangesLeaveTheSoundUnmodified) {
  // The values are out of range on purpose. Level 150 clamps to its maximum of 100, Grid's 1.6
  // comes out as the whole step 2, and Freq's `nan` falls back to its default 440. The comment is
  // still taken.
  ASSERT_TRUE(state->import_preset_text(preset_text("Wild", 150, "p3 = 1.6\np2 = nan\ncomment = note\n")));
  EXPECT_EQ(value(LEVEL), 100.0f);
  EXPECT_EQ(value(GRID), 2.0f);
  EXPECT_EQ(value(FREQ), 440.0f);
  EXPECT_EQ(session().comment, "note");
  // A value arriving from the host does not count as a user change, so the imported sound stays
  // unmodified. Only the user's own gesture after it marks it modified.
  state->handle_host(HostValue{LEVEL, 3.0f});
  EXPECT_FALSE(session().modified);
  turn(LEVEL, 4.0f);
  EXPECT_TRUE(session().modified);
}

// --- random sounds ------------------------------------------------------------

TEST_F(Presets, RandomSoundsStayInsideEveryRangeAndRepeatBySeed) {
  // For each of 300 seeds, a random preset must cover every parameter with that parameter's id,
  // stay within min and max, use whole numbers for discrete kinds and repeat exactly for the same
  // seed. More than 290 distinct Levels shows the seeds actually vary the sound.
  std::set<float> levels;
  for (std::uint32_t seed = 0; seed < 300; ++seed) {
    const Preset p = random_preset(seed, TABLE);
    ASSERT_EQ(p.values.size(), std::size(TABLE));
    for (std::size_t i = 0; i < std::size(TABLE); ++i) {
      const ParamSpec& spec = TABLE[i];
      const float v = p.values[i].value;
      EXPECT_EQ(p.values[i].id, spec.id);
      EXPECT_TRUE(v >= spec.min && v <= spec.max) << spec.name << " = " << v << " for seed " << seed;
      if (spec.kind.discrete()) {
        EXPECT_EQ(v, std::round(v)) << spec.name;
      }
    }
    levels.insert(p.values[LEVEL].value);
    EXPECT_EQ(random_preset(seed, TABLE), p);
  }
  EXPECT_GT(levels.size(), 290u) << "seeds give different sounds";

  // A seeded random sound is named "Random", has no place, and carries its seed as five characters
  // in its comment.
  state->randomise_preset_seeded(0);
  EXPECT_EQ(session().comment, "Random, seed 00000");
  EXPECT_EQ(session().name, "Random");
  EXPECT_FALSE(session().place);
  EXPECT_FALSE(session().modified);
  // Seeds are written as five characters of 5 bits each, most significant first, so 2^25−1 is the
  // largest. In the second example the groups 1, 2, 31, 10 and 16 come out as '1', '2', 'Z', 'A'
  // and 'G'.
  EXPECT_EQ(seed_text(33554431), "ZZZZZ");
  EXPECT_EQ(seed_text(0b00001'00010'11111'01010'10000), "12ZAG");

  // Each draw advances the generator; the clock changes the sequence.
  PresetSession a, b;
  // Mixing a clock value into b makes its seed sequence differ from that of a freshly made
  // session.
  b.mix_clock(1234.5);
  std::set<std::uint32_t> seeds;
  for (int i = 0; i < 100; ++i) {
    const std::uint32_t s = a.draw_seed();
    // Every drawn seed is below 2^25, so it fits in five characters. A hundred draws in a row must
    // all differ.
    EXPECT_LT(s, 1u << 25);
    seeds.insert(s);
  }
  EXPECT_EQ(seeds.size(), 100u);
  PresetSession fresh;
  EXPECT_NE(fresh.draw_seed(), b.draw_seed());

  ask(request::PresetRandomise{});
  ASSERT_TRUE(session().comment);
  EXPECT_TRUE(session().comment->starts_with("Random, seed "));
}

// --- importing ----------------------------------------------------------------

TEST_F(Presets, ImportsFlashTheirOutcome) {
  // Level is set to 60 so that the refused rows can be told apart from the applied one, which sets
  // it to 5.
  turn(LEVEL, 60.0f);
  struct Row {
    std::string text;
    std::string flash;
    bool applied;
  };
  const Row rows[] = {
      {preset_text("Theirs", 5, "product = Other\n"), "Couldn't import: it is a Other preset, not Ombrel", false},
      {"# lattica preset\nproduct = Ombrel\nversion = 0.4.0\nname = New\np1 = 5\n",
       "Couldn't import: it was made by Ombrel 0.4.0; this is 0.3.0, which reads 0.3.x", false},
      {"# lattica preset\nName = x\n",
       "Couldn't import: line 2: unknown key \"Name\" (expected `format`, `product`, `version`, `name`, `category`, "
       "`author`, `comment` or `p<id>`)",
       false},
      {"# lattica preset library\nlibrary = 2\n",
       "Couldn't import: line 2: preset library version \"2\" is not supported (this build reads version 1)", false},
      {"# lattica preset\nproduct = Ombrel\nversion = 0.3.5\nname = Later\np1 = 5\n", "Imported \u201CLater\u201D",
       true},
  };
  for (const Row& r : rows) {
    state->import_and_flash(r.text);
    EXPECT_EQ(session().flash, r.flash);
    EXPECT_EQ(value(LEVEL), r.applied ? 5.0f : 60.0f) << r.flash;
    EXPECT_EQ(session().name, r.applied ? std::optional<std::string>("Later") : std::nullopt);
  }
  EXPECT_FALSE(session().place);
}

TEST_F(Presets, DroppedFilesAreImportedOnlyWhenTheyArePresetsOrLibraries) {
  const fs::path in = dir.path() / "in";
  fs::create_directories(in);
  // A library holding two sections, a root Lead and Pads/Soft. Dropping it writes both into the
  // store rather than changing the sound.
  std::ofstream(in / "bank.presetbank") << "# lattica preset library\nlibrary = 1\nproduct = Ombrel\nversion = 0.3.0\n"
                                        << "\n[Lead]\n" << preset_text("Lead", 1) << "\n[Pads/Soft]\n"
                                        << preset_text("Soft", 2);
  std::ofstream(in / "a.txt") << preset_text("Text", 3);
  std::ofstream(in / "b.PRESET") << preset_text("Bee", 4);
  std::ofstream(in / "latin1.preset") << "name = caf\xE9\n";
  // A FIFO with a preset extension. It must be refused without being opened for reading, since
  // opening it would block.
  ASSERT_EQ(::mkfifo((in / "pipe.preset").c_str(), 0600), 0);
  fs::create_directories(in / "folder.preset");

  const auto drop = [&](std::initializer_list<const char*> names) {
    DroppedFiles files;
    for (const char* n : names) files.paths.push_back((in / n).string());
    return state->import_drop(files);
  };
  // Only `.preset` and `.presetbank` files are taken. The `.txt` file is skipped, and the
  // library's two presets are reported together.
  EXPECT_TRUE(drop({"a.txt", "bank.presetbank"}));
  EXPECT_EQ(session().flash, "Imported 2 presets");
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "presets/Lead.preset"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "presets/Pads/Soft.preset"));

  state->flash_preset("before");
  // A drop made only of other files is not taken: the call returns false, and the earlier flash
  // and the sound are both left alone.
  EXPECT_FALSE(drop({"a.txt"}));
  EXPECT_EQ(session().flash, "before");
  EXPECT_EQ(value(LEVEL), 25.0f);

  // The extension check ignores case, so `b.PRESET` is imported and applied, setting Level to 4.
  EXPECT_TRUE(drop({"a.txt", "b.PRESET"}));
  EXPECT_EQ(session().flash, "Imported \u201CBee\u201D");
  EXPECT_EQ(value(LEVEL), 4.0f);

  // Refused files: one message each, the sound untouched, and a pipe never blocks.
  struct Row {
    const char* name;
    std::string flash;
  };
  const Row refused[] = {
      {"pipe.preset", "Couldn't import: \"pipe.preset\" is not a file"},
      {"folder.preset", "Couldn't import: \"folder.preset\" is not a file"},
      {"missing.preset", "Couldn't import: \"missing.preset\": No such file or directory"},
      {"latin1.preset", "Couldn't import: \"latin1.preset\" is not UTF-8 text"},
  };
  // Each refused file is still taken (the call returns true), flashes its own reason and leaves
  // Level at 4.
  for (const Row& r : refused) {
    EXPECT_TRUE(drop({r.name}));
    EXPECT_EQ(session().flash, r.flash);
    EXPECT_EQ(value(LEVEL), 4.0f);
  }

  // Text drops belong to the provider; without one they are not taken.
  EXPECT_FALSE(state->import_drop(DroppedText{"hello"}));

  // Without a store, a dropped library is taken but refused with a message, not ignored.
  auto no_store = make_state(false);
  DroppedFiles bank{{(in / "bank.presetbank").string()}};
  EXPECT_TRUE(no_store->import_drop(bank));
  EXPECT_EQ(no_store->presets().flash, "Couldn't import: this editor keeps no user presets");
}

// A scripted PresetIo: it accepts only text drops, records exports, and hands out queued events
// front first.
class FakeIo final : public PresetIo {
 public:
  void export_file(std::string_view file_name, std::string_view text) override {
    exports.emplace_back(file_name, text);
  }
  void import_file() override {}
  bool import_dropped(const DropPayload& data) override { return std::holds_alternative<DroppedText>(data); }
  std::optional<IoEvent> take_event() override {
    if (events.empty()) return std::nullopt;
    IoEvent e = std::move(events.front());
    events.pop_front();
    return e;
  }
  std::deque<IoEvent> events;
  std::vector<std::pair<std::string, std::string>> exports;
};

// Once a PresetIo is installed, text drops go to it and are taken.
TEST_F(Presets, DialogOutcomesAreFlashedInOrder) {
  auto io = std::make_unique<FakeIo>();
  FakeIo& fake = *io;
  state->set_preset_io(std::move(io));
  EXPECT_TRUE(state->import_drop(DroppedText{"hello"}));

  fake.events.push_back(io_event::Imported{preset_text("Chosen", 9)});
  state->take_preset_io_events();
  EXPECT_EQ(session().flash, "Imported \u201CChosen\u201D");
  EXPECT_EQ(value(LEVEL), 9.0f);

  // Events are processed in queue order, so the Exported message, queued after the error, is the
  // flash that remains.
  fake.events.push_back(io_event::Message{"Couldn't export: disk full"});
  fake.events.push_back(io_event::Exported{"Chosen.preset"});
  state->take_preset_io_events();
  EXPECT_EQ(session().flash, "Exported \u201CChosen.preset\u201D");
  EXPECT_TRUE(fake.events.empty());

  // The current sound as a named preset text; after the import above it parses back to Level 9.
  const auto [name, text] = state->current_preset_text();
  EXPECT_EQ(name, "Chosen");
  EXPECT_EQ(Preset::values_for(*Preset::parse(text), TABLE)[LEVEL], 9.0f);
  // FakeIo does not override `can_share` or `share`, so these checks see PresetIo's own defaults.
  EXPECT_FALSE(fake.can_share());
  EXPECT_EQ(fake.share("x", text).error(), "sharing isn't available here");
}

TEST_F(Presets, ExportsEveryUserPresetAsOneLibrary) {
  // Without a store there is nothing to export, so the result is empty.
  EXPECT_FALSE(make_state(false)->export_library_text());
  write("Warm.preset", preset_text("Warm", 1));
  write("Pads/Soft.preset", preset_text("Soft", 2));
  const auto exported = state->export_library_text();
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->count, 2u);
  const auto library = parse_library(exported->text);
  ASSERT_TRUE(library) << library.error();
  EXPECT_EQ(library->product, "Ombrel");
  ASSERT_EQ(library->presets.size(), 2u);
  // Root presets come before foldered ones, so Warm is first and Pads/Soft second.
  EXPECT_EQ(library->presets[1].path, PresetPath::make("Pads", "Soft"));
}

// --- flash, tooltip and saved state -----------------------------------------------

TEST(PresetFlash, LastsFifteenHundredMillisecondsFromWhenItIsFirstSeen) {
  // A flash lasts 1500 ms from the first `age_flash` call after it is set. Here that call comes at
  // 1000, so the flash would end at 2500. Setting the same text again restarts the count from the
  // next call, at 2000, so the flash ends at 3500. After it clears, aging reports no change.
  PresetSession s;
  s.flash_message("Saved");
  EXPECT_FALSE(s.age_flash(1000.0));  // first seen now
  EXPECT_FALSE(s.age_flash(2499.0));
  s.flash_message("Saved");  // the same text again starts over
  EXPECT_FALSE(s.age_flash(2000.0));
  EXPECT_FALSE(s.age_flash(3499.0));
  EXPECT_EQ(s.flash, "Saved");
  EXPECT_TRUE(s.age_flash(3500.0));
  EXPECT_FALSE(s.flash);
  EXPECT_FALSE(s.age_flash(9000.0));
}

// The preset control's tooltip is the session comment, and there is none before a sound is loaded.
// Other controls show the parameter name, two spaces and the formatted value.
TEST_F(Presets, PresetControlTooltipIsTheComment) {
  EXPECT_EQ(state->describe(ControlId{0}), std::nullopt);
  state->randomise_preset_seeded(0);
  EXPECT_EQ(state->describe(ControlId{0}), "Random, seed 00000");
  EXPECT_EQ(state->describe(ControlId{1}), "Level  " + TABLE[LEVEL].format(value(LEVEL)));
}

TEST_F(Presets, SavedStateKeepsThePresetFieldAndRestoreStartsClean) {
  write("Pads/Soft.preset", preset_text("Soft", 10, "comment = airy\n"));
  ASSERT_TRUE(state->step_preset(true));
  turn(LEVEL, 11.0f);
  // Saved state holds only the preset fields, as text. The place is written `user:<folder>`, and
  // modified is written "1".
  const std::vector<UiEntry> entries = state->ui_state(1.0f);
  const std::vector<UiEntry> expected = {
      {"preset.name", "Soft"}, {"preset.comment", "airy"}, {"preset.place", "user:Pads"}, {"preset.modified", "1"}};
  EXPECT_EQ(entries, expected);

  auto restored = make_state(true);
  restored->restore_ui_state(entries);
  EXPECT_EQ(restored->presets().name, "Soft");
  EXPECT_EQ(restored->presets().comment, "airy");
  EXPECT_EQ(restored->presets().place, Place::user("Pads"));
  EXPECT_TRUE(restored->presets().modified);
  EXPECT_EQ(restored->ui_state(1.0f), expected);

  struct Row {
    std::vector<UiEntry> entries;
    std::optional<Place> place;
    bool modified;
  };
  // The place `user:` with nothing after it restores the root user place. Any modified text other
  // than "1" counts as unmodified, an unknown factory category or place text gives no place, and
  // other keys are ignored. Name and comment are cleared whenever they are absent.
  const Row rows[] = {
      {{{"preset.place", "user:"}, {"preset.modified", "yes"}}, Place::user(std::nullopt), false},
      {{{"preset.place", "factory:Bass"}}, std::nullopt, false},  // no such factory category
      {{{"preset.place", "elsewhere"}, {"other.key", "1"}}, std::nullopt, false},
      {{}, std::nullopt, false},
  };
  for (const Row& r : rows) {
    restored->restore_ui_state(r.entries);
    EXPECT_FALSE(restored->presets().name);
    EXPECT_FALSE(restored->presets().comment);
    EXPECT_EQ(restored->presets().place, r.place);
    EXPECT_EQ(restored->presets().modified, r.modified);
  }

  // A factory place comes back only when that category exists.
  constexpr FactoryPreset FACTORY[] = {{"Bass", "Deep", "# lattica preset\nname = Deep\n"}};
  // With a factory list installed, a `factory:` place can be restored, but only for a category
  // present in the list.
  restored->set_presets(std::make_unique<DirStore>(dir.path() / "presets"), {std::begin(FACTORY), std::end(FACTORY)});
  restored->restore_ui_state(std::vector<UiEntry>{{"preset.place", "factory:Bass"}, {"preset.name", "Deep"}});
  EXPECT_EQ(restored->presets().place, Place::factory("Bass"));
  // Stepping walks the factory list first.
  ASSERT_TRUE(restored->step_preset(true));
  EXPECT_EQ(restored->presets().name, "Soft");
  ASSERT_TRUE(restored->step_preset(true));
  EXPECT_EQ(restored->presets().name, "Deep");
  EXPECT_EQ(restored->presets().place, Place::factory("Bass"));
}

}  // namespace
}  // namespace lattica
