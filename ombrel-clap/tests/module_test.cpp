// The built Ombrel.clap, loaded with dlopen and driven through the published C
// interface exactly as a host does.
#include <gtest/gtest.h>

#include <clap/ext/latency.h>
#include <clap/ext/params.h>

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ombrel/engine.hpp"
#include "ombrel/params.hpp"

#include "testhost/test_host.hpp"
#include "test_support/alloc_counter.hpp"

namespace {

constexpr const char* ID = "labs.tarnwick.ombrel";

class Module : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    module = testhost::Module::open(OMBREL_MODULE_PATH, error);
    ASSERT_TRUE(module) << error;
    factory = module->factory();
    ASSERT_TRUE(factory);
  }
  std::unique_ptr<testhost::Module> module;
  const clap_plugin_factory* factory = nullptr;
};

TEST_F(Module, DescriptorAndFactory) {
  EXPECT_EQ(factory->get_plugin_count(factory), 1u);
  EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);
  const clap_plugin_descriptor* d = factory->get_plugin_descriptor(factory, 0);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->clap_version.major, 1u);
  EXPECT_EQ(d->clap_version.minor, 2u);
  EXPECT_EQ(d->clap_version.revision, 2u);
  EXPECT_STREQ(d->id, ID);
  EXPECT_STREQ(d->name, "Ombrel");
  EXPECT_STREQ(d->vendor, "Tarnwick Labs");
  EXPECT_STREQ(d->version, "0.3.0");
  for (const char* empty : {d->url, d->manual_url, d->support_url, d->description}) {
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
  }
  ASSERT_TRUE(d->features);
  EXPECT_STREQ(d->features[0], "audio-effect");
  EXPECT_STREQ(d->features[1], "filter");
  EXPECT_EQ(d->features[2], nullptr);
  const clap_plugin_entry* entry = module->entry();
  EXPECT_EQ(entry->clap_version.major, 1u);
  EXPECT_EQ(entry->clap_version.minor, 2u);
  EXPECT_EQ(entry->clap_version.revision, 2u);
}

TEST_F(Module, FactoryIdsMustMatchWhole) {
  const clap_plugin_entry* entry = module->entry();
  EXPECT_NE(entry->get_factory("clap.plugin-factory"), nullptr);
  for (const char* id : {"clap.plugin-factor", "clap.plugin-factoryx", "clap.plugin-factory ", "",
                         "clap.preset-discovery-factory"}) {
    EXPECT_EQ(entry->get_factory(id), nullptr) << id;
  }
  EXPECT_EQ(entry->get_factory(nullptr), nullptr);
}

