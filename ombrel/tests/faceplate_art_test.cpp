// The faceplate artwork's printed parts, measured from the layout the generator
// draws (assets/generator/face_layout.hpp, laid out here with the editor's own
// font reader) and from the committed images themselves: legends clear of the
// scale ticks, letters where the font puts them at every source scale, and the
// scope's printed scales on the display's own frequency and level mapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "face_layout.hpp"
#include "lattica/core/raster.hpp"
#include "lattica/text/face.hpp"
#include "lattica/text/jost_medium_data.hpp"
#include "ombrel/artwork.hpp"
#include "ombrel/display.hpp"
#include "ombrel/faceplate.hpp"

namespace ombrel {
namespace {

namespace fl = face_layout;

// The font as the layout needs it, read through lattica-text: advances and ink
// from glyphs rasterised at a large size, kerning from the font's table.
class EditorFontMetrics final : public fl::Metrics {
 public:
  EditorFontMetrics() : face_(lattica::text::JOST_MEDIUM, 0) {}

  fl::GlyphInk glyph(char32_t c) const override {
    const auto found = cache_.find(c);
    if (found != cache_.end()) return found->second.ink;
    const lattica::text::Glyph g = face_.rasterise(face_.glyph_index(c), PX);
    Entry e;
    e.ink.advance = g.advance / PX;
    double sum = 0, moment = 0;
    if (g.width > 0 && g.height > 0) {
      e.ink.left = double(g.xmin) / PX;
      e.ink.right = double(g.xmin + std::int32_t(g.width)) / PX;
      e.ink.bottom = double(g.ymin) / PX;
      e.ink.top = double(g.ymin + std::int32_t(g.height)) / PX;
      for (std::uint32_t y = 0; y < g.height; ++y) {
        for (std::uint32_t x = 0; x < g.width; ++x) {
          const double w = g.coverage[std::size_t(y) * g.width + x];
          sum += w;
          moment += w * (double(g.xmin) + double(x) + 0.5);
        }
      }
    }
    e.centroid = sum > 0 ? moment / sum / PX : 0.0;
    cache_[c] = e;
    return e.ink;
  }
  double kern(char32_t left, char32_t right) const override {
    return double(face_.kern(face_.glyph_index(left), face_.glyph_index(right))) / double(face_.units_per_em());
  }
  // The horizontal centre of the glyph's coverage, in em from the pen.
  double centroid(char32_t c) const {
    glyph(c);
    return cache_.at(c).centroid;
  }

 private:
  static constexpr float PX = 256.0f;
  struct Entry {
    fl::GlyphInk ink;
    double centroid = 0;
  };
  lattica::text::Face face_;
  mutable std::map<char32_t, Entry> cache_;
};

const EditorFontMetrics& metrics() {
  static const EditorFontMetrics m;
  return m;
}

const fl::Face& face() {
  static const fl::Face f = fl::layout(metrics());
  return f;
}

std::string utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) out += c < 0x80 ? std::string(1, char(c)) : std::string("\u2212");
  return out;
}

constexpr float ZOOMS[] = {0.75f, 1.0f, 1.25f, 1.5f, 2.0f};

TEST(OmbrelFaceplateArt, EveryLegendKeepsClearOfEveryTickOnEveryKnob) {
  ASSERT_EQ(face().knobs.size(), 13u);
  double smallest = 1e9;
  std::string where;
  for (const fl::KnobScale& k : face().knobs) {
    ASSERT_FALSE(k.legends.empty());
    for (const fl::Line& l : k.legends) {
      const double c = fl::clearance(l, k.ticks);
      if (c < smallest) {
        smallest = c;
        where = utf8(l.text);
      }
      // Checked against this knob's ticks and every other knob's as well.
      for (const fl::KnobScale& other : face().knobs) EXPECT_GT(fl::clearance(l, other.ticks), 1.0) << utf8(l.text);
    }
  }
  // 1.6 units: 1.2 pixels at the smallest zoom step, 3.2 at the largest.
  EXPECT_GE(smallest, fl::LEGEND_CLEARANCE - 1e-9) << where;
  for (float zoom : ZOOMS) {
    std::printf("smallest legend-to-tick gap at zoom %.2f: %.2f px (\"%s\")\n", zoom, smallest * zoom, where.c_str());
    EXPECT_GE(smallest * zoom, 1.0);
  }
}

