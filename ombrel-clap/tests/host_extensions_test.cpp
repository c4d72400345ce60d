// The extensions that make the plug-in first-class in hosts, through the built
// module: mono and stereo port configurations, remote-control pages, and the
// tail hosts keep processing for after a clip ends.
#include <gtest/gtest.h>

#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "lattica/clap/clap_next.hpp"
#include "test_support/alloc_counter.hpp"
#include "instance_fixture.hpp"
#include "testhost/test_host.hpp"

namespace {

// Fixture for the extension tests: the base set-up builds the plug-in instance, and this one also
// fetches the parameter interface that every test here uses.
class HostExtensions : public OmbrelInstanceTest {
 protected:
  void SetUp() override {
    OmbrelInstanceTest::SetUp();
    // A fatal failure in the base set-up means there is no plug-in to query, so returning early
    // leaves params null and the test body stops.
    if (HasFatalFailure()) return;
    params = plugin->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    ASSERT_TRUE(params);
  }
  const clap_plugin_params* params = nullptr;
};

TEST_F(HostExtensions, MonoAndStereoConfigurationsProcessWithTheirChannelCounts) {
  const auto* configs = plugin->extension<clap_plugin_audio_ports_config>(CLAP_EXT_AUDIO_PORTS_CONFIG);
  const auto* info = plugin->extension<clap_plugin_audio_ports_config_info>(CLAP_EXT_AUDIO_PORTS_CONFIG_INFO);
  const auto* ports = plugin->extension<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
  ASSERT_TRUE(configs && info && ports);
  // Exactly two configurations, at indices 0 and 1; index 2 is one past the end and must be
  // refused.
  ASSERT_EQ(configs->count(plugin->get()), 2u);
  clap_audio_ports_config_t c;
  EXPECT_FALSE(configs->get(plugin->get(), 2, &c));

  struct Expected {
    const char* name;
    uint32_t channels;
    const char* port_type;
  };
  const Expected expected[] = {{"Stereo", 2, "stereo"}, {"Mono", 1, "mono"}};
  // Before any select call the current configuration is id 0, the stereo one.
  EXPECT_EQ(info->current_config(plugin->get()), 0u) << "stereo until the host chooses";
  for (uint32_t index = 0; index < 2; ++index) {
    const Expected& e = expected[index];
    ASSERT_TRUE(configs->get(plugin->get(), index, &c));
    EXPECT_STREQ(c.name, e.name);
    // Both configurations have two inputs, the main one and the sidechain, and a single output.
    EXPECT_EQ(c.input_port_count, 2u) << "the main input and the sidechain";
    EXPECT_EQ(c.output_port_count, 1u);
    EXPECT_TRUE(c.has_main_input && c.has_main_output);
    EXPECT_EQ(c.main_input_channel_count, e.channels);
    EXPECT_EQ(c.main_output_channel_count, e.channels);
    EXPECT_STREQ(c.main_input_port_type, e.port_type);
    EXPECT_STREQ(c.main_output_port_type, e.port_type);

    // Selecting happens while inactive, which is the only time it is accepted; current_config then
    // reports the chosen id.
    ASSERT_TRUE(configs->select(plugin->get(), c.id)) << e.name;
    EXPECT_EQ(info->current_config(plugin->get()), c.id);
    for (bool input : {true, false}) {
      clap_audio_port_info port;
      // Port 0 in each direction must match the selected configuration. The config-info
      // description of that configuration, read by id, must agree with the live port.
      ASSERT_TRUE(ports->get(plugin->get(), 0, input, &port));
      EXPECT_EQ(port.channel_count, e.channels);
      EXPECT_STREQ(port.port_type, e.port_type);
      EXPECT_EQ(port.in_place_pair, 0u);
      clap_audio_port_info described;
      ASSERT_TRUE(info->get(plugin->get(), c.id, 0, input, &described));
      EXPECT_EQ(described.channel_count, e.channels);
    }

    // The host builds its buffers from the ports it was told of.
    ASSERT_TRUE(plugin->activate(48000));
    ASSERT_TRUE(plugin->start_processing());
    constexpr uint32_t BLOCK = 512;
    // Buffers are sized to the chosen channel count, so the mono configuration is processed with
    // one-channel buffers.
    testhost::AudioPort in(e.channels, BLOCK), out(e.channels, BLOCK);
    testhost::InputEvents strong, none;
    // Parameters 1 and 8 are set to 100 in the first block only; later blocks carry no events.
    strong.param_value(0, 1, 100.0);
    strong.param_value(0, 8, 100.0);
    testhost::OutputEvents out_events;
    double effect = 0;
    // 80 blocks of 512 samples is 40960 samples, about 0.85 s at 48 kHz. Only blocks 40 onward add
    // to the effect, so the first half, about 0.43 s, is skipped.
    for (int block = 0; block < 80; ++block) {
      for (uint32_t k = 0; k < e.channels; ++k) {
        for (uint32_t i = 0; i < BLOCK; ++i) {
          // Time comes from the absolute sample index, so the sines run on without a phase jump
          // between blocks.
          const double t = double(block * BLOCK + i) / 48000.0;
          in.channel(k)[i] = float(0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 440 * t));
        }
      }
      clap_process_status status = 0;
      // The whole process call runs inside EXPECT_NO_ALLOC, so any heap allocation on the audio
      // path fails the test.
      EXPECT_NO_ALLOC(status = plugin->process(&in, &out, BLOCK, block == 0 ? strong : none, out_events));
      ASSERT_EQ(status, CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
      for (uint32_t k = 0; k < e.channels; ++k) {
        for (uint32_t i = 0; i < BLOCK; ++i) {
          ASSERT_TRUE(std::isfinite(out.channel(k)[i]));
          if (block >= 40) effect += std::abs(double(out.channel(k)[i]) - in.channel(k)[i]);
        }
      }
    }
    EXPECT_GT(effect, 1.0) << e.name << ": the resonators ring on every channel";

    // Chosen only while inactive; a refusal changes nothing.
    const std::size_t lines = host.log.size();
    // While active, a request for the other configuration must fail, add exactly one log line and
    // keep the current id.
    EXPECT_FALSE(configs->select(plugin->get(), index == 0 ? 1 : 0));
    EXPECT_EQ(host.log.size(), lines + 1);
    EXPECT_EQ(info->current_config(plugin->get()), c.id);
    plugin->stop_processing();
    plugin->deactivate();
  }
  // Id 7 names no configuration. The one selected last, mono with id 1, stays current.
  EXPECT_FALSE(configs->select(plugin->get(), 7)) << "no such configuration";
  EXPECT_EQ(info->current_config(plugin->get()), 1u);
}

// The real parameter ids come from the params extension. Each page slot must be one of them or
// CLAP_INVALID_ID.
TEST_F(HostExtensions, RemoteControlPagesListEveryParameterOnceByItsRealId) {
  std::set<clap_id> real;
  std::vector<std::string> names;
  for (uint32_t i = 0; i < params->count(plugin->get()); ++i) {
    clap_param_info p;
    ASSERT_TRUE(params->get_info(plugin->get(), i, &p));
    real.insert(p.id);
  }
  // The standard and the compatibility extension ids must both give the same three-page layout.
  for (const char* ext : {CLAP_EXT_REMOTE_CONTROLS, CLAP_EXT_REMOTE_CONTROLS_COMPAT}) {
    const auto* remote = plugin->extension<clap_plugin_remote_controls>(ext);
    ASSERT_TRUE(remote) << ext;
    const uint32_t pages = remote->count(plugin->get());
    ASSERT_EQ(pages, 3u);
    std::multiset<clap_id> listed;
    std::set<clap_id> page_ids;
    std::vector<std::vector<clap_id>> order;
    for (uint32_t p = 0; p < pages; ++p) {
      clap_remote_controls_page_t page;
      ASSERT_TRUE(remote->get(plugin->get(), p, &page));
      // set::insert returns false for an id already seen, which catches two pages sharing an id.
      EXPECT_TRUE(page_ids.insert(page.page_id).second) << "page ids are distinct";
      EXPECT_STRNE(page.page_name, "");
      EXPECT_STREQ(page.section_name, "Ombrel");
      EXPECT_FALSE(page.is_for_preset);
      order.emplace_back();
      for (clap_id id : page.param_ids) {
        order.back().push_back(id);
        // Empty slots are skipped before the membership check, since CLAP_INVALID_ID is never a
        // real parameter id.
        if (id == CLAP_INVALID_ID) continue;
        ASSERT_TRUE(real.count(id)) << "page " << p << " lists id " << id << ", which no parameter has";
        listed.insert(id);
      }
    }
    clap_remote_controls_page_t page;
    EXPECT_FALSE(remote->get(plugin->get(), pages, &page));
    // Set equality proves every parameter appears. Comparing the multiset size proves none appears
    // twice: if id 10 were listed twice, listed.size() would exceed real.size().
    EXPECT_EQ(std::set<clap_id>(listed.begin(), listed.end()), real) << "every parameter has a place";
    EXPECT_EQ(listed.size(), real.size()) << "and only one";
    // Faceplate order: the mix column and both boosts, then dry cut, the grid
    // keys and the filter column, then the source switch (empty places are
    // CLAP_INVALID_ID, which no parameter has).
    EXPECT_EQ(order[0], (std::vector<clap_id>{10, 17, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(order[1], (std::vector<clap_id>{16, 14, 8, 9, 7, 15, 13, 12}));
    constexpr clap_id NONE = CLAP_INVALID_ID;
    EXPECT_EQ(order[2], (std::vector<clap_id>{18, NONE, NONE, NONE, NONE, NONE, NONE, NONE}));
  }
}

// The tail the plug-in reports holds for loud material under settings that
// ring longest, and is measured: the last sample above -90 dBFS after the input
// stops comes before the reported tail ends.
TEST_F(HostExtensions, TheOutputFallsBelowMinus90DecibelsWithinTheReportedTail) {
  // Before activation the tail is expected to be 0.
  const auto* tail = plugin->extension<clap_plugin_tail>(CLAP_EXT_TAIL);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->get(plugin->get()), 0u) << "inactive: nothing sounds";
  struct Case {
    const char* name;
    std::vector<std::pair<clap_id, double>> settings;
  };
  const Case cases[] = {
      {"defaults", {}},
      {"singing, slow, narrow", {{1, 100}, {4, 100}, {8, 100}, {15, 0}, {7, 10}, {12, 0}}},
      {"tracking, fast, wide, stereo, dry cut", {{1, 100}, {4, 100}, {9, 100}, {15, 100}, {7, 200}, {17, 1}, {16, 1}}},
  };
  // Each rate is tried with all three cases, and each case gets its own activation.
  const double rates[] = {44100, 96000};
  // 10^(-90/20) is about 3.162e-5, the -90 dBFS threshold.
  constexpr float FLOOR = 3.1622776e-5f;  // -90 dBFS
  for (double rate : rates) {
    for (const Case& c : cases) {
      ASSERT_TRUE(plugin->activate(rate, 1, 4096));
      ASSERT_TRUE(plugin->start_processing());
      // Every case starts from the defaults.
      testhost::InputEvents first, none;
      // The first block sends every parameter's default before the case's own settings, so values
      // left by the previous case do not carry over.
      for (uint32_t i = 0; i < params->count(plugin->get()); ++i) {
        clap_param_info p;
        ASSERT_TRUE(params->get_info(plugin->get(), i, &p));
        first.param_value(0, p.id, p.default_value);
      }
      for (auto [id, v] : c.settings) first.param_value(0, id, v);
      testhost::OutputEvents out_events;
      constexpr uint32_t BLOCK = 256;
      testhost::AudioPort in(2, BLOCK), out(2, BLOCK);
      // At 44100 Hz, loud is 22050 samples and total is 66150. The loop runs in 256-sample blocks
      // until at reaches total, so the silence lasts to the end of the block holding sample 66149.
      const std::size_t loud = std::size_t(rate / 2);  // half a second of a full-scale chord
      const std::size_t total = loud + std::size_t(rate);
      std::size_t last_loud = 0;
      uint32_t reported = 0;
      for (std::size_t at = 0; at < total; at += BLOCK) {
        for (uint32_t i = 0; i < BLOCK; ++i) {
          const double t = double(at + i) / rate;
          const double x = at + i < loud ? 0.45 * std::sin(2 * M_PI * 440 * t) + 0.3 * std::sin(2 * M_PI * 660 * t) +
                                               0.25 * std::sin(2 * M_PI * 990 * t)
                                         : 0.0;
          in.channel(0)[i] = float(x);
          in.channel(1)[i] = float(0.8 * x);
        }
        plugin->process(&in, &out, BLOCK, at == 0 ? first : none, out_events);
        // The tail is read once, in the block where the chord ends. At 44100 Hz, the block at
        // 21760 ends at 22016, which is before 22050. The next block starts at 22016 and ends at
        // 22272, which is at or past 22050, so the read happens there.
        if (at < loud && at + BLOCK >= loud) reported = tail->get(plugin->get());
        for (uint32_t i = 0; i < BLOCK; ++i) {
          ASSERT_TRUE(std::isfinite(out.channel(0)[i]) && std::isfinite(out.channel(1)[i]))
              << rate << " Hz, " << c.name << ": sample " << at + i;
          // last_loud keeps the index of the latest sample above the floor on either channel.
          if (std::abs(out.channel(0)[i]) > FLOOR || std::abs(out.channel(1)[i]) > FLOOR) last_loud = at + i;
        }
      }
      ASSERT_GT(reported, 0u) << c.name;
      ASSERT_GE(last_loud + 1, loud) << c.name << ": the chord is heard to its end";
      // measured counts the samples after the chord that are still above the floor. For example,
      // if last_loud is 30000 at 44100 Hz, measured is 7951.
      const std::size_t measured = last_loud + 1 - loud;
      std::printf("tail at %g Hz, %s: reported %u samples (%.3f s), measured %zu samples (%.3f s)\n", rate, c.name,
                  reported, reported / rate, measured, measured / rate);
      EXPECT_LE(measured, reported) << rate << " Hz, " << c.name;
      // The reported tail must also stay under one second's worth of samples.
      EXPECT_LT(reported, uint32_t(rate)) << rate << " Hz, " << c.name << ": under a second";
      plugin->stop_processing();
      plugin->deactivate();
    }
  }
  // Fully dry, nothing rings on; the host hears of the change.
  ASSERT_TRUE(plugin->activate(48000));
  testhost::InputEvents dry;
  // Parameter 10 is set to 0 in each of the eight blocks.
  dry.param_value(0, 10, 0.0);
  testhost::OutputEvents out_events;
  testhost::AudioPort in(2, 4096), out(2, 4096);
  // The audio thread keeps the tail and tells the host without allocating.
  for (int b = 0; b < 8; ++b) EXPECT_NO_ALLOC(plugin->process(&in, &out, 4096, dry, out_events));
  uint32_t now = 1;
  EXPECT_NO_ALLOC(now = tail->get(plugin->get()));
  // The dry signal still leaves through the limiter's delay, and no longer.
  const auto* latency = plugin->extension<clap_plugin_latency>(CLAP_EXT_LATENCY);
  ASSERT_TRUE(latency);
  // With the wet path off, the tail equals the latency the plug-in reports.
  EXPECT_EQ(now, latency->get(plugin->get()));
  // Across all eight blocks the host hears of a tail change exactly once, not once per block.
  EXPECT_EQ(host.tail_changes.load(), 1);
  plugin->deactivate();
}

}  // namespace
