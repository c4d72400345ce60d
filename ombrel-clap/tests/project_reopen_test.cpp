// A host reopening a project: it creates the plug-in, restores the saved state,
// sends the parameter values it saved beside it, activates, processes and
// reads every value back. Hosts mark a project modified when a plug-in tells
// them of a change (a value rescan, a flush request, "clap.state" mark_dirty, a
// window resize, and above all parameter events on the output queue, which a
// host takes for edits); reopening an unchanged project must do none of that
// beyond asking, once, for a flush so an engine meets the loaded values. The
// host asked for the load and reads the values back itself: Qtractor marks
// the project modified on a value rescan during its restore, so none comes.
#include <gtest/gtest.h>

#include <clap/ext/params.h>
#include <clap/ext/state.h>

#include <cstring>
#include <string>
#include <vector>

#include "testhost/memory_streams.hpp"
#include "testhost/test_host.hpp"

namespace {

using Out = testhost::MemoryOut;
using In = testhost::MemoryIn;

constexpr const char* ID = "labs.tarnwick.ombrel";
constexpr clap_id IDS[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18};

// One host session with one instance.
struct Session {
  testhost::Host host;
  std::unique_ptr<testhost::Plugin> plugin;
  const clap_plugin_params* params = nullptr;
  const clap_plugin_state* state = nullptr;
  testhost::OutputEvents out;  // everything the plug-in sent the host

  explicit Session(const testhost::Module& module) {
    plugin = testhost::Plugin::create(module, host, ID);
    if (!plugin || !plugin->init()) return;
    params = plugin->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    state = plugin->extension<clap_plugin_state>(CLAP_EXT_STATE);
  }
  std::vector<std::uint8_t> save() {
    Out o;
    EXPECT_TRUE(state->save(plugin->get(), &o.stream));
    return o.bytes;
  }
  bool load(const std::vector<std::uint8_t>& bytes) {
    In in{bytes};
    return state->load(plugin->get(), &in.stream);
  }
  std::vector<double> values() {
    std::vector<double> v;
    for (clap_id id : IDS) {
      double x = -1;
      EXPECT_TRUE(params->get_value(plugin->get(), id, &x)) << id;
      v.push_back(x);
    }
    return v;
  }
  // The host sends every value it saved, as a main-thread flush.
  void send_values(const std::vector<double>& v) {
    testhost::InputEvents events;
    for (std::size_t i = 0; i < std::size(IDS); ++i) events.param_value(0, IDS[i], v[i]);
    params->flush(plugin->get(), events.get(), out.get());
  }
  void run(int blocks, const testhost::InputEvents& events) {
    testhost::AudioPort in(2, 512), o(2, 512);
    for (uint32_t i = 0; i < 512; ++i) in.channel(0)[i] = in.channel(1)[i] = 0.25f * float(i % 100) / 100.0f;
    const testhost::InputEvents none;
    for (int b = 0; b < blocks; ++b) plugin->process(&in, &o, 512, b == 0 ? events : none, out);
  }
};

TEST(ProjectReopen, RestoringAnUnchangedProjectLooksLikeNoEditToTheHost) {
  std::string error;
  auto module = testhost::Module::open(OMBREL_MODULE_PATH, error);
  ASSERT_TRUE(module) << error;

  // The session that made the project: automation moved several parameters
  // away from their defaults, then the host saved state and values.
  std::vector<std::uint8_t> saved;
  std::vector<double> saved_values;
  {
    Session first(*module);
    ASSERT_TRUE(first.state);
    ASSERT_TRUE(first.plugin->activate(48000));
    ASSERT_TRUE(first.plugin->start_processing());
    testhost::InputEvents automation;
    for (auto [id, v] : {std::pair{10u, 40.0}, {17u, 1.0}, {14u, 2.0}, {8u, 70.0}, {7u, 120.0}, {18u, 1.0}}) {
      automation.param_value(0, id, v);
    }
    first.run(8, automation);
    first.plugin->stop_processing();
    saved = first.save();
    saved_values = first.values();
    first.plugin->deactivate();
  }
  // The user had zoomed the editor to 150 %: the zoom follows the records.
  ASSERT_GE(saved.size(), 12u + std::size(IDS) * 8 + 4);
  const float zoom = 1.5f;
  std::memcpy(saved.data() + 12 + std::size(IDS) * 8, &zoom, 4);

  Session again(*module);
  ASSERT_TRUE(again.state);
  // Restoring brings new values: the host is asked once for a flush so an
  // engine meets them soon, and told nothing else.
  ASSERT_TRUE(again.load(saved));
  EXPECT_EQ(again.host.project_calls, std::vector<std::string>{"request_flush"});
  again.host.project_calls.clear();
  EXPECT_EQ(again.values(), saved_values);

  // The host sends its saved values, flushes, activates and plays; its
  // editor-less timer and callback run as they would.
  again.send_values(saved_values);
  ASSERT_TRUE(again.plugin->activate(48000));
  again.send_values(saved_values);
  ASSERT_TRUE(again.plugin->start_processing());
  testhost::InputEvents realised;
  for (std::size_t i = 0; i < std::size(IDS); ++i) realised.param_value(0, IDS[i], saved_values[i]);
  again.run(20, realised);
  again.plugin->get()->on_main_thread(again.plugin->get());
  EXPECT_EQ(again.values(), saved_values);

  // A host that applies the same state again (some restore configurations
  // twice) hears nothing at all.
  ASSERT_TRUE(again.load(saved));
  again.run(4, testhost::InputEvents{});
  again.plugin->stop_processing();
  again.send_values(saved_values);

  for (const auto& e : again.out.params()) {
    ADD_FAILURE() << "event to the host: type " << e.type << " id " << e.id << " value " << e.value;
  }
  EXPECT_EQ(again.host.project_calls, std::vector<std::string>{});
  EXPECT_EQ(again.host.dirty_marks, 0);
  EXPECT_EQ(again.save(), saved) << "the project saves as it was opened";

  // A host that activates first and restores the state into the active
  // instance, then flushes its saved values on the audio thread's first call
  // and plays (Qtractor's order).
  Session active(*module);
  ASSERT_TRUE(active.state);
  active.host.offer_thread_check = true;
  ASSERT_TRUE(active.plugin->activate(48000, 1, 512));
  ASSERT_TRUE(active.load(saved));
  EXPECT_EQ(active.host.project_calls, std::vector<std::string>{"request_flush"});
  active.host.project_calls.clear();
  active.host.main_thread_answer = false;  // the audio thread's flush
  active.send_values(saved_values);
  ASSERT_TRUE(active.plugin->start_processing());
  active.run(20, realised);
  active.host.main_thread_answer = true;
  EXPECT_EQ(active.values(), saved_values);
  active.plugin->stop_processing();
  for (const auto& e : active.out.params()) {
    ADD_FAILURE() << "event to the host: type " << e.type << " id " << e.id << " value " << e.value;
  }
  EXPECT_EQ(active.host.project_calls, std::vector<std::string>{});
  EXPECT_EQ(active.save(), saved);
}

}  // namespace
