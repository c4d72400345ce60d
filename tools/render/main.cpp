// ombrel-render: runs the built Ombrel.clap over an audio file (or the built-in
// demo) through our test host, exactly as a host would, and writes the result as
// a 32-bit float WAV at the input's rate.
//
//   ombrel-render [options] INPUT -o OUTPUT
//   ombrel-render [options] --demo -o OUTPUT
//
// Parameters are given by name and text as a musician types them and converted
// by the plug-in's own text_to_value; a preset file is read by the editor's own
// preset reader and applied first, so settings given with --set win over it. All
// of them reach the plug-in through a parameter flush before activation and as
// parameter events at time 0 of the first block. The output is written to a
// temporary file beside the target and renamed only when complete, so a failed
// run leaves nothing. With --compare it also draws the input's and the
// output's spectrograms one above the other into a PNG, written the same way.
// The plug-in's latency ("clap.latency") is made up as a host does for a
// track: the input runs on by that many samples of silence and as many
// samples are dropped from the start of the output, so the output lines up
// with the input sample for sample.
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lattica/model/preset.hpp"
#include "compare.hpp"
#include "ombrel/demo.hpp"
#include "ombrel/params.hpp"
#include "ombrel/state.hpp"
#include "testhost/test_host.hpp"

namespace {

constexpr const char* TOOL = "ombrel-render";
constexpr const char* PLUGIN_ID = "labs.tarnwick.ombrel";
constexpr std::size_t DEFAULT_BLOCK = 512;
constexpr std::size_t LARGEST_BLOCK = 1 << 16;
constexpr double PROGRESS_AFTER_SECONDS = 3.0;
constexpr double DEMO_RATE = 48000.0;
// Far beyond any real preset; a larger file is not read into memory.
constexpr std::uintmax_t LARGEST_PRESET = 1 << 20;

constexpr const char* USAGE =
    "usage: ombrel-render [options] INPUT -o OUTPUT.wav\n"
    "       ombrel-render [options] --demo -o OUTPUT.wav\n"
    "\n"
    "  INPUT              a WAV, AIFF or FLAC file (1 or 2 channels)\n"
    "  --demo             render the built-in demo signal instead of a file\n"
    "  -o, --output PATH  where to write the 32-bit float WAV\n"
    "  --preset FILE      apply a .preset file first (as the editor imports one)\n"
    "  --set NAME=TEXT    set a parameter as typed, e.g. --set \"A Amount=80\" --set Grid=TET\n"
    "  --block N          host block size in samples (default 512)\n"
    "  --compare PNG      also draw the input's and the output's spectrograms into PNG\n"
    "  --plugin PATH      the module (default ~/.clap/Ombrel.clap, else the one built beside this tool)\n"
    "  -h, --help         show this text\n";

// A failure the user can fix: one line naming the problem, and an exit code.
struct Failure {
  std::string message;
  int code = 1;
};

struct Options {
  std::string input;
  bool demo = false;
  std::string output;
  std::string preset;
  std::vector<std::string> settings;
  std::size_t block = DEFAULT_BLOCK;
  std::string plugin;
  std::string compare;
};

std::string in_quotes(const std::string& s) { return "\"" + s + "\""; }

std::string trimmed_reason(std::string reason) {
  while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  if (!reason.empty()) reason[0] = char(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

Options parse(int argc, char** argv) {
  Options o;
  const auto value = [&](int& i, const char* flag) -> std::string {
    if (i + 1 >= argc) throw Failure{std::string("option ") + flag + " needs a value", 2};
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(USAGE, stdout);
      std::exit(0);
    } else if (a == "--demo") {
      o.demo = true;
    } else if (a == "-o" || a == "--output") {
      o.output = value(i, "--output");
    } else if (a == "--preset") {
      if (!o.preset.empty()) throw Failure{"give --preset once", 2};
      o.preset = value(i, "--preset");
      if (o.preset.empty()) throw Failure{"option --preset needs a value", 2};
    } else if (a == "--set") {
      o.settings.push_back(value(i, "--set"));
    } else if (a == "--block") {
      const std::string text = value(i, "--block");
      char* end = nullptr;
      const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || text[0] == '-' || n == 0 || n > LARGEST_BLOCK) {
        throw Failure{"block size " + in_quotes(text) + " is not a whole number from 1 to " + std::to_string(LARGEST_BLOCK), 2};
      }
      o.block = std::size_t(n);
    } else if (a == "--compare") {
      o.compare = value(i, "--compare");
      if (o.compare.empty()) throw Failure{"option --compare needs a value", 2};
    } else if (a == "--plugin") {
      o.plugin = value(i, "--plugin");
    } else if (a.size() > 1 && a[0] == '-') {
      throw Failure{"unknown option " + in_quotes(a) + " (see --help)", 2};
    } else if (o.input.empty()) {
      o.input = a;
    } else {
      throw Failure{"more than one input given: " + in_quotes(o.input) + " and " + in_quotes(a), 2};
    }
  }
  if (o.demo && !o.input.empty()) throw Failure{"give either an input file or --demo, not both", 2};
  if (!o.demo && o.input.empty()) throw Failure{"no input given (a file, or --demo)", 2};
  if (o.output.empty()) throw Failure{"no output given (-o PATH)", 2};
  if (!o.compare.empty() && std::filesystem::absolute(o.compare) == std::filesystem::absolute(o.output)) {
    throw Failure{"the picture and the output must be different files", 2};
  }
  return o;
}

std::string default_plugin() {
  if (const char* home = std::getenv("HOME")) {
    const std::filesystem::path installed = std::filesystem::path(home) / ".clap" / "Ombrel.clap";
    std::error_code ec;
    if (std::filesystem::exists(installed, ec)) return installed.string();
  }
  // In the build tree the module sits one folder above the tools.
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path built = self.parent_path().parent_path() / "Ombrel.clap";
    if (std::filesystem::exists(built, ec)) return built.string();
  }
  throw Failure{"no module found at ~/.clap/Ombrel.clap or beside the tool; give one with --plugin PATH"};
}

