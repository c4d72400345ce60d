#pragma once

#include "lattica/core/embedded.hpp"
#include "lattica/core/raster.hpp"
#include "lattica/model/geometry.hpp"
#include "lattica/model/layout.hpp"
#include "lattica/model/widget_state.hpp"

#include <array>
#include <cstddef>
#include <memory>

namespace lattica::core {

// Widgets only draw. A widget receives its control's logical rectangle, the
// logical→target transform (a scale, plus a translation when the target is a
// damage crop) and the control's state, and paints into the target with
// SourceOver. Input never reaches a widget: the gesture recogniser and the
// controller turn it into new states.
//
// Everything here is [main-thread] (the editor thread): sprite widgets share
// their skin's decoded frames without locking.

using lattica::FaderGeometry;
using lattica::WidgetState;

/// Draws one control of a layout.
class Widget {
public:
    virtual ~Widget() = default;
    /// Paints the control at logical `rect` through `transform` into `target`.
    /// Only pixels inside `target` are touched. [main-thread]
    virtual void draw(const PixmapMut& target, const Rect& rect, const Transform& transform,
                      const WidgetState& state) = 0;
    /// True when the widget draws a dimmed control's look itself, so the
    /// compositor must not dim it again. [main-thread]
    [[nodiscard]] virtual bool draws_dimmed() const { return false; }
};

/// `value` clamped to 0..1; NaN counts as 0 so that frame indexes and angles
/// stay defined. [any-thread]
[[nodiscard]] float clamp_unit(float value);

/// Rotation by (clamp(value) − 0.5) × `sweep` degrees clockwise about
/// (cx, cy). [any-thread]
[[nodiscard]] Transform knob_rotation(float cx, float cy, float value, float sweep);

/// The frame of a `count`-frame filmstrip for `value`:
/// min(count − 1, round(clamp(value) × (count − 1))); 0 when count is 0.
/// [any-thread]
[[nodiscard]] std::size_t filmstrip_frame(std::size_t count, float value);

/// The body frame (1 … frames − 1) of a sprite knob whose body pattern
/// repeats every `period` degrees: the body rotation nearest to the
/// pointer's angle modulo the period. A phase within half a step of a full
/// period wraps to frame 1. Requires `period` > 0 and at least two frames
/// (fatal otherwise). [any-thread]
[[nodiscard]] std::size_t knob_body_frame(std::size_t frames, float value, float sweep, float period);

/// The frame of a sprite switch: with up to two frames, 1 when value ≥ 0.5
/// (lit) else 0; with more, the nearest of the evenly spread frames.
/// [any-thread]
[[nodiscard]] std::size_t switch_frame(std::size_t frames, float value);

/// The frame of a sprite tab: with fewer than four frames 1 when selected;
/// with four or more (value ≥ 0.5) + 2 × selected. [any-thread]
[[nodiscard]] std::size_t tab_frame(std::size_t frames, float value, bool selected);

/// A rectangle with quadratic corners of radius min(radius, w/2, h/2), never
/// negative; a NaN radius gives the smaller half side (a pill). [any-thread]
[[nodiscard]] Path rounded_rect(const Rect& rect, float radius);

/// Fills `rect` rounded by min(4, 0.3 × min(w, h)), anti-aliased, non-zero
/// winding, SourceOver. [main-thread]
void fill_rounded(const PixmapMut& target, Colour colour, const Rect& rect, const Transform& transform);

/// Draws `pixmap`, rendered at device scale `s`, with its top-left corner at
/// logical (x, y) so that its pixels land one to one on device pixels when
/// `transform` is a plain scale: transform · translate(x, y) · scale(1/s),
/// SourceOver, bilinear. [main-thread]
void draw_one_to_one(const PixmapMut& target, const Pixmap& pixmap, const Transform& transform, float x, float y,
                     float s);

/// The orange accent of the vector widgets.
inline constexpr Colour ACCENT = Colour::rgba8(255, 154, 46);

// ---------------------------------------------------------------- sprites

/// A knob drawn from a skin. With a body pattern period: frame 0 is the
/// pointer layer (rotated), frames 1… the body at evenly spaced phases of
/// one period (chosen, never rotated). Without: a body with an optional
/// rotated pointer (one or two frames) or a filmstrip (three or more). A
/// skin without frames, or with a period and one frame, is fatal when drawn.
class SpriteKnob final : public Widget {
public:
    explicit SpriteKnob(std::shared_ptr<SkinRaster> skin);
    void draw(const PixmapMut& target, const Rect& rect, const Transform& transform,
              const WidgetState& state) override;

private:
    std::shared_ptr<SkinRaster> skin_;
    float sweep_;
    float period_;
};

/// A toggle, button or radio key drawn from a skin (`switch_frame`).
class SpriteSwitch final : public Widget {
public:
    explicit SpriteSwitch(std::shared_ptr<SkinRaster> skin) : skin_(std::move(skin)) {}
    void draw(const PixmapMut& target, const Rect& rect, const Transform& transform,
              const WidgetState& state) override;

private:
    std::shared_ptr<SkinRaster> skin_;
};

/// A tab drawn from a skin (`tab_frame`).
class SpriteTab final : public Widget {
public:
    explicit SpriteTab(std::shared_ptr<SkinRaster> skin) : skin_(std::move(skin)) {}
    void draw(const PixmapMut& target, const Rect& rect, const Transform& transform,
              const WidgetState& state) override;

private:
    std::shared_ptr<SkinRaster> skin_;
};

/// A fader or selector drawn from a skin. One frame: the vector slot (with
/// ticks in selector mode) under that frame as the cap. More: frame 0 the
/// track, frame 1 (when there are more than two) a fill pattern tiled from
/// the cap's centre down, and the last frame the cap; a four-frame skin is
/// track, fill, cap, dimmed cap and then draws a dimmed fader itself.
class SpriteFader final : public Widget {
public:
    SpriteFader(std::shared_ptr<SkinRaster> skin, bool selector);
    void draw(const PixmapMut& target, const Rect& rect, const Transform& transform,
              const WidgetState& state) override;
    [[nodiscard]] bool draws_dimmed() const override;

private:
    std::shared_ptr<SkinRaster> skin_;
    bool selector_;
};

// ----------------------------------------------------------------- vectors

/// A vector knob: track arc, value arc from `origin`, body disc and pointer.
class Knob final : public Widget {
public:
    /// Track, accent, body, body lit, pointer.
    static constexpr std::array<Colour, 5> PALETTE = {
        Colour::rgba8(70, 70, 74), ACCENT, Colour::rgba8(38, 38, 42), Colour::rgba8(52, 52, 58),
        Colour::rgba8(236, 236, 236)};