TEST_F(Module, CreatePluginRefusals) {
  testhost::Host host;
  EXPECT_EQ(factory->create_plugin(factory, host.get(), "labs.tarnwick.ombrel "), nullptr);
  EXPECT_EQ(factory->create_plugin(factory, host.get(), "labs.tarnwick.ombre"), nullptr);
  EXPECT_EQ(factory->create_plugin(factory, host.get(), nullptr), nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(factory->create_plugin(factory, nullptr, ID), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("labs.tarnwick.ombrel: "), std::string::npos);
}

TEST_F(Module, ReferenceCountedEntry) {
  const clap_plugin_entry* entry = module->entry();  // opened with one init
  ASSERT_TRUE(entry->init(""));
  entry->deinit();
  // One init is still open: the factory and its descriptor stay usable.
  const clap_plugin_descriptor* d = factory->get_plugin_descriptor(factory, 0);
  ASSERT_TRUE(d);
  EXPECT_STREQ(d->id, ID);
  entry->deinit();  // releases the descriptor
  entry->deinit();  // does nothing
  // A host that asks for the factory without init still gets a working one.
  const auto* again = static_cast<const clap_plugin_factory*>(entry->get_factory("clap.plugin-factory"));
  ASSERT_TRUE(again);
  EXPECT_STREQ(again->get_plugin_descriptor(again, 0)->name, "Ombrel");
  ASSERT_TRUE(entry->init(""));  // balanced by the module's own deinit at tear-down, plus this one
  entry->deinit();
}

// The limiter's delay reaches the host, the same at every rate, so that it
// lines the output up with other tracks.
TEST_F(Module, ReportsTheLimitersLatency) {
  testhost::Host host;
  auto plugin = testhost::Plugin::create(*module, host, ID);
  ASSERT_TRUE(plugin && plugin->init());
  const auto* latency = plugin->extension<clap_plugin_latency>(CLAP_EXT_LATENCY);
  ASSERT_TRUE(latency);
  for (double rate : {44100.0, 96000.0}) {
    ASSERT_TRUE(plugin->activate(rate));
    EXPECT_EQ(latency->get(plugin->get()), ombrel::OmbrelEngine::LATENCY);
    EXPECT_EQ(ombrel::OmbrelEngine::LATENCY, 8u);
    plugin->deactivate();
  }
}

TEST_F(Module, InitTwiceIsRefused) {
  testhost::Host host;
  auto plugin = testhost::Plugin::create(*module, host, ID);
  ASSERT_TRUE(plugin);
  EXPECT_TRUE(plugin->init());
  EXPECT_FALSE(plugin->init());
}

TEST_F(Module, HostParameterInfo) {
  testhost::Host host;
  auto plugin = testhost::Plugin::create(*module, host, ID);
  ASSERT_TRUE(plugin && plugin->init());
  const auto* params = plugin->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
  ASSERT_TRUE(params);
  ASSERT_EQ(params->count(plugin->get()), 17u);
  clap_param_info info;
  EXPECT_FALSE(params->get_info(plugin->get(), 17, &info));
  ASSERT_TRUE(params->get_info(plugin->get(), 10, &info));
  EXPECT_EQ(info.id, 12u);
  EXPECT_STREQ(info.name, "Threshold");
  EXPECT_STREQ(info.module, "");
  EXPECT_EQ(info.min_value, 0.0);
  EXPECT_EQ(info.max_value, 30.0);
  EXPECT_EQ(info.default_value, 6.0);
  EXPECT_EQ(info.flags, static_cast<uint32_t>(CLAP_PARAM_IS_AUTOMATABLE));
  ASSERT_TRUE(params->get_info(plugin->get(), 14, &info));
  EXPECT_STREQ(info.name, "Dry Cut");
  EXPECT_EQ(info.flags, static_cast<uint32_t>(CLAP_PARAM_IS_STEPPED | (1u << 16) | CLAP_PARAM_IS_AUTOMATABLE));
  // The source switch came last, under an id never used before.
  ASSERT_TRUE(params->get_info(plugin->get(), 16, &info));
  EXPECT_EQ(info.id, 18u);
  EXPECT_STREQ(info.name, "Source");
  EXPECT_EQ(info.flags, static_cast<uint32_t>(CLAP_PARAM_IS_STEPPED | (1u << 16) | CLAP_PARAM_IS_AUTOMATABLE));
  EXPECT_EQ(info.min_value, 0.0);
  EXPECT_EQ(info.max_value, 1.0);
  EXPECT_EQ(info.default_value, 0.0);

  double value = 0;
  EXPECT_FALSE(params->get_value(plugin->get(), 11, &value));
  struct TextCase {
    clap_id id;
    const char* text;
    bool ok;
    double value;
  };
  const TextCase texts[] = {{14, "irr", true, 1}, {14, "5", true, 2}, {14, "x", false, 0},
                            {7, "50 cents", true, 50}, {11, "1", false, 0}, {10, "\xff\xfe", false, 0},
                            {18, "Sidechain", true, 1}, {18, "input", true, 0}};
  for (const TextCase& t : texts) {
    value = -1;
    EXPECT_EQ(params->text_to_value(plugin->get(), t.id, t.text, &value), t.ok) << t.text;
    if (t.ok) {
      EXPECT_EQ(value, t.value) << t.text;
    }
  }
  char small[6];
  ASSERT_TRUE(params->value_to_text(plugin->get(), 7, 44.72, small, sizeof small));
  EXPECT_STREQ(small, "45 ce");
  EXPECT_FALSE(params->value_to_text(plugin->get(), 11, 1, small, sizeof small));
}

TEST_F(Module, ProcessNeverAllocates) {
  testhost::Host host;
  auto plugin = testhost::Plugin::create(*module, host, ID);
  ASSERT_TRUE(plugin && plugin->init());
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    ASSERT_TRUE(plugin->activate(rate));
    ASSERT_TRUE(plugin->start_processing());
    testhost::AudioPort in(2, 512), out(2, 512);
    for (uint32_t i = 0; i < 512; ++i) in.channel(0)[i] = in.channel(1)[i] = std::sin(0.05f * i);
    testhost::InputEvents events;
    events.param_value(0, 10, 150);
    events.param_value(100, 14, 2);
    events.param_value(200, 8, 50);
    testhost::OutputEvents out_events;
    for (int block = 0; block < 50; ++block) {
      EXPECT_NO_ALLOC(plugin->process(&in, &out, 512, events, out_events));
    }
    // The harmonic filter is running: its voices add to the dry signal.
    double difference = 0;
    for (uint32_t i = 0; i < 512; ++i) difference += std::abs(out.channel(0)[i] - in.channel(0)[i]);
    EXPECT_GT(difference, 1.0) << rate;
    plugin->stop_processing();
    plugin->deactivate();
  }
}

