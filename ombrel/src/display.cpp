#include "ombrel/display.hpp"

#include "lattica/core/columns.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include <lattica/text/glyph_cache.hpp>

#include "lattica/core/text.hpp"
#include "ombrel/params.hpp"

namespace ombrel {

namespace {

using lattica::Point;
using lattica::Rect;
using lattica::core::Colour;
using lattica::core::Paint;
using lattica::core::Path;
using lattica::core::PixmapMut;
using lattica::core::ShadedColumn;
using lattica::core::Stroke;
using lattica::core::Transform;

constexpr float LN_RANGE = 5.9914646f;  // ln(16000 / 40)
constexpr float INSET = 4.0f;
constexpr float MIN_GAIN = 1e-6f;
// Input and output must part by more than this (units) to shade a column.
constexpr float COLUMN_MIN = 0.5f;
// The most curve points a plot takes (one per unit of width up to this).
constexpr std::size_t MAX_COLUMNS = 8192;

struct Rgb {
  std::uint8_t r, g, b;
};
constexpr Rgb BACKGROUND{11, 13, 16};
constexpr Rgb GRID_MAJOR{42, 47, 55};
constexpr Rgb GRID_MINOR{26, 30, 36};
constexpr Rgb PEAK{127, 156, 191};
constexpr Rgb INPUT{210, 58, 44};
constexpr Rgb BOOST{242, 163, 58};
constexpr Rgb CUT{138, 36, 28};
constexpr Rgb SINGING{255, 236, 200};

// Alphas are clamped and kept to the 8-bit steps the surface can hold.
float alpha_step(float a) { return std::round(std::clamp(a, 0.0f, 1.0f) * 255.0f) / 255.0f; }

Colour colour(Rgb c, float alpha) {
  return {float(c.r) / 255.0f, float(c.g) / 255.0f, float(c.b) / 255.0f, alpha_step(alpha)};
}

float unit(float v) { return std::clamp(v, 0.0f, 1.0f); }

float y_of(const Rect& p, float db) { return p.y + p.h - ScopeDisplay::up(db) * p.h; }

float db_of_gain(float gain) { return 20.0f * std::log10(std::max(gain, MIN_GAIN)); }

Stroke stroke(float width) {
  return Stroke{width, lattica::core::LineCap::Round, lattica::core::LineJoin::Round, 4.0f};
}

void line(const PixmapMut& target, Colour c, const Transform& transform, float x0, float y0, float x1, float y1) {
  Path path;
  path.move_to(x0, y0).line_to(x1, y1);
  target.stroke_path(path, Paint::solid(c), stroke(1.0f), transform);
}

// A column shaded from `top_alpha` at its top to `bottom_alpha` at its bottom;
// one whose two alphas fall on the same step is flat.
ShadedColumn gradient_column(Rgb c, float x, float width, float top, float bottom, float top_alpha,
                             float bottom_alpha) {
  const Rect r{x, top, width, bottom - top};
  const Colour a = colour(c, top_alpha);
  const Colour b = colour(c, bottom_alpha);
  if (a == b) {
    const Colour flat = colour(c, 0.5f * (top_alpha + bottom_alpha));
    return {r, flat, flat};
  }
  return {r, a, b};
}


// The indices of the curve points the input line bends at, the first and last
// included: a point is left out when it and every point left out since the
// last kept one lie within a thousandth of a device pixel of the line from
// that point to the next.
template <class Curve>
void input_corners(const Curve& curve, const Transform& t, std::vector<std::size_t>& kept) {
  kept.clear();
  if (curve.empty()) return;
  const float scale = std::max({std::hypot(t.sx, t.kx), std::hypot(t.ky, t.sy), 1e-6f});
  const float near = 1.0f / (1024.0f * scale);
  kept.push_back(0);
  for (std::size_t i = 1; i + 1 < curve.size(); ++i) {
    const auto& from = curve[kept.back()];
    const auto& to = curve[i + 1];
    const float dx = to.x - from.x, dy = to.y_in - from.y_in;
    const float length = std::hypot(dx, dy);
    bool straight = length > 0.0f;
    for (std::size_t j = kept.back() + 1; j <= i && straight; ++j) {
      const float off = std::abs((curve[j].x - from.x) * dy - (curve[j].y_in - from.y_in) * dx) / length;
      const float along = (curve[j].x - from.x) * dx + (curve[j].y_in - from.y_in) * dy;
      straight = off <= near && along > 0.0f && along < length * length;
    }
    if (!straight) kept.push_back(i);
  }
  if (curve.size() > 1) kept.push_back(curve.size() - 1);
}

Rect plot_of(const Rect& r) { return {r.x + INSET, r.y + INSET, r.w - 2 * INSET, r.h - 2 * INSET}; }

// The legend that says the analysis listens to the sidechain: spaced capitals in
// the input spectrum's colour, right-aligned in the plot's top corner, in the
// band above the 0 dB line where the spectrum seldom reaches.
constexpr std::string_view SOURCE_LEGEND = "SIDECHAIN";
constexpr float LEGEND_SIZE = 6.5f;
constexpr float LEGEND_TRACKING = 0.18f;  // em between letters
constexpr float LEGEND_MARGIN = 4.0f;
constexpr float CAP_HEIGHT = 0.7f;  // of the face, in em

void draw_source_legend(const PixmapMut& target, const Rect& p, const Transform& transform, float fade) {
  lattica::text::Face& face = lattica::text::editor_face();
  lattica::text::Text& text = lattica::text::editor_text();
  const float scale = std::max(transform.horizontal_scale(), 1e-3f);
  const float gap = LEGEND_TRACKING * LEGEND_SIZE;
  float width = -gap;
  for (std::size_t i = 0; i < SOURCE_LEGEND.size(); ++i) {
    width += text.width(face, SOURCE_LEGEND.substr(i, 1), LEGEND_SIZE, scale) + gap;
  }
  float x = p.x + p.w - LEGEND_MARGIN - width;
  const float baseline = p.y + LEGEND_MARGIN + CAP_HEIGHT * LEGEND_SIZE;
  // A plot too small for the legend shows what fits of it, never more.
  const lattica::core::text::Clip plot{p.x, p.y, p.x + p.w, p.y + p.h};
  for (std::size_t i = 0; i < SOURCE_LEGEND.size(); ++i) {
    x += lattica::core::text::draw_clipped(text, target, SOURCE_LEGEND.substr(i, 1), face, LEGEND_SIZE,
                                           colour(INPUT, 0.9f * fade), transform, x, baseline, plot) +
         gap;
  }
}

// The background over the whole rectangle, then the frequency and level lines.
void draw_grid(const PixmapMut& target, const Rect& rect, const Transform& transform) {
  target.fill_rect(rect, Paint::solid(colour(BACKGROUND, 1.0f)), transform);
  const Rect p = plot_of(rect);
  if (!(p.w > 0.0f) || !(p.h > 0.0f)) return;
  const float bottom = p.y + p.h;
  const float right = p.x + p.w;
  for (float decade : {10.0f, 100.0f, 1000.0f, 10000.0f}) {
    for (float m : {1.0f, 2.0f, 5.0f}) {
      const float f = decade * m;
      if (f < ScopeDisplay::LOW_HZ || f > ScopeDisplay::HIGH_HZ) continue;
      const float x = p.x + ScopeDisplay::across(f) * p.w;
      line(target, colour(m == 1.0f ? GRID_MAJOR : GRID_MINOR, 1.0f), transform, x, p.y, x, bottom);
    }
  }
  const float zero_db =
      bottom - (-ScopeDisplay::FLOOR_DB / (ScopeDisplay::CEILING_DB - ScopeDisplay::FLOOR_DB)) * p.h;
  line(target, colour(GRID_MAJOR, 1.0f), transform, p.x, zero_db, right, zero_db);
  for (float level : {-12.0f, -24.0f, -36.0f, -48.0f, -60.0f}) {
    const float y = y_of(p, level);
    line(target, colour(GRID_MINOR, 1.0f), transform, p.x, y, right, y);
  }
}

// The device pixels `rect` covers wholly under an axis-keeping `transform`,
// in the target's coordinates (possibly outside it); empty when none.
lattica::core::IRect whole_pixels(const Rect& rect, const Transform& t) {
  const double x0 = std::ceil(double(t.sx) * rect.x + t.tx);
  const double x1 = std::floor(double(t.sx) * (double(rect.x) + rect.w) + t.tx);
  const double y0 = std::ceil(double(t.sy) * rect.y + t.ty);
  const double y1 = std::floor(double(t.sy) * (double(rect.y) + rect.h) + t.ty);
  const double limit = 1 << 24;
  if (!(x1 > x0) || !(y1 > y0) || !(std::abs(x0) < limit && std::abs(x1) < limit && std::abs(y0) < limit &&
                                     std::abs(y1) < limit)) {
    return {};
  }
  return {std::int32_t(x0), std::int32_t(y0), std::int32_t(x1 - x0), std::int32_t(y1 - y0)};
}

// The scope's marks in logical units. Under a transform of one scale and a
// translation (the editor's) they go through the column painter, which costs
// per pixel drawn rather than per vertex; under any other through the
// rasteriser's paths.
class Pen {
 public:
  Pen(const PixmapMut& target, const Transform& t, lattica::core::ColumnPainter& painter,
      std::vector<Point>& device)
      : target_(target), t_(t), painter_(painter), device_(device) {
    columns_ = target.data && t.kx == 0.0f && t.ky == 0.0f && t.sx > 0.0f && t.sx == t.sy &&
               std::isfinite(t.sx) && std::isfinite(t.tx) && std::isfinite(t.ty);
    if (columns_) painter_.begin(target);
  }

