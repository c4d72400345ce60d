// The sidechain input through the built module, as a host drives it: pink
// noise in the main input, a sung vowel in the sidechain. With Source at
// Sidechain the vowel's partials ring out of the noise; a silent, missing or
// broken sidechain leaves the dry sound.
#include <gtest/gtest.h>

#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "lattica/clap/clap_next.hpp"
#include "test_support/alloc_counter.hpp"
#include "instance_fixture.hpp"
#include "testhost/test_host.hpp"

namespace {

constexpr double RATE = 48000.0;
constexpr uint32_t BLOCK = 480;
constexpr clap_id A_AMOUNT = 1, A_MULT = 2, A_DIV = 3, B_AMOUNT = 4, RESONANCE = 8, FOCUS = 9, MIX = 10,
                  DRY_CUT = 16, MODE = 17, SOURCE = 18;

// Pink noise (white noise through a three-pole filter) at about -26 dBFS RMS,
// the same every run.
std::vector<float> pink_noise(std::size_t frames, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> white(0.0, 1.0);
  std::vector<float> out(frames);
  double b0 = 0, b1 = 0, b2 = 0;
  for (float& x : out) {
    const double w = white(random);
    b0 = 0.99765 * b0 + w * 0.0990460;
    b1 = 0.96300 * b1 + w * 0.2965164;
    b2 = 0.57000 * b2 + w * 1.0526913;
    x = float(0.012 * (b0 + b1 + b2 + w * 0.1848));
  }
  return out;
}

// A sung "ah" on A3: the harmonics of 220 Hz up to 3 kHz shaped by three
// formants, with a slow onset.
constexpr double VOWEL_F0 = 220.0;
constexpr int VOWEL_PARTIALS = 12;
double vowel_level(int k) {
  const double f = VOWEL_F0 * k;
  const double formants[][3] = {{700.0, 130.0, 1.0}, {1220.0, 70.0, 0.5}, {2600.0, 160.0, 0.25}};
  double a = 0.05;
  for (const auto& [centre, width, gain] : formants) a += gain / (1.0 + std::pow((f - centre) / (2.0 * width), 2.0));
  return a;
}
std::vector<float> vowel(std::size_t frames) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = double(i) / RATE;
    double x = 0.0;
    for (int k = 1; k <= VOWEL_PARTIALS; ++k) {
      x += vowel_level(k) * std::sin(2.0 * std::numbers::pi * VOWEL_F0 * k * t + k);
    }
    out[i] = float(0.25 * x * std::min(1.0, t / 0.05));
  }
  return out;
}

// The power at frequency f of the last `n` samples of x, Hann-windowed, in dB.
double level_db(const std::vector<float>& x, double f, std::size_t n) {
  const std::size_t start = x.size() - n;
  double re = 0.0, im = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(n));
    const double phase = 2.0 * std::numbers::pi * f * double(i) / RATE;
    re += w * x[start + i] * std::cos(phase);
    im -= w * x[start + i] * std::sin(phase);
  }
  return 10.0 * std::log10((re * re + im * im) / (double(n) * double(n)) + 1e-30);
}

// How the host hands over the sidechain.
enum class Route { Stereo, Mono, NullBuffers, NullChannels, MainOnly };

struct Rendered {
  std::vector<float> left, right;
  std::vector<uint64_t> constant;  // each block's output constant mask
};

