// Draws Ombrel's faceplate and control skins at 1x, 1.5x and 2x.
//
//   faceplate-generator <Jost_500Medium.ttf> <output folder>
//
// Everything is drawn in logical units on a surface scaled to the target
// resolution, so the three scales show the same picture. Randomness (the
// brushing) comes from a fixed-seed generator: the output is reproducible.
// Knob frames are a function of their pixel size alone, which is what lets
// the 96-pixel knob frames serve both knob_medium at 1.5x and knob_small at 2x.

#include "face_layout.hpp"
#include "lattica/text/kerning.hpp"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Cairo takes angles in radians, so DEG turns the degree values used throughout (knob angles,
// screw slots, tooth positions) into radians.
constexpr double PI = std::numbers::pi;
constexpr double DEG = PI / 180.0;

// A colour with each channel from 0 to 1, the range cairo expects.
struct Rgb {
    double r, g, b;
};
// Scales 8-bit channels into cairo's 0..1 range: for example 255 becomes 1.0 and 154 becomes about
// 0.604.
constexpr Rgb rgb8(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }

constexpr Rgb ORANGE = rgb8(255, 154, 46);
constexpr Rgb LEGEND = rgb8(178, 178, 184);
constexpr Rgb CAPTION = rgb8(206, 206, 212);
constexpr Rgb TICK = rgb8(160, 160, 166);

// Sets the source colour with opacity `a`; it is opaque unless an alpha is given.
void set(cairo_t* cr, Rgb c, double a = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, a); }

// ---------------------------------------------------------------- text

class Font final : public face_layout::Metrics {
public:
    // The whole font file stays in bytes_ for the Font's lifetime, because FreeType reads a memory
    // face from the caller's buffer rather than its own copy. The kerning table and the cairo face
    // are built from that same font.
    explicit Font(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), {});
        // A missing file and an empty file both end up here, before FreeType sees any bytes.
        if (bytes_.empty()) throw std::runtime_error("cannot read " + path);
        // Any nonzero FreeType error, from creating either the library or the face, is reported as
        // a parse failure.
        if (FT_Init_FreeType(&lib_) || FT_New_Memory_Face(lib_, bytes_.data(), FT_Long(bytes_.size()), 0, &face_))
            throw std::runtime_error("cannot parse " + path);
        kerning_ = lattica::text::PairKerning(bytes_);
        // Unhinted loading keeps cairo's drawn outlines in agreement with the unscaled, unhinted
        // metrics that glyph() gives the layout.
        cairo_face_ = cairo_ft_font_face_create_for_ft_face(face_, FT_LOAD_NO_HINTING);
    }
    // The cairo face wraps face_, so it is released first, and the face is released before the
    // library that owns it.
    ~Font() override {
        cairo_font_face_destroy(cairo_face_);
        FT_Done_Face(face_);
        FT_Done_FreeType(lib_);
    }

    // Advance and ink box in em, from the unscaled outline.
    face_layout::GlyphInk glyph(char32_t c) const override {
        // A character that is not in the font maps to glyph index 0, and that glyph's metrics are
        // used instead.
        const FT_UInt g = FT_Get_Char_Index(face_, c);
        // Font units become em when divided by units_per_EM: with 1000 units per em, an advance of
        // 560 gives 0.56 em.
        const double em = face_->units_per_EM;
        FT_Fixed adv = 0;
        FT_Get_Advance(face_, g, FT_LOAD_NO_SCALE, &adv);
        face_layout::GlyphInk ink;
        ink.advance = double(adv) / em;
        // A glyph with no outline points, such as a space, keeps its ink at zero width. set_line
        // then leaves it out of the line's ink union while still advancing the pen.
        if (FT_Load_Glyph(face_, g, FT_LOAD_NO_SCALE) == 0 && face_->glyph->outline.n_points > 0) {
            FT_BBox box;
            // The control box also encloses off-curve control points, so it can be slightly larger
            // than the exact ink.
            FT_Outline_Get_CBox(&face_->glyph->outline, &box);
            ink.left = box.xMin / em;
            ink.right = box.xMax / em;
            // FreeType's y axis points up from the baseline, which is what GlyphInk expects;
            // set_line flips it to y down.
            ink.bottom = box.yMin / em;
            ink.top = box.yMax / em;
        }
        return ink;
    }
    // Both characters are mapped to glyph indices, narrowed to 16 bits for the pair-kerning
    // lookup. The result, in font units, is divided by units_per_EM to give em.
    double kern(char32_t left, char32_t right) const override {
        return kerning_.kern(std::uint16_t(FT_Get_Char_Index(face_, left)),
                             std::uint16_t(FT_Get_Char_Index(face_, right))) /
               double(face_->units_per_EM);
    }

    // Fills a laid-out line's outlines at their exact, fractional positions
    // (glyph bitmaps would land on whole device pixels and space the letters
    // unevenly), with a faint dark copy below that engraves them into the metal.
    void draw(cairo_t* cr, const face_layout::Line& line, Rgb colour, double alpha = 1.0) const {
        // Each glyph is placed at its laid-out pen x on the line's shared baseline. With the font
        // size set to line.size, one em equals line.size logical units.
        std::vector<cairo_glyph_t> glyphs;
        for (const auto& g : line.glyphs) glyphs.push_back({FT_Get_Char_Index(face_, g.c), g.x, line.baseline});
        cairo_save(cr);
        cairo_set_font_face(cr, cairo_face_);
        cairo_set_font_size(cr, line.size);
        // Hinting and hinted metrics are switched off so that outlines are not snapped to the
        // device grid at 1.5x and 2x.
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_set_font_options(cr, options);
        cairo_font_options_destroy(options);
        cairo_new_path(cr);
        // The outlines are built once and copied, so the same path can be filled twice: first as
        // the engraving, then as the lettering.
        cairo_glyph_path(cr, glyphs.data(), int(glyphs.size()));
        cairo_path_t* path = cairo_copy_path(cr);
        // The copied path has to be cleared from the context, otherwise appending it would add the
        // outlines a second time.
        cairo_new_path(cr);
        // Appended path data is read in the current user space, so this translation moves the
        // engraving copy TEXT_SHADOW_DY down, the same offset that clearance() assumes.
        cairo_translate(cr, 0, face_layout::TEXT_SHADOW_DY);
        cairo_append_path(cr, path);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.55 * alpha);
        // The dark copy is filled before the coloured one, so the lettering covers it and only its
        // lower edge shows.
        cairo_fill(cr);
        // The translation is undone before the second append so that the coloured copy lands
        // exactly on the laid-out positions.
        cairo_translate(cr, 0, -face_layout::TEXT_SHADOW_DY);
        cairo_append_path(cr, path);
        set(cr, colour, alpha);
        cairo_fill(cr);
        cairo_path_destroy(path);
        cairo_restore(cr);
    }