    /// A polyline arc of `radius` about (cx, cy) from angle `from` to `to`,
    /// degrees clockwise from 12 o'clock, with about one segment per 3
    /// device pixels at `scale` (2 to 512 segments). [any-thread]
    [[nodiscard]] static Path arc(float cx, float cy, float radius, float from, float to, float scale);
    /// Whether a value arc is drawn: its span exceeds 0.01°. [any-thread]
    [[nodiscard]] static bool draws_value_arc(const WidgetState& state);

    void draw(const PixmapMut& target, const Rect& rect, const Transform& transform,
              const WidgetState& state) override;
};

/// A vector fader: slot, value fill, cap and cap line.
class Fader final : public Widget {
public:
    /// Track, accent, cap, cap lit, cap line.
    static constexpr std::array<Colour, 5> PALETTE = {
        Colour::rgba8(70, 70, 74), ACCENT, Colour::rgba8(58, 58, 64), Colour::rgba8(74, 74, 82),
        Colour::rgba8(236, 236, 236)};
    void draw(const PixmapMut& target, const Rect& rect, const Transform& transform,
              const WidgetState& state) override;
};

/// A vector selector: slot with one tick pair per position, cap and cap line.
class Selector final : public Widget {
public:
    /// The fader's five colours, then the ticks.
    static constexpr std::array<Colour, 6> PALETTE = {
        Colour::rgba8(70, 70, 74), ACCENT, Colour::rgba8(58, 58, 64), Colour::rgba8(74, 74, 82),
        Colour::rgba8(236, 236, 236), Colour::rgba8(150, 150, 158)};
    /// The tick count for `positions`: at least 2. [any-thread]
    [[nodiscard]] static std::size_t ticks(std::uint16_t positions);
    void draw(const PixmapMut& target, const Rect& rect, const Transform& transform,
              const WidgetState& state) override;
};

/// A bat-handle toggle; a three-position toggle near its middle shows a dot.
class Bat final : public Widget {
public:
    /// Base, handle, handle active.
    static constexpr std::array<Colour, 3> PALETTE = {Colour::rgba8(70, 70, 74), Colour::rgba8(236, 236, 236),
                                                      ACCENT};
    /// Whether the centre dot is shown instead of the handle. [any-thread]
    [[nodiscard]] static bool shows_centre(const WidgetState& state);
    void draw(const PixmapMut& target, const Rect& rect, const Transform& transform,
              const WidgetState& state) override;
};

/// A button or radio lamp: an inset rounded rectangle, lit at value ≥ 0.5.
class Lamp final : public Widget {
public:
    /// Off, lit-hover, on.
    static constexpr std::array<Colour, 3> PALETTE = {Colour::rgba8(70, 70, 76), Colour::rgba8(88, 88, 96), ACCENT};
    void draw(const PixmapMut& target, const Rect& rect, const Transform& transform,
              const WidgetState& state) override;
};

/// An action: a translucent highlight over the artwork while hovered or
/// pressed, nothing otherwise.
class Push final : public Widget {
public:
    /// Hover, pressed.
    static constexpr std::array<Colour, 2> PALETTE = {Colour::rgba8(255, 255, 255, 22),
                                                      Colour::rgba8(255, 255, 255, 48)};
    void draw(const PixmapMut& target, const Rect& rect, const Transform& transform,
              const WidgetState& state) override;
};

/// A drop-down or preset field's box with its chevron (its text is drawn by
/// the editor).
class Field final : public Widget {
public:
    /// Fill, fill lit, border, chevron.
    static constexpr std::array<Colour, 4> PALETTE = {Colour::rgba8(24, 24, 27), Colour::rgba8(36, 36, 40),
                                                      Colour::rgba8(220, 220, 220, 90),
                                                      Colour::rgba8(237, 237, 237)};
    void draw(const PixmapMut& target, const Rect& rect, const Transform& transform,
              const WidgetState& state) override;
};

/// A page tab: a rounded body (lighter when selected) with a lamp.
class Tab final : public Widget {
public:
    /// Body, body selected, border, lamp off, lamp on.
    static constexpr std::array<Colour, 5> PALETTE = {Colour::rgba8(24, 24, 27), Colour::rgba8(58, 58, 64),
                                                      Colour::rgba8(220, 220, 220, 90),
                                                      Colour::rgba8(70, 70, 76), ACCENT};
    void draw(const PixmapMut& target, const Rect& rect, const Transform& transform,
              const WidgetState& state) override;
};

/// A canvas: draws nothing; the editor paints its own content there.
class Blank final : public Widget {
public:
    void draw(const PixmapMut&, const Rect&, const Transform&, const WidgetState&) override {}
};

/// The vector widget of `kind`: Knob, Fader, Selector, Bat (toggle), Lamp
/// (button, radio), Tab, Field (dropdown, preset), Push (action), Scope,
/// Meter (with fresh levels and samples) or Blank (canvas). [main-thread]
[[nodiscard]] std::unique_ptr<Widget> default_widget(const ControlKind& kind);

/// The widget of a layout control: a sprite widget sharing the skin's
/// raster from `skins` for skinned knobs, faders, selectors, toggles,
/// buttons, radios and tabs; `default_widget` for everything else.
/// [main-thread]
[[nodiscard]] std::unique_ptr<Widget> widget_for(const Control& control, SkinCache& skins);

} // namespace lattica::core
