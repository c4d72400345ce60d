// ombrel-render on the built module: what it does to real signals, and how it
// refuses bad input without leaving a file behind.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <numbers>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Outcome of one run of the tool. `code` is the exit status, or -1 when the pipe could not be
// opened or the process did not exit normally.
struct ToolRun {
  int code;
  std::string text;  // standard output and error
};

// Quotes the tool and module paths, appends `args` as written, and merges stderr into stdout with
// 2>&1. Callers must quote their own paths, which `in()` does. The loop reads to end of file
// before `pclose` waits for the exit, so `text` holds everything the tool printed.
ToolRun run(const std::string& args) {
  const std::string command = std::string("'") + OMBREL_RENDER_PATH + "' --plugin '" + OMBREL_MODULE_PATH + "' " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ToolRun r{-1, ""};
  if (!pipe) return r;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) r.text += buffer;
  const int status = pclose(pipe);
  // A run ended by a signal reports -1 rather than a status, so it never passes as exit code 0.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Writes a mono 32-bit float WAV. The `ASSERT_TRUE` below returns only from this helper, not from
// the calling test.
void write_wav(const fs::path& path, const std::vector<float>& mono, int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(f);
  // `sf_writef_float` counts frames; with one channel these equal samples. An empty vector writes
  // a file with zero frames.
  sf_writef_float(f, mono.data(), sf_count_t(mono.size()));
  sf_close(f);
}

// Returns the samples interleaved and sets `channels` and `rate`. If the file cannot be opened, it
// returns an empty vector and leaves both untouched, so callers start them at 0.
std::vector<float> read_wav(const fs::path& path, int& channels, int& rate) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  // Sized frames times channels, because `sf_readf_float` reads whole frames. A 6 s stereo file at
  // 48000 gives 576000 floats.
  std::vector<float> data(std::size_t(info.frames * info.channels));
  sf_readf_float(f, data.data(), info.frames);
  sf_close(f);
  channels = info.channels;
  rate = info.samplerate;
  return data;
}

// Band-limited sawtooth: every harmonic k at 1/k.
std::vector<float> sawtooth(double f, int rate, std::size_t frames) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    double x = 0.0;
    // Harmonics stop below 0.45 of the rate. At 220 Hz and 48000 that is k = 1..98, since 98 × 220
    // = 21560 < 21600 and 99 × 220 = 21780 is not.
    for (int k = 1; f * k < 0.45 * rate; ++k) x += std::sin(2.0 * std::numbers::pi * f * k * double(i) / rate) / k;
    // The sum of sin(kx)/k peaks near 1.85, so scaling by 0.25 keeps the sawtooth under 0.5.
    out[i] = float(0.25 * x);
  }
  return out;
}

// Energy at the even harmonics over the odd ones, dB, from a projection on each
// harmonic over the last `frames` samples.
double even_over_odd_db(const std::vector<float>& x, double f, int rate, std::size_t frames) {
  double even = 0.0, odd = 0.0;
  // `frames` must not exceed `x.size()`, or this unsigned subtraction wraps. Only the last
  // `frames` samples are measured, so the start of the signal is left out.
  const std::size_t begin = x.size() - frames;
  // Harmonics 1..20 give ten odd and ten even. With amplitudes 1/k, the even energy is 0.387 and
  // the odd is 1.209, giving about -4.9 dB. Half a second at 48000 is 24000 samples, and every
  // 220k Hz is a multiple of 48000/24000 = 2 Hz, so each projection is free of leakage from the
  // other harmonics.
  for (int k = 1; k <= 20; ++k) {
    double re = 0.0, im = 0.0;
    for (std::size_t i = begin; i < x.size(); ++i) {
      const double phase = 2.0 * std::numbers::pi * f * k * double(i) / rate;
      re += x[i] * std::cos(phase);
      im += x[i] * std::sin(phase);
    }
    (k % 2 ? odd : even) += re * re + im * im;
  }
  return 10.0 * std::log10(even / odd);
}

