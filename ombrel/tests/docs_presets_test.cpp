// The starting settings shipped with the manual (docs/presets) are presets the
// editor's import accepts as they are: the file reader, the parser, the version
// check and the load into the model, with every stored value inside its range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "lattica/editor/presets.hpp"
#include "lattica/model/preset.hpp"
#include "ombrel/engine.hpp"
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

// The starting settings that listen to the sidechain do what the manual says:
// with pink noise on the track and a sung vowel (harmonics of 220 Hz) on the
// sidechain, the vowel's first partials ring out of the noise, well above
// the same frequencies with the setting's Source at Input; and they only
// filter the track: with the track silent the output stays silent, however
// the sidechain sounds (no resonance sings on by itself).
TEST(OmbrelDocsPresets, TheSidechainSettingsRingTheSidechainsPartialsOutOfNoise) {
  constexpr double RATE = 48000.0, F0 = 220.0;
  constexpr std::size_t FRAMES = 96000, BLOCK = 480, MEASURED = 32768;
  constexpr int PARTIALS = 4;  // 220 .. 880 Hz, within 2 cents of equal temperament
  std::vector<float> noise(FRAMES), vowel(FRAMES);
  std::mt19937 random(7);
  std::normal_distribution<double> white(0.0, 1.0);
  double b0 = 0, b1 = 0, b2 = 0;
  for (std::size_t i = 0; i < FRAMES; ++i) {
    const double w = white(random);  // pink: white noise through three poles, about -26 dBFS RMS
    b0 = 0.99765 * b0 + w * 0.0990460;
    b1 = 0.96300 * b1 + w * 0.2965164;
    b2 = 0.57000 * b2 + w * 1.0526913;
    noise[i] = float(0.012 * (b0 + b1 + b2 + w * 0.1848));
    double x = 0.0;
    for (int k = 1; k <= 10; ++k) x += std::sin(2.0 * std::numbers::pi * F0 * k * double(i) / RATE + k) / k;
    vowel[i] = float(0.2 * x);
  }
  // The mean level (dB) of the output's last MEASURED samples at the partials, Hann-windowed.
  const auto partials_db = [&](const std::vector<float>& x) {
    double sum = 0.0;
    for (int k = 1; k <= PARTIALS; ++k) {
      double re = 0.0, im = 0.0;
      for (std::size_t i = 0; i < MEASURED; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(MEASURED));
        const double phase = 2.0 * std::numbers::pi * F0 * k * double(i) / RATE;
        re += w * x[FRAMES - MEASURED + i] * std::cos(phase);
        im -= w * x[FRAMES - MEASURED + i] * std::sin(phase);
      }
      sum += 10.0 * std::log10((re * re + im * im) / double(MEASURED * MEASURED) + 1e-30);
    }
    return sum / PARTIALS;
  };
  int settings = 0;
  for (const auto& path : shipped_presets()) {
    const auto text = lattica::read_import_file(path.string());
    ASSERT_TRUE(text) << text.error();
    const auto preset = lattica::Preset::parse(*text);
    ASSERT_TRUE(preset) << preset.error();
    const std::vector<float> values = lattica::Preset::values_for(*preset, PARAMS);
    if (values[Source] != 1.0f) continue;
    ++settings;
    double level[2] = {}, silent_peak = 0.0;
    for (const float source : {0.0f, 1.0f, 2.0f}) {  // 2: Sidechain with the track silent
      OmbrelEngine engine{float(RATE)};
      for (std::size_t i = 0; i < PARAM_COUNT; ++i) engine.set_param(lattica::ParamIndex(i), values[i]);
      engine.set_param(lattica::ParamIndex(Source), std::min(source, 1.0f));
      engine.reset();
      std::vector<float> left = noise, right = noise;
      if (source == 2.0f) std::fill(left.begin(), left.end(), 0.0f), std::fill(right.begin(), right.end(), 0.0f);
      for (std::size_t at = 0; at < FRAMES; at += BLOCK) {
        float* channels[2] = {left.data() + at, right.data() + at};
        const float* sidechain[2] = {vowel.data() + at, vowel.data() + at};
        engine.process_with_sidechain(channels, sidechain, BLOCK);
      }
      for (float x : left) ASSERT_TRUE(std::isfinite(x));
      if (source == 2.0f) {
        for (float x : left) silent_peak = std::max(silent_peak, double(std::abs(x)));
      } else {
        level[std::size_t(source)] = partials_db(left);
      }
    }
    std::printf("%-18s partials 220..880 Hz: Source Input %6.1f dB, Sidechain %6.1f dB (%+.1f dB)\n",
                preset->name.c_str(), level[0], level[1], level[1] - level[0]);
    EXPECT_GT(level[1] - level[0], 10.0) << preset->name;
    EXPECT_LT(silent_peak, 1e-5) << preset->name << ": something sounds with the track silent";
  }
  EXPECT_EQ(settings, 2);
}

}  // namespace
}  // namespace ombrel