private:
    // The font bytes back both face_ and the kerning table.
    std::vector<std::uint8_t> bytes_;
    FT_Library lib_ = nullptr;
    FT_Face face_ = nullptr;
    lattica::text::PairKerning kerning_;
    cairo_font_face_t* cairo_face_ = nullptr;
};

// ---------------------------------------------------------------- output

// Writes an 8-bit RGBA, non-interlaced PNG (straight alpha) from cairo's
// premultiplied ARGB32, whatever the image's opacity.
void write_png(cairo_surface_t* s, const std::string& path) {
    // Pending drawing is flushed into the pixel buffer before the raw data is read.
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s);
    const int h = cairo_image_surface_get_height(s);
    // A row can be padded beyond w * 4 bytes, so rows are addressed by stride.
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, and the jump is turned into an exception.
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png error " + path);
    png_init_io(png, f);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<unsigned char> row(std::size_t(w) * 4);
    for (int y = 0; y < h; ++y) {
        // ARGB32 pixels are native 32-bit words with alpha in the top byte, then red, green and
        // blue, so reading whole words works whatever the byte order.
        const auto* px = reinterpret_cast<const std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
        for (int x = 0; x < w; ++x) {
            const std::uint32_t v = px[x];
            const unsigned a = v >> 24;
            // Undoes premultiplication with rounding, as c * 255 / a plus a / 2 before the
            // division. For example a = 128 and c = 64 give (16320 + 64) / 128 = 128. A fully
            // transparent pixel becomes 0.
            const auto un = [&](unsigned c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
            row[4 * x + 0] = static_cast<unsigned char>(un((v >> 16) & 255));
            row[4 * x + 1] = static_cast<unsigned char>(un((v >> 8) & 255));
            row[4 * x + 2] = static_cast<unsigned char>(un(v & 255));
            // Bytes are written in R, G, B, A order to match PNG_COLOR_TYPE_RGB_ALPHA.
            row[4 * x + 3] = static_cast<unsigned char>(a);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    std::printf("wrote %s (%d x %d)\n", path.c_str(), w, h);
}

// 1.0 gives "1x" and 1.5 gives "1_5x"; every other scale gives "2x".
std::string scale_name(double s) { return s == 1.0 ? "1x" : s == 1.5 ? "1_5x" : "2x"; }

// ---------------------------------------------------------------- pieces

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
    // Starting a new sub-path keeps the first arc from being joined to an earlier current point.
    // The corners run clockwise on screen from the top right, and r should not exceed half of w or
    // h.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, PI / 2, PI);
    cairo_arc(cr, x + r, y + r, r, PI, 1.5 * PI);
    cairo_close_path(cr);
}

// A point at `angle` degrees clockwise from 12 o'clock.
void polar(double cx, double cy, double r, double angle, double& x, double& y) {
    // The same mapping as the layout's polar, so shapes drawn here agree with the layout's ticks.
    x = cx + std::sin(angle * DEG) * r;
    y = cy - std::cos(angle * DEG) * r;
}

// Horizontally brushed dark metal, drawn per device pixel so the grain is
// as fine as the screen at every scale.
void brushed_metal(cairo_surface_t* s, double scale) {
    // Pixels are written directly below, so cairo's pending work is flushed first, and the surface
    // is marked dirty at the end.
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s);
    const int h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    // Because the seed is fixed, every run produces the same grain. The number of draws depends on
    // w and h, so each scale gets its own grain rather than a resized copy.
    std::mt19937 rng(20240611u);
    std::normal_distribution<double> n(0.0, 1.0);
    // The streak length in device pixels grows with the scale, with a floor of 8: 70 at 1x, 105 at
    // 1.5x and 140 at 2x. In logical units the streaks are therefore the same length at every
    // scale.
    const int blur = std::max(8, int(70 * scale));
    // The extra blur samples let a full window of noise slide across every x in the row.
    std::vector<double> noise(std::size_t(w + blur), 0.0);
    std::vector<double> row(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y) {
        for (auto& v : noise) v = n(rng);
        // Long streaks: a running box average of white noise along the row.
        double acc = 0.0;
        for (int i = 0; i < blur; ++i) acc += noise[std::size_t(i)];
        for (int x = 0; x < w; ++x) {
            // A sum of blur unit-variance samples has variance blur, so dividing by sqrt(blur)
            // keeps the streak strength the same for any blur length.
            row[std::size_t(x)] = acc / std::sqrt(double(blur));
            // The window slides one step by adding the sample that enters and dropping the one
            // that leaves.
            acc += noise[std::size_t(x + blur)] - noise[std::size_t(x)];
        }
        // A random brightness offset for the whole row makes neighbouring rows differ, which reads
        // as horizontal brushing.
        const double rowshift = n(rng) * 1.1;
        const double ly = double(y) / h;
        auto* px = reinterpret_cast<std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
        for (int x = 0; x < w; ++x) {
            const double lx = double(x) / w;
            // A broad soft sheen from the upper left, darker towards the edges.
            const double sheen = 6.0 * std::exp(-std::pow((lx - 0.3) * 1.6, 2) - std::pow((ly - 0.2) * 1.8, 2));
            // The grey base is about 43 of 255 and darkens by up to 5 towards the bottom. The
            // streaks, the row offset and a little per-pixel noise are added on top.
            const double v = 43.0 + sheen - 5.0 * ly + 2.2 * row[std::size_t(x)] + rowshift + 0.6 * n(rng);
            const auto c = [&](double k) { return std::uint32_t(std::clamp(std::lround(v + k), 0L, 255L)); };
            // Green is lifted by 0.5 and blue by 2.5 for a slightly cool tint. Alpha is fully
            // opaque, so the premultiplied values equal the colour.
            px[x] = 0xff000000u | (c(0) << 16) | (c(0.5) << 8) | c(2.5);
        }
    }
    cairo_surface_mark_dirty(s);
}