struct Audio {
  std::vector<std::vector<float>> channels;  // 1 or 2
  int rate = 0;
  std::size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

Audio read_input(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) throw Failure{"cannot read " + in_quotes(path) + ": " + trimmed_reason(sf_strerror(nullptr))};
  if (info.channels < 1 || info.channels > 2) {
    sf_close(file);
    throw Failure{in_quotes(path) + " has " + std::to_string(info.channels) + " channels; 1 or 2 are supported"};
  }
  if (info.samplerate <= 0) {
    sf_close(file);
    throw Failure{in_quotes(path) + " has no valid sample rate"};
  }
  std::vector<float> interleaved(std::size_t(info.frames) * std::size_t(info.channels));
  const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  if (got < 0) throw Failure{"cannot read " + in_quotes(path) + ": the audio data is damaged"};
  Audio a;
  a.rate = info.samplerate;
  a.channels.assign(std::size_t(info.channels), std::vector<float>(std::size_t(got)));
  for (std::size_t i = 0; i < std::size_t(got); ++i) {
    for (std::size_t c = 0; c < a.channels.size(); ++c) a.channels[c][i] = interleaved[i * a.channels.size() + c];
  }
  return a;
}

// The output file while it is written: a temporary beside the target, removed
// unless commit() renamed it into place.
class PendingOutput {
 public:
  PendingOutput(const std::string& target, int channels, int rate) : target_(target) {
    const std::filesystem::path t(target);
    if (t.filename().empty()) throw Failure{"cannot write " + in_quotes(target) + ": it names a folder"};
    std::error_code ec;
    if (std::filesystem::is_directory(t, ec)) throw Failure{"cannot write " + in_quotes(target) + ": it is a folder"};
    std::string pattern = (t.parent_path() / ("." + t.filename().string() + ".XXXXXX")).string();
    if (t.parent_path().empty()) pattern = "." + t.filename().string() + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) throw Failure{"cannot write " + in_quotes(target) + ": " + trimmed_reason(std::strerror(errno))};
    temporary_ = name.data();
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    file_ = sf_open_fd(fd, SFM_WRITE, &info, 1);
    if (!file_) {
      ::close(fd);
      std::remove(temporary_.c_str());
      throw Failure{"cannot write " + in_quotes(target) + ": " + trimmed_reason(sf_strerror(nullptr))};
    }
  }
  ~PendingOutput() {
    if (file_) sf_close(file_);
    if (!temporary_.empty()) std::remove(temporary_.c_str());
  }
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  void write(const float* interleaved, std::size_t frames) {
    if (sf_writef_float(file_, interleaved, sf_count_t(frames)) != sf_count_t(frames)) {
      throw Failure{"cannot write " + in_quotes(target_) + ": " + trimmed_reason(sf_strerror(file_))};
    }
  }

  void commit() {
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed != 0) throw Failure{"cannot write " + in_quotes(target_) + ": " + trimmed_reason(sf_error_number(closed))};
    std::error_code ec;
    std::filesystem::permissions(temporary_, std::filesystem::perms(0644), ec);
    std::filesystem::rename(temporary_, target_, ec);
    if (ec) throw Failure{"cannot write " + in_quotes(target_) + ": " + trimmed_reason(ec.message())};
    temporary_.clear();
  }

 private:
  std::string target_;
  std::string temporary_;
  SNDFILE* file_ = nullptr;
};

