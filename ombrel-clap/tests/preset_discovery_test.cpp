// Presets as hosts find and load them: the module's preset-discovery factory
// indexed by our test host (providers, locations, every preset of the factory
// set and of the user's folder), each preset loaded into an instance through
// "clap.preset-load" and compared with the same preset applied by the editor,
// and broken or hostile locations reported through the error paths.
#include <gtest/gtest.h>

#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <fcntl.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "lattica/bridge/link.hpp"
#include "lattica/bridge/native.hpp"
#include "lattica/clap/param_ids.hpp"
#include "lattica/clap/state_blob.hpp"
#include "lattica/editor/presets.hpp"
#include "lattica/host/presets.hpp"
#include "ombrel/factory.hpp"
#include "ombrel/params.hpp"
#include "ombrel/state.hpp"
#include "test_support/temp_dir.hpp"
#include "testhost/preset_index.hpp"
#include "testhost/test_host.hpp"

namespace {

namespace fs = std::filesystem;
// The plug-in id every preset must name as its CLAP target, and the id the provider factory
// refuses to create a provider for.
constexpr const char* ID = "labs.tarnwick.ombrel";
// The only id the preset-discovery factory creates a provider for. Its single descriptor must
// report this id.
constexpr const char* PROVIDER = "labs.tarnwick.ombrel.presets";
// Short names for the two location kinds, used both for indexer reads and for preset-load calls.
// The refusal cases also pass kind 7, which is neither.
constexpr uint32_t FILE_KIND = CLAP_PRESET_DISCOVERY_LOCATION_FILE;
constexpr uint32_t PLUGIN_KIND = CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN;

// What a host sees of an instance's sound and preset: every parameter's value
// and the saved "preset.*" entries.
struct Sound {
  // One value per parameter index. Indexes the saved state leaves out stay 0, so a missing value
  // also shows up as a difference.
  std::vector<float> values;
  // Only the "preset.*" UI entries, in their saved order, so two sounds differ when the preset
  // name or place differs.
  std::vector<lattica::UiEntry> preset;
  // Defaulted equality compares both fields, which lets EXPECT_EQ and EXPECT_NE compare whole
  // sounds.
  bool operator==(const Sound&) const = default;
};

// Keeps the entries whose key starts with "preset." in their original order and drops every other
// UI entry, so editor-only state does not affect comparisons.
std::vector<lattica::UiEntry> preset_entries_of(const std::vector<lattica::UiEntry>& ui) {
  std::vector<lattica::UiEntry> out;
  for (const auto& entry : ui) {
    if (entry.first.starts_with("preset.")) out.push_back(entry);
  }
  return out;
}

// Creates any missing parent folders first. The temporary stream is flushed and closed at the end
// of the statement, so the file is complete before anything reads it. Binary mode writes the text
// byte for byte.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// One plug-in instance, with a temporary XDG_DATA_HOME holding a user preset folder of three
// files, written before the module is opened.
class PresetDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old value is kept so TearDown can restore it. The variable is set before the module
    // opens, because the provider's user location is expected at <XDG_DATA_HOME>/Ombrel/presets.
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_xdg = old;
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    user = dir.path() / "Ombrel" / "presets";
    // Its text says "Another Name", but it is indexed as "Warm", after its file, with the comment
    // as description and no load key.
    write(user / "Warm.preset",
          "product = Ombrel\nversion = 0.3.0\nname = Another Name\ncomment = "
          "warm and slow\np1 = 40\np15 = 20\n");
    // In a subfolder, so its last feature is "Pads". It sets p17 to 1, the value read back through
    // the params extension once it is loaded last.
    write(user / "Pads" / "Soft.preset", "name = Soft\np7 = 120\np17 = 1\n");
    write(user / "Broken.preset", "name = Broken\np1 = loud\n");
    std::string error;
    module = testhost::Module::open(OMBREL_MODULE_PATH, error);
    ASSERT_TRUE(module) << error;
    plugin = testhost::Plugin::create(*module, host, ID);
    ASSERT_TRUE(plugin && plugin->init());
    load = plugin->extension<clap_plugin_preset_load>(CLAP_EXT_PRESET_LOAD);
    state = plugin->extension<clap_plugin_state>(CLAP_EXT_STATE);
    params = plugin->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    ASSERT_TRUE(load && state && params);
  }
  // The plug-in is released before the module that holds its code, and only then is the
  // environment put back.
  void TearDown() override {
    plugin.reset();
    module.reset();
    if (saved_xdg) {
      ::setenv("XDG_DATA_HOME", saved_xdg->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

  // Collects the whole saved state as bytes. The stream's ctx points back at the local Out, whose
  // write callback appends every byte offered and reports all of them written.
  std::vector<std::uint8_t> save() {
    struct Out {
      std::vector<std::uint8_t> bytes;
      clap_ostream stream{this, [](const clap_ostream* s, const void* data, uint64_t size) -> int64_t {
                            auto* self = static_cast<Out*>(s->ctx);
                            const auto* p = static_cast<const std::uint8_t*>(data);
                            self->bytes.insert(self->bytes.end(), p, p + size);
                            return static_cast<int64_t>(size);
                          }};
    } out;
    EXPECT_TRUE(state->save(plugin->get(), &out.stream));
    return out.bytes;
  }
  // Decodes the saved state with ids built from ombrel::PARAMS. If building the ids or decoding
  // fails, std::get throws, so the test fails instead of comparing garbage.
  Sound plugin_sound() {
    const auto ids = std::get<lattica::ParamIds>(lattica::ParamIds::build(ombrel::PARAMS));
    const auto decoded = lattica::decode(save(), ids);
    const auto& s = std::get<lattica::DecodedState>(decoded);
    Sound sound;
    sound.values.assign(ombrel::PARAM_COUNT, 0.0f);
    for (const auto& [index, value] : s.values) sound.values[index] = value;
    sound.preset = preset_entries_of(s.ui);
    return sound;
  }

  // Declared first, so it is destroyed last and the folder outlives everything that may read from
  // it.
  test_support::TempDir dir;
  std::optional<std::string> saved_xdg;
  fs::path user;
  testhost::Host host;
  std::unique_ptr<testhost::Module> module;
  std::unique_ptr<testhost::Plugin> plugin;
  // Extension tables from the plug-in. They are only used while the plug-in is alive.
  const clap_plugin_preset_load* load = nullptr;
  const clap_plugin_state* state = nullptr;
  const clap_plugin_params* params = nullptr;
};

// The editor as the plug-in builds it, for the reference: the same factory set
// and the same user folder.
struct ReferenceEditor {
  // Members are initialised in declaration order: the link takes the engine end of the bridge
  // before the editor state takes the UI end.
  lattica::Link link;
  std::unique_ptr<lattica::EditorState> state;
  // Delegates, so the bridge ends are built once and then split between the link and the state.
  explicit ReferenceEditor(const fs::path& user) : ReferenceEditor(make_ends(), user) {}

 private:
  // A bridge whose initial values are every parameter's default, in PARAMS order.
  static lattica::BridgeEnds make_ends() {
    std::vector<float> defaults;
    for (const auto& spec : ombrel::PARAMS) defaults.push_back(spec.default_value);
    return lattica::bridge_with_frame(defaults, defaults.size(), 1024, 0);
  }
  ReferenceEditor(lattica::BridgeEnds ends, const fs::path& user)
      : link(std::move(ends.engine)), state(ombrel::state(std::make_unique<lattica::UiLink>(std::move(ends.ui)))) {
    // The same factory set and the same user folder the plug-in uses, so the editor's preset list
    // should match what the indexer finds.
    const auto set = ombrel::factory_presets();
    state->set_presets(std::make_unique<lattica::DirStore>(user), {set.begin(), set.end()});
  }
};

TEST_F(PresetDiscovery, TheIndexerFindsTheProviderItsLocationsAndEveryPreset) {
  testhost::PresetIndexer index(*module);
  ASSERT_NE(index.factory(), nullptr);
  // The compatibility id must return the very same factory pointer, not a second factory.
  EXPECT_EQ(module->entry()->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT), index.factory())
      << "hosts that still ask by the draft name find the same factory";
  // Ids that differ from the accepted ones get no factory, including one with a trailing space.
  for (const char* id : {"clap.preset-discovery-factory", "clap.preset-discovery-factory/2 ",
                         "clap.preset-discovery-factory/3", "clap.preset-discovery-factory/draft-1"}) {
    EXPECT_EQ(module->entry()->get_factory(id), nullptr) << id;
  }
  const clap_preset_discovery_factory* f = index.factory();
  ASSERT_EQ(f->count(f), 1u);
  const auto* d = f->get_descriptor(f, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->id, PROVIDER);
  EXPECT_STREQ(d->name, "Ombrel presets");
  EXPECT_STREQ(d->vendor, "Tarnwick Labs");
  EXPECT_EQ(f->get_descriptor(f, 1), nullptr);
  // Creation needs the provider id and an indexer. The plug-in's own id, a null id and a null
  // indexer are each refused.
  EXPECT_EQ(f->create(f, index.indexer(), "labs.tarnwick.ombrel"), nullptr);
  EXPECT_EQ(f->create(f, index.indexer(), nullptr), nullptr);
  EXPECT_EQ(f->create(f, nullptr, PROVIDER), nullptr);

  // Opening declares the "preset" extension and two locations: the factory set, with no path, and
  // the user folder, as a file location.
  ASSERT_TRUE(index.open(PROVIDER));
  EXPECT_EQ(index.file_extensions, (std::vector<std::string>{"preset"}));
  ASSERT_EQ(index.locations.size(), 2u);
  EXPECT_EQ(index.locations[0].kind, PLUGIN_KIND);
  EXPECT_EQ(index.locations[0].flags, static_cast<uint32_t>(CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT));
  EXPECT_EQ(index.locations[0].location, std::nullopt);
  EXPECT_EQ(index.locations[1].kind, FILE_KIND);
  EXPECT_EQ(index.locations[1].flags, static_cast<uint32_t>(CLAP_PRESET_DISCOVERY_IS_USER_CONTENT));
  EXPECT_EQ(index.locations[1].location, user.string());

  index.read_all();
  const auto set = ombrel::factory_presets();
  // Factory presets come first, in set order, followed by the two readable user presets. The
  // broken file goes to the errors, not the list.
  ASSERT_EQ(index.presets.size(), set.size() + 2);
  for (std::size_t i = 0; i < set.size(); ++i) {
    const testhost::IndexedPreset& p = index.presets[i];
    // The factory text is parsed only to obtain the comment the description must carry.
    const auto text = *lattica::Preset::parse(set[i].text);
    SCOPED_TRACE(p.name);
    EXPECT_EQ(p.name, std::string(set[i].name));
    // Factory presets are loaded by name, as the load key, with no path.
    EXPECT_EQ(p.load_key, std::string(set[i].name));
    EXPECT_EQ(p.kind, PLUGIN_KIND);
    EXPECT_EQ(p.plugin_ids, (std::vector<std::pair<std::string, std::string>>{{"clap", ID}}));
    EXPECT_EQ(p.flags, static_cast<uint32_t>(CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT));
    EXPECT_EQ(p.creators, (std::vector<std::string>{"Tarnwick Labs"}));
    EXPECT_EQ(p.description, text.comment);
    EXPECT_EQ(p.features.back(), std::string(set[i].category));
  }
  // The user's presets in the order the indexer walks the folder (a folder's
  // files before the root's later names), each named after its file as the
  // editor names it; the broken one is an error.
  const testhost::IndexedPreset& soft = index.presets[set.size()];
  EXPECT_EQ(soft.name, "Soft");
  EXPECT_EQ(soft.location, (user / "Pads" / "Soft.preset").string());
  EXPECT_EQ(soft.plugin_ids, (std::vector<std::pair<std::string, std::string>>{{"clap", ID}}));
  EXPECT_EQ(soft.features.back(), "Pads");
  const testhost::IndexedPreset& warm = index.presets[set.size() + 1];
  EXPECT_EQ(warm.name, "Warm");
  // User presets carry no load key: they are loaded by path alone.
  EXPECT_EQ(warm.load_key, std::nullopt);
  EXPECT_EQ(warm.location, (user / "Warm.preset").string());
  EXPECT_EQ(warm.flags, static_cast<uint32_t>(CLAP_PRESET_DISCOVERY_IS_USER_CONTENT));
  EXPECT_EQ(warm.description, "warm and slow");
  ASSERT_EQ(index.errors.size(), 1u);
  EXPECT_EQ(index.errors[0].location, (user / "Broken.preset").string());
  // The error names the file, the line and the value that failed to parse.
  EXPECT_EQ(index.errors[0].message, "\"Broken.preset\": line 2: \"loud\" is not a number");
}

TEST_F(PresetDiscovery, AHostThatWantsNoMorePresetsIsNotCalledAgain) {
  testhost::PresetIndexer index(*module);
  ASSERT_TRUE(index.open(PROVIDER));
  // After three presets the indexer declines more. The read still succeeds, exactly three are
  // listed and nothing is reported as an error.
  index.accept_at_most = 3;
  EXPECT_TRUE(index.read(PLUGIN_KIND, nullptr));
  EXPECT_EQ(index.presets.size(), 3u);
  EXPECT_TRUE(index.errors.empty());
}

TEST_F(PresetDiscovery, EveryIndexedPresetLoadsAsTheEditorAppliesIt) {
  testhost::PresetIndexer index(*module);
  ASSERT_TRUE(index.open(PROVIDER));
  index.read_all();
  ReferenceEditor reference(user);
  // The editor's own list, each entry applied by stepping to it from the one
  // before, exactly as the arrows do.
  const auto entries = lattica::preset_entries(ombrel::factory_presets(), &*reference.state->presets().store);
  // The editor also lists Broken, which the indexer reports only as an error, hence one entry
  // more.
  ASSERT_EQ(entries.size(), index.presets.size() + 1) << "every preset but the broken one is indexed";
  std::size_t loaded = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].name);
    // The editor's current name and place are set to the previous entry, or cleared for the first,
    // so stepping forward lands on entry i.
    reference.state->set_preset_name(i ? std::optional<std::string>(entries[i - 1].name) : std::nullopt);
    reference.state->set_preset_place(i ? std::optional<lattica::Place>(entries[i - 1].place) : std::nullopt);
    const lattica::Status stepped = reference.state->step_preset(true);
    const auto indexed = std::find_if(index.presets.begin(), index.presets.end(),
                                      [&](const auto& p) { return p.name == entries[i].name; });
    // Only the broken file may fail to apply. It is skipped, with no load to compare.
    if (!stepped) {
      EXPECT_EQ(entries[i].name, "Broken") << stepped.error();
      continue;
    }
    ASSERT_NE(indexed, index.presets.end());
    // Taken before loading, to prove at the end that the load changed what the host sees.
    const Sound before = plugin_sound();
    const int flushes = host.flush_requests;
    // A missing location or load key is passed as null, as a host would pass it.
    ASSERT_TRUE(load->from_location(plugin->get(), indexed->kind,
                                    indexed->location ? indexed->location->c_str() : nullptr,
                                    indexed->load_key ? indexed->load_key->c_str() : nullptr));
    ++loaded;
    Sound wanted;
    // The expected sound is the editor's model values plus its preset entries after stepping.
    const auto values = reference.state->model().values();
    wanted.values.assign(values.begin(), values.end());
    wanted.preset = reference.state->presets().ui_entries();
    const Sound after = plugin_sound();
    EXPECT_EQ(after, wanted);
    EXPECT_NE(after, before);
    EXPECT_GT(host.flush_requests, flushes) << "the host is asked to flush, so it hears the new values";
    // The host records each successful load with the same kind, location and key it asked for.
    ASSERT_EQ(host.presets_loaded.size(), loaded);
    EXPECT_EQ(host.presets_loaded.back().kind, indexed->kind);
    EXPECT_EQ(host.presets_loaded.back().location, indexed->location);
    EXPECT_EQ(host.presets_loaded.back().load_key, indexed->load_key);
  }
  EXPECT_EQ(loaded, index.presets.size());
  EXPECT_TRUE(host.preset_load_errors.empty());
  // The host reads the loaded values back as parameter values.
  double mode = -1;
  // Parameter id 17 is read back through the params extension, so loaded values reach the host's
  // view and not only the saved state.
  ASSERT_TRUE(params->get_value(plugin->get(), 17, &mode));
  EXPECT_EQ(mode, 1.0) << "Soft, loaded last, is in Stereo";
}