void screw(cairo_t* cr, double cx, double cy, double angle) {
    // The head's radius is in logical units; the countersink shadow reaches 2 units beyond it.
    const double r = 5.2;
    // Countersink shadow, head, slot.
    cairo_pattern_t* shade = cairo_pattern_create_radial(cx, cy + 0.6, r - 0.5, cx, cy + 0.6, r + 2.0);
    cairo_pattern_add_color_stop_rgba(shade, 0, 0, 0, 0, 0.7);
    cairo_pattern_add_color_stop_rgba(shade, 1, 0, 0, 0, 0);
    cairo_set_source(cr, shade);
    cairo_arc(cr, cx, cy + 0.6, r + 2.0, 0, 2 * PI);
    cairo_fill(cr);
    cairo_pattern_destroy(shade);
    // The head is lit from the upper left, shading diagonally towards the lower right.
    cairo_pattern_t* head = cairo_pattern_create_linear(cx - r, cy - r, cx + r, cy + r);
    cairo_pattern_add_color_stop_rgb(head, 0, 0.56, 0.56, 0.58);
    cairo_pattern_add_color_stop_rgb(head, 0.5, 0.33, 0.33, 0.35);
    cairo_pattern_add_color_stop_rgb(head, 1, 0.17, 0.17, 0.18);
    cairo_set_source(cr, head);
    cairo_arc(cr, cx, cy, r, 0, 2 * PI);
    cairo_fill(cr);
    cairo_set_line_width(cr, 0.5);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
    cairo_arc(cr, cx, cy, r - 0.25, 0, 2 * PI);
    cairo_stroke(cr);
    // Cross recess.
    for (int k = 0; k < 2; ++k) {
        // The two slots are 90 degrees apart and turned by `angle`; each screw on the faceplate is
        // given a different angle.
        const double a = (angle + 90.0 * k) * DEG;
        const double dx = std::cos(a) * (r - 1.4), dy = std::sin(a) * (r - 1.4);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_width(cr, 1.3);
        cairo_set_source_rgba(cr, 0.05, 0.05, 0.06, 0.95);
        cairo_move_to(cr, cx - dx, cy - dy);
        cairo_line_to(cr, cx + dx, cy + dy);
        cairo_stroke(cr);
        cairo_set_line_width(cr, 0.4);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.18);
        // A faint light line, offset down and to the right, lights one edge of each slot.
        cairo_move_to(cr, cx - dx + 0.5, cy - dy + 0.7);
        cairo_line_to(cr, cx + dx + 0.5, cy + dy + 0.7);
        cairo_stroke(cr);
    }
}

// An engraved vertical groove: a dark line with a light edge beside it.
void divider(cairo_t* cr, double x, double y0, double y1) {
    // Each line is 1 unit wide and centred half a unit either side of x, so at 1x with a
    // whole-number x each fills one whole pixel column.
    cairo_set_line_width(cr, 1.0);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
    cairo_move_to(cr, x - 0.5, y0);
    cairo_line_to(cr, x - 0.5, y1);
    cairo_stroke(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.07);
    cairo_move_to(cr, x + 0.5, y0);
    cairo_line_to(cr, x + 0.5, y1);
    cairo_stroke(cr);
}

