#pragma once
// Where the faceplate's printed text and knob scales sit, in logical units
// (1000 x 330, y down). The artwork generator draws exactly this; the product's
// tests measure it (legend-to-tick clearance, letter spacing, the scope's
// frequency and level scales against the display's own mapping).
//
// Text is set from the font's advances and pair kerning plus a tracking in em
// between letters, at fractional positions: nothing here is rounded to a pixel,
// so the same layout serves every scale.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace face_layout {

// A rectangle, y down.
struct Box {
  double left = 0, top = 0, right = 0, bottom = 0;
};

// One glyph's advance and ink extent in em, x from the pen, y up from the baseline.
struct GlyphInk {
  double advance = 0;
  double left = 0, right = 0, bottom = 0, top = 0;
};

// The font as the layout needs it.
class Metrics {
 public:
  virtual ~Metrics() = default;
  virtual GlyphInk glyph(char32_t c) const = 0;
  // Pair kerning in em.
  virtual double kern(char32_t left, char32_t right) const = 0;
};

enum class Align { Left, Centre, Right, InkCentre, InkRight };

// What a line of text is on the faceplate; the generator picks its colour by it.
enum class Role { Name, Tagline, Heading, Caption, Maker, Legend, Scale };

struct PlacedGlyph {
  char32_t c = 0;
  double x = 0;  // pen position
  Box ink;       // the glyph's ink on the faceplate
};

struct Line {
  Role role = Role::Caption;
  std::u32string text;
  double size = 0;      // em in logical units
  double tracking = 0;  // em added between letters
  double baseline = 0;
  std::vector<PlacedGlyph> glyphs;
  Box ink;  // union of the glyphs' ink
};

// Printed text carries a dark copy this far below it (the engraving), and a
// scale tick a dark copy of its stroke this far below it.
constexpr double TEXT_SHADOW_DY = 0.6;
constexpr double TICK_SHADOW_DY = 0.5;

inline Line set_line(const Metrics& m, Role role, const std::u32string& text, double x, double baseline, double size,
                     Align align, double tracking) {
  Line line{role, text, size, tracking, baseline, {}, {}};
  double pen = 0;
  double ink_left = std::numeric_limits<double>::max(), ink_right = std::numeric_limits<double>::lowest();
  double ink_top = std::numeric_limits<double>::max(), ink_bottom = std::numeric_limits<double>::lowest();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0) pen += (m.kern(text[i - 1], text[i]) + tracking) * size;
    const GlyphInk g = m.glyph(text[i]);
    PlacedGlyph p{text[i], pen, {pen + g.left * size, -g.top * size, pen + g.right * size, -g.bottom * size}};
    if (g.right > g.left) {
      ink_left = std::min(ink_left, p.ink.left);
      ink_right = std::max(ink_right, p.ink.right);
      ink_top = std::min(ink_top, p.ink.top);
      ink_bottom = std::max(ink_bottom, p.ink.bottom);
    }
    line.glyphs.push_back(p);
    pen += g.advance * size;
  }
  double start = x;
  switch (align) {
    case Align::Left: break;
    case Align::Centre: start = x - pen / 2; break;
    case Align::Right: start = x - pen; break;
    case Align::InkCentre: start = x - (ink_left + ink_right) / 2; break;
    case Align::InkRight: start = x - ink_right; break;
  }
  for (PlacedGlyph& g : line.glyphs) {
    g.x += start;
    g.ink = {g.ink.left + start, g.ink.top + baseline, g.ink.right + start, g.ink.bottom + baseline};
  }
  line.ink = {ink_left + start, ink_top + baseline, ink_right + start, ink_bottom + baseline};
  return line;
}

// Moves a placed line by (dx, dy).
inline void shift(Line& line, double dx, double dy) {
  line.baseline += dy;
  for (PlacedGlyph& g : line.glyphs) {
    g.x += dx;
    g.ink = {g.ink.left + dx, g.ink.top + dy, g.ink.right + dx, g.ink.bottom + dy};
  }
  line.ink = {line.ink.left + dx, line.ink.top + dy, line.ink.right + dx, line.ink.bottom + dy};
}

// ---------------------------------------------------------------- knob scales

// Sweep of every knob: from 135 degrees left of top to 135 degrees right.
constexpr double START_DEG = -135.0;
constexpr double SWEEP_DEG = 270.0;
// The smallest gap kept between a legend's ink (with its engraving) and any
// tick's stroke (with its shadow), in logical units: 1.2 pixels at zoom 0.75.
constexpr double LEGEND_CLEARANCE = 1.6;

// A tick: a stroke with round caps from (x0, y0) to (x1, y1).
struct Tick {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0, width = 0;
  bool major = false;
};

