#pragma once
// The scope in the middle of the faceplate: the input spectrum with a falling
// peak hold, the output (input plus the effect's response), shaded columns where
// the effect boosts or cuts, the detected peaks and a dot per sounding voice, on
// a log frequency axis from 40 Hz to 16 kHz and a level axis from −78 to +6 dB.
// It dims when observation frames stop arriving. The spectrum is that of the
// analysis signal; while Source is Sidechain the scope says so in its corner.
//
// While music plays it is the editor's main cost, so it is redrawn at about 30
// frames per second whatever the rate of observation frames (each frame is
// still folded into the hold as it arrives), and the background and grid,
// which change only with the zoom, are drawn once into a layer and copied
// (where the input area covers whole pixels, from a copy of the layer with the
// area's colour composited already). Under the editor's transforms (one scale
// and a translation) the marks are drawn column by column by a painter whose
// cost grows with the pixels drawn rather than with the curves' vertices.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lattica/core/columns.hpp"
#include "lattica/editor/editor_state.hpp"
#include "ombrel/observe.hpp"

namespace ombrel {

class ScopeDisplay final : public lattica::EditorWidget {
 public:
  static constexpr float LOW_HZ = 40.0f;
  static constexpr float HIGH_HZ = 16000.0f;
  static constexpr float FLOOR_DB = -78.0f;
  static constexpr float CEILING_DB = 6.0f;
  // Without a new frame for this long the drawing dims to DIM.
  static constexpr double STALE_MS = 250.0;
  // A new observation is shown at most this long after the last redraw: about
  // 30 frames per second, every second tick of a 16 ms editor timer.
  static constexpr double FRAME_MS = 30.0;
  static constexpr float DIM = 0.45f;
  // How fast the held spectrum falls.
  static constexpr double HOLD_FALL_DB_PER_S = 60.0;
  // Frame times are engine samples modulo 2^24; a step back of at most half
  // that range is a restart of the engine's clock, a longer one a wrap.
  static constexpr std::uint64_t TIME_RANGE = std::uint64_t{1} << 24;

  // Plot positions: 0..1 across (log frequency) and up (level).
  static float across(float frequency);
  static float up(float db);

  // [main-thread] Takes a new observation frame from the state's live readings
  // and the staleness from its clock; answers whether the widget must be
  // redrawn: when it dims or brightens, when Source switches between Input and
  // Sidechain (the legend comes or goes), and when an observation not yet shown
  // is there and FRAME_MS have passed since the last redraw it asked for.
  bool update(const lattica::EditorState& state) override;
  // [main-thread] Paints background, grid and, with an observation, everything
  // drawn from it. Allocates only when its scratch (curve points and shaded
  // columns, one per unit of width; a row's worth per device column) must
  // grow, and the grid layer when the scale or the rectangle's position within
  // a pixel changed.
  void draw(const lattica::core::PixmapMut& target, const lattica::Rect& rect,
            const lattica::core::Transform& transform) override;

  // [main-thread] Folds one observation into the held spectrum and keeps it as
  // the latest (update does this for every new frame; tests feed it directly).
  void push(const Observation& observation);
  // [main-thread] Marks the latest observation as arrived at `now_ms`.
  void set_arrival(double now_ms) { arrival_ms_ = now_ms; }

  const std::vector<float>& held() const { return held_; }
  const std::optional<Observation>& observation() const { return observation_; }
  bool live() const { return live_; }
  // Whether the analysis listens to the sidechain (Source), as of the last update.
  bool sidechain() const { return sidechain_; }

 private:
  // The background and grid, drawn once per scale into device pixels: the
  // pixels the rectangle covers wholly, with the transform's translation
  // modulo whole pixels. Copying them gives exactly what drawing them gives.
  struct GridLayer {
    lattica::core::Pixmap pixels;
    lattica::Rect rect;
    float sx = 0.0f, sy = 0.0f, fx = 0.0f, fy = 0.0f;
    // The same with the input area's colour composited over every pixel, for
    // the colour in `area` (built when first needed).
    lattica::core::Pixmap under;
    std::optional<lattica::core::Colour> area;
  };

  // The held level at `frequency`, linearly interpolated between points.
  float input_at(float frequency) const;
  // Background and grid from the layer (rebuilt when stale) under a transform
  // that keeps the axes; answers false, drawing nothing, under any other.
  // Within the rows `solid` gives for each device column (one per target
  // column, or none) the pixels come with `area` composited over them; runs
  // the layer does not hold are emptied.
  bool draw_grid_layer(const lattica::core::PixmapMut& target, const lattica::Rect& rect,
                       const lattica::core::Transform& transform,
                       std::span<lattica::core::ColumnPainter::Run> solid, lattica::core::Colour area);
  // The curve points over plot rectangle `p` and the input line's corners.
  void curve(const lattica::Rect& p, const lattica::core::Transform& transform);
  // visit(x, confidence) for every peak shown, x in logical units.
  template <class Visit>
  void for_each_peak(const lattica::Rect& p, Visit visit) const;

  std::optional<std::uint64_t> last_frame_;
  std::optional<std::uint64_t> hold_time_;
  std::vector<float> held_;
  std::optional<Observation> observation_;
  double arrival_ms_ = 0.0;
  bool live_ = false;
  bool sidechain_ = false;
  // An observation arrived that no redraw has shown yet, and the clock when
  // update last asked for a redraw.
  bool unshown_ = false;
  std::optional<double> asked_ms_;
  std::optional<GridLayer> grid_;
  // Scratch reused from frame to frame: the curve (one point per unit of the
  // plot's width), the input line's corners and the line through them, the
  // output line's piece being drawn, points in device pixels, and the shaded
  // columns.
  struct CurvePoint {
    float x, y_in, y_out;
  };
  std::vector<CurvePoint> curve_;
  std::vector<std::size_t> corners_;
  std::vector<lattica::Point> input_line_;
  std::vector<lattica::Point> output_line_;
  std::vector<lattica::Point> scratch_;
  std::vector<lattica::core::ShadedColumn> shaded_;
  lattica::core::ColumnPainter painter_;
  // Per device column, the rows the input area covers wholly.
  std::vector<lattica::core::ColumnPainter::Run> solid_;
  // The same runs' first rows and lengths, one array each.
  std::vector<std::uint32_t> run_from_;
  std::vector<std::uint32_t> run_rows_;
};

}  // namespace ombrel