// A knob's seat (a soft shadow ring the knob sprite sits in), its scale ticks
// and its legends, as laid out.
void knob_scale(cairo_t* cr, const Font& font, const face_layout::KnobScale& k) {
    // The seat is a radial shadow 1.5 below the knob's centre, fading from 0.8 r out to r + 3.5.
    const double cx = k.x + k.size / 2, cy = k.y + k.size / 2, r = k.size / 2;
    cairo_pattern_t* seat = cairo_pattern_create_radial(cx, cy + 1.5, r * 0.8, cx, cy + 1.5, r + 3.5);
    cairo_pattern_add_color_stop_rgba(seat, 0, 0, 0, 0, 0.32);
    cairo_pattern_add_color_stop_rgba(seat, 1, 0, 0, 0, 0);
    cairo_set_source(cr, seat);
    cairo_arc(cr, cx, cy + 1.5, r + 3.5, 0, 2 * PI);
    cairo_fill(cr);
    cairo_pattern_destroy(seat);

    // Round caps match the stroke shape that the layout's clearance check measures against.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (const face_layout::Tick& t : k.ticks) {
        // Each tick's shadow is stroked first, TICK_SHADOW_DY below and at the same width, so that
        // the drawn stroke lies on top of it.
        cairo_set_line_width(cr, t.width);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
        cairo_move_to(cr, t.x0, t.y0 + face_layout::TICK_SHADOW_DY);
        cairo_line_to(cr, t.x1, t.y1 + face_layout::TICK_SHADOW_DY);
        cairo_stroke(cr);
        set(cr, TICK, t.major ? 1.0 : 0.8);
        cairo_move_to(cr, t.x0, t.y0);
        cairo_line_to(cr, t.x1, t.y1);
        cairo_stroke(cr);
    }
    // Legends are drawn after the ticks; the layout has already moved each one clear of them.
    for (const face_layout::Line& l : k.legends) font.draw(cr, l, LEGEND);
}

// The orange tab in front of a heading.
void heading_tab(cairo_t* cr, double x, double y) {
    set(cr, ORANGE);
    // The tab is 3 by 10 units and spans from 8.5 above y to 1.5 below it.
    rounded_rect(cr, x, y - 8.5, 3.0, 10.0, 0.8);
    cairo_fill(cr);
}

// A small engraved rule: dark line with a light lower edge.
void rule(cairo_t* cr, double x0, double x1, double y) {
    cairo_set_line_width(cr, 0.8);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
    cairo_move_to(cr, x0, y);
    cairo_line_to(cr, x1, y);
    cairo_stroke(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.06);
    cairo_move_to(cr, x0, y + 0.8);
    cairo_line_to(cr, x1, y + 0.8);
    cairo_stroke(cr);
}

// Heading and Caption fall through to the shared caption grey after the switch, and the return
// after the switch also covers any value outside the listed roles.
Rgb colour_of(face_layout::Role role) {
    switch (role) {
    case face_layout::Role::Name: return rgb8(236, 236, 240);
    case face_layout::Role::Tagline: return ORANGE;
    case face_layout::Role::Maker: return rgb8(140, 140, 146);
    case face_layout::Role::Legend:
    case face_layout::Role::Scale: return LEGEND;
    case face_layout::Role::Heading:
    case face_layout::Role::Caption: break;
    }
    return CAPTION;
}

// The seat of a key: a dark recess slightly larger than the key.
void key_seat(cairo_t* cr, double x, double y) {
    // The recess is 35 units square and starts 2.5 before (x, y), so it surrounds a 30-unit key
    // placed at (x, y) with 2.5 to spare on each side.
    rounded_rect(cr, x - 2.5, y - 2.5, 35, 35, 6.5);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.42);
    cairo_fill(cr);
    // Filling consumed the path, so it is rebuilt for the edge stroke.
    rounded_rect(cr, x - 2.5, y - 2.5, 35, 35, 6.5);
    cairo_set_line_width(cr, 0.7);
    // The edge runs from dark at the top to faint light at the bottom, which makes the seat look
    // sunk into the plate.
    cairo_pattern_t* edge = cairo_pattern_create_linear(0, y - 2.5, 0, y + 32.5);
    cairo_pattern_add_color_stop_rgba(edge, 0, 0, 0, 0, 0.5);
    cairo_pattern_add_color_stop_rgba(edge, 1, 1, 1, 1, 0.10);
    cairo_set_source(cr, edge);
    cairo_stroke(cr);
    cairo_pattern_destroy(edge);
}

// ---------------------------------------------------------------- faceplate