  // A polyline whose x never decreases, round capped and joined.
  void stroke(std::span<const Point> points, float width, Colour c) {
    if (points.empty()) return;
    if (columns_) {
      painter_.stroke(device(points), width * t_.sx, c);
      return;
    }
    Path path;
    path.move_to(points.front().x, points.front().y);
    for (const Point& q : points.subspan(1)) path.line_to(q.x, q.y);
    target_.stroke_path(path, Paint::solid(c), ::ombrel::stroke(width), t_);
  }

  // The area between the polyline and the level `bottom`; through the column
  // painter, the rows `done` gives are painted already.
  void fill_under(std::span<const Point> points, float bottom, Colour c,
                  std::span<const lattica::core::ColumnPainter::Run> done) {
    if (points.size() < 2) return;
    if (columns_) {
      painter_.fill_under(device(points), t_.sy * bottom + t_.ty, c, done);
      return;
    }
    Path area;
    area.move_to(points.front().x, bottom);
    for (const Point& q : points) area.line_to(q.x, q.y);
    area.line_to(points.back().x, bottom).close();
    target_.fill_path(area, Paint::solid(c), lattica::core::FillRule::Winding, t_);
  }

  void dot(Point centre, float radius, Colour c) {
    if (columns_) {
      painter_.disc(t_.map(centre), radius * t_.sx, c);
      return;
    }
    Path path;
    path.circle(centre.x, centre.y, radius);
    target_.fill_path(path, Paint::solid(c), lattica::core::FillRule::Winding, t_);
  }