// Every printed line: names, headings, captions, legends and scales.
std::vector<const fl::Line*> all_lines() {
  std::vector<const fl::Line*> lines;
  for (const fl::Line& l : face().texts) lines.push_back(&l);
  for (const fl::KnobScale& k : face().knobs) {
    for (const fl::Line& l : k.legends) lines.push_back(&l);
  }
  for (const auto& s : face().frequencies) lines.push_back(&s.line);
  for (const auto& s : face().levels) lines.push_back(&s.line);
  for (const fl::Line& l : face().units) lines.push_back(&l);
  return lines;
}

TEST(OmbrelFaceplateArt, NoTwoPrintedLinesTouch) {
  const std::vector<const fl::Line*> lines = all_lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      fl::Box a = lines[i]->ink, b = lines[j]->ink;
      a.bottom += fl::TEXT_SHADOW_DY;
      b.bottom += fl::TEXT_SHADOW_DY;
      const double gap = std::max({b.left - a.right, a.left - b.right, b.top - a.bottom, a.top - b.bottom});
      EXPECT_GT(gap, 1.0) << utf8(lines[i]->text) << " and " << utf8(lines[j]->text);
    }
  }
}

// A source image of the faceplate at `scale`.
lattica::core::Pixmap source(double scale) {
  std::string error;
  const auto png = scale == 1.0   ? artwork::FACEPLATE_1X
                   : scale == 1.5 ? artwork::FACEPLATE_1_5X
                                  : artwork::FACEPLATE_2X;
  auto p = lattica::core::decode_png(png, error);
  EXPECT_TRUE(p) << error;
  return p ? std::move(*p) : lattica::core::Pixmap{};
}

// The horizontal centre of the print inside `box` (logical units) of the image
// at `scale`, in image pixels: each pixel weighs its brightness above the metal
// of its row (read at the box's two ends, outside the letter). The dark
// engraving is the letter's shape moved straight down, so it leaves the
// horizontal centre where it is.
double print_centre(const lattica::core::Pixmap& image, double scale, const fl::Box& box) {
  const int x0 = int(std::floor(box.left * scale)), x1 = int(std::ceil(box.right * scale));
  const int y0 = int(std::floor(box.top * scale)), y1 = int(std::ceil(box.bottom * scale));
  const auto level = [&](int x, int y) {
    const lattica::core::Rgba8 p = image.pixel(std::uint32_t(x), std::uint32_t(y));
    return (double(p.r) + p.g + p.b) / 3.0;
  };
  double sum = 0, moment = 0;
  for (int y = y0; y < y1; ++y) {
    const double metal = (level(x0, y) + level(x1 - 1, y)) / 2;
    for (int x = x0; x < x1; ++x) {
      const double w = std::max(0.0, level(x, y) - metal - 4.0);
      sum += w;
      moment += w * (x + 0.5);
    }
  }
  return sum > 0 ? moment / sum : -1.0;
}

