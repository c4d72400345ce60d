#pragma once

#include "lattica/core/widget.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace lattica::core {

// Display-only widgets fed from engine telemetry: a two-column segmented
// level meter with peak hold, and a waveform scope. The editor's live
// wrappers own the feeding (`Ballistics::update` per tick, the scope's
// samples replaced with a window chosen by `trigger`); drawing only reads.
// Everything here is [main-thread] unless marked otherwise.

/// How a meter looks and moves. Colours are straight RGBA.
struct MeterStyle {
    struct Stop {
        float db = 0.0f;
        Colour colour;
    };

    Colour background = Colour::rgba8(20, 18, 19); ///< behind and between segments
    double hold_ms = 1500.0;                       ///< peak hold before the peak falls
    float floor = -48.0f;                          ///< dB at the bottom
    float ceiling = 6.0f;                          ///< dB at the top
    float gap = 1.0f;                              ///< logical units between segments and columns
    std::array<Stop, 3> stops = {Stop{-18.0f, Colour::rgba8(47, 196, 75)}, Stop{-6.0f, Colour::rgba8(242, 165, 26)},
                                 Stop{0.0f, Colour::rgba8(226, 38, 46)}};
    float unlit = 0.18f;     ///< brightness of unlit segments, 0..1
    float fall = 24.0f;      ///< level release, dB per second
    float peak_fall = 24.0f; ///< held-peak release, dB per second
    std::uint16_t segments = 27;

    /// The ramp colour at `db`: the first stop's colour at or below it, the
    /// linear blend between two stops, the last stop's colour above it.
    /// [any-thread]
    [[nodiscard]] Colour colour_at(float db) const;
    /// The unlit segment colour at `db`: `colour_at` dimmed towards the
    /// background by `unlit`. [any-thread]
    [[nodiscard]] Colour unlit_at(float db) const;
};

/// Meter levels with instant attack, linear release and peak hold, in dB.
/// Levels start (and go dark) at −∞.
struct Ballistics {
    static constexpr float SILENT = -std::numeric_limits<float>::infinity();
    struct Channel {
        float level = SILENT;
        float peak = SILENT;
        double peak_ms = 0.0; ///< when the peak was set
    };

    bool started = false;
    double last_ms = 0.0;
    std::uint8_t channels_seen = 0; ///< 0–2, never decreases
    std::array<Channel, 2> channel{};

    /// Takes `channels` (only the first two count) linear amplitudes at time
    /// `now_ms` (editor clock). Answers whether the meter looks different:
    /// more channels seen, or a level or peak moved by 0.05 dB or more. An
    /// amplitude of 0 or NaN lets the level fall; levels below
    /// `style.floor` − 1 dB become −∞. [main-thread]
    bool update(std::size_t channels, std::array<float, 2> levels, const MeterStyle& style, double now_ms);
};

/// A two-column segmented level meter; column 1 repeats channel 0 while
/// only one channel was ever seen.
class Meter final : public Widget {
public:
    explicit Meter(std::shared_ptr<Ballistics> levels = std::make_shared<Ballistics>(), MeterStyle style = {});

    [[nodiscard]] const std::shared_ptr<Ballistics>& levels() const { return levels_; }
    [[nodiscard]] const MeterStyle& style() const { return style_; }

    void draw(const PixmapMut& target, const Rect& rect, const Transform& transform,
              const WidgetState& state) override;

private:
    std::shared_ptr<Ballistics> levels_;
    MeterStyle style_;
};

/// How a scope looks.
struct ScopeStyle {
    struct Axis {
        Colour colour;
        float width = 1.0f;
    };
    std::optional<Axis> axis;                  ///< a centre line drawn over the trace
    Colour trace = Colour::rgba8(226, 38, 46);
    float range = 1.0f;                        ///< samples are clamped to ±range
    float hysteresis = 0.01f;                  ///< for `trigger`
    float line_width = 1.0f;                   ///< also the vertical inset
};

/// A short waveform drawn as a round-jointed polyline about the centre line.
class Scope final : public Widget {
public:
    using Style = ScopeStyle;

    explicit Scope(std::shared_ptr<std::vector<float>> samples = std::make_shared<std::vector<float>>(),
                   Style style = {});

    /// The samples drawn, oldest first; the feeder replaces them.
    [[nodiscard]] const std::shared_ptr<std::vector<float>>& samples() const { return samples_; }
    [[nodiscard]] const Style& style() const { return style_; }

    /// Draws the samples across the rectangle (a flat centre line without
    /// samples). A negative or NaN range is fatal: "min > max, or either
    /// was NaN". A zero range draws every sample on the centre line.
    void draw(const PixmapMut& target, const Rect& rect, const Transform& transform,
              const WidgetState& state) override;

private:
    std::shared_ptr<std::vector<float>> samples_;
    Style style_;
};

/// The start of the `window` samples to show so that a periodic signal
/// stands still: the last rising zero crossing (armed by a dip below
/// −`hysteresis`) among the first len − window + 1 positions, or the newest
/// window when there is none; 0 when the window is longer than the list.
/// Never reads beyond the samples, whatever `window` is. [any-thread]
[[nodiscard]] std::size_t trigger(std::span<const float> samples, std::size_t window, float hysteresis);

} // namespace lattica::core