  bool columns() const { return columns_; }

  // The points in device pixels (valid until the next call).
  std::span<const Point> device(std::span<const Point> points) {
    device_.clear();
    for (const Point& q : points) device_.push_back(t_.map(q));
    return device_;
  }

 private:
  const PixmapMut& target_;
  const Transform& t_;
  lattica::core::ColumnPainter& painter_;
  std::vector<Point>& device_;
  bool columns_ = false;
};

}  // namespace

float ScopeDisplay::across(float frequency) { return unit(std::log(frequency / LOW_HZ) / LN_RANGE); }

float ScopeDisplay::up(float db) { return unit((db - FLOOR_DB) / (CEILING_DB - FLOOR_DB)); }

float ScopeDisplay::input_at(float frequency) const {
  const float e = across(frequency) * float(SPECTRUM_POINTS - 1);
  const std::size_t i = std::min(static_cast<std::size_t>(std::floor(e)), SPECTRUM_POINTS - 2);
  return held_[i] + (held_[i + 1] - held_[i]) * (e - float(i));
}

bool ScopeDisplay::draw_grid_layer(const PixmapMut& target, const Rect& rect, const Transform& t,
                                   std::span<lattica::core::ColumnPainter::Run> solid, Colour area) {
  if (t.kx != 0.0f || t.ky != 0.0f || !(t.sx > 0.0f) || !(t.sy > 0.0f) || !target.data) return false;
  // The grid's anti-aliased lines must stay off the pixels the rectangle
  // covers in part, which the layer does not hold.
  if (t.sx * (INSET - 1.0f) < 1.0f || t.sy * (INSET - 1.0f) < 1.0f) return false;
  const lattica::core::IRect whole = whole_pixels(rect, t);
  if (whole.empty()) return false;
  // The layer is drawn with the target's transform moved by whole pixels, so
  // its pixels are the ones a direct draw would leave; only the translation's
  // fraction of a pixel, the scale and the rectangle decide them.
  const auto fraction = [](double v) { return float(v - std::floor(v)); };
  const float fx = fraction(double(t.sx) * rect.x + t.tx), fy = fraction(double(t.sy) * rect.y + t.ty);
  if (!grid_ || !(grid_->rect == rect) || grid_->sx != t.sx || grid_->sy != t.sy || grid_->fx != fx ||
      grid_->fy != fy || grid_->pixels.width() != std::uint32_t(whole.w) ||
      grid_->pixels.height() != std::uint32_t(whole.h)) {
    GridLayer layer{lattica::core::Pixmap(std::uint32_t(whole.w), std::uint32_t(whole.h)), rect, t.sx, t.sy, fx, fy,
                    {}, std::nullopt};
    Transform moved = t;
    moved.tx -= float(whole.x);
    moved.ty -= float(whole.y);
    draw_grid(layer.pixels.as_mut(), rect, moved);
    grid_ = std::move(layer);
  }
  // Pixels the rectangle covers in part take the background as a direct draw
  // blends it; at whole-pixel positions there are none.
  const bool edges = double(t.sx) * rect.x + t.tx != double(whole.x) ||
                     double(t.sy) * rect.y + t.ty != double(whole.y) ||
                     double(t.sx) * (double(rect.x) + rect.w) + t.tx != double(whole.right()) ||
                     double(t.sy) * (double(rect.y) + rect.h) + t.ty != double(whole.bottom());
  if (edges) target.fill_rect(rect, Paint::solid(colour(BACKGROUND, 1.0f)), t);
  const lattica::core::IRect frame{0, 0, std::int32_t(target.width), std::int32_t(target.height)};
  const std::optional<lattica::core::IRect> shown = whole.intersect(frame);
  // Runs must lie within the pixels copied here; the others are painted by
  // the caller as any pixel is.
  using Run = lattica::core::ColumnPainter::Run;
  bool any = false;
  // The rows and columns the runs left reach: [top, bottom) and [left, right).
  std::int32_t top = 0, bottom = 0, left = 0, right = 0;
  if (solid.size() == target.width) {
    for (std::size_t x = 0; x < solid.size(); ++x) {
      Run& run = solid[x];
      if (run.from >= run.to) continue;
      if (!shown || std::int32_t(x) < shown->x || std::int32_t(x) >= shown->right() || run.from < shown->y ||
          run.to > shown->bottom()) {
        run = {};
        continue;
      }
      if (!any) {
        top = run.from;
        bottom = run.to;
        left = std::int32_t(x);
      }
      any = true;
      top = std::min(top, run.from);
      bottom = std::max(bottom, run.to);
      right = std::int32_t(x) + 1;
    }
  }
  if (!shown) return true;
  if (any && (!grid_->area || !(*grid_->area == area))) {
    grid_->under = grid_->pixels;
    lattica::core::composite_over(grid_->under.as_mut(), area);
    grid_->area = area;
  }
  const lattica::core::PixmapRef src = grid_->pixels.as_ref();
  const lattica::core::PixmapRef under = grid_->under.as_ref();
  // Each column's run as its first row and its length apart, so that the
  // test below reads them without unpicking pairs.
  run_from_.resize(solid.size());
  run_rows_.resize(solid.size());
  if (any) {
    for (std::int32_t x = left; x < right; ++x) {
      const Run& run = solid[std::size_t(x)];
      run_from_[std::size_t(x)] = std::uint32_t(run.from);
      run_rows_[std::size_t(x)] = std::uint32_t(run.to - run.from);
    }
  }
  for (std::int32_t row = 0; row < shown->h; ++row) {
    const std::int32_t y = shown->y + row;
    const std::size_t sy = std::size_t(y - whole.y);
    std::uint32_t* out = target.data + std::size_t(y) * target.width + std::size_t(shown->x);
    const std::uint32_t* grid = src.data + sy * src.width + std::size_t(shown->x - whole.x);
    if (!any || y < top || y >= bottom) {
      std::memcpy(out, grid, std::size_t(shown->w) * 4);
      continue;
    }
    // Columns no run reaches are copied whole; between them, pixel by pixel
    // from the layer that holds the area or the one that does not.
    const std::size_t from = std::size_t(left - shown->x), to = std::size_t(right - shown->x);
    std::memcpy(out, grid, from * 4);
    std::memcpy(out + to, grid + to, (std::size_t(shown->w) - to) * 4);
    const std::uint32_t* filled = under.data + sy * under.width + std::size_t(shown->x - whole.x);
    const std::uint32_t* run_from = run_from_.data() + shown->x;
    const std::uint32_t* run_rows = run_rows_.data() + shown->x;
    // A select without branches, which the compiler turns into vector code.
    for (std::size_t x = from; x < to; ++x) {
      const std::uint32_t inside = 0u - std::uint32_t(std::uint32_t(y) - run_from[x] < run_rows[x]);
      out[x] = (filled[x] & inside) | (grid[x] & ~inside);
    }
  }
  return true;
}

bool ScopeDisplay::update(const lattica::EditorState& state) {
  const lattica::Live& live = state.live();
  const double now = state.clock();
  if (!live.frame.empty() && last_frame_ != live.frame_version) {
    last_frame_ = live.frame_version;
    if (auto obs = Observation::from_frame(std::span<const std::uint32_t>(live.frame))) {
      push(*obs);
      arrival_ms_ = now;
      unshown_ = true;
    }
  }
  const bool was_live = live_;
  live_ = observation_.has_value() && now - arrival_ms_ < STALE_MS;
  const bool was_sidechain = sidechain_;
  sidechain_ = Source < state.model().size() && state.model().value(Source) == 1.0f;
  // A clock that went backwards (a new editor clock) does not hold frames back.
  const bool due = !asked_ms_ || now - *asked_ms_ >= FRAME_MS || now < *asked_ms_;
  if ((unshown_ && due) || was_live != live_ || was_sidechain != sidechain_) {
    unshown_ = false;
    asked_ms_ = now;
    return true;
  }
  return false;
}

void ScopeDisplay::push(const Observation& observation) {
  // The reference is kept as the frame carries it (modulo 2^24), so after a
  // wrap the next frames and a later restart still compare against it rightly.
  const std::uint64_t time = observation.time % TIME_RANGE;
  std::uint64_t t = time;
  const bool restart = hold_time_ && t < *hold_time_ && *hold_time_ - t <= TIME_RANGE / 2;
  if (!hold_time_ || restart || held_.size() != SPECTRUM_POINTS) {
    hold_time_ = time;
    held_.assign(observation.spectrum.begin(), observation.spectrum.end());
  } else {
    if (t < *hold_time_) t += TIME_RANGE;  // wrapped
    const double elapsed = double(t - *hold_time_);
    hold_time_ = time;
    const float decay =
        float(elapsed / std::max(double(observation.sample_rate), 1.0) * HOLD_FALL_DB_PER_S);
    for (std::size_t k = 0; k < SPECTRUM_POINTS; ++k) {
      const float fallen = held_[k] - decay;
      const float now = observation.spectrum[k];
      held_[k] = std::isnan(now) ? fallen : std::max(fallen, now);
    }
  }
  observation_ = observation;
}

void ScopeDisplay::curve(const Rect& p, const Transform& transform) {
  const Observation& obs = *observation_;
  // One point per unit of width; a plot wider than any screen is sampled more
  // coarsely rather than allocating without bound.
  const std::size_t columns = static_cast<std::size_t>(std::clamp(std::ceil(p.w), 1.0f, float(MAX_COLUMNS)));
  curve_.clear();
  const Response response(obs);
  const float step = p.w / float(columns) > 1.0f ? p.w / float(columns) : 1.0f;
  for (std::size_t i = 0; i <= columns; ++i) {
    const float x = p.x + std::min(float(i) * step, p.w);
    const float f = LOW_HZ * std::pow(HIGH_HZ / LOW_HZ, (x - p.x) / p.w);
    const float level = input_at(f);
    curve_.push_back({x, y_of(p, level), y_of(p, level + db_of_gain(response.at(f)))});
  }
  // The input level is interpolated linearly between the spectrum's points,
  // so about half the curve points lie on the line through their neighbours;
  // drawing costs grow with every vertex, the pixels do not change.
  input_corners(curve_, transform, corners_);
  input_line_.clear();
  for (const std::size_t i : corners_) input_line_.push_back({curve_[i].x, curve_[i].y_in});
}

template <class Visit>
void ScopeDisplay::for_each_peak(const Rect& p, Visit visit) const {
  const Observation& obs = *observation_;
  const std::size_t peaks = std::min<std::size_t>(obs.peak_count, SHOWN_PEAKS);
  for (std::size_t k = 0; k < peaks; ++k) {
    const PeakView& peak = obs.peaks[k];
    if (!(peak.frequency >= LOW_HZ && peak.frequency <= HIGH_HZ)) continue;
    visit(p.x + across(peak.frequency) * p.w, peak.confidence);
  }
}

void ScopeDisplay::draw(const PixmapMut& target, const Rect& rect, const Transform& transform) {
  // A rectangle that is empty or not finite draws nothing; one too small for the
  // plot draws only its background.
  const bool finite = std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.w) && std::isfinite(rect.h);
  if (!finite || !(rect.w > 0.0f) || !(rect.h > 0.0f)) return;
  const Rect p = plot_of(rect);
  const float bottom = p.y + p.h;
  const bool marks = p.w > 0.0f && p.h > 0.0f && observation_ && held_.size() == SPECTRUM_POINTS;
  const float fade = live_ ? 1.0f : DIM;
  const Colour area = colour(INPUT, 0.07f * fade);
  Pen pen(target, transform, painter_, scratch_);
  if (marks) curve(p, transform);
  const std::vector<Point>& input_line = input_line_;