TEST(OmbrelFaceplateArt, LettersSitWhereTheFontPutsThemInEverySourceImage) {
  // Letters placed on whole pixels are off by up to half a pixel, one letter
  // this way and the next that way ("RESON ANCE"); placed at their exact
  // positions they are off only by what anti-aliasing shifts.
  for (double scale : {1.0, 1.5, 2.0}) {
    const lattica::core::Pixmap image = source(scale);
    ASSERT_EQ(image.width(), std::uint32_t(std::lround(1000 * scale)));
    double worst = 0, worst_step = 0;
    std::size_t measured_letters = 0;
    double squares = 0;
    std::string where;
    for (const fl::Line* printed : all_lines()) {
      const fl::Line& line = *printed;
      // The letter-spaced lines; legends and scales sit too close to ticks and
      // edges to be measured letter by letter.
      if (line.role != fl::Role::Caption && line.role != fl::Role::Heading && line.role != fl::Role::Tagline &&
          line.role != fl::Role::Maker) {
        continue;
      }
      double previous_error = 0;
      bool first = true;
      for (std::size_t i = 0; i < line.glyphs.size(); ++i) {
        const fl::PlacedGlyph& g = line.glyphs[i];
        if (g.c == U' ') continue;
        // The glyph's own box, widened by a little more than anti-aliasing
        // spreads it. A letter whose box reaches into a neighbour's ink (a
        // kerned pair such as "AV") cannot be told apart there and is skipped.
        const double margin = 1.0 / scale;
        const fl::Box box{g.ink.left - margin, g.ink.top - margin, g.ink.right + margin, g.ink.bottom + margin};
        const bool crowded = (i > 0 && line.glyphs[i - 1].ink.right > box.left) ||
                             (i + 1 < line.glyphs.size() && line.glyphs[i + 1].ink.left < box.right);
        if (crowded) {
          first = true;
          continue;
        }
        const double measured = print_centre(image, scale, box);
        if (measured < 0) {
          first = true;
          continue;
        }
        const double wanted = (g.x + metrics().centroid(g.c) * line.size) * scale;
        const double error = measured - wanted;
        ++measured_letters;
        squares += error * error;
        if (std::fabs(error) > worst) {
          worst = std::fabs(error);
          where = utf8(line.text);
        }
        if (!first) worst_step = std::max(worst_step, std::fabs(error - previous_error));
        previous_error = error;
        first = false;
      }
    }
    const double rms = std::sqrt(squares / double(std::max<std::size_t>(measured_letters, 1)));
    std::printf("scale %.1f: %zu letters, %.2f px from their place on average (rms), at most %.2f px; "
                "neighbours' spacing off by at most %.2f px\n",
                scale, measured_letters, rms, worst, worst_step);
    EXPECT_GT(measured_letters, 100u);
    // Whole-pixel placement gives an rms near 0.29 px (errors spread over
    // +-0.5 px) and single letters off by almost half a pixel.
    EXPECT_LT(rms, 0.12) << "scale " << scale;
    EXPECT_LT(worst, 0.35) << "scale " << scale << " in " << where;
    EXPECT_LT(worst_step, 0.45) << "scale " << scale;
  }
}

TEST(OmbrelFaceplateArt, ScopeScalesLineUpWithTheDisplaysGrid) {
  // The plot the display draws: its control's rectangle inset by 4 units.
  const lattica::Rect canvas = faceplate::CONTROLS[10].rect;
  ASSERT_EQ(faceplate::CONTROLS[10].name, "display");
  const double px = canvas.x + 4, py = canvas.y + 4, pw = canvas.w - 8, ph = canvas.h - 8;
  const double hz[] = {50, 100, 200, 500, 1000, 2000, 5000, 10000};
  const double db[] = {0, -12, -24, -36, -48, -60};
  ASSERT_EQ(face().frequencies.size(), std::size(hz));
  ASSERT_EQ(face().levels.size(), std::size(db));
  for (double zoom : {1.0, 2.0}) {
    for (std::size_t i = 0; i < std::size(hz); ++i) {
      const fl::ScaleLabel& s = face().frequencies[i];
      ASSERT_EQ(s.value, hz[i]);
      const double line_x = px + double(ScopeDisplay::across(float(hz[i]))) * pw;
      const double label_x = (s.line.ink.left + s.line.ink.right) / 2;
      EXPECT_LE(std::fabs(label_x - line_x) * zoom, 0.5) << hz[i] << " Hz at zoom " << zoom;
      // Above the window, clear of the panel's frame.
      EXPECT_LT(s.line.ink.bottom + fl::TEXT_SHADOW_DY, 22.5);
      EXPECT_GT(s.line.ink.top, 6.0);
    }
    for (std::size_t i = 0; i < std::size(db); ++i) {
      const fl::ScaleLabel& s = face().levels[i];
      ASSERT_EQ(s.value, db[i]);
      const double line_y = py + ph - double(ScopeDisplay::up(float(db[i]))) * ph;
      const double label_y = (s.line.ink.top + s.line.ink.bottom) / 2;
      EXPECT_LE(std::fabs(label_y - line_y) * zoom, 0.5) << db[i] << " dB at zoom " << zoom;
      // Between the divider (x 412) and the window's bezel (x 426.5).
      EXPECT_GT(s.line.ink.left, 413.0);
      EXPECT_LT(s.line.ink.right, 426.5);
    }
  }
}

}  // namespace
}  // namespace ombrel