TEST_F(PresetDiscovery, AFileFromOutsideTheUsersFolderLoadsAsAnImport) {
  const fs::path own = dir.path() / "elsewhere" / "Gift.preset";
  write(own, "product = Ombrel\nversion = 0.3.2\nname = A Gift\np8 = 77\n");
  testhost::PresetIndexer index(*module);
  ASSERT_TRUE(index.open(PROVIDER));
  // A single file location read by path. An outside file is named by its text, not by its file
  // name.
  ASSERT_TRUE(index.read(FILE_KIND, own.c_str()));
  ASSERT_EQ(index.presets.size(), 1u);
  EXPECT_EQ(index.presets[0].name, "A Gift") << "named by its text, as an imported preset";

  ASSERT_TRUE(load->from_location(plugin->get(), FILE_KIND, own.c_str(), nullptr));
  ReferenceEditor reference(user);
  // The reference imports the identical text, so the instance and the editor should hold the same
  // values and entries.
  ASSERT_TRUE(reference.state->import_preset_text("product = Ombrel\nversion = 0.3.2\nname = A Gift\np8 = 77\n"));
  const auto values = reference.state->model().values();
  EXPECT_EQ(plugin_sound(), (Sound{{values.begin(), values.end()}, reference.state->presets().ui_entries()}));
}