// Each test gets its own directory, named by process id and test name, so concurrent runs do not
// share files. Removing it first clears anything left by an earlier run.
class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("ombrel-render-test-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Single-quotes a path inside `dir` for the shell. With an empty name, the path ends in a
  // separator, which the preset and output rows rely on.
  std::string in(const char* name) const { return "'" + (dir / name).string() + "'"; }
  // Counts only the direct entries of `dir`; a subdirectory counts as one entry.
  std::size_t files() const { return std::size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator())); }
  fs::path dir;
};

constexpr int RATE = 48000;
constexpr double SAW = 220.0;

TEST_F(Render, RatioTwoLiftsTheEvenHarmonicsAndMixZeroPassesTheInput) {
  // 72000 frames, 1.5 s at 48000 Hz.
  const std::vector<float> saw = sawtooth(SAW, RATE, RATE * 3 / 2);
  write_wav(dir / "saw.wav", saw, RATE);
  const std::string boost =
      "--set 'A Amount=100' --set 'A Multiplier=2' --set 'A Divisor=1' --set 'B Amount=0' --set Focus=100 "
      "--set 'Dry Cut=On' ";
  const ToolRun wet = run(in("saw.wav") + " -o " + in("wet.wav") + " " + boost + "--set Mix=100");
  ASSERT_EQ(wet.code, 0) << wet.text;
  // Passing the check on exit code alone is not enough here; the tool must also report its speed
  // against real time.
  EXPECT_NE(wet.text.find("real time"), std::string::npos) << wet.text;
  int channels = 0, rate = 0;
  const std::vector<float> out = read_wav(dir / "wet.wav", channels, rate);
  ASSERT_EQ(channels, 1);
  ASSERT_EQ(rate, RATE);
  ASSERT_EQ(out.size(), saw.size());
  // The last 24000 samples, which is 110 whole periods of 220 Hz.
  const std::size_t tail = RATE / 2;
  const double before = even_over_odd_db(saw, SAW, RATE, tail);
  const double after = even_over_odd_db(out, SAW, RATE, tail);
  // The input's even harmonics carry a third of the odd ones' energy (-4.8 dB);
  // with every partial doubled and the dry signal cut, the even ones dominate.
  EXPECT_NEAR(before, -4.8, 0.3);
  EXPECT_GT(after - before, 20.0) << "even/odd: input " << before << " dB, output " << after << " dB";
  std::printf("even over odd harmonics: input %.1f dB, output %.1f dB\n", before, after);

  const ToolRun dry = run(in("saw.wav") + " -o " + in("dry.wav") + " " + boost + "--set Mix=0");
  ASSERT_EQ(dry.code, 0) << dry.text;
  // Mix 0 must give back the input sample for sample, not just approximately.
  EXPECT_EQ(read_wav(dir / "dry.wav", channels, rate), saw);
}

TEST_F(Render, DemoNeedsNothingButTheTool) {
  const ToolRun r = run("--demo --block 4096 --set Mode=Stereo --set Resonance=60 -o " + in("demo.wav"));
  ASSERT_EQ(r.code, 0) << r.text;
  int channels = 0, rate = 0;
  const std::vector<float> out = read_wav(dir / "demo.wav", channels, rate);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(rate, 48000);
  // Six seconds of stereo at 48000 Hz.
  EXPECT_EQ(out.size(), std::size_t(2 * 6 * 48000));
  for (const char* part : {"input:  peak", "output: peak", "dBFS", "6.00 s"}) {
    EXPECT_NE(r.text.find(part), std::string::npos) << part << "\n" << r.text;
  }
  // The demo writes its output and nothing else into the directory.
  EXPECT_EQ(files(), 1u);
}

// A preset as the editor saves it, with its own lines after the name.
std::string preset_text(const std::string& lines) {
  return "# lattica preset\nformat = 1\nproduct = Ombrel\nversion = 0.3.0\nname = Test\n" + lines;
}