// Any other file written by the tool: a temporary beside the target, renamed
// into place by commit() and removed otherwise.
class PendingFile {
 public:
  explicit PendingFile(const std::string& target) : target_(target) {
    const std::filesystem::path t(target);
    std::error_code ec;
    if (t.filename().empty() || std::filesystem::is_directory(t, ec)) {
      throw Failure{"cannot write " + in_quotes(target) + ": it is a folder"};
    }
    std::string pattern = (t.parent_path() / ("." + t.filename().string() + ".XXXXXX")).string();
    if (t.parent_path().empty()) pattern = "." + t.filename().string() + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) throw Failure{"cannot write " + in_quotes(target) + ": " + trimmed_reason(std::strerror(errno))};
    ::close(fd);
    temporary_ = name.data();
  }
  ~PendingFile() {
    if (!temporary_.empty()) std::remove(temporary_.c_str());
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::string& temporary() const { return temporary_; }
  const std::string& target() const { return target_; }

  void commit() {
    std::error_code ec;
    std::filesystem::permissions(temporary_, std::filesystem::perms(0644), ec);
    std::filesystem::rename(temporary_, target_, ec);
    if (ec) throw Failure{"cannot write " + in_quotes(target_) + ": " + trimmed_reason(ec.message())};
    temporary_.clear();
  }

 private:
  std::string target_;
  std::string temporary_;
};

struct Level {
  double peak = 0.0;
  double sum_squares = 0.0;
  std::size_t count = 0;
  void add(float x) {
    peak = std::max(peak, double(std::abs(x)));
    sum_squares += double(x) * double(x);
    ++count;
  }
  static std::string db(double v) {
    if (!(v > 0.0)) return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 20.0 * std::log10(v));
    return text;
  }
  double peak_db() const { return peak > 0.0 ? 20.0 * std::log10(peak) : -200.0; }
  std::string text() const {
    std::string t = "peak " + db(peak) + " dBFS";
    // Ombrel's voices can add up above full scale and its limiter lets peaks
    // through; the float file keeps them, and the user should know by how much.
    if (peak > 1.0) t += " (" + db(peak) + " dB above full scale, kept in the float file)";
    return t + ", RMS " + db(count ? std::sqrt(sum_squares / double(count)) : 0.0) + " dBFS";
  }
};

class Progress {
 public:
  explicit Progress(bool shown) : shown_(shown) {}
  void update(double fraction) {
    if (!shown_) return;
    const int width = 40;
    const int filled = int(fraction * width);
    const int percent = int(fraction * 100.0);
    if (percent == last_) return;
    last_ = percent;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################", width - filled, "",
                 percent);
    std::fflush(stderr);
  }
  void done() {
    if (shown_ && last_ >= 0) std::fprintf(stderr, "\r%60s\r", "");
  }

 private:
  bool shown_;
  int last_ = -1;
};