  // Where the input area covers whole pixels it is copied with the grid from a
  // layer that has it composited already, except under the peak lines, which
  // lie below it.
  std::span<lattica::core::ColumnPainter::Run> solid;
  if (marks && pen.columns()) {
    solid_.resize(target.width);
    solid = solid_;
    painter_.solid_under(pen.device(input_line), transform.sy * bottom + transform.ty, solid);
    for_each_peak(p, [&](float x, float) {
      const float centre = transform.sx * x + transform.tx, reach = 0.5f * transform.sx + 1.0f;
      const auto from = std::size_t(std::clamp(std::floor(centre - reach), 0.0f, float(target.width)));
      const auto to = std::size_t(std::clamp(std::ceil(centre + reach), 0.0f, float(target.width)));
      std::fill(solid.begin() + std::ptrdiff_t(from), solid.begin() + std::ptrdiff_t(to),
                lattica::core::ColumnPainter::Run{});
    });
  }
  if (!draw_grid_layer(target, rect, transform, solid, area)) {
    draw_grid(target, rect, transform);
    solid = {};
  }
  if (sidechain_ && p.w > 0.0f && p.h > 0.0f) draw_source_legend(target, p, transform, fade);
  if (!marks) return;
  const Observation& obs = *observation_;

  for_each_peak(p, [&](float x, float confidence) {
    const Point ends[] = {{x, p.y}, {x, bottom}};
    pen.stroke(ends, 1.0f, colour(PEAK, (0.45f * unit(confidence) + 0.15f) * fade));
  });