void faceplate(const Font& font, const face_layout::Face& face, double scale, const std::string& out) {
    // The logical 1000 by 330 face is rounded to whole pixels: 1500 by 495 at 1.5x.
    const int w = int(std::lround(1000 * scale)), h = int(std::lround(330 * scale));
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    // The metal is painted straight into the surface's pixels before any cairo drawing goes over
    // it.
    brushed_metal(s, scale);
    cairo_t* cr = cairo_create(s);
    // From here on every coordinate is in logical units.
    cairo_scale(cr, scale, scale);

    // Frame: a dark border with a bevelled inner edge.
    cairo_set_source_rgb(cr, 0.055, 0.055, 0.062);
    // Filling the outer and inner rectangles with the even-odd rule covers only the 4-unit border
    // between them.
    cairo_rectangle(cr, 0, 0, 1000, 330);
    cairo_rectangle(cr, 4, 4, 992, 322);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(cr);
    // The default rule is restored so that later fills of overlapping shapes are not hollowed out.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_set_line_width(cr, 1.0);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.10);
    // The half-unit offsets put each 1-unit line on whole pixels at 1x. The top and left edges are
    // lit and the right and bottom edges are shaded.
    cairo_move_to(cr, 4.5, 325.5);
    cairo_line_to(cr, 4.5, 4.5);
    cairo_line_to(cr, 995.5, 4.5);
    cairo_stroke(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
    cairo_move_to(cr, 995.5, 4.5);
    cairo_line_to(cr, 995.5, 325.5);
    cairo_line_to(cr, 4.5, 325.5);
    cairo_stroke(cr);

    // The grooves separate the columns; 188, 300 and 412 are the boost columns' x0 + 112 * b
    // boundaries in the layout.
    for (double x : {188.0, 300.0, 412.0, 768.0}) divider(cr, x, 18, 312);
    screw(cr, 14, 14, 18);
    screw(cr, 986, 14, 61);
    screw(cr, 14, 316, 37);
    screw(cr, 986, 316, 5);

    // Product column.
    set(cr, ORANGE);
    rounded_rect(cr, 23.5, 56, 30, 2.6, 1.0);
    cairo_fill(cr);
    rule(cr, 82, 177, 226.5);
    // Each seat holds a 30-unit key centred under its caption: for example 47 + 15 = 62, the MONO
    // caption's centre.
    for (double x : {47.0, 93.0, 147.0}) key_seat(cr, x, 243);

    // Boost columns.
    for (int b = 0; b < 2; ++b) heading_tab(cr, 188 + 112 * b + 14, 37);

    // Display column: a recessed window around the scope.
    {
        // The window is 6 units larger on each side than the display control that the layout's
        // plot is inset within, since 428 + 6 = 434.
        const double x = 428, y = 24, ww = 324, hh = 210;
        // The bezel is 1.5 units larger than the glass all round and runs from dark at the top to
        // light at the bottom.
        rounded_rect(cr, x - 1.5, y - 1.5, ww + 3, hh + 3, 9.5);
        cairo_pattern_t* bezel = cairo_pattern_create_linear(0, y - 1.5, 0, y + hh + 1.5);
        cairo_pattern_add_color_stop_rgba(bezel, 0, 0, 0, 0, 0.55);
        cairo_pattern_add_color_stop_rgba(bezel, 1, 1, 1, 1, 0.13);
        cairo_set_source(cr, bezel);
        cairo_fill(cr);
        cairo_pattern_destroy(bezel);
        rounded_rect(cr, x, y, ww, hh, 8);
        cairo_pattern_t* glass = cairo_pattern_create_linear(0, y, 0, y + hh);
        cairo_pattern_add_color_stop_rgb(glass, 0, 0.035, 0.037, 0.043);
        cairo_pattern_add_color_stop_rgb(glass, 1, 0.058, 0.060, 0.068);
        cairo_set_source(cr, glass);
        cairo_fill(cr);
        cairo_pattern_destroy(glass);
        // Inner shadow along the top edge.
        cairo_save(cr);
        rounded_rect(cr, x, y, ww, hh, 8);
        cairo_clip(cr);
        cairo_pattern_t* inner = cairo_pattern_create_linear(0, y, 0, y + 9);
        cairo_pattern_add_color_stop_rgba(inner, 0, 0, 0, 0, 0.7);
        cairo_pattern_add_color_stop_rgba(inner, 1, 0, 0, 0, 0);
        cairo_set_source(cr, inner);
        cairo_paint(cr);
        cairo_pattern_destroy(inner);
        cairo_restore(cr);
        // These seats sit under the LIN, IRR and TET captions (519 + 15 = 534), and the one at 707
        // sits under SIDECHAIN at 722.
        for (double kx : {519.0, 575.0, 631.0}) key_seat(cr, kx, 243);
        // The source key, set apart from the grid keys by a short engraved line.
        divider(cr, 681, 244, 293);
        key_seat(cr, 707, 243);
    }

    // Filter column.
    heading_tab(cr, 786, 37);

    // Everything printed and every knob scale, as laid out.
    for (const face_layout::KnobScale& k : face.knobs) knob_scale(cr, font, k);
    for (const face_layout::Line& l : face.texts) font.draw(cr, l, colour_of(l.role));
    for (const auto& l : face.frequencies) font.draw(cr, l.line, colour_of(l.line.role));
    for (const auto& l : face.levels) font.draw(cr, l.line, colour_of(l.line.role));
    for (const face_layout::Line& l : face.units) font.draw(cr, l, colour_of(l.role));

    cairo_destroy(cr);
    write_png(s, out + "/faceplate_" + scale_name(scale) + ".png");
    cairo_surface_destroy(s);
}

// ---------------------------------------------------------------- skins

constexpr int TEETH = 60; // one tooth per 6° pattern period

// Knob body of `px` pixels with its rim pattern turned by `phase` degrees.
void knob_body(double px, double phase, const std::string& path) {
    // The sprite is a whole number of pixels; every size passed from main is already whole.
    const int n = int(px);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, n, n);
    cairo_t* cr = cairo_create(s);
    // Because everything is drawn on a 100-unit square, the picture depends only on px and phase.
    cairo_scale(cr, px / 100.0, px / 100.0); // draw on a 100-unit square
    const double c = 50.0;

    // Drop shadow.
    cairo_pattern_t* sh = cairo_pattern_create_radial(c, c + 2.5, 38, c, c + 2.5, 49.5);
    cairo_pattern_add_color_stop_rgba(sh, 0, 0, 0, 0, 0.75);
    cairo_pattern_add_color_stop_rgba(sh, 1, 0, 0, 0, 0);
    cairo_set_source(cr, sh);
    cairo_arc(cr, c, c + 2.5, 49.5, 0, 2 * PI);
    cairo_fill(cr);
    cairo_pattern_destroy(sh);

    // Toothed rim: each tooth has two flanks lit by how they face the light
    // (from above), which reads as knurling.
    const double r_out = 44.0, r_in = 41.6;
    // Sixty teeth at 6 degrees each fill the full circle.
    for (int i = 0; i < TEETH; ++i) {
        const double a0 = phase + i * 6.0;
        // The five angles are a root, a crest, the tooth centre, a crest and a root. The tooth
        // rises from r_in at its roots to r_out between its crests.
        const double pts[5] = {a0 - 3.0, a0 - 1.1, a0, a0 + 1.1, a0 + 3.0};
        // Each flank is a polygon from a point at radius 30 on the tooth's centre line, through
        // its root and crest, to the rim at the tooth centre. The part inside radius 37 is later
        // covered by the skirt and cap.
        for (int side = 0; side < 2; ++side) {
            double x0, y0, x1, y1, x2, y2;
            const double root = side == 0 ? pts[0] : pts[4];
            const double crest = side == 0 ? pts[1] : pts[3];
            polar(c, c, r_in, root, x0, y0);
            polar(c, c, r_out, crest, x1, y1);
            polar(c, c, r_out, pts[2], x2, y2);
            double xc, yc;
            polar(c, c, 30.0, pts[2], xc, yc);
            cairo_move_to(cr, xc, yc);
            cairo_line_to(cr, x0, y0);
            cairo_line_to(cr, x1, y1);
            cairo_line_to(cr, x2, y2);
            cairo_close_path(cr);
            // Flank normal turned ±35° from the radial direction.
            const double normal = (pts[2] + (side == 0 ? -35.0 : 35.0)) * DEG;
            // With 0 degrees at 12 o'clock, the cosine is 1 for a flank facing straight up towards
            // the light.
            const double facing = std::cos(normal); // facing up = 1
            const double side_light = 0.35 * std::sin(normal) * (side == 0 ? -1 : 1);
            // For the left flank of the top tooth, the normal is at -35 degrees, giving facing
            // 0.819 and side_light 0.201. l is then 0.16 + 0.098 + 0.010 = 0.268, kept between
            // 0.06 and 0.34.
            const double l = std::clamp(0.16 + 0.12 * facing + 0.05 * side_light, 0.06, 0.34);
            cairo_set_source_rgb(cr, l, l, l * 1.04);
            cairo_fill(cr);
        }
    }
    // Rim edge and the crest highlight towards the light.
    cairo_set_line_width(cr, 0.7);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
    cairo_arc(cr, c, c, r_out, 0, 2 * PI);
    cairo_stroke(cr);
    // The rim highlight fades from bright at the top to nothing halfway down.
    cairo_pattern_t* rimlight = cairo_pattern_create_linear(0, c - r_out, 0, c + r_out);
    cairo_pattern_add_color_stop_rgba(rimlight, 0, 1, 1, 1, 0.20);
    cairo_pattern_add_color_stop_rgba(rimlight, 0.5, 1, 1, 1, 0.0);
    cairo_set_source(cr, rimlight);
    cairo_set_line_width(cr, 1.2);
    cairo_arc(cr, c, c, r_out - 1.3, 0, 2 * PI);
    cairo_stroke(cr);
    cairo_pattern_destroy(rimlight);

    // Skirt step between rim and cap.
    cairo_arc(cr, c, c, 37.0, 0, 2 * PI);
    cairo_pattern_t* step = cairo_pattern_create_linear(0, c - 37, 0, c + 37);
    cairo_pattern_add_color_stop_rgb(step, 0, 0.30, 0.30, 0.32);
    cairo_pattern_add_color_stop_rgb(step, 1, 0.07, 0.07, 0.08);
    cairo_set_source(cr, step);
    cairo_fill(cr);
    cairo_pattern_destroy(step);

    // Cap with concentric brushing.
    const double rc = 34.0;
    cairo_arc(cr, c, c, rc, 0, 2 * PI);
    cairo_pattern_t* cap = cairo_pattern_create_linear(0, c - rc, 0, c + rc);
    cairo_pattern_add_color_stop_rgb(cap, 0, 0.215, 0.215, 0.228);
    cairo_pattern_add_color_stop_rgb(cap, 1, 0.125, 0.125, 0.135);
    cairo_set_source(cr, cap);
    cairo_fill(cr);
    cairo_pattern_destroy(cap);
    // Each call seeds its own generator, so all four frames of one pixel size share the same cap
    // rings and only the rim turns.
    std::mt19937 rng(7u);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // Each ring is about half a device pixel wide: at 80 px that is 0.625 units, giving roughly 52
    // rings across the cap.
    const double ring = 100.0 / px * 0.5; // about half a device pixel per ring
    for (double r = 1.0; r < rc - 0.5; r += ring) {
        const double v = u(rng);
        cairo_set_line_width(cr, ring);
        // A draw above 0.5 gives a light ring and one below gives a dark ring, with opacity up to
        // 0.05 growing with the draw's distance from 0.5.
        cairo_set_source_rgba(cr, v > 0.5 ? 1 : 0, v > 0.5 ? 1 : 0, v > 0.5 ? 1 : 0, 0.05 * std::fabs(v - 0.5) * 2);
        cairo_arc(cr, c, c, r, 0, 2 * PI);
        cairo_stroke(cr);
    }
    // Anisotropic sheen of concentric brushing: bright wedges along the
    // axis towards the light, fading around.
    cairo_save(cr);
    cairo_arc(cr, c, c, rc, 0, 2 * PI);
    cairo_clip(cr);
    // There are 360 one-degree wedges, each drawn 1.02 degrees wide so that neighbours overlap and
    // leave no hairline gaps.
    for (int i = 0; i < 360; ++i) {
        const double a = i * DEG;
        // The argument equals a + 45 degrees, so the brightness peaks at a = 135 and 315 degrees,
        // the lower right and upper left, and falls to zero at 45 and 225. Raising it to the sixth
        // power narrows the bright wedges.
        const double k = std::pow(std::fabs(std::cos(a - 1.0 * PI / 4 + PI / 2)), 6.0); // axis ≈ -45°
        cairo_move_to(cr, c, c);
        // Subtracting 90 degrees turns the clock-face angle into cairo's angle, whose zero points
        // to 3 o'clock.
        cairo_arc(cr, c, c, rc + 1, a - PI / 2, a - PI / 2 + DEG * 1.02);
        cairo_close_path(cr);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.11 * k);
        cairo_fill(cr);
    }
    cairo_restore(cr);
    // Cap edge: bright top chamfer, dark bottom.
    cairo_set_line_width(cr, 1.0);
    cairo_pattern_t* edge = cairo_pattern_create_linear(0, c - rc, 0, c + rc);
    cairo_pattern_add_color_stop_rgba(edge, 0, 1, 1, 1, 0.35);
    cairo_pattern_add_color_stop_rgba(edge, 0.55, 1, 1, 1, 0.02);
    cairo_pattern_add_color_stop_rgba(edge, 1, 0, 0, 0, 0.5);
    cairo_set_source(cr, edge);
    cairo_arc(cr, c, c, rc - 0.5, 0, 2 * PI);
    cairo_stroke(cr);
    cairo_pattern_destroy(edge);

    cairo_destroy(cr);
    write_png(s, path);
    cairo_surface_destroy(s);
}