TEST_F(Render, PresetFileIsAppliedBeforeTheSettings) {
  const std::vector<float> saw = sawtooth(SAW, RATE, RATE / 2);
  write_wav(dir / "saw.wav", saw, RATE);
  // Mix 0 passes the input unchanged; the out-of-range resonance is clamped, the
  // unknown id ignored and the missing parameters take their defaults.
  std::ofstream(dir / "dry.preset") << preset_text("p10 = 0\np8 = 500\np11 = 3\n");
  int channels = 0, rate = 0;

  // The preset sets Mix to 0, so the output must equal the input exactly.
  const ToolRun dry = run(in("saw.wav") + " --preset " + in("dry.preset") + " -o " + in("dry.wav"));
  ASSERT_EQ(dry.code, 0) << dry.text;
  EXPECT_EQ(read_wav(dir / "dry.wav", channels, rate), saw);

  // `--set` comes before `--preset` here, yet the output must still change, so order on the
  // command line does not decide which one wins.
  const ToolRun wet = run(in("saw.wav") + " --set Mix=100 --preset " + in("dry.preset") + " -o " + in("wet.wav"));
  ASSERT_EQ(wet.code, 0) << wet.text;
  const std::vector<float> out = read_wav(dir / "wet.wav", channels, rate);
  ASSERT_EQ(out.size(), saw.size());
  EXPECT_NE(out, saw) << "--set wins over the preset, wherever it is given";
}

