/*
 * Draws a render's input and output spectrograms, stacked, into one PNG with a shared dB colour
 * legend. write_compare runs analyse on each signal, which takes one Hann-windowed 4096-point FFT
 * centred on each of the 830 pixel columns and keeps each bin's loudest channel. It then sets one
 * colour-scale top from both spectrograms, so that draw_panel (once per panel) and draw_legend map
 * levels to the same colours. One Text object holding the font serves every drawing call.
 */
#include "compare.hpp"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <span>
#include <stdexcept>

#include "free_dsp/fft.hpp"
#include "lattica/text/jost_medium_data.hpp"

namespace ombrel_render {

namespace {

// Geometry of the picture, in pixels.
constexpr int WIDTH = 1000;
constexpr int HEIGHT = 540;
constexpr int PLOT_X = 64;
constexpr int PLOT_W = 830;
constexpr int PANEL_H = 200;
// The input panel spans rows 44 to 243 and the output panel 290 to 489; the gaps hold time labels
// and the output's title.
constexpr int INPUT_TOP = 44;
constexpr int OUTPUT_TOP = 290;
constexpr int LEGEND_X = 918;
constexpr int LEGEND_W = 16;

// Frequencies shown: the scope's range, topped at the file's Nyquist frequency.
constexpr double LOW_HZ = 40.0;
constexpr double HIGH_HZ = 16000.0;
// Levels shown: from the floor up to at least TOP_MIN_DB (further when louder).
constexpr double FLOOR_DB = -96.0;
constexpr double TOP_MIN_DB = 6.0;
// Gives 2049 bins spaced rate/4096 apart, e.g. about 11.7 Hz at 48 kHz.
constexpr std::size_t FFT_SIZE = 4096;

struct Rgb {
  double r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Below full scale: black through violet, red and orange to pale yellow at
// 0 dBFS. Above it a separate ramp, pale yellow to cyan to deep blue at the top
// of the scale, so any level over full scale stands out from everything under it.
Rgb colour_of(double db, double top_db) {
  static constexpr Rgb UNDER[] = {{0.00, 0.00, 0.02}, {0.16, 0.04, 0.33}, {0.50, 0.08, 0.45},
                                  {0.84, 0.22, 0.28}, {0.98, 0.55, 0.10}, {1.00, 0.98, 0.72}};
  static constexpr Rgb OVER[] = {{1.00, 0.98, 0.72}, {0.35, 0.95, 0.95}, {0.20, 0.45, 1.00}};
  if (db <= 0.0) {
    // Five segments over 96 dB: at -48 dB t = 2.5, halfway from UNDER[2] to UNDER[3]; at 0 dB t =
    // 5, and the min keeps i at 4 so UNDER[5] is reached exactly.
    const double t = std::clamp((db - FLOOR_DB) / -FLOOR_DB, 0.0, 1.0) * 5.0;
    const int i = std::min(int(t), 4);
    return mix(UNDER[i], UNDER[i + 1], t - i);
  }
  // Two segments up to top_db: with top_db 12, 6 dB gives t = 1, exactly OVER[1]; levels above
  // top_db clamp to OVER[2].
  const double t = std::clamp(db / top_db, 0.0, 1.0) * 2.0;
  const int i = std::min(int(t), 1);
  return mix(OVER[i], OVER[i + 1], t - i);
}

// One spectrogram: PLOT_W columns of FFT_SIZE/2 + 1 bin levels in dB, the
// loudest channel at each bin.
struct Spectrogram {
  std::vector<float> db;  // column-major: column * bins + bin
  std::size_t bins = FFT_SIZE / 2 + 1;
  float loudest = -200.0f;
};

Spectrogram analyse(const std::vector<std::vector<float>>& channels) {
  const free_dsp::RealPackedFft fft(FFT_SIZE);
  std::vector<float> window(FFT_SIZE);
  for (std::size_t i = 0; i < FFT_SIZE; ++i) {
    window[i] = float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(FFT_SIZE)));
  }
  // A Hann window's coherent gain is 1/2: a sine of amplitude A gives |X| = A N / 4.
  const double to_full_scale = 16.0 / (double(FFT_SIZE) * double(FFT_SIZE));
  Spectrogram s;
  s.db.assign(std::size_t(PLOT_W) * s.bins, -200.0f);
  // Precondition: at least one channel, each as long as the first, since every channel is indexed
  // by this count.
  const std::size_t frames = channels.front().size();
  std::vector<float> buf(FFT_SIZE);
  std::vector<double> power(s.bins);
  for (int c = 0; c < PLOT_W; ++c) {
    // With 48000 frames, column 0 is centred at 28.9, rounded to 29, so start is 29 - 2048 = -2019
    // and the samples before 0 read as zeros.
    const double centre = (double(c) + 0.5) / PLOT_W * double(frames);
    const long long start = (long long)std::llround(centre) - (long long)(FFT_SIZE / 2);
    std::fill(power.begin(), power.end(), 0.0);
    for (const std::vector<float>& x : channels) {
      for (std::size_t i = 0; i < FFT_SIZE; ++i) {
        const long long at = start + (long long)i;
        buf[i] = at >= 0 && at < (long long)frames ? x[std::size_t(at)] * window[i] : 0.0f;
      }
      fft.forward(buf);
      const auto bin = [&](std::size_t k) {
        // Reads the packed layout used here: buf[0] is bin 0, buf[1] bin N/2, and each bin between
        // is a real, imaginary pair at 2k, 2k + 1.
        if (k == 0) return double(buf[0]) * buf[0];
        if (k == FFT_SIZE / 2) return double(buf[1]) * buf[1];
        return double(buf[2 * k]) * buf[2 * k] + double(buf[2 * k + 1]) * buf[2 * k + 1];
      };
      // Keeps the larger power per bin across channels, so each bin shows its loudest channel.
      for (std::size_t k = 0; k < s.bins; ++k) power[k] = std::max(power[k], bin(k));
    }
    for (std::size_t k = 0; k < s.bins; ++k) {
      // Scaling by 16/N² turns a windowed sine's power back into A², so a full-scale sine reads 0
      // dB; the 1e-20 floor keeps log10 off zero and puts silence at -200 dB.
      const float db = float(10.0 * std::log10(std::max(power[k] * to_full_scale, 1e-20)));
      s.db[std::size_t(c) * s.bins + k] = db;
      s.loudest = std::max(s.loudest, db);
    }
  }
  return s;
}

class Text {
 public:
  // Throws std::runtime_error when FreeType cannot start or the built-in font data cannot be read;
  // write_compare lets it pass to its caller.
  Text() {
    if (FT_Init_FreeType(&library_) != 0 ||
        FT_New_Memory_Face(library_, lattica::text::JOST_MEDIUM.data(), FT_Long(lattica::text::JOST_MEDIUM.size()), 0,
                           &face_) != 0) {
      throw std::runtime_error("the built-in font will not load");
    }
    cairo_ = cairo_ft_font_face_create_for_ft_face(face_, 0);
  }
  ~Text() {
    // cairo may keep the face in its caches until the process ends, so the
    // FreeType face and library are left to the process's end as well.
    cairo_font_face_destroy(cairo_);
  }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  enum Align { Left, Centre, Right };
  void show(cairo_t* cr, const std::string& text, double x, double y, double size, Align align = Left) const {
    cairo_set_font_face(cr, cairo_);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    // Centre moves left by half the advance width and Right by all of it, so x marks the text's
    // middle or end.
    const double dx = align == Left ? 0.0 : align == Centre ? -e.x_advance / 2 : -e.x_advance;
    cairo_move_to(cr, x + dx, y);
    cairo_show_text(cr, text.c_str());
  }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  cairo_font_face_t* cairo_ = nullptr;
};

std::string frequency_label(double f) {
  char text[16];
  if (f >= 1000.0) {
    std::snprintf(text, sizeof text, "%gk", f / 1000.0);
  } else {
    std::snprintf(text, sizeof text, "%g", f);
  }
  return text;
}

// A signed level with a typographic minus, e.g. "+3.1" or "−96".
std::string db_text(double db, int decimals = 1) {
  char text[24];
  std::snprintf(text, sizeof text, "%+.*f", decimals, db);
  std::string s = text;
  // The + flag always writes a sign first; only a minus is swapped for the multi-byte U+2212, so
  // "-96" becomes "−96" while "+0" stays.
  if (s[0] == '-') s.replace(0, 1, "\u2212");
  return s;
}

void draw_panel(cairo_t* cr, const Text& text, const Spectrogram& s, int top, double high_hz, double rate,
                double top_db, const std::string& title, double seconds) {
  // The cells, one pixel each: column c is time, row r log frequency.
  cairo_surface_t* cells = cairo_image_surface_create(CAIRO_FORMAT_RGB24, PLOT_W, PANEL_H);
  cairo_surface_flush(cells);
  unsigned char* data = cairo_image_surface_get_data(cells);
  const int stride = cairo_image_surface_get_stride(cells);
  const double bin_hz = rate / double(FFT_SIZE);
  const double ratio = std::log(high_hz / LOW_HZ);
  for (int r = 0; r < PANEL_H; ++r) {
    // Row r covers the frequencies from its lower to its upper edge.
    const double f0 = LOW_HZ * std::exp(ratio * double(PANEL_H - 1 - r) / PANEL_H);
    const double f1 = LOW_HZ * std::exp(ratio * double(PANEL_H - r) / PANEL_H);
    const std::size_t k0 = std::min(std::size_t(std::floor(f0 / bin_hz)), s.bins - 1);
    // Each row shows the loudest of bins k0..k1 inclusive: at 48 kHz with high_hz 16000, the
    // bottom row spans 40 to about 41.2 Hz, so k0 = 3 and k1 = ceil(3.52) = 4.
    const std::size_t k1 = std::min(std::max(std::size_t(std::ceil(f1 / bin_hz)), k0), s.bins - 1);
    auto* row = reinterpret_cast<std::uint32_t*>(data + std::ptrdiff_t(r) * stride);
    for (int c = 0; c < PLOT_W; ++c) {
      const float* column = &s.db[std::size_t(c) * s.bins];
      const float db = *std::max_element(column + k0, column + k1 + 1);
      const Rgb col = colour_of(db, top_db);
      const auto byte = [](double v) { return std::uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
      row[c] = (byte(col.r) << 16) | (byte(col.g) << 8) | byte(col.b);
    }
  }
  cairo_surface_mark_dirty(cells);
  cairo_set_source_surface(cr, cells, PLOT_X, top);
  cairo_paint(cr);
  cairo_surface_destroy(cells);

  // Frame, frequency axis (left) and its faint grid, time ticks (below).
  cairo_set_line_width(cr, 1.0);
  cairo_set_source_rgb(cr, 0.55, 0.55, 0.58);
  cairo_rectangle(cr, PLOT_X - 0.5, top - 0.5, PLOT_W + 1, PANEL_H + 1);
  cairo_stroke(cr);
  // Marks 1, 2 and 5 in each decade inside the shown range; with high_hz 16000 that is 50 Hz
  // through 10k.
  for (double decade : {10.0, 100.0, 1000.0, 10000.0}) {
    for (double m : {1.0, 2.0, 5.0}) {
      const double f = decade * m;
      if (f < LOW_HZ || f > high_hz) continue;
      const double y = std::round(top + PANEL_H - std::log(f / LOW_HZ) / ratio * PANEL_H) + 0.5;
      cairo_set_source_rgba(cr, 1, 1, 1, 0.13);
      cairo_move_to(cr, PLOT_X, y);
      cairo_line_to(cr, PLOT_X + PLOT_W, y);
      cairo_stroke(cr);
      cairo_set_source_rgb(cr, 0.75, 0.75, 0.78);
      cairo_move_to(cr, PLOT_X - 5, y);
      cairo_line_to(cr, PLOT_X, y);
      cairo_stroke(cr);
      text.show(cr, frequency_label(f), PLOT_X - 8, y + 4, 11, Text::Right);
    }
  }
  text.show(cr, "Hz", PLOT_X - 8, top - 6, 11, Text::Right);
  static constexpr double STEPS[] = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1200, 1800, 3600};
  double step = STEPS[std::size(STEPS) - 1];
  // Takes the smallest step giving at most 12 intervals: 10 s gives 1 s steps, since 10/0.5 = 20
  // is too many; past 43200 s the 3600 s default stays.
  for (double candidate : STEPS) {
    if (seconds / candidate <= 12.0) {
      step = candidate;
      break;
    }
  }
  // The 1e-9 slack keeps a tick at exactly the end from being lost to rounding.
  for (int i = 0; double(i) * step <= seconds + 1e-9; ++i) {
    const double x = std::round(PLOT_X + double(i) * step / seconds * PLOT_W) + 0.5;
    cairo_set_source_rgb(cr, 0.75, 0.75, 0.78);
    cairo_move_to(cr, x, top + PANEL_H);
    cairo_line_to(cr, x, top + PANEL_H + 5);
    cairo_stroke(cr);
    char label[24];
    std::snprintf(label, sizeof label, "%g s", double(i) * step);
    text.show(cr, label, x, top + PANEL_H + 18, 11, Text::Centre);
  }
  cairo_set_source_rgb(cr, 0.92, 0.92, 0.94);
  text.show(cr, title, PLOT_X, top - 8, 13);
}

void draw_legend(cairo_t* cr, const Text& text, double top_db) {
  // The bar runs from the input panel's top to the output panel's bottom; y_of puts FLOOR_DB at
  // the bottom and top_db at the top.
  const int y0 = INPUT_TOP, y1 = OUTPUT_TOP + PANEL_H;
  const double span = top_db - FLOOR_DB;
  const auto y_of = [&](double db) { return y1 - (db - FLOOR_DB) / span * double(y1 - y0); };
  for (int y = y0; y < y1; ++y) {
    const double db = FLOOR_DB + (double(y1 - y) - 0.5) / double(y1 - y0) * span;
    const Rgb c = colour_of(db, top_db);
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    cairo_rectangle(cr, LEGEND_X, y, LEGEND_W, 1);
    cairo_fill(cr);
  }
  cairo_set_line_width(cr, 1.0);
  cairo_set_source_rgb(cr, 0.55, 0.55, 0.58);
  cairo_rectangle(cr, LEGEND_X - 0.5, y0 - 0.5, LEGEND_W + 1, y1 - y0 + 1);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0.85, 0.85, 0.88);
  const auto tick = [&](double db) {
    const double y = std::round(y_of(db)) + 0.5;
    cairo_move_to(cr, LEGEND_X + LEGEND_W, y);
    cairo_line_to(cr, LEGEND_X + LEGEND_W + 4, y);
    cairo_stroke(cr);
    // 0 is written bare because db_text would give "+0".
    text.show(cr, db == 0.0 ? "0" : db_text(db, 0), LEGEND_X + LEGEND_W + 7, y + 4, 10);
  };
  // Ticks every 12 dB from -96, stopping 3 dB short of the top tick: with top_db 6 they are -96 to
  // 0, then 6.
  for (double db = FLOOR_DB; db < top_db - 3.0; db += 12.0) tick(db);
  // The scale's top: at least the loudest level in either picture.
  tick(top_db);
  // Full scale: a line across the bar.
  const double full = std::round(y_of(0.0)) + 0.5;
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, LEGEND_X - 3, full);
  cairo_line_to(cr, LEGEND_X + LEGEND_W + 4, full);
  cairo_stroke(cr);
  text.show(cr, "dBFS", LEGEND_X + LEGEND_W / 2.0, y0 - 8, 10, Text::Centre);
}