class Sidechain : public OmbrelInstanceTest {
 protected:
  // Runs the main input and the sidechain through the plug-in in blocks of
  // BLOCK, the settings applied at the first sample; every block is checked
  // for allocations.
  Rendered render(const std::vector<float>& main_left, const std::vector<float>& main_right,
                  const std::vector<float>& key, const std::vector<std::pair<clap_id, double>>& settings, Route route,
                  uint32_t channels = 2) {
    Rendered out{std::vector<float>(main_left.size()), std::vector<float>(main_left.size()), {}};
    EXPECT_TRUE(plugin->activate(RATE, 1, BLOCK));
    EXPECT_TRUE(plugin->start_processing());
    testhost::AudioPort in(channels, BLOCK), result(channels, BLOCK), side(route == Route::Mono ? 1 : 2, BLOCK);
    testhost::InputEvents first, none;
    for (auto [id, v] : settings) first.param_value(0, id, v);
    testhost::OutputEvents events;
    for (std::size_t at = 0; at + BLOCK <= main_left.size(); at += BLOCK) {
      std::copy_n(main_left.data() + at, BLOCK, in.channel(0));
      if (channels > 1) std::copy_n(main_right.data() + at, BLOCK, in.channel(1));
      for (uint32_t k = 0; k < (route == Route::Mono ? 1u : 2u); ++k) {
        std::copy_n(key.data() + at, BLOCK, side.channel(k));
      }
      clap_audio_buffer inputs[2] = {*in.buffer(), *side.buffer()};
      float* no_channels[2] = {nullptr, nullptr};
      if (route == Route::NullBuffers) inputs[1].data32 = nullptr;
      if (route == Route::NullChannels) inputs[1].data32 = no_channels;
      const uint32_t input_count = route == Route::MainOnly ? 1 : 2;
      clap_process_status status = 0;
      EXPECT_NO_ALLOC(status = plugin->process(inputs, input_count, result.buffer(), 1, BLOCK, at == 0 ? first : none,
                                               events));
      EXPECT_EQ(status, CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
      out.constant.push_back(result.buffer()->constant_mask);
      std::copy_n(result.channel(0), BLOCK, out.left.data() + at);
      if (channels > 1) std::copy_n(result.channel(1), BLOCK, out.right.data() + at);
    }
    plugin->stop_processing();
    plugin->deactivate();
    return out;
  }

};

// Resonances on the partials themselves (ratio 1/1), tracking them closely,
// at full resonance (the voices sing).
const std::vector<std::pair<clap_id, double>> STRONG = {
    {A_AMOUNT, 100}, {A_MULT, 0}, {A_DIV, 0}, {B_AMOUNT, 0}, {RESONANCE, 100}, {FOCUS, 100}, {MIX, 100}};

std::vector<std::pair<clap_id, double>> with(std::vector<std::pair<clap_id, double>> settings, clap_id id, double v) {
  settings.emplace_back(id, v);
  return settings;
}

TEST_F(Sidechain, TheSidechainsPartialsRingOutOfTheNoise) {
  const std::size_t frames = std::size_t(3 * RATE);
  const std::vector<float> left = pink_noise(frames, 1), right = pink_noise(frames, 2), key = vowel(frames);
  constexpr std::size_t WINDOW = 32768;  // the last 0.68 s; bins of 1.5 Hz
  // The 20 dB rule covers the vowel's partials within `within` dB of its
  // strongest: with the dry noise kept at full level beneath them only the
  // strongest stand that far above it. Singing voices (Resonance 100 %) hold
  // the level the analysis measured rather than filter the input: their rows
  // are shown for comparison.
  struct Case {
    const char* name;
    bool dry_cut;
    double resonance;
    double within;  // < 0: shown only
  };
  for (const Case& c : {Case{"dry kept", false, 40, 4.5}, Case{"dry cut", true, 40, 12.0},
                        Case{"dry kept, singing", false, 100, -1.0}, Case{"dry cut, singing", true, 100, -1.0}}) {
    const auto settings = with(with(STRONG, DRY_CUT, c.dry_cut ? 1 : 0), RESONANCE, c.resonance);
    const Rendered input = render(left, right, key, with(settings, SOURCE, 0), Route::Stereo);
    const Rendered sidechain = render(left, right, key, with(settings, SOURCE, 1), Route::Stereo);
    std::printf("%s, Resonance %.0f %%: partial  Hz  vowel dB  Source=Input dB  Source=Sidechain dB  difference dB\n",
                c.name, c.resonance);
    double strongest = -1e9;
    for (int k = 1; k <= VOWEL_PARTIALS; ++k) strongest = std::max(strongest, level_db(key, VOWEL_F0 * k, WINDOW));
    double weakest = 1e9;
    for (int k = 1; k <= VOWEL_PARTIALS; ++k) {
      const double f = VOWEL_F0 * k, vowel_db = level_db(key, f, WINDOW);
      const double in_db = level_db(input.left, f, WINDOW), side_db = level_db(sidechain.left, f, WINDOW);
      std::printf("%s: %7d %7.0f %9.1f %16.1f %20.1f %14.1f\n", c.name, k, f, vowel_db, in_db, side_db,
                  side_db - in_db);
      if (vowel_db >= strongest - c.within) weakest = std::min(weakest, side_db - in_db);
      for (const auto& ch : {sidechain.left, sidechain.right}) {
        for (float x : ch) ASSERT_TRUE(std::isfinite(x));
      }
    }
    if (c.within >= 0.0) {
      EXPECT_GE(weakest, 20.0) << c.name << ": every strong partial of the vowel rises 20 dB above the input's own";
    }
  }
}

// A sidechain that is silent, never connected, passed without buffers or
// full of garbage leaves the dry sound: the analysis hears nothing, so no
// resonator sounds (no noise burst, nothing not finite), and the output is
// the input, delayed by the latency the plug-in reports.
TEST_F(Sidechain, WithoutASidechainSignalTheOutputIsTheDrySound) {
  const std::size_t frames = std::size_t(RATE);
  const std::vector<float> left = pink_noise(frames, 3), right = pink_noise(frames, 4);
  const auto* latency = plugin->extension<clap_plugin_latency>(CLAP_EXT_LATENCY);
  ASSERT_TRUE(latency);
  std::vector<float> garbage(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    garbage[i] = i % 3 == 0 ? NAN : (i % 3 == 1 ? INFINITY : 5000.0f);
  }
  struct Case {
    const char* name;
    const std::vector<float>* key;
    Route route;
  };
  const std::vector<float> silence(frames, 0.0f);
  const Case cases[] = {{"silent", &silence, Route::Stereo},
                        {"silent mono", &silence, Route::Mono},
                        {"no buffers", &silence, Route::NullBuffers},
                        {"null channel pointers", &silence, Route::NullChannels},
                        {"main port only", &silence, Route::MainOnly},
                        {"not finite or beyond +60 dBFS", &garbage, Route::Stereo}};
  std::printf("sidechain                       largest departure from the dry sound\n");
  for (const Case& c : cases) {
    const Rendered out = render(left, right, *c.key, with(STRONG, SOURCE, 1), c.route);
    const std::size_t delay = latency->get(plugin->get());
    double worst = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
      ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << c.name << " sample " << i;
      const float dry_l = i >= delay ? left[i - delay] : 0.0f, dry_r = i >= delay ? right[i - delay] : 0.0f;
      worst = std::max({worst, std::abs(double(out.left[i]) - dry_l), std::abs(double(out.right[i]) - dry_r)});
    }
    std::printf("%-31s %.3g (%.1f dBFS)\n", c.name, worst, 20.0 * std::log10(worst + 1e-30));
    EXPECT_LE(worst, 1e-6) << c.name;
  }
}

