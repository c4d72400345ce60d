// ombrel-window: try the editor without a DAW. Our test host loads the installed
// Ombrel.clap, opens its editor through "clap.gui" inside a top-level X11 window
// of its own, exactly as a host embeds it, and feeds the plug-in the built-in
// demo (or a file), looped, in real time from a host audio thread, so the scope
// moves and the knobs sound. With a sound device the output plays through
// PortAudio; without one it runs silent and says so.
//
//   ombrel-window [--demo | --input FILE] [--plugin PATH] [--silent] [--zoom Z]
//                 [--screenshot PNG --after MS]
#include <clap/ext/gui.h>
#include <clap/ext/timer-support.h>
#include <portaudio.h>
#include <sndfile.h>
#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lattica/core/raster.hpp"
#include "ombrel/demo.hpp"
#include "testhost/test_host.hpp"

namespace {

// Prefix for every error line that main prints on the standard error stream.
constexpr const char* TOOL = "ombrel-window";
constexpr const char* PLUGIN_ID = "labs.tarnwick.ombrel";
// Frames in each block, used in three places: each process call, the PortAudio buffer size and
// activate's maximum. At 48000 Hz one block lasts 512 / 48000 ≈ 10.7 ms, which is how often the
// audio thread runs.
constexpr uint32_t BLOCK = 512;
constexpr double DEMO_RATE = 48000.0;

constexpr const char* USAGE =
    "usage: ombrel-window [--demo | --input FILE] [--plugin PATH] [--silent] [--zoom Z] [--screenshot PNG --after MS]\n"
    "\n"
    "  --demo             play the built-in demo, looped (the default)\n"
    "  --input FILE       play a WAV, AIFF or FLAC file (1 or 2 channels), looped\n"
    "  --plugin PATH      the module (default ~/.clap/Ombrel.clap)\n"
    "  --silent           do not open a sound device\n"
    "  --zoom Z           open the editor at zoom 0.75, 1, 1.25, 1.5 or 2 (as a host resizing it would)\n"
    "  --screenshot PNG   save the window's pixels after --after MS milliseconds and quit\n"
    "  -h, --help         show this text\n";

// Thrown from parse, load, run and the helpers, and caught only in main, which prints message and
// exits with code: 2 for usage errors, 1 for the rest.
struct Failure {
  std::string message;
  int code = 1;
};

struct Options {
  std::string input;
  std::string plugin;
  bool silent = false;
  std::string screenshot;
  // A negative value means --after was not given; parse's last check pairs this with an empty
  // screenshot path.
  double after_ms = -1.0;
  double zoom = 0.0;  // 0: the editor's own
};

std::string in_quotes(const std::string& s) { return "\"" + s + "\""; }

// Flags are read left to right and later ones win: "--input a.wav --demo" ends up playing the
// demo, because --demo clears input. The value lambda moves i past the value it consumes, so the
// loop never reads that value as a flag.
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
      o.input.clear();
    } else if (a == "--input") {
      o.input = value(i, "--input");
    } else if (a == "--plugin") {
      o.plugin = value(i, "--plugin");
    } else if (a == "--silent") {
      o.silent = true;
    } else if (a == "--zoom") {
      const std::string text = value(i, "--zoom");
      char* end = nullptr;
      const double z = std::strtod(text.c_str(), &end);
      // Exact comparison works because 0.75, 1.25 and 1.5 are exact binary fractions, so strtod
      // gives exactly these doubles for "1.5", "1.50" or "1.5e0".
      const bool step = z == 0.75 || z == 1.0 || z == 1.25 || z == 1.5 || z == 2.0;
      // *end != '\0' rejects trailing text such as "1.5x", which strtod would otherwise parse as
      // 1.5.
      if (text.empty() || *end != '\0' || !step) {
        throw Failure{"--zoom takes 0.75, 1, 1.25, 1.5 or 2, not " + in_quotes(text), 2};
      }
      o.zoom = z;
    } else if (a == "--screenshot") {
      o.screenshot = value(i, "--screenshot");
    } else if (a == "--after") {
      const std::string text = value(i, "--after");
      char* end = nullptr;
      const double ms = std::strtod(text.c_str(), &end);
      // Written as a negated range so NaN fails too, since every comparison with NaN is false;
      // 3.6e6 ms is one hour.
      if (text.empty() || *end != '\0' || !(ms >= 0.0 && ms <= 3.6e6)) {
        throw Failure{"--after takes milliseconds, not " + in_quotes(text), 2};
      }
      o.after_ms = ms;
    } else {
      throw Failure{"unknown option " + in_quotes(a) + " (see --help)", 2};
    }
  }
  // Both given or neither: an empty screenshot path must go with an unset (negative) delay.
  if (o.screenshot.empty() != (o.after_ms < 0.0)) throw Failure{"give --screenshot and --after together", 2};
  return o;
}