// Locations that give no preset: the indexer's error path and preset-load's
// error path both say why, nothing is listed and the sound does not change.
TEST_F(PresetDiscovery, BrokenAndHostileLocationsAreReportedAndChangeNothing) {
  // A preset of another product, and one made by a newer Ombrel, are both refused.
  write(dir.path() / "elsewhere" / "Other.preset", "product = Other\nversion = 1.0.0\nname = X\n");
  write(dir.path() / "elsewhere" / "Newer.preset", "product = Ombrel\nversion = 0.4.0\nname = X\n");
  write(user / "Latin1.preset", std::string("name = caf\xE9\n"));
  const std::string broken = (user / "Broken.preset").string();
  const std::string missing = (user / "Gone.preset").string();
  const std::string other = (dir.path() / "elsewhere" / "Other.preset").string();
  const std::string newer = (dir.path() / "elsewhere" / "Newer.preset").string();
  const std::string latin1 = (user / "Latin1.preset").string();
  // A folder, like /dev/zero, is not a regular file and is refused.
  const std::string folder = (user / "Pads").string();
  struct Case {
    uint32_t kind;
    const char* location;
    const char* load_key;
    // Every case expects 0 except the missing file, which must carry ENOENT.
    int32_t os_error;
    const char* message_has;
  };
  const Case cases[] = {
      {FILE_KIND, broken.c_str(), nullptr, 0, "\"Broken.preset\": line 2: \"loud\" is not a number"},
      {FILE_KIND, missing.c_str(), nullptr, ENOENT, "\"Gone.preset\""},
      {FILE_KIND, other.c_str(), nullptr, 0, "it is a Other preset, not Ombrel"},
      {FILE_KIND, newer.c_str(), nullptr, 0, "it was made by Ombrel 0.4.0"},
      {FILE_KIND, latin1.c_str(), nullptr, 0, "is not UTF-8 text"},
      {FILE_KIND, folder.c_str(), nullptr, 0, "is not a file"},
      {FILE_KIND, "/dev/zero", nullptr, 0, "is not a file"},
      {FILE_KIND, "", nullptr, 0, "needs a path"},
      {FILE_KIND, nullptr, nullptr, 0, "needs a path"},
      {PLUGIN_KIND, nullptr, "No Such Preset", 0, "no factory preset is called \"No Such Preset\""},
      {PLUGIN_KIND, nullptr, "singing harmonics", 0, "no factory preset is called"},
      {PLUGIN_KIND, nullptr, nullptr, 0, "needs its name"},
      {7, nullptr, "Glass", 0, "unknown location kind 7"},
  };
  testhost::PresetIndexer index(*module);
  ASSERT_TRUE(index.open(PROVIDER));
  // The state before any refusal. Each refused load must leave it byte for byte unchanged.
  const auto start = save();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.location ? c.location : "(null)") + " / " + (c.load_key ? c.load_key : "(null)"));
    // Cleared per case, so every case must produce exactly one error on its own.
    index.presets.clear();
    index.errors.clear();
    // Plug-in-kind cases are checked only through preset-load. The indexer reading that kind would
    // list the factory set, not fail.
    if (c.kind != PLUGIN_KIND) {
      EXPECT_FALSE(index.read(c.kind, c.location));
      EXPECT_TRUE(index.presets.empty());
      ASSERT_EQ(index.errors.size(), 1u);
      EXPECT_NE(index.errors[0].message.find(c.message_has), std::string::npos) << index.errors[0].message;
      EXPECT_EQ(index.errors[0].os_error, c.os_error);
    }
    host.preset_load_errors.clear();
    host.log.clear();
    // Each refusal is reported once through preset-load's error path and once as a log line with
    // the same message.
    EXPECT_FALSE(load->from_location(plugin->get(), c.kind, c.location, c.load_key));
    ASSERT_EQ(host.preset_load_errors.size(), 1u);
    const auto& report = host.preset_load_errors[0];
    EXPECT_EQ(report.kind, c.kind);
    EXPECT_EQ(report.location, c.location ? std::optional<std::string>(c.location) : std::nullopt);
    EXPECT_EQ(report.load_key, c.load_key ? std::optional<std::string>(c.load_key) : std::nullopt);
    EXPECT_EQ(report.os_error, c.os_error);
    EXPECT_NE(report.message.find(c.message_has), std::string::npos) << report.message;
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_EQ(host.log[0].message, report.message);
    EXPECT_EQ(save(), start) << "a refused preset changes nothing";
  }
  // No case counted as a successful load.
  EXPECT_TRUE(host.presets_loaded.empty());
  // The plug-in's own presets have no location, and a receiver is needed.
  index.errors.clear();
  // Plug-in-kind locations take no path, and metadata needs a receiver: both are refused.
  EXPECT_FALSE(index.read(PLUGIN_KIND, user.c_str()));
  EXPECT_EQ(index.errors.size(), 1u);
  EXPECT_FALSE(index.provider()->get_metadata(index.provider(), PLUGIN_KIND, nullptr, nullptr));
  // A host without the preset-load extension still gets the log line.
  host.offer_preset_load = false;
  host.log.clear();
  host.preset_load_errors.clear();
  EXPECT_FALSE(load->from_location(plugin->get(), FILE_KIND, broken.c_str(), nullptr));
  EXPECT_TRUE(host.preset_load_errors.empty());
  EXPECT_EQ(host.log.size(), 1u);
}