TEST_F(Render, BadInputIsRefusedWithoutLeavingAFile) {
  write_wav(dir / "tone.wav", sawtooth(SAW, RATE, 4800), RATE);
  std::ofstream(dir / "notes.txt") << "not audio\n";
  std::ofstream(dir / "kept.wav") << "an earlier render";
  std::ofstream(dir / "bad.preset") << preset_text("Name = x\n");
  std::ofstream(dir / "number.preset") << preset_text("p1 = loud\n");
  std::ofstream(dir / "other.preset") << "# lattica preset\nproduct = Other\nversion = 0.3.0\nname = X\n";
  std::ofstream(dir / "newer.preset") << "# lattica preset\nproduct = Ombrel\nversion = 0.4.0\nname = X\n";
  // Seven files at this point; no refusal may change the count.
  const std::size_t before = files();
  const std::string tone = in("tone.wav") + " -o " + in("kept.wav");
  // Builds the "\"path\": " prefix that the tool puts before preset errors.
  const auto named = [&](const char* file) { return "\"" + (dir / file).string() + "\": "; };
  struct Row {
    std::string args;
    std::string message;
  };
  const Row rows[] = {
      {in("missing.wav") + " -o " + in("kept.wav"), "cannot read \"" + (dir / "missing.wav").string() + "\""},
      {in("notes.txt") + " -o " + in("kept.wav"), "cannot read \"" + (dir / "notes.txt").string() + "\""},
      {in("tone.wav") + " --set Volume=3 -o " + in("kept.wav"), "unknown parameter \"Volume\""},
      {in("tone.wav") + " --set Grid=XYZ -o " + in("kept.wav"), "\"XYZ\" is not a value of \"Grid\""},
      {in("tone.wav") + " --set 'A Amount=loud' -o " + in("kept.wav"), "\"loud\" is not a value of \"A Amount\""},
      {in("tone.wav") + " --set Mix -o " + in("kept.wav"), "not NAME=TEXT"},
      {in("tone.wav") + " -o " + in("no-such-folder/out.wav"), "cannot write \"" + (dir / "no-such-folder/out.wav").string() + "\""},
      {in("tone.wav") + " -o " + in(""), "cannot write"},
      {in("tone.wav") + " --block 0 -o " + in("kept.wav"), "block size \"0\""},
      {in("tone.wav") + " --block 12x -o " + in("kept.wav"), "block size \"12x\""},
      {in("tone.wav"), "no output given"},
      {"-o " + in("kept.wav"), "no input given"},
      {in("tone.wav") + " --frobnicate -o " + in("kept.wav"), "unknown option \"--frobnicate\""},
      {in("tone.wav") + " --plugin /nonexistent/Ombrel.clap -o " + in("kept.wav"), "cannot load \"/nonexistent/Ombrel.clap\""},
      {tone + " --preset " + in("missing.preset"), "cannot read \"" + (dir / "missing.preset").string() + "\": "},
      {tone + " --preset " + in(""), "cannot read \"" + dir.string() + "/\": it is not a file"},
      {tone + " --preset " + in("bad.preset"), named("bad.preset") + "line 6: unknown key \"Name\" (expected `format`, "
       "`product`, `version`, `name`, `category`, `author`, `comment` or `p<id>`)"},
      {tone + " --preset " + in("number.preset"), named("number.preset") + "line 6: \"loud\" is not a number"},
      {tone + " --preset " + in("other.preset"), named("other.preset") + "it is a Other preset, not Ombrel"},
      {tone + " --preset " + in("newer.preset"),
       named("newer.preset") + "it was made by Ombrel 0.4.0; this is 0.3.0, which reads 0.3.x"},
      {tone + " --preset " + in("bad.preset") + " --preset " + in("other.preset"), "give --preset once"},
      {tone + " --preset", "option --preset needs a value"},
  };
  // For every row the tool must exit nonzero and print exactly one line beginning "ombrel-render:
  // " that contains the message. It must also leave the directory as it was and `kept.wav`
  // untouched, even when that file was named as the output.
  for (const Row& r : rows) {
    const ToolRun got = run(r.args);
    EXPECT_NE(got.code, 0) << r.args;
    // `rfind` from position 0 returns 0 only when the text starts with the prefix.
    EXPECT_EQ(got.text.rfind("ombrel-render: ", 0), 0u) << got.text;
    EXPECT_NE(got.text.find(r.message), std::string::npos) << "wanted: " << r.message << "\ngot: " << got.text;
    // Exactly one newline means a single line of output.
    EXPECT_EQ(std::count(got.text.begin(), got.text.end(), '\n'), 1) << got.text;
    EXPECT_EQ(files(), before) << r.args;  // nothing new, nothing half-written
    std::ifstream kept(dir / "kept.wav");
    std::string content((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "an earlier render") << r.args;
  }
}

// The PNG's size from its header (IHDR follows the 8-byte signature).
bool png_size(const fs::path& path, unsigned& width, unsigned& height) {
  std::ifstream f(path, std::ios::binary);
  unsigned char h[24] = {};
  // 24 bytes cover the 8-byte signature, the chunk length, the "IHDR" tag, then width at offsets
  // 16..19 and height at 20..23.
  if (!f.read(reinterpret_cast<char*>(h), sizeof h)) return false;
  static constexpr unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (!std::equal(std::begin(SIGNATURE), std::end(SIGNATURE), h)) return false;
  // Big-endian: the bytes 00 00 03 E8 give 1000.
  width = unsigned(h[16]) << 24 | unsigned(h[17]) << 16 | unsigned(h[18]) << 8 | h[19];
  height = unsigned(h[20]) << 24 | unsigned(h[21]) << 16 | unsigned(h[22]) << 8 | h[23];
  return true;
}

TEST_F(Render, CompareDrawsThePictureAndSaysHowFarTheOutputRunsOverFullScale) {
  // A setting whose voices add up above full scale on the demo.
  const ToolRun r = run("--demo --set Resonance=85 --set Focus=100 --set 'A Amount=90' --set 'B Amount=70' "
                        "--set Width=20 -o " + in("demo.wav") + " --compare " + in("demo.png"));
  ASSERT_EQ(r.code, 0) << r.text;
  unsigned width = 0, height = 0;
  ASSERT_TRUE(png_size(dir / "demo.png", width, height));
  EXPECT_EQ(width, 1000u);
  EXPECT_EQ(height, 540u);
  int channels = 0, rate = 0;
  const std::vector<float> out = read_wav(dir / "demo.wav", channels, rate);
  float peak = 0.0f;
  for (float x : out) peak = std::max(peak, std::abs(x));
  // A float WAV stores samples above 1.0, so the overshoot the tool reports can be measured here.
  ASSERT_GT(peak, 1.0f) << "the float file keeps what runs above full scale";
  char above[64];
  // Same formatting as the expected report. A peak of 1.5 gives 20·log10(1.5) = 3.52, printed as
  // "(3.5 dB above full scale".
  std::snprintf(above, sizeof above, "(%.1f dB above full scale", 20.0 * std::log10(double(peak)));
  EXPECT_NE(r.text.find(above), std::string::npos) << above << "\n" << r.text;
  EXPECT_NE(r.text.find("picture: "), std::string::npos) << r.text;
  // Only the WAV and the PNG.
  EXPECT_EQ(files(), 2u);
}

TEST_F(Render, CompareRefusesBadArgumentsWithoutLeavingAFile) {
  write_wav(dir / "tone.wav", sawtooth(SAW, RATE, 4800), RATE);
  // A valid WAV with zero frames.
  write_wav(dir / "empty.wav", {}, RATE);
  // A directory with a PNG name; `files()` counts it as one entry.
  fs::create_directories(dir / "folder.png");
  const std::size_t before = files();
  const std::string tone = in("tone.wav") + " -o " + in("out.wav");
  struct Row {
    std::string args;
    std::string message;
  };
  const Row rows[] = {
      {tone + " --compare " + in("no-such-folder/c.png"), "cannot write \"" + (dir / "no-such-folder/c.png").string() + "\": "},
      {tone + " --compare " + in("folder.png"), "cannot write \"" + (dir / "folder.png").string() + "\": it is a folder"},
      {in("empty.wav") + " -o " + in("out.wav") + " --compare " + in("c.png"),
       "\"" + (dir / "empty.wav").string() + "\" holds no audio; there is nothing to compare"},
      {tone + " --compare " + in("out.wav"), "the picture and the output must be different files"},
      {tone + " --compare", "option --compare needs a value"},
      {tone + " --compare ''", "option --compare needs a value"},
  };
  for (const Row& r : rows) {
    const ToolRun got = run(r.args);
    EXPECT_NE(got.code, 0) << r.args;
    EXPECT_EQ(got.text.rfind("ombrel-render: ", 0), 0u) << got.text;
    EXPECT_NE(got.text.find(r.message), std::string::npos) << "wanted: " << r.message << "\ngot: " << got.text;
    EXPECT_EQ(std::count(got.text.begin(), got.text.end(), '\n'), 1) << got.text;
    EXPECT_EQ(files(), before) << r.args;
  }
}

TEST_F(Render, StartingSettingsAreReadAndTheDemoSettingStaysBelowFullScale) {
  // Every starting setting of the manual is read by --preset; the first command
  // renders the demo through "Singing Harmonics", which must not clip.
  write_wav(dir / "tone.wav", sawtooth(SAW, RATE, 4800), RATE);
  std::size_t seen = 0;
  // Every `.preset` file in the documentation folder must load and render; other files are
  // skipped.
  for (const auto& entry : fs::directory_iterator(OMBREL_DOCS_PRESETS)) {
    if (entry.path().extension() != ".preset") continue;
    ++seen;
    const ToolRun r = run(in("tone.wav") + " --preset '" + entry.path().string() + "' -o " + in("tone-out.wav"));
    EXPECT_EQ(r.code, 0) << entry.path() << "\n" << r.text;
  }
  // Guards against a wrong folder path, which would let the loop pass having checked nothing.
  EXPECT_GE(seen, 3u);

  const ToolRun r = run("--demo --preset '" + std::string(OMBREL_DOCS_PRESETS) + "/Singing Harmonics.preset' -o " +
                        in("demo.wav"));
  ASSERT_EQ(r.code, 0) << r.text;
  int channels = 0, rate = 0;
  const std::vector<float> out = read_wav(dir / "demo.wav", channels, rate);
  float peak = 0.0f;
  for (float x : out) peak = std::max(peak, std::abs(x));
  // Both the samples and the tool's report must show no overshoot.
  EXPECT_LT(peak, 1.0f);
  EXPECT_EQ(r.text.find("above full scale"), std::string::npos) << r.text;
}

}  // namespace