// The resonators filter the input alone: with the input silent the output
// is silence however the sidechain sounds, and every block says so in its
// constant mask (the host's buffers are one block long). Resonance below the
// singing range (singing voices hold the level the analysis measured and are
// started from silence, so they sound whatever the input; the level they
// reach is printed).
TEST_F(Sidechain, ASilentInputStaysSilentWhileTheSidechainSings) {
  const std::size_t frames = std::size_t(RATE);
  const std::vector<float> silence(frames, 0.0f), key = vowel(frames);
  const Rendered out = render(silence, silence, key, with(with(STRONG, RESONANCE, 40), SOURCE, 1), Route::Stereo);
  for (std::size_t b = 0; b < out.constant.size(); ++b) EXPECT_EQ(out.constant[b], 3u) << "block " << b;
  for (std::size_t i = 0; i < frames; ++i) ASSERT_TRUE(out.left[i] == 0.0f && out.right[i] == 0.0f) << i;
  const Rendered singing = render(silence, silence, key, with(STRONG, SOURCE, 1), Route::Stereo);
  float peak = 0.0f;
  for (float x : singing.left) peak = std::max(peak, std::abs(x));
  std::printf("silent input, Resonance 100 %%: output peak %.3g (%.1f dBFS)\n", peak, 20.0 * std::log10(peak + 1e-30));
}

// Mono and stereo configurations both carry the stereo sidechain, and the
// vowel steers the resonators in both.
TEST_F(Sidechain, EveryPortConfigurationOffersTheSidechain) {
  const auto* configs = plugin->extension<clap_plugin_audio_ports_config>(CLAP_EXT_AUDIO_PORTS_CONFIG);
  const auto* info = plugin->extension<clap_plugin_audio_ports_config_info>(CLAP_EXT_AUDIO_PORTS_CONFIG_INFO);
  const auto* ports = plugin->extension<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
  ASSERT_TRUE(configs && info && ports);
  const std::size_t frames = std::size_t(2 * RATE);
  const std::vector<float> noise = pink_noise(frames, 5), key = vowel(frames);
  for (uint32_t index = 0; index < configs->count(plugin->get()); ++index) {
    clap_audio_ports_config_t c;
    ASSERT_TRUE(configs->get(plugin->get(), index, &c));
    EXPECT_EQ(c.input_port_count, 2u) << c.name;
    EXPECT_EQ(c.output_port_count, 1u) << c.name;
    ASSERT_TRUE(configs->select(plugin->get(), c.id));
    EXPECT_EQ(ports->count(plugin->get(), true), 2u);
    EXPECT_EQ(ports->count(plugin->get(), false), 1u);
    clap_audio_port_info side, described, none;
    ASSERT_TRUE(ports->get(plugin->get(), 1, true, &side));
    ASSERT_TRUE(info->get(plugin->get(), c.id, 1, true, &described));
    for (const clap_audio_port_info& p : {side, described}) {
      EXPECT_EQ(p.id, 1u);
      EXPECT_STREQ(p.name, "Sidechain");
      EXPECT_EQ(p.flags & CLAP_AUDIO_PORT_IS_MAIN, 0u) << "not the main input";
      EXPECT_EQ(p.channel_count, 2u);
      EXPECT_STREQ(p.port_type, CLAP_PORT_STEREO);
      EXPECT_EQ(p.in_place_pair, CLAP_INVALID_ID);
    }
    EXPECT_FALSE(ports->get(plugin->get(), 1, false, &none)) << "one output";
    EXPECT_FALSE(ports->get(plugin->get(), 2, true, &none));
    EXPECT_FALSE(info->get(plugin->get(), c.id, 2, true, &none));

    const uint32_t channels = c.main_input_channel_count;
    const Rendered input = render(noise, noise, key, with(STRONG, SOURCE, 0), Route::Stereo, channels);
    const Rendered sidechain = render(noise, noise, key, with(STRONG, SOURCE, 1), Route::Stereo, channels);
    const double rise = level_db(sidechain.left, 3 * VOWEL_F0, 16384) - level_db(input.left, 3 * VOWEL_F0, 16384);
    std::printf("%s: the third partial rises %.1f dB\n", c.name, rise);
    EXPECT_GE(rise, 20.0) << c.name;
  }
}

}  // namespace