  pen.fill_under(input_line, bottom, area, solid);

  const std::vector<CurvePoint>& curve = curve_;
  shaded_.clear();
  for (std::size_t i = 0; i + 1 < curve.size(); ++i) {
    const CurvePoint& a = curve[i];
    const CurvePoint& b = curve[i + 1];
    const float width = b.x - a.x;
    if (a.y_in - a.y_out > COLUMN_MIN) {
      shaded_.push_back(gradient_column(BOOST, a.x, width, a.y_out, a.y_in, fade, 0.2f * fade));
    } else if (a.y_out - a.y_in > COLUMN_MIN) {
      shaded_.push_back(gradient_column(CUT, a.x, width, a.y_in, a.y_out, 0.4f * fade, 0.05f * fade));
    }
  }
  target.fill_columns(shaded_, transform);

  pen.stroke(input_line, 1.0f, colour(INPUT, 0.9f * fade));

  // The output curve where it departs from the input, piece by piece.
  const float apart = p.h / 168.0f;  // half a decibel
  const auto departs = [&](std::size_t i) { return std::abs(curve[i].y_in - curve[i].y_out) > apart; };
  const Colour output = colour(BOOST, fade);
  std::vector<Point>& line_points = output_line_;
  line_points.clear();
  for (std::size_t i = 0; i < curve.size(); ++i) {
    const bool shown = departs(i) || (i > 0 && departs(i - 1)) || (i + 1 < curve.size() && departs(i + 1));
    if (shown) line_points.push_back({curve[i].x, curve[i].y_out});
    if ((!shown || i + 1 == curve.size()) && !line_points.empty()) {
      pen.stroke(line_points, 1.5f, output);
      line_points.clear();
    }
  }

  for (const VoiceView& voice : obs.voices) {
    if (voice.kind == VoiceKind::Free || !(voice.frequency >= LOW_HZ && voice.frequency <= HIGH_HZ)) continue;
    const float x = p.x + across(voice.frequency) * p.w;
    const float level_db = input_at(voice.frequency);
    const float y = bottom - unit((db_of_gain(obs.response(voice.frequency)) + level_db - FLOOR_DB) /
                                  (CEILING_DB - FLOOR_DB)) *
                                 p.h;
    const float level = unit(voice.level);
    Colour c;
    float radius = 1.5f;
    switch (voice.kind) {
      case VoiceKind::Playing:
        c = colour(BOOST, (0.65f * level + 0.35f) * fade);
        radius = level + 1.5f;
        break;
      case VoiceKind::Singing:
        c = colour(SINGING, (0.3f * level + 0.7f) * fade);
        radius = level + 2.5f;
        break;
      default:
        c = colour(BOOST, (0.4f * level + 0.2f) * fade);
        break;
    }
    pen.dot({x, y}, radius, c);
  }
}

}  // namespace ombrel