// Music, three seconds of digital silence (long enough for the engine to rest
// and wake), music again: the module's output must be the output of an engine
// that never rests, within -120 dBFS, sample for sample, and its outputs are
// marked constant exactly in the blocks where they are all zero.
TEST_F(Module, SilenceInTheMiddleSoundsAsWithoutResting) {
  constexpr float RATE = 48000.0f;
  constexpr uint32_t BLOCK = 256;
  const std::size_t frames = 4 * std::size_t(RATE);
  std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
  for (std::size_t i = 0; i < frames; ++i) {
    if (i >= std::size_t(RATE) / 2 && i < frames - std::size_t(RATE) / 2) continue;
    const double t = double(i) / RATE;
    left[i] = float(0.3 * std::sin(2.0 * M_PI * 220.0 * t) + 0.2 * std::sin(2.0 * M_PI * 330.0 * t));
    right[i] = float(0.3 * std::sin(2.0 * M_PI * 277.18 * t));
  }

  testhost::Host host;
  auto plugin = testhost::Plugin::create(*module, host, ID);
  ASSERT_TRUE(plugin && plugin->init());
  // Host buffers of one block: a mark then covers the whole buffer.
  ASSERT_TRUE(plugin->activate(RATE, 1, BLOCK));
  ASSERT_TRUE(plugin->start_processing());
  testhost::AudioPort in(2, BLOCK), out(2, BLOCK);
  testhost::InputEvents events;
  testhost::OutputEvents out_events;
  std::vector<float> module_l(frames), module_r(frames);
  std::vector<uint64_t> constant;  // each block's output constant mask
  for (std::size_t at = 0; at < frames; at += BLOCK) {
    std::copy_n(left.data() + at, BLOCK, in.channel(0));
    std::copy_n(right.data() + at, BLOCK, in.channel(1));
    out.buffer()->constant_mask = 0xff;  // stale bits a host left behind
    plugin->process(&in, &out, BLOCK, events, out_events);
    std::copy_n(out.channel(0), BLOCK, module_l.data() + at);
    std::copy_n(out.channel(1), BLOCK, module_r.data() + at);
    constant.push_back(out.buffer()->constant_mask);
  }
  // Outputs are marked constant exactly when they are: all of the last second
  // of the silent stretch (the voices have rung out), none of the music.
  for (std::size_t b = 0; b < constant.size(); ++b) {
    const std::size_t at = b * BLOCK;
    const bool zero_l = std::all_of(&module_l[at], &module_l[at] + BLOCK, [](float x) { return x == 0.0f; });
    const bool zero_r = std::all_of(&module_r[at], &module_r[at] + BLOCK, [](float x) { return x == 0.0f; });
    EXPECT_EQ(constant[b], uint64_t(zero_l) | uint64_t(zero_r) << 1) << "block " << b;
    if (at >= frames - std::size_t(1.5 * RATE) && at + BLOCK <= frames - std::size_t(RATE) / 2) {
      EXPECT_EQ(constant[b], 3u) << "block " << b;
    }
    if (at < std::size_t(RATE) / 4) {
      EXPECT_EQ(constant[b], 0u) << "block " << b;
    }
  }
  plugin->stop_processing();
  plugin->deactivate();

  // The reference: the engine as the plug-in seeds it, never resting, with
  // denormals flushed as the plug-in runs it.
  ombrel::OmbrelEngine engine(RATE);
  for (std::size_t i = 0; i < ombrel::PARAM_COUNT; ++i) {
    engine.set_param(lattica::ParamIndex(i), ombrel::PARAMS[i].default_value);
  }
  engine.reset();
  engine.allow_rest(false);
  const unsigned int saved = _mm_getcsr();
  _mm_setcsr(saved | 0x8040);
  for (std::size_t at = 0; at < frames; at += BLOCK) {
    float* channels[2] = {left.data() + at, right.data() + at};
    engine.process(channels, BLOCK);
  }
  _mm_setcsr(saved);
  double worst = 0.0;
  for (std::size_t i = 0; i < frames; ++i) {
    worst = std::max({worst, std::abs(double(module_l[i]) - left[i]), std::abs(double(module_r[i]) - right[i])});
  }
  EXPECT_LE(worst, 1e-6);
}

}  // namespace