// The pointer layer: a short orange line pointing straight up.
void knob_pointer(double px, const std::string& path) {
    const int n = int(px);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, n, n);
    cairo_t* cr = cairo_create(s);
    cairo_scale(cr, px / 100.0, px / 100.0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // The pointer runs from 15 to 30.5 units above the centre, inside the cap's radius of 34.
    const double top = 50 - 30.5, bottom = 50 - 15.0;
    // A wider dark stroke 0.8 lower forms the shadow, then comes the orange bar, then a narrow
    // pale line just left of centre as its highlight.
    cairo_set_line_width(cr, 6.6);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
    cairo_move_to(cr, 50, top + 0.8);
    cairo_line_to(cr, 50, bottom + 0.8);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 4.2);
    set(cr, ORANGE);
    cairo_move_to(cr, 50, top);
    cairo_line_to(cr, 50, bottom);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 1.3);
    cairo_set_source_rgba(cr, 1, 0.87, 0.65, 0.75);
    cairo_move_to(cr, 49.3, top + 0.2);
    cairo_line_to(cr, 49.3, bottom - 1.5);
    cairo_stroke(cr);
    cairo_destroy(cr);
    write_png(s, path);
    cairo_surface_destroy(s);
}

// A square key, unlit or with its amber lamp lit.
void key(double px, bool lit, const std::string& path) {
    const int n = int(px);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, n, n);
    cairo_t* cr = cairo_create(s);
    // The key is drawn on a 30-unit square, so the sizes 30, 45 and 60 in main give 1x, 1.5x and
    // 2x.
    cairo_scale(cr, px / 30.0, px / 30.0);
    // Shadow.
    rounded_rect(cr, 0.6, 1.4, 28.8, 28.4, 5.0);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
    cairo_fill(cr);
    // Body.
    rounded_rect(cr, 1.0, 0.6, 28.0, 28.0, 4.6);
    cairo_pattern_t* body = cairo_pattern_create_linear(0, 0.6, 0, 28.6);
    cairo_pattern_add_color_stop_rgb(body, 0, 0.235, 0.235, 0.25);
    cairo_pattern_add_color_stop_rgb(body, 1, 0.11, 0.11, 0.12);
    cairo_set_source(cr, body);
    cairo_fill(cr);
    cairo_pattern_destroy(body);
    // Top face, slightly dished.
    rounded_rect(cr, 3.2, 2.6, 23.6, 23.2, 3.4);
    cairo_pattern_t* face = cairo_pattern_create_linear(0, 2.6, 0, 25.8);
    cairo_pattern_add_color_stop_rgb(face, 0, 0.15, 0.15, 0.162);
    cairo_pattern_add_color_stop_rgb(face, 1, 0.19, 0.19, 0.205);
    cairo_set_source(cr, face);
    cairo_fill(cr);
    cairo_pattern_destroy(face);
    cairo_set_line_width(cr, 0.6);
    rounded_rect(cr, 1.3, 0.9, 27.4, 27.4, 4.4);
    cairo_pattern_t* edge = cairo_pattern_create_linear(0, 0.9, 0, 28.3);
    cairo_pattern_add_color_stop_rgba(edge, 0, 1, 1, 1, 0.22);
    cairo_pattern_add_color_stop_rgba(edge, 0.5, 1, 1, 1, 0.03);
    cairo_pattern_add_color_stop_rgba(edge, 1, 0, 0, 0, 0.4);
    cairo_set_source(cr, edge);
    cairo_stroke(cr);
    cairo_pattern_destroy(edge);
    // Lamp: a small round lens in the centre.
    const double c = 14.9, lr = 3.0;
    // A dark socket 0.9 wider than the lens and set 0.4 lower frames the lamp.
    cairo_arc(cr, c, c + 0.4, lr + 0.9, 0, 2 * PI);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
    cairo_fill(cr);
    // Both branches create the lens gradient, which is destroyed once the lens has been filled.
    cairo_pattern_t* lens = nullptr;
    if (lit) {
        // When lit, a glow about three times the lens radius is filled first, and the lens is
        // drawn on top of it.
        cairo_pattern_t* glow = cairo_pattern_create_radial(c, c, 0, c, c, lr * 3.2);
        cairo_pattern_add_color_stop_rgba(glow, 0, ORANGE.r, ORANGE.g, ORANGE.b, 0.55);
        cairo_pattern_add_color_stop_rgba(glow, 1, ORANGE.r, ORANGE.g, ORANGE.b, 0);
        cairo_set_source(cr, glow);
        cairo_arc(cr, c, c, lr * 3.2, 0, 2 * PI);
        cairo_fill(cr);
        cairo_pattern_destroy(glow);
        lens = cairo_pattern_create_radial(c - 0.8, c - 0.9, 0.2, c, c, lr);
        cairo_pattern_add_color_stop_rgb(lens, 0, 1.0, 0.93, 0.75);
        cairo_pattern_add_color_stop_rgb(lens, 0.45, 1.0, 0.68, 0.25);
        cairo_pattern_add_color_stop_rgb(lens, 1, 0.86, 0.45, 0.08);
        cairo_set_source(cr, lens);
    } else {
        lens = cairo_pattern_create_radial(c - 0.8, c - 0.9, 0.2, c, c, lr);
        cairo_pattern_add_color_stop_rgb(lens, 0, 0.36, 0.26, 0.16);
        cairo_pattern_add_color_stop_rgb(lens, 1, 0.15, 0.11, 0.08);
        cairo_set_source(cr, lens);
    }
    cairo_arc(cr, c, c, lr, 0, 2 * PI);
    cairo_fill(cr);
    cairo_pattern_destroy(lens);
    cairo_destroy(cr);
    write_png(s, path);
    cairo_surface_destroy(s);
}

} // namespace