// Resolves "Name=Text" against the plug-in's own parameter list and text parser.
std::pair<clap_id, double> resolve(const clap_plugin* plugin, const clap_plugin_params* params,
                                   const std::string& setting) {
  const std::size_t eq = setting.find('=');
  if (eq == std::string::npos) throw Failure{"setting " + in_quotes(setting) + " is not NAME=TEXT", 2};
  const std::string name = setting.substr(0, eq);
  const std::string text = setting.substr(eq + 1);
  const auto same = [](const std::string& a, const char* b) {
    const std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
  };
  const uint32_t count = params->count(plugin);
  for (uint32_t i = 0; i < count; ++i) {
    clap_param_info info{};
    if (!params->get_info(plugin, i, &info) || !same(name, info.name)) continue;
    double value = 0.0;
    if (!params->text_to_value(plugin, info.id, text.c_str(), &value)) {
      throw Failure{in_quotes(text) + " is not a value of " + in_quotes(info.name), 2};
    }
    return {info.id, value};
  }
  throw Failure{"unknown parameter " + in_quotes(name), 2};
}

// The preset file's values for every parameter, in table order: read and checked
// exactly as the editor imports a preset (same product, same major.minor), stored
// values clamped, missing ones at their defaults. Messages name the file.
std::vector<float> preset_values(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) throw Failure{"cannot read " + in_quotes(path) + ": " + trimmed_reason(ec.message())};
  // Only regular files: a pipe or a device could block or never end.
  if (!std::filesystem::is_regular_file(status)) throw Failure{"cannot read " + in_quotes(path) + ": it is not a file"};
  if (std::filesystem::file_size(path, ec) > LARGEST_PRESET) {
    throw Failure{"cannot read " + in_quotes(path) + ": too large for a preset"};
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) throw Failure{"cannot read " + in_quotes(path) + ": " + trimmed_reason(std::strerror(errno))};
  const auto preset = lattica::Preset::parse(text.str());
  if (!preset) throw Failure{in_quotes(path) + ": " + preset.error()};
  const lattica::AppVersion app{std::string(ombrel::PRODUCT_NAME), std::string(ombrel::PRODUCT_VERSION)};
  if (const lattica::Status accepted = app.accepts(preset->product, preset->version); !accepted) {
    throw Failure{in_quotes(path) + ": " + accepted.error()};
  }
  return lattica::Preset::values_for(*preset, ombrel::PARAMS);
}