// A project saved on a factory preset reopens on it: the instance knows the
// factory set, so the restored place is kept.
TEST_F(PresetDiscovery, ARestoredFactoryPlaceIsKept) {
  std::vector<float> values;
  for (const auto& spec : ombrel::PARAMS) values.push_back(spec.default_value);
  // A saved place naming a factory entry, with a preset name to go with it.
  const std::vector<lattica::UiEntry> ui = {{"preset.name", "Glass"}, {"preset.place", "factory:Bells and Metal"}};
  const auto blob = lattica::encode(ombrel::PARAMS, values, ui, 1.0f);
  struct In {
    const std::vector<std::uint8_t>* bytes;
    std::size_t at = 0;
    clap_istream stream{this, [](const clap_istream* s, void* data, uint64_t size) -> int64_t {
                          auto* self = static_cast<In*>(s->ctx);
                          // Gives at most the bytes that remain, and 0 once the blob is used up,
                          // which ends the read.
                          const auto n = std::min<uint64_t>(size, self->bytes->size() - self->at);
                          std::memcpy(data, self->bytes->data() + self->at, n);
                          self->at += n;
                          return static_cast<int64_t>(n);
                        }};
  } in{&blob};
  ASSERT_TRUE(state->load(plugin->get(), &in.stream));
  // The restored preset entries come back exactly as saved, place included.
  EXPECT_EQ(plugin_sound().preset, ui);
}

}  // namespace