// Only called when --plugin is absent, so HOME matters only then.
std::string default_plugin() {
  const char* home = std::getenv("HOME");
  if (!home) throw Failure{"no module given and HOME is not set; give one with --plugin PATH"};
  return (std::filesystem::path(home) / ".clap" / "Ombrel.clap").string();
}

struct Audio {
  std::vector<float> left, right;
  double rate = 0;
};

// With no --input, uses the demo at DEMO_RATE. Otherwise it reads the whole file into two
// equal-length channel vectors at the file's own rate. For a mono file, channels - 1 is 0, so left
// and right both take sample i; for stereo they take samples 2i and 2i+1. Only the got frames
// actually read are copied, which may be fewer than info.frames.
Audio load(const Options& o) {
  Audio a;
  if (o.input.empty()) {
    ombrel::DemoSignal demo = ombrel::demo_signal(DEMO_RATE);
    a.left = std::move(demo.left);
    a.right = std::move(demo.right);
    a.rate = DEMO_RATE;
    return a;
  }
  SF_INFO info{};
  SNDFILE* f = sf_open(o.input.c_str(), SFM_READ, &info);
  if (!f) throw Failure{"cannot read " + in_quotes(o.input) + ": " + sf_strerror(nullptr)};
  if (info.channels < 1 || info.channels > 2 || info.samplerate <= 0 || info.frames <= 0) {
    sf_close(f);
    throw Failure{in_quotes(o.input) + " is not 1 or 2 channels of audio at a valid rate"};
  }
  // Interleaved buffer: frames × channels floats, e.g. 3 s of stereo at 44100 Hz is 264600 floats.
  std::vector<float> data(std::size_t(info.frames) * std::size_t(info.channels));
  const sf_count_t got = sf_readf_float(f, data.data(), info.frames);
  sf_close(f);
  if (got <= 0) throw Failure{in_quotes(o.input) + " holds no audio"};
  a.rate = info.samplerate;
  for (sf_count_t i = 0; i < got; ++i) {
    a.left.push_back(data[std::size_t(i) * std::size_t(info.channels)]);
    a.right.push_back(data[std::size_t(i) * std::size_t(info.channels) + std::size_t(info.channels - 1)]);
  }
  return a;
}

// The sound device, when there is one: PortAudio's default output, stereo float,
// written in blocks by the audio thread (a blocking write paces it).
class Speaker {
 public:
  // reason_ keeps its default "no sound device" when Pa_Initialize fails or there is no default
  // output.
  Speaker(double rate, bool wanted) {
    if (!wanted) {
      reason_ = "--silent";
      return;
    }
    // PortAudio's backends (ALSA, JACK) print pages of probing chatter on the
    // standard error stream while looking for devices; only the outcome counts.
    std::fflush(stderr);
    // The original stderr is saved so it can be restored after Pa_Initialize. stderr is flushed
    // first so text already buffered reaches the real stream before the swap. If /dev/null cannot
    // be opened, the chatter simply shows.
    const int saved = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDERR_FILENO);
    const PaError started = Pa_Initialize();
    if (saved >= 0) {
      ::dup2(saved, STDERR_FILENO);
      ::close(saved);
    }
    if (null >= 0) ::close(null);
    if (started != paNoError) return;
    // Set only after a successful Pa_Initialize, so the destructor's Pa_Terminate always pairs
    // with one.
    initialised_ = true;
    if (Pa_GetDefaultOutputDevice() == paNoDevice) return;
    // No callback is given, so the stream runs in blocking mode and takes data only through
    // Pa_WriteStream in write.
    if (Pa_OpenDefaultStream(&stream_, 0, 2, paFloat32, rate, BLOCK, nullptr, nullptr) != paNoError) {
      stream_ = nullptr;
      reason_ = "the sound device refused stereo at " + std::to_string(int(rate)) + " Hz";
      return;
    }
    if (Pa_StartStream(stream_) != paNoError) {
      Pa_CloseStream(stream_);
      stream_ = nullptr;
      reason_ = "the sound device would not start";
    }
  }
  ~Speaker() {
    if (stream_) {
      Pa_StopStream(stream_);
      Pa_CloseStream(stream_);
    }
    if (initialised_) Pa_Terminate();
  }
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;

  bool playing() const { return stream_ != nullptr; }
  // Why nothing plays, when nothing does.
  const std::string& reason() const { return reason_; }
  // Only meaningful while playing(); the audio thread checks that before each call.
  void write(const float* interleaved, uint32_t frames) { Pa_WriteStream(stream_, interleaved, frames); }

 private:
  bool initialised_ = false;
  PaStream* stream_ = nullptr;
  std::string reason_ = "no sound device";
};