int main(int argc, char** argv) {
    // Exactly two arguments are required; a wrong count exits with status 2.
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <Jost_500Medium.ttf> <output folder>\n", argv[0]);
        return 2;
    }
    try {
        // An unreadable or unparsable font throws here and is reported by the catch below with
        // status 1.
        const Font font(argv[1]);
        const std::string out = argv[2];
        // The layout is computed once and shared by all three faceplates, so only the rasterising
        // differs between scales.
        const face_layout::Face face = face_layout::layout(font);
        for (double s : {1.0, 1.5, 2.0}) faceplate(font, face, s, out);
        // knob 80 (1x, 1.5x, 2x), knob_medium 64, knob_small 48: pixel sizes.
        for (int px : {48, 64, 72, 80, 96, 120, 128, 160}) {
            // Frame 0 is the pointer. Frames 1 to 4 are bodies turned by 0, 1.5, 3 and 4.5
            // degrees, a quarter of the 6-degree tooth period each, so a fifth step would repeat
            // frame 1.
            knob_pointer(px, out + "/knob_" + std::to_string(px) + "_0.png");
            for (int f = 1; f <= 4; ++f)
                knob_body(px, (f - 1) * 1.5, out + "/knob_" + std::to_string(px) + "_" + std::to_string(f) + ".png");
        }
        // Each key size gets frame 0 unlit and frame 1 lit.
        for (int px : {30, 45, 60}) {
            key(px, false, out + "/key_" + std::to_string(px) + "_0.png");
            key(px, true, out + "/key_" + std::to_string(px) + "_1.png");
        }
    } catch (const std::exception& e) {
        // Errors from reading the font, parsing it, writing files or libpng end up here and exit
        // with status 1.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