struct LegendSpec {
  double at;  // 0 .. 1 along the sweep
  std::u32string text;
};

struct KnobScale {
  double x = 0, y = 0, size = 0;  // the knob's rectangle (a square)
  std::vector<Tick> ticks;
  std::vector<Line> legends;
};

// A point at `angle` degrees clockwise from 12 o'clock.
inline void polar(double cx, double cy, double r, double angle, double& x, double& y) {
  constexpr double DEG = 3.14159265358979323846 / 180.0;
  x = cx + std::sin(angle * DEG) * r;
  y = cy - std::cos(angle * DEG) * r;
}

inline double point_segment(double px, double py, double x0, double y0, double x1, double y1) {
  const double dx = x1 - x0, dy = y1 - y0;
  const double len2 = dx * dx + dy * dy;
  const double t = len2 > 0 ? std::clamp(((px - x0) * dx + (py - y0) * dy) / len2, 0.0, 1.0) : 0.0;
  return std::hypot(px - (x0 + t * dx), py - (y0 + t * dy));
}

inline double point_box(double px, double py, const Box& b) {
  const double dx = std::max({b.left - px, 0.0, px - b.right});
  const double dy = std::max({b.top - py, 0.0, py - b.bottom});
  return std::hypot(dx, dy);
}

inline bool segment_crosses_box(double x0, double y0, double x1, double y1, const Box& b) {
  // Liang-Barsky clipping: any part of the segment inside the box.
  double t0 = 0, t1 = 1;
  const double dx = x1 - x0, dy = y1 - y0;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 - b.left, b.right - x0, y0 - b.top, b.bottom - y0};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
    } else {
      const double t = q[i] / p[i];
      if (p[i] < 0) t0 = std::max(t0, t);
      else t1 = std::min(t1, t);
    }
  }
  return t0 <= t1;
}

// Distance from a box to a segment (0 when they meet).
inline double box_segment(const Box& b, double x0, double y0, double x1, double y1) {
  if (segment_crosses_box(x0, y0, x1, y1, b)) return 0.0;
  double d = std::min(point_box(x0, y0, b), point_box(x1, y1, b));
  for (double cx : {b.left, b.right}) {
    for (double cy : {b.top, b.bottom}) d = std::min(d, point_segment(cx, cy, x0, y0, x1, y1));
  }
  return d;
}

// The gap between a line's ink (with its engraving below it) and a tick's
// stroke (with its shadow below it); negative when they overlap.
inline double clearance(const Line& line, const Tick& t) {
  Box ink = line.ink;
  ink.bottom += TEXT_SHADOW_DY;
  double d = std::numeric_limits<double>::max();
  for (double dy : {0.0, TICK_SHADOW_DY}) d = std::min(d, box_segment(ink, t.x0, t.y0 + dy, t.x1, t.y1 + dy));
  return d - t.width / 2;
}

inline double clearance(const Line& line, const std::vector<Tick>& ticks) {
  double d = std::numeric_limits<double>::max();
  for (const Tick& t : ticks) d = std::min(d, clearance(line, t));
  return d;
}