// A top-level window of the host's own, the editor's parent.
class HostWindow {
 public:
  HostWindow(uint32_t width, uint32_t height) {
    c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c_)) {
      xcb_disconnect(c_);
      c_ = nullptr;
      throw Failure{"cannot open the X display (is DISPLAY set?)"};
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    // XCB takes these values in ascending order of their mask bits, so the back pixel must come
    // before the event mask.
    const uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, uint16_t(width), uint16_t(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    const std::string title = "Ombrel";
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        uint32_t(title.size()), title.data());
    // Listing WM_DELETE_WINDOW in WM_PROTOCOLS makes the window manager send a client message on
    // close instead of cutting the connection; pump looks for that message.
    protocols_ = atom("WM_PROTOCOLS");
    delete_ = atom("WM_DELETE_WINDOW");
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, protocols_, XCB_ATOM_ATOM, 32, 1, &delete_);
    xcb_map_window(c_, window_);
    // A round trip, so the window is created, titled and mapped on the server before its id is
    // handed to the editor.
    sync();
  }
  ~HostWindow() {
    if (!c_) return;
    xcb_destroy_window(c_, window_);
    xcb_disconnect(c_);
  }
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  xcb_window_t id() const { return window_; }

  // Handles pending events; answers false once the window manager asked to close.
  bool pump() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
      bool closing = false;
      // Masking off the top bit also matches events delivered through SendEvent, which is how
      // window managers send this client message.
      if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
        closing = m->type == protocols_ && m->data.data32[0] == delete_;
      }
      std::free(e);
      if (closing) return false;
    }
    // Also false once the connection has broken, so the main loop ends either way.
    return !xcb_connection_has_error(c_);
  }

  // The window's pixels as the X server holds them, the embedded editor included.
  lattica::core::Pixmap pixels() {
    // Round trip first, so this connection's earlier requests are handled before the size and
    // image are read.
    sync();
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window_), nullptr);
    if (!g) throw Failure{"cannot read the window's size"};
    const uint32_t w = g->width, h = g->height;
    std::free(g);
    lattica::core::Pixmap out(w, h);
    // Rows per GetImage request, keeping each reply near 1 MiB at 4 bytes per pixel: a width of
    // 800 gives 1048576 / 3200 = 327 rows. It never drops below 1, even for very wide windows.
    const uint32_t band = std::max<uint32_t>(1, (1u << 20) / (w * 4));
    for (uint32_t y = 0; y < h; y += band) {
      const uint32_t rows = std::min(band, h - y);
      xcb_get_image_reply_t* r = xcb_get_image_reply(
          c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, 0, int16_t(y), uint16_t(w), uint16_t(rows), ~0u),
          nullptr);
      if (!r) throw Failure{"cannot read the window's pixels"};
      const auto* words = reinterpret_cast<const uint32_t*>(xcb_get_image_data(r));
      // Each pixel is read as a 32-bit word, and the top byte is forced to 0xff so the PNG comes
      // out fully opaque.
      for (uint32_t k = 0; k < rows * w; ++k) out.words()[std::size_t(y) * w + k] = words[k] | 0xff000000u;
      std::free(r);
    }
    return out;
  }

 private:
  // Returns XCB_ATOM_NONE when the server gives no reply.
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
  }
  // GetInputFocus serves only as a round trip; its reply is thrown away.
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_atom_t protocols_ = XCB_ATOM_NONE;
  xcb_atom_t delete_ = XCB_ATOM_NONE;
};

// Writes to path + ".tmp" and then renames it, so path never holds a half-written PNG. On any
// failure the temporary file is removed and a Failure is thrown.
void write_png(const lattica::core::Pixmap& image, const std::string& path) {
  const auto png = lattica::core::encode_png(image.as_ref());
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    if (!out) {
      std::remove(temporary.c_str());
      throw Failure{"cannot write " + in_quotes(path)};
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    throw Failure{"cannot write " + in_quotes(path)};
  }
}

