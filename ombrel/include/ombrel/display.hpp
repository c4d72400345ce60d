#pragma once
// The scope in the middle of the faceplate: the input spectrum with a falling
// peak hold, the output (input plus the effect's response), shaded columns where
// the effect boosts or cuts, the detected peaks and a dot per sounding voice, on
// a log frequency axis from 40 Hz to 16 kHz and a level axis from −78 to +6 dB.
// It dims when observation frames stop arriving.
#include <cstdint>
#include <optional>
#include <vector>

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
  // and the staleness from its clock; answers whether the widget must be redrawn.
  bool update(const lattica::EditorState& state) override;
  // [main-thread] Paints background, grid and, with an observation, everything
  // drawn from it. Allocates only the curve points and the shaded columns (one
  // per pixel column).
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

 private:
  // The held level at `frequency`, linearly interpolated between points.
  float input_at(float frequency) const;

  std::optional<std::uint64_t> last_frame_;
  std::optional<std::uint64_t> hold_time_;
  std::vector<float> held_;
  std::optional<Observation> observation_;
  double arrival_ms_ = 0.0;
  bool live_ = false;
};

}  // namespace ombrel