// Ticks on a circle just outside the knob's rectangle; legends beyond them.
// On a large knob a legend at either end of the sweep hangs centred under its
// end tick (beside it there is no room between neighbouring large knobs); on a
// small knob, whose caption sits close below, it stands beside the end tick,
// outside the sweep. The other legends sit outward along their tick's
// direction. Each is then moved away from the knob in small steps until it
// keeps LEGEND_CLEARANCE from every tick.
inline KnobScale knob_scale(const Metrics& m, double x, double y, double size, int ticks,
                            const std::vector<LegendSpec>& legends, double legend_size) {
  KnobScale k{x, y, size, {}, {}};
  const double cx = x + size / 2, cy = y + size / 2, r = size / 2;
  const double inner = r + (size > 60 ? 3.0 : 2.5);
  const double outer = inner + (size > 60 ? 4.0 : 3.0);
  for (int i = 0; i < ticks; ++i) {
    const double t = ticks == 1 ? 0.5 : double(i) / (ticks - 1);
    const bool major = i == 0 || i == ticks - 1 || (ticks % 2 == 1 && i == ticks / 2);
    const double a = START_DEG + t * SWEEP_DEG;
    Tick tick;
    polar(cx, cy, inner, a, tick.x0, tick.y0);
    polar(cx, cy, outer + (major ? 1.2 : 0.0), a, tick.x1, tick.y1);
    tick.width = major ? 1.15 : 0.85;
    tick.major = major;
    k.ticks.push_back(tick);
  }
  constexpr double STEP = 0.05;
  for (const LegendSpec& l : legends) {
    const double a = START_DEG + l.at * SWEEP_DEG;
    const bool end = l.at <= 0.0 || l.at >= 1.0;
    Line line;
    double dx = 0, dy = 0;
    if (end && size > 60) {
      // A large knob's end legend hangs centred under its end tick.
      double ex, ey;
      polar(cx, cy, outer + 1.2, a, ex, ey);
      line = set_line(m, Role::Legend, l.text, ex, 0.0, legend_size, Align::InkCentre, 0.06);
      shift(line, 0.0, ey - line.ink.top);
      dy = STEP;
    } else if (end) {
      // A small knob's caption sits close below it, so its end legends stand
      // beside the end ticks, outside the sweep, centred on the tick's end.
      double ex, ey;
      polar(cx, cy, outer + 1.2, a, ex, ey);
      const bool left = l.at <= 0.0;
      line = set_line(m, Role::Legend, l.text, ex, 0.0, legend_size, left ? Align::InkRight : Align::Left, 0.06);
      shift(line, left ? 0.0 : ex - line.ink.left, ey - (line.ink.top + line.ink.bottom) / 2);
      dx = left ? -STEP : STEP;
    } else {
      double lx, ly;
      polar(cx, cy, outer + legend_size * 0.5 + 1.2, a, lx, ly);
      line = set_line(m, Role::Legend, l.text, lx, 0.0, legend_size, Align::InkCentre, 0.06);
      // Centre the ink's height on the point.
      shift(line, 0.0, ly - (line.ink.top + line.ink.bottom) / 2);
      double ux, uy;
      polar(0, 0, 1.0, a, ux, uy);
      dx = ux * STEP;
      dy = uy * STEP;
    }
    for (int guard = 0; guard < 400 && clearance(line, k.ticks) < LEGEND_CLEARANCE; ++guard) shift(line, dx, dy);
    k.legends.push_back(line);
  }
  return k;
}

// ---------------------------------------------------------------- the scope's scales

// The scope's plot inside the display control (434, 30, 312, 198), inset by 4:
// log frequency 40 Hz .. 16 kHz across, -78 .. +6 dB up. These repeat the
// display's own mapping; the tests hold the two together.
constexpr double PLOT_X = 438, PLOT_Y = 34, PLOT_W = 304, PLOT_H = 190;
inline double plot_x(double hz) { return PLOT_X + std::clamp(std::log(hz / 40.0) / std::log(400.0), 0.0, 1.0) * PLOT_W; }
inline double plot_y(double db) { return PLOT_Y + PLOT_H - std::clamp((db + 78.0) / 84.0, 0.0, 1.0) * PLOT_H; }

// The frequencies of the scope's grid lines and the levels of its level lines.
constexpr double GRID_HZ[] = {50, 100, 200, 500, 1000, 2000, 5000, 10000};
constexpr double GRID_DB[] = {0, -12, -24, -36, -48, -60};

struct ScaleLabel {
  double value;  // Hz or dB
  Line line;
};

// ---------------------------------------------------------------- the whole face

struct Face {
  std::vector<Line> texts;  // names, headings, captions
  std::vector<KnobScale> knobs;
  std::vector<ScaleLabel> frequencies;  // above the display window, centred on their grid lines
  std::vector<ScaleLabel> levels;       // left of the display window, centred on their level lines
  std::vector<Line> units;              // "Hz" and "dB"
};

inline std::u32string hz_text(double hz) {
  std::u32string t;
  const int v = int(hz >= 1000 ? hz / 1000 : hz);
  for (char c : std::to_string(v)) t += char32_t(c);
  if (hz >= 1000) t += U'k';
  return t;
}

inline std::u32string db_text(double db) {
  std::u32string t;
  if (db < 0) t += U'\u2212';
  for (char c : std::to_string(int(std::fabs(db)))) t += char32_t(c);
  return t;
}