std::string peak_title(const char* what, double peak_db) {
  std::string title = std::string(what) + " \u2014 peak " + db_text(peak_db) + " dBFS";
  // substr(1) drops the leading +: a peak of 3.1 adds "3.1 dB above full scale".
  if (peak_db > 0.0) title += ", " + db_text(peak_db).substr(1) + " dB above full scale";
  return title;
}

}  // namespace

Picture write_compare(const std::string& path, const Signal& input, const Signal& output, int rate) {
  const Spectrogram in = analyse(*input.channels);
  const Spectrogram out = analyse(*output.channels);
  Picture p;
  p.width = WIDTH;
  p.height = HEIGHT;
  p.loudest_db = std::max(in.loudest, out.loudest);
  // Whole 6 dB steps, at least TOP_MIN_DB, and never below the loudest cell.
  p.top_db = std::max(TOP_MIN_DB, std::ceil(p.loudest_db / 6.0) * 6.0);
  // Capped at Nyquist: a 22050 Hz file shows up to 11025 Hz.
  const double high_hz = std::min(HIGH_HZ, 0.5 * rate);
  const double seconds = double(input.channels->front().size()) / double(rate);

  // The font loads before any cairo surface exists, so its failure leaves nothing to free.
  const Text text;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, WIDTH, HEIGHT);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.075, 0.078, 0.09);
  cairo_paint(cr);
  draw_panel(cr, text, in, INPUT_TOP, high_hz, rate, p.top_db, peak_title("input", input.peak_db), seconds);
  draw_panel(cr, text, out, OUTPUT_TOP, high_hz, rate, p.top_db, peak_title("output", output.peak_db), seconds);
  draw_legend(cr, text, p.top_db);
  cairo_destroy(cr);
  const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(status));
  return p;
}

}  // namespace ombrel_render