int render(const Options& o) {
  const std::string module_path = o.plugin.empty() ? default_plugin() : o.plugin;

  // Read before anything else, so that a bad preset fails fast.
  const std::vector<float> preset = o.preset.empty() ? std::vector<float>{} : preset_values(o.preset);

  Audio input;
  if (o.demo) {
    ombrel::DemoSignal demo = ombrel::demo_signal(DEMO_RATE);
    input.rate = int(DEMO_RATE);
    input.channels = {std::move(demo.left), std::move(demo.right)};
  } else {
    input = read_input(o.input);
  }

  std::string error;
  std::unique_ptr<testhost::Module> module = testhost::Module::open(module_path, error);
  if (!module) throw Failure{"cannot load " + in_quotes(module_path) + ": " + error};
  testhost::Host host;
  std::unique_ptr<testhost::Plugin> plugin = testhost::Plugin::create(*module, host, PLUGIN_ID);
  if (!plugin || !plugin->init()) throw Failure{in_quotes(module_path) + " does not offer " + in_quotes(PLUGIN_ID)};
  const auto* params = plugin->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
  if (!params) throw Failure{in_quotes(module_path) + " offers no parameters"};
  testhost::InputEvents first_events;
  for (std::size_t i = 0; i < preset.size(); ++i) first_events.param_value(0, ombrel::PARAMS[i].id, preset[i]);
  for (const std::string& s : o.settings) {
    const auto [id, value] = resolve(plugin->get(), params, s);
    first_events.param_value(0, id, value);
  }

  const std::size_t channels = input.channels.size();
  if (!o.compare.empty() && input.frames() == 0) {
    throw Failure{in_quotes(o.demo ? std::string("demo") : o.input) + " holds no audio; there is nothing to compare"};
  }
  PendingOutput output(o.output, int(channels), input.rate);
  std::optional<PendingFile> picture;
  if (!o.compare.empty()) picture.emplace(o.compare);
  std::vector<std::vector<float>> produced(o.compare.empty() ? 0 : channels);
  for (auto& c : produced) c.reserve(input.frames());

  // The settings are flushed before activation as well, as a host restoring a
  // project does, so the engine starts with them: without it the mix would
  // glide from its default for the first few milliseconds. The same values
  // then arrive again as events at time 0 of the first block.
  testhost::OutputEvents flushed;
  params->flush(plugin->get(), first_events.get(), flushed.get());
  if (!plugin->activate(double(input.rate), 1, uint32_t(o.block))) throw Failure{"the plug-in refused to activate"};
  if (!plugin->start_processing()) throw Failure{"the plug-in refused to start processing"};

  const std::size_t frames = input.frames();
  const auto* latency_ext = plugin->extension<clap_plugin_latency>(CLAP_EXT_LATENCY);
  const std::size_t latency = latency_ext ? latency_ext->get(plugin->get()) : 0;
  const std::size_t total = frames + latency;
  const double seconds = double(frames) / double(input.rate);
  Progress progress(isatty(STDERR_FILENO) && seconds > PROGRESS_AFTER_SECONDS);
  testhost::AudioPort in(2, uint32_t(o.block)), out(2, uint32_t(o.block));
  testhost::InputEvents no_events;
  testhost::OutputEvents out_events;
  out_events.reserve(1024);
  std::vector<float> interleaved(o.block * channels);
  Level in_level, out_level;
  std::chrono::duration<double> busy{0};
  for (std::size_t at = 0; at < total; at += o.block) {
    const std::size_t n = std::min(o.block, total - at);
    // Past the end of the input, silence lets the last samples out.
    const std::size_t real = at < frames ? std::min(n, frames - at) : 0;
    for (std::size_t c = 0; c < 2; ++c) {
      const std::vector<float>& src = input.channels[std::min(c, channels - 1)];
      std::copy_n(src.begin() + std::ptrdiff_t(std::min(at, frames)), real, in.channel(uint32_t(c)));
      std::fill(in.channel(uint32_t(c)) + real, in.channel(uint32_t(c)) + n, 0.0f);
    }
    for (std::size_t i = 0; i < real; ++i) {
      for (std::size_t c = 0; c < channels; ++c) in_level.add(input.channels[c][at + i]);
    }
    const auto started = std::chrono::steady_clock::now();
    const clap_process_status status =
        plugin->process(&in, &out, uint32_t(n), at == 0 ? first_events : no_events, out_events);
    busy += std::chrono::steady_clock::now() - started;
    out_events.clear();
    if (status == CLAP_PROCESS_ERROR) throw Failure{"the plug-in failed to process the block at sample " + std::to_string(at)};
    // The first `latency` samples come before the input's first.
    const std::size_t skip = at < latency ? std::min(n, latency - at) : 0;
    for (std::size_t i = skip; i < n; ++i) {
      for (std::size_t c = 0; c < channels; ++c) {
        const float y = out.channel(uint32_t(c))[i];
        interleaved[(i - skip) * channels + c] = y;
        out_level.add(y);
        if (!produced.empty()) produced[c].push_back(y);
      }
    }
    output.write(interleaved.data(), n - skip);
    progress.update(double(at + n) / double(total));
  }
  progress.done();
  plugin->stop_processing();
  plugin->deactivate();
  if (picture) {
    try {
      ombrel_render::write_compare(picture->temporary(), {&input.channels, in_level.peak_db()},
                                   {&produced, out_level.peak_db()}, input.rate);
    } catch (const std::runtime_error& e) {
      throw Failure{"cannot write " + in_quotes(o.compare) + ": " + trimmed_reason(e.what())};
    }
    picture->commit();
  }
  output.commit();

  std::printf("%s: %.2f s, %d Hz, %zu channel%s -> %s\n", o.demo ? "demo" : o.input.c_str(), seconds, input.rate,
              channels, channels == 1 ? "" : "s", o.output.c_str());
  std::printf("input:  %s\n", in_level.text().c_str());
  std::printf("output: %s\n", out_level.text().c_str());
  if (busy.count() > 0.0) std::printf("speed:  %.0fx real time\n", seconds / busy.count());
  if (picture) std::printf("picture: %s (input above, output below)\n", o.compare.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return render(parse(argc, argv));
  } catch (const Failure& f) {
    std::fprintf(stderr, "%s: %s\n", TOOL, f.message.c_str());
    return f.code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", TOOL, e.what());
    return 1;
  }
}