inline Face layout(const Metrics& m) {
  Face f;
  const auto text = [&](Role role, const std::u32string& s, double x, double baseline, double size, Align align,
                        double tracking) { f.texts.push_back(set_line(m, role, s, x, baseline, size, align, tracking)); };
  const auto caption = [&](double cx, double baseline, const std::u32string& s, double size = 7.5) {
    text(Role::Caption, s, cx, baseline, size, Align::Centre, 0.2);
  };

  // Product column.
  text(Role::Name, U"OMBREL", 22, 49, 25, Align::Left, 0.10);
  text(Role::Tagline, U"HARMONIC FILTER", 23.5, 71, 7.2, Align::Left, 0.32);
  f.knobs.push_back(knob_scale(m, 72, 98, 80, 11, {{0.0, U"DRY"}, {1.0, U"WET"}}, 7.0));
  caption(112, 196, U"MIX");
  text(Role::Caption, U"MODE", 47, 230, 7.5, Align::Left, 0.2);
  caption(62, 291, U"MONO", 7.0);
  caption(108, 291, U"STEREO", 7.0);
  caption(162, 291, U"DRY CUT", 7.0);
  text(Role::Maker, U"TARNWICK LABS", 28, 318.5, 6.2, Align::Left, 0.38);

  // Boost columns.
  for (int b = 0; b < 2; ++b) {
    const double x0 = 188 + 112 * b;
    const double cx = x0 + 56;
    text(Role::Heading, b == 0 ? U"BOOST A" : U"BOOST B", x0 + 22, 38, 10.0, Align::Left, 0.16);
    f.knobs.push_back(knob_scale(m, cx - 40, 60, 80, 11, {{0.0, U"0"}, {0.5, U"50"}, {1.0, U"100"}}, 7.0));
    caption(cx, 151, U"AMOUNT");
    std::vector<LegendSpec> steps;
    for (int i = 0; i < 8; ++i) steps.push_back({i / 7.0, std::u32string(1, char32_t(U'1' + i))});
    f.knobs.push_back(knob_scale(m, cx - 24, 170, 48, 8, steps, 6.2));
    caption(cx, 227.5, U"MULT", 7.0);
    f.knobs.push_back(knob_scale(m, cx - 24, 248, 48, 8, steps, 6.2));
    caption(cx, 311, U"DIV", 7.0);
  }

  // Display column.
  caption(492, 261, U"GRID");
  caption(534, 291, U"LIN", 7.0);
  caption(590, 291, U"IRR", 7.0);
  caption(646, 291, U"TET", 7.0);
  // The source key: lit while the analysis listens to the sidechain.
  caption(722, 291, U"SIDECHAIN", 7.0);
  constexpr double SCALE_SIZE = 5.8;
  // Frequencies above the window: ink centred on the line, baseline just over the bezel.
  for (double hz : GRID_HZ) {
    f.frequencies.push_back({hz, set_line(m, Role::Scale, hz_text(hz), plot_x(hz), 20.0, SCALE_SIZE, Align::InkCentre, 0.04)});
  }
  f.units.push_back(set_line(m, Role::Scale, U"Hz", 752.0, 20.0, SCALE_SIZE, Align::InkRight, 0.04));
  // Levels left of the window: ink right-aligned beside the bezel, centred on the line.
  for (double db : GRID_DB) {
    Line l = set_line(m, Role::Scale, db_text(db), 424.0, 0.0, SCALE_SIZE, Align::InkRight, 0.04);
    shift(l, 0.0, plot_y(db) - (l.ink.top + l.ink.bottom) / 2);
    f.levels.push_back({db, l});
  }
  {
    Line l = set_line(m, Role::Scale, U"dB", 424.0, 0.0, SCALE_SIZE, Align::InkRight, 0.04);
    shift(l, 0.0, 38.0 - l.ink.bottom);
    f.units.push_back(l);
  }

  // Filter column.
  text(Role::Heading, U"FILTER", 794, 38, 10.0, Align::Left, 0.16);
  f.knobs.push_back(knob_scale(m, 786, 68, 64, 11, {{0.0, U"0"}, {0.5, U"SING"}, {1.0, U"100"}}, 6.6));
  caption(818, 146, U"RESONANCE");
  f.knobs.push_back(knob_scale(m, 876, 68, 64, 11, {{0.0, U"GRID"}, {1.0, U"TRACK"}}, 6.6));
  caption(908, 146, U"FOCUS");
  f.knobs.push_back(knob_scale(m, 794, 170, 48, 9, {{0.0, U"10"}, {0.5, U"45"}, {1.0, U"200"}}, 6.2));
  caption(818, 227.5, U"WIDTH", 7.0);
  f.knobs.push_back(knob_scale(m, 884, 170, 48, 9, {{0.0, U"SLOW"}, {1.0, U"FAST"}}, 6.2));
  caption(908, 227.5, U"SPEED", 7.0);
  f.knobs.push_back(knob_scale(m, 794, 248, 48, 9, {{0.0, U"\u22126"}, {0.5, U"0"}, {1.0, U"+6"}}, 6.2));
  caption(818, 311, U"TONE", 7.0);
  f.knobs.push_back(knob_scale(m, 884, 248, 48, 9, {{0.0, U"0"}, {0.5, U"15"}, {1.0, U"30 dB"}}, 6.2));
  caption(908, 311, U"THRESHOLD", 7.0);
  return f;
}

}  // namespace face_layout