// The order matters: load the audio and module, create and init the plug-in, embed the editor,
// activate, process on the audio thread, then run the main loop. Teardown goes in reverse, and
// each failure after gui->create destroys the editor before throwing.
int run(const Options& o) {
  const Audio audio = load(o);
  const std::string module_path = o.plugin.empty() ? default_plugin() : o.plugin;
  std::string error;
  std::unique_ptr<testhost::Module> module = testhost::Module::open(module_path, error);
  if (!module) throw Failure{"cannot load " + in_quotes(module_path) + ": " + error};
  testhost::Host host;
  std::unique_ptr<testhost::Plugin> plugin = testhost::Plugin::create(*module, host, PLUGIN_ID);
  if (!plugin || !plugin->init()) throw Failure{in_quotes(module_path) + " does not offer " + in_quotes(PLUGIN_ID)};
  const auto* gui = plugin->extension<clap_plugin_gui>(CLAP_EXT_GUI);
  const auto* timer = plugin->extension<clap_plugin_timer_support>(CLAP_EXT_TIMER_SUPPORT);
  // false asks for an embedded editor rather than a floating one.
  if (!gui || !gui->is_api_supported(plugin->get(), CLAP_WINDOW_API_X11, false)) {
    throw Failure{in_quotes(module_path) + " offers no X11 editor (clap.gui)"};
  }

  // The editor, embedded as a host does it: create, size, parent, show.
  if (!gui->create(plugin->get(), CLAP_WINDOW_API_X11, false)) throw Failure{"the plug-in could not create its editor"};
  uint32_t width = 0, height = 0;
  if (!gui->get_size(plugin->get(), &width, &height) || width == 0 || height == 0) {
    gui->destroy(plugin->get());
    throw Failure{"the plug-in's editor has no size"};
  }
  if (o.zoom > 0.0) {
    // As a host resizing the editor does: a new instance opens at 100 %, so its
    // size times the zoom, adjusted by the plug-in, then set.
    uint32_t w = uint32_t(std::lround(width * o.zoom)), h = uint32_t(std::lround(height * o.zoom));
    if (!gui->adjust_size(plugin->get(), &w, &h) || !gui->set_size(plugin->get(), w, h) ||
        !gui->get_size(plugin->get(), &width, &height)) {
      gui->destroy(plugin->get());
      throw Failure{"the plug-in's editor refused zoom " + std::to_string(o.zoom)};
    }
  }
  // Held in an optional so it can be built inside try, letting the editor be destroyed if the X
  // display cannot be opened.
  std::optional<HostWindow> window;
  try {
    window.emplace(width, height);
  } catch (...) {
    gui->destroy(plugin->get());
    throw;
  }
  clap_window parent{CLAP_WINDOW_API_X11, {}};
  parent.x11 = window->id();
  if (!gui->set_parent(plugin->get(), &parent)) {
    gui->destroy(plugin->get());
    throw Failure{"the plug-in's editor refused our window"};
  }
  gui->show(plugin->get());

  // The audio: activated here, processed on a host audio thread in real time.
  Speaker speaker(audio.rate, !o.silent);
  if (speaker.playing()) {
    std::printf("playing through the default sound device\n");
  } else {
    std::printf("%s: running silent\n", speaker.reason().c_str());
  }
  std::printf("%s, looped, through %s\n", o.input.empty() ? "the built-in demo" : o.input.c_str(),
              module_path.c_str());
  std::fflush(stdout);
  // Minimum 1 and maximum BLOCK frames; the audio thread always passes exactly BLOCK.
  if (!plugin->activate(audio.rate, 1, BLOCK)) {
    gui->destroy(plugin->get());
    throw Failure{"the plug-in refused to activate"};
  }
  // Relaxed is enough: the flag carries no data, and join at the end orders everything after it.
  std::atomic<bool> stop{false};
  // Everything captured by reference outlives the thread, because it is joined before run returns.
  std::thread audio_thread([&] {
    if (!plugin->start_processing()) return;
    testhost::AudioPort in(2, BLOCK), out(2, BLOCK);
    testhost::InputEvents none;
    testhost::OutputEvents events;
    events.reserve(1024);
    std::vector<float> interleaved(2 * BLOCK);
    std::size_t at = 0;
    // One block's duration, e.g. 512 / 44100 ≈ 11.6 ms.
    const auto period = std::chrono::duration<double>(double(BLOCK) / audio.rate);
    auto next = std::chrono::steady_clock::now();
    while (!stop.load(std::memory_order_relaxed)) {
      for (uint32_t i = 0; i < BLOCK; ++i) {
        in.channel(0)[i] = audio.left[at];
        in.channel(1)[i] = audio.right[at];
        // Wraps to the start after the last frame: a 1000-frame file plays 0–511, then 512–999
        // followed by 0–23.
        at = at + 1 == audio.left.size() ? 0 : at + 1;
      }
      plugin->process(&in, &out, BLOCK, none, events);
      events.clear();
      if (speaker.playing()) {
        for (uint32_t i = 0; i < BLOCK; ++i) {
          interleaved[2 * i] = out.channel(0)[i];
          interleaved[2 * i + 1] = out.channel(1)[i];
        }
        speaker.write(interleaved.data(), BLOCK);
      } else {
        // When silent, the thread sleeps to absolute deadlines spaced one block apart, so
        // oversleeping one block does not push back the later ones.
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        std::this_thread::sleep_until(next);
      }
    }
    plugin->stop_processing();
  });

  // The main thread: window events, the plug-in's timers and main-thread
  // callbacks, and the screenshot when asked for.
  const auto started = std::chrono::steady_clock::now();
  // Last firing time per timer id. A timer seen for the first time is stamped now, so it first
  // fires one period later.
  std::vector<std::pair<uint32_t, std::chrono::steady_clock::time_point>> fired;
  int code = 0;
  std::string failure;
  for (;;) {
    if (!window->pump()) break;
    const auto now = std::chrono::steady_clock::now();
    // Iterates over a copy, so an on_timer that registers or removes timers cannot invalidate the
    // loop.
    for (const auto& [id, period_ms] : std::vector(host.timers)) {
      auto last = std::find_if(fired.begin(), fired.end(), [&](const auto& f) { return f.first == id; });
      if (last == fired.end()) {
        fired.emplace_back(id, now);
        last = fired.end() - 1;
      }
      // A late tick is not made up: last is reset to now, not advanced by one period.
      if (now - last->second >= std::chrono::milliseconds(period_ms)) {
        last->second = now;
        if (timer) timer->on_timer(plugin->get(), id);
      }
    }
    // exchange(0) folds any number of pending requests into one on_main_thread call.
    if (host.callback_requests.exchange(0) > 0) plugin->get()->on_main_thread(plugin->get());
    // Fires once after --after ms; the loop ends whether or not the write succeeds.
    if (!o.screenshot.empty() &&
        std::chrono::duration<double, std::milli>(now - started).count() >= o.after_ms) {
      try {
        write_png(window->pixels(), o.screenshot);
        std::printf("screenshot: %s\n", o.screenshot.c_str());
      } catch (const Failure& f) {
        failure = f.message;
        code = 1;
      }
      break;
    }
    // Wake for the next timer that falls due (the editor's ticks), at most
    // 16 ms on: a wake-up every few milliseconds would cost more than the
    // editor itself while it waits.
    auto wake = now + std::chrono::milliseconds(16);
    // Timers not yet in fired are skipped here; they are stamped on the next pass.
    for (const auto& [id, period_ms] : host.timers) {
      const auto last = std::find_if(fired.begin(), fired.end(), [&](const auto& f) { return f.first == id; });
      if (last != fired.end()) wake = std::min(wake, last->second + std::chrono::milliseconds(period_ms));
    }
    // Sleeps at least 1 ms even when a timer is already due, so the loop never spins.
    std::this_thread::sleep_until(std::max(wake, now + std::chrono::milliseconds(1)));
  }

  // The audio thread must finish (and stop processing) before deactivate, and the editor is
  // destroyed last.
  stop = true;
  audio_thread.join();
  plugin->deactivate();
  gui->destroy(plugin->get());
  // A screenshot failure is rethrown only after the cleanup above, so main prints it with exit
  // code 1.
  if (code != 0) throw Failure{failure, code};
  return 0;
}

}  // namespace

// Exit status: 0 on success, or Failure's code, or 1 for any other standard exception.
int main(int argc, char** argv) {
  try {
    return run(parse(argc, argv));
  } catch (const Failure& f) {
    std::fprintf(stderr, "%s: %s\n", TOOL, f.message.c_str());
    return f.code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", TOOL, e.what());
    return 1;
  }
}
