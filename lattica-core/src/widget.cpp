/*
 * Draws each kind of control either as vector shapes or from a skin's sprite frames, and chooses
 * which widget a control gets. Vector widgets build paths from the control rectangle, a fixed
 * palette and the WidgetState. Sprite widgets first take the transform's device scale, ask the
 * SkinRaster for frames rendered at that scale, and draw them one to one through a transform that
 * undoes the scale. Values are clamped to 0..1 before they become angles or frame indices. The
 * slot, tick and cap helpers are shared by the vector faders and by single-frame sprite faders.
 */
#include "lattica/core/widget.hpp"

#include "lattica/core/telemetry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>

namespace lattica::core {
namespace {

// Prints the message and aborts; skins that cannot be drawn end here.
[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::abort();
}

constexpr float DEG = std::numbers::pi_v<float> / 180.0f;

constexpr Stroke stroke_of(float width, LineCap cap) { return Stroke{width, cap, LineJoin::Miter, 4.0f}; }

Point on_circle(float cx, float cy, float radius, float degrees) {
    // 0° points up and angles grow clockwise on a y-down plane, so 90° gives (cx + radius, cy).
    return {cx + std::sin(degrees * DEG) * radius, cy - std::cos(degrees * DEG) * radius};
}

// The knob's angle of a normalised value: −135° at 0, +135° at 1.
float knob_angle(float value) { return clamp_unit(value) * 270.0f - 135.0f; }

// Rounds a non-negative finite float to an index.
std::size_t round_index(float v) { return static_cast<std::size_t>(std::lround(v)); }

// The fader's slot: sw wide, centred, from the cap's centre at the top to
// its centre at the bottom of the travel.
Rect slot_rect(const Rect& r, float cap_height) {
    // The slot is 18% of the width and at least 1 unit wide, so a 50-wide fader gets a 9-wide
    // slot. It spans the travel of the cap's centre.
    const float sw = std::max(1.0f, 0.18f * r.w);
    return {r.x + r.w / 2.0f - sw / 2.0f, r.y + cap_height / 2.0f, sw, r.h - cap_height};
}

void draw_fader_slot(const PixmapMut& target, const Rect& r, const Transform& t, const WidgetState& state,
                     Colour track, Colour accent) {
    const FaderGeometry g = FaderGeometry::of(r);
    const Rect slot = slot_rect(r, g.cap_height);
    fill_rounded(target, track, slot, t);
    // The accent fills the slot below the cap's centre. Nothing is drawn when the cap sits at the
    // bottom.
    const float centre = g.cap(state.value).y + g.cap_height / 2.0f;
    const float bottom = slot.y + slot.h;
    if (bottom - centre > 0.0f) fill_rounded(target, accent, {slot.x, centre, slot.w, bottom - centre}, t);
}

void draw_selector_slot(const PixmapMut& target, const Rect& r, const Transform& t, const WidgetState& state,
                        Colour track, Colour tick) {
    const FaderGeometry g = FaderGeometry::of(r);
    const Rect slot = slot_rect(r, g.cap_height);
    fill_rounded(target, track, slot, t);
    // ticks returns at least 2, so m - 1 is never zero below.
    const std::size_t m = Selector::ticks(state.positions);
    const float cx = r.x + r.w / 2.0f;
    const float th = std::max(1.0f, 0.012f * r.h);
    for (std::size_t i = 0; i < m; ++i) {
        // Tick 0 sits at the bottom of the travel and the last tick at the top.
        const float f = std::min(1.0f, float(i) / float(m - 1));
        const float ty = r.y + g.cap_height / 2.0f + (1.0f - f) * g.travel() - th / 2.0f;
        // Ticks run in from the control's edges to one slot width either side of the centre,
        // leaving a gap around the slot.
        const Rect left{r.x, ty, cx - slot.w - r.x, th};
        const Rect right{cx + slot.w, ty, r.x + r.w - (cx + slot.w), th};
        for (const Rect& bar : {left, right}) {
            const float radius = std::min(4.0f, 0.3f * std::min(bar.w, th));
            target.fill_path(rounded_rect(bar, radius), Paint::solid(tick), FillRule::Winding, t);
        }
    }
}

void draw_fader_cap(const PixmapMut& target, const Rect& r, const Transform& t, const WidgetState& state,
                    const std::array<Colour, 5>& p) {
    const FaderGeometry g = FaderGeometry::of(r);
    const Rect cap = g.cap(state.value);
    fill_rounded(target, state.hovered || state.active ? p[3] : p[2], cap, t);
    // The grip line spans the middle 70% of the width, is centred on the cap and is at least 1
    // unit thick.
    const float lh = std::max(1.0f, 0.12f * g.cap_height);
    const float centre = cap.y + g.cap_height / 2.0f;
    target.fill_rect({r.x + 0.15f * r.w, centre - lh / 2.0f, 0.7f * r.w, lh},
                     Paint::solid(state.active ? p[1] : p[4]), t);
}

// Full opacity, source-over and bilinear filtering for every sprite drawn one to one.
constexpr PixmapPaint ONE_TO_ONE{1.0f, BlendMode::SourceOver, FilterQuality::Bilinear, false};

// The map of a sprite rendered at device scale `s` with its top-left corner
// at logical (x, y).
Transform one_to_one(const Transform& transform, float x, float y, float s) {
    // Scaling by 1/s undoes the scale the sprite was rendered at. When s equals the transform's
    // scale, one sprite pixel covers one device pixel.
    return transform.pre_translate(x, y).pre_scale(1.0f / s, 1.0f / s);
}

// Draws frame `index` turned by `transform` as draw_one_to_one would. A
// turned layer is mostly transparent (a pointer), so only its visible part
// is resampled, which leaves the same pixels (`unclipped_border`) when the
// trimmed margin lets both draws go unclipped, as it does for any turn at
// one to one; otherwise the whole frame is drawn.
void draw_turned(const PixmapMut& target, SkinRaster& skin, std::size_t index, const Transform& transform, float x,
                 float y, float s) {
    const Transform m = one_to_one(transform, x, y, s);
    const std::optional<std::uint32_t> border = unclipped_border(ONE_TO_ONE, m);
    // Trimmed pixels are drawn at their offset inside the frame. A missing border, or one wider
    // than the trimmed margin, falls through to the full frame.
    if (const Trimmed& part = skin.trimmed(index, s); border && *border <= part.margin) {
        target.draw_pixmap(float(part.x), float(part.y), part.pixels.as_ref(), ONE_TO_ONE, m);
        return;
    }
    target.draw_pixmap(0.0f, 0.0f, skin.frame(index, s).as_ref(), ONE_TO_ONE, m);
}

// The device scale that sprites are rendered for; nothing is drawn through
// a transform that collapses the plane.
std::optional<float> sprite_scale(const SkinRaster& skin, const Transform& t) {
    const float s = t.horizontal_scale();
    // Non-positive, NaN or infinite scales draw nothing. They return before the empty-skin check
    // is reached.
    if (!(s > 0.0f) || !std::isfinite(s)) return std::nullopt;
    if (skin.frame_count() == 0) fatal("skin \"" + std::string(skin.skin().name) + "\" has no frames");
    return s;
}

} // namespace

// NaN fails the first test and becomes 0; -0.2 gives 0 and 1.3 gives 1.
float clamp_unit(float value) { return value >= 0.0f ? std::min(value, 1.0f) : 0.0f; }

Transform knob_rotation(float cx, float cy, float value, float sweep) {
    // A value of 0.5 leaves the knob unrotated; with sweep 270, a value of 1 turns it by 135.
    return Transform::rotate_about((clamp_unit(value) - 0.5f) * sweep, cx, cy);
}

std::size_t filmstrip_frame(std::size_t count, float value) {
    if (count == 0) return 0;
    // Rounds to the nearest frame: 64 frames at 0.5 give lround(31.5) = 32. An empty strip gives
    // 0.
    return std::min(count - 1, round_index(clamp_unit(value) * float(count - 1)));
}

std::size_t knob_body_frame(std::size_t frames, float value, float sweep, float period) {
    // Frame 0 is left out of the bodies; the bodies cycle with the knob's angle modulo period.
    if (!(period > 0.0f) || frames < 2)
        fatal("a knob skin with a body period needs at least two frames and a positive period");
    const float angle = (clamp_unit(value) - 0.5f) * sweep;
    float phase = std::fmod(angle, period);
    // fmod keeps the angle's sign, so negative angles are moved into [0, period).
    if (phase < 0.0f) phase += period;
    const std::size_t bodies = frames - 1;
    const float k = std::clamp(phase / period * float(bodies), 0.0f, float(bodies));
    // With 9 frames, sweep 270, period 90 and value 1: angle 135, phase 45, k 4, frame 5. A phase
    // that rounds up to bodies wraps to frame 1, the same as phase 0.
    return round_index(k) % bodies + 1;
}

std::size_t switch_frame(std::size_t frames, float value) {
    // Two frames or fewer act as off and on, split at 0.5. More frames step through the value by
    // rounding.
    if (frames <= 2) return value >= 0.5f ? 1 : 0;
    return round_index(float(frames - 1) * clamp_unit(value));
}

std::size_t tab_frame(std::size_t frames, float value, bool selected) {
    if (frames < 4) return selected ? 1 : 0;
    // With four or more frames, an on value adds 1 and selection adds 2, so a selected, on tab
    // shows frame 3.
    return (value >= 0.5f ? 1 : 0) + (selected ? 2 : 0);
}

Path rounded_rect(const Rect& rect, float radius) {
    const auto [x, y, w, h] = rect;
    // std::min keeps its first argument when a comparison with NaN fails, so
    // the NaN radius goes last: it is then dropped for the half sides.
    const float r = std::max(0.0f, std::min(std::min(w / 2.0f, h / 2.0f), radius));
    Path p;
    // Each corner is a quadratic curve whose control point is the rectangle's corner, so a zero
    // radius leaves square corners.
    p.move_to(x + r, y)
        .line_to(x + w - r, y)
        .quad_to(x + w, y, x + w, y + r)
        .line_to(x + w, y + h - r)
        .quad_to(x + w, y + h, x + w - r, y + h)
        .line_to(x + r, y + h)
        .quad_to(x, y + h, x, y + h - r)
        .line_to(x, y + r)
        .quad_to(x, y, x + r, y)
        .close();
    return p;
}

void fill_rounded(const PixmapMut& target, Colour colour, const Rect& rect, const Transform& transform) {
    // The corner radius is 30% of the shorter side, capped at 4.
    target.fill_path(rounded_rect(rect, std::min(4.0f, 0.3f * std::min(rect.w, rect.h))), Paint::solid(colour),
                     FillRule::Winding, transform);
}

void draw_one_to_one(const PixmapMut& target, const Pixmap& pixmap, const Transform& transform, float x, float y,
                     float s) {
    target.draw_pixmap(0.0f, 0.0f, pixmap.as_ref(), ONE_TO_ONE, one_to_one(transform, x, y, s));
}

// ---------------------------------------------------------------- sprites

SpriteKnob::SpriteKnob(std::shared_ptr<SkinRaster> skin)
    : skin_(std::move(skin)), sweep_(skin_->skin().sweep), period_(skin_->skin().period) {}

void SpriteKnob::draw(const PixmapMut& target, const Rect& r, const Transform& t, const WidgetState& state) {
    const std::optional<float> s = sprite_scale(*skin_, t);
    if (!s) return;
    // Frames are prefetched at this scale before any of them is requested.
    skin_->prefetch(*s);
    const std::size_t n = skin_->frame_count();
    const float v = clamp_unit(state.value);
    const float angle = (v - 0.5f) * sweep_;
    const Transform rotated = t.then_after(Transform::rotate_about(angle, r.x + r.w / 2.0f, r.y + r.h / 2.0f));
    // There are three layouts. With a body period, a body frame is chosen by angle and frame 0 is
    // turned on top as the pointer. With one or two frames, frame 0 stays fixed and frame 1, if
    // present, is turned. Otherwise the skin is a filmstrip indexed by value.
    if (period_ > 0.0f) {
        draw_one_to_one(target, skin_->frame(knob_body_frame(n, v, sweep_, period_), *s), t, r.x, r.y, *s);
        draw_turned(target, *skin_, 0, rotated, r.x, r.y, *s);
    } else if (n <= 2) {
        draw_one_to_one(target, skin_->frame(0, *s), t, r.x, r.y, *s);
        if (n == 2) draw_turned(target, *skin_, 1, rotated, r.x, r.y, *s);
    } else {
        draw_one_to_one(target, skin_->frame(filmstrip_frame(n, v), *s), t, r.x, r.y, *s);
    }
}

void SpriteSwitch::draw(const PixmapMut& target, const Rect& r, const Transform& t, const WidgetState& state) {
    const std::optional<float> s = sprite_scale(*skin_, t);
    if (!s) return;
    draw_one_to_one(target, skin_->frame(switch_frame(skin_->frame_count(), state.value), *s), t, r.x, r.y, *s);
}

void SpriteTab::draw(const PixmapMut& target, const Rect& r, const Transform& t, const WidgetState& state) {
    const std::optional<float> s = sprite_scale(*skin_, t);
    if (!s) return;
    draw_one_to_one(target, skin_->frame(tab_frame(skin_->frame_count(), state.value, state.selected), *s), t, r.x,
                    r.y, *s);
}

SpriteFader::SpriteFader(std::shared_ptr<SkinRaster> skin, bool selector)
    : skin_(std::move(skin)), selector_(selector) {}

// Only a four-frame fader has a separate dimmed cap, frame 3.
bool SpriteFader::draws_dimmed() const { return !selector_ && skin_->frame_count() == 4; }

void SpriteFader::draw(const PixmapMut& target, const Rect& r, const Transform& t, const WidgetState& state) {
    const std::optional<float> s = sprite_scale(*skin_, t);
    if (!s) return;
    skin_->prefetch(*s);
    const std::size_t n = skin_->frame_count();
    const FaderGeometry g = FaderGeometry::of(r);
    const float cap_top = g.cap(state.value).y;
    // A single frame serves only as the cap. The slot comes from the vector helpers with the
    // selector palette, and the frame is drawn at the cap's top.
    if (n == 1) {
        if (selector_)
            draw_selector_slot(target, r, t, state, Selector::PALETTE[0], Selector::PALETTE[5]);
        else
            draw_fader_slot(target, r, t, state, Selector::PALETTE[0], Selector::PALETTE[1]);
        draw_one_to_one(target, skin_->frame(0, *s), t, r.x, cap_top, *s);
        return;
    }
    // Frame 0 is the background and covers the whole control.
    draw_one_to_one(target, skin_->frame(0, *s), t, r.x, r.y, *s);
    const bool four_dimmed = n == 4 && state.dimmed;
    // With three or more frames, frame 1 is a fill tile; a dimmed four-frame fader draws no fill.
    if (n > 2 && !four_dimmed) {
        // Frame 1 tiles the fill from the cap's centre line down, on device
        // pixels, anchored at the control's top-left corner.
        const float top = cap_top + g.cap_height / 2.0f;
        const Rect fill{r.x, top, r.w, r.y + r.h - top};
        const Point a = t.map({fill.x, fill.y});
        const Point b = t.map({fill.x + fill.w, fill.y + fill.h});
        // The fill box is mapped to device pixels and rounded into a clip. min and fabs keep the
        // clip's size non-negative when the transform flips an axis.
        const IRect clip{static_cast<std::int32_t>(std::lround(std::min(a.x, b.x))),
                         static_cast<std::int32_t>(std::lround(std::min(a.y, b.y))),
                         static_cast<std::int32_t>(std::lround(std::fabs(b.x - a.x))),
                         static_cast<std::int32_t>(std::lround(std::fabs(b.y - a.y)))};
        const Pixmap& tile = skin_->frame(1, *s);
        if (!clip.empty() && tile.width() > 0 && tile.height() > 0) {
            const Point origin = t.map({r.x, r.y});
            const PixmapPaint paint{1.0f, BlendMode::SourceOver, FilterQuality::Nearest, false};
            const float tw = float(tile.width());
            const float th = float(tile.height());
            // Tiles start on a grid anchored at the origin. With origin.y 10, clip.y 47 and tile
            // height 16, floor(37/16) = 2 gives first_y 42.
            const float first_y = origin.y + std::floor((float(clip.y) - origin.y) / th) * th;
            const float first_x = origin.x + std::floor((float(clip.x) - origin.x) / tw) * tw;
            for (float py = first_y; py < float(clip.bottom()); py += th)
                for (float px = first_x; px < float(clip.right()); px += tw)
                    target.draw_pixmap(px, py, tile.as_ref(), paint, Transform::identity(), clip);
        }
    }
    // With four frames, frame 2 is the normal cap and frame 3 the dimmed one. Otherwise the last
    // frame is the cap, for example frame 1 of two.
    const std::size_t cap = n == 4 && !state.dimmed ? 2 : n - 1;
    draw_one_to_one(target, skin_->frame(cap, *s), t, r.x, cap_top, *s);
}

// ----------------------------------------------------------------- vectors

Path Knob::arc(float cx, float cy, float radius, float from, float to, float scale) {
    // Roughly one segment per 3 device pixels of arc, kept within 2..512. For example, 270° at
    // radius 40 and scale 1 gives 62.8, so 63 segments.
    const float length = std::fabs(to - from) * DEG * radius * scale / 3.0f;
    const float segments = std::isfinite(length) ? std::clamp(std::ceil(length), 2.0f, 512.0f) : 2.0f;
    const auto n = static_cast<int>(segments);
    Path p;
    const Point start = on_circle(cx, cy, radius, from);
    p.move_to(start.x, start.y);
    for (int i = 1; i <= n; ++i) {
        const Point q = on_circle(cx, cy, radius, from + float(i) / float(n) * (to - from));
        p.line_to(q.x, q.y);
    }
    return p;
}

bool Knob::draws_value_arc(const WidgetState& state) {
    // Compares angles in degrees, so a value and origin closer than 0.01° show no value arc.
    return std::fabs(knob_angle(state.value) - knob_angle(state.origin)) > 0.01f;
}

void Knob::draw(const PixmapMut& target, const Rect& rect, const Transform& t, const WidgetState& state) {
    const float r = std::min(rect.w, rect.h) / 2.0f;
    const float cx = rect.x + rect.w / 2.0f;
    const float cy = rect.y + rect.h / 2.0f;
    const float scale = t.horizontal_scale();
    const Stroke arc_stroke = stroke_of(0.12f * r, LineCap::Round);
    // The track always spans the full -135° to 135° sweep.
    target.stroke_path(arc(cx, cy, 0.88f * r, -135.0f, 135.0f, scale), Paint::solid(PALETTE[0]), arc_stroke, t);
    if (draws_value_arc(state)) {
        // The endpoints are ordered so the arc always runs from the smaller angle to the larger,
        // whichever of value and origin that is.
        const float a = knob_angle(std::min(clamp_unit(state.value), clamp_unit(state.origin)));
        const float b = knob_angle(std::max(clamp_unit(state.value), clamp_unit(state.origin)));
        target.stroke_path(arc(cx, cy, 0.88f * r, a, b, scale), Paint::solid(PALETTE[1]), arc_stroke, t);
    }
    target.fill_path(Path().circle(cx, cy, 0.66f * r),
                     Paint::solid(state.hovered || state.active ? PALETTE[3] : PALETTE[2]), FillRule::Winding, t);
    const float angle = knob_angle(state.value);
    const Point p0 = on_circle(cx, cy, 0.18f * r, angle);
    // The pointer runs from 18% to 56% of the radius, inside the body circle at 66%.
    const Point p1 = on_circle(cx, cy, 0.56f * r, angle);
    target.stroke_path(Path().move_to(p0.x, p0.y).line_to(p1.x, p1.y),
                       Paint::solid(state.active ? PALETTE[1] : PALETTE[4]), stroke_of(0.09f * r, LineCap::Round), t);
}

void Fader::draw(const PixmapMut& target, const Rect& r, const Transform& t, const WidgetState& state) {
    draw_fader_slot(target, r, t, state, PALETTE[0], PALETTE[1]);
    draw_fader_cap(target, r, t, state, PALETTE);
}

// Fewer than three positions still get two ticks, one at each end of the travel.
std::size_t Selector::ticks(std::uint16_t positions) { return positions < 3 ? 2 : positions; }

void Selector::draw(const PixmapMut& target, const Rect& r, const Transform& t, const WidgetState& state) {
    draw_selector_slot(target, r, t, state, PALETTE[0], PALETTE[5]);
    draw_fader_cap(target, r, t, state, {PALETTE[0], PALETTE[1], PALETTE[2], PALETTE[3], PALETTE[4]});
}

bool Bat::shows_centre(const WidgetState& state) {
    // The centre shows only for three-position toggles with a value within 0.25 of 0.5, so 0.5
    // shows it and 0.75 does not.
    return state.positions == 3 && std::fabs(state.value - 0.5f) < 0.25f;
}

void Bat::draw(const PixmapMut& target, const Rect& rect, const Transform& t, const WidgetState& state) {
    const float r = std::min(rect.w, rect.h) / 2.0f;
    const float cx = rect.x + rect.w / 2.0f;
    const float cy = rect.y + rect.h / 2.0f;
    target.fill_path(Path().circle(cx, cy, 0.45f * r), Paint::solid(PALETTE[0]), FillRule::Winding, t);
    const Paint handle = Paint::solid(state.active ? PALETTE[2] : PALETTE[1]);
    if (shows_centre(state)) {
        target.fill_path(Path().circle(cx, cy, 0.8f * 0.22f * r), handle, FillRule::Winding, t);
        return;
    }
    // Values at or above 0.5 point the handle up, and all others point it down.
    const float end = state.value >= 0.5f ? cy - 0.85f * r : cy + 0.85f * r;
    target.stroke_path(Path().move_to(cx, cy).line_to(cx, end), handle, stroke_of(0.22f * r, LineCap::Round), t);
}

void Lamp::draw(const PixmapMut& target, const Rect& r, const Transform& t, const WidgetState& state) {
    // The lamp is inset by 12% of the shorter side and lit at values of 0.5 and above.
    const float i = 0.12f * std::min(r.w, r.h);
    const Rect inner{r.x + i, r.y + i, r.w - 2.0f * i, r.h - 2.0f * i};
    const Colour c = state.value >= 0.5f                  ? PALETTE[2]
                     : state.hovered || state.active ? PALETTE[1]
                                                          : PALETTE[0];
    target.fill_path(rounded_rect(inner, 0.2f * std::min(inner.w, inner.h)), Paint::solid(c), FillRule::Winding, t);
}

void Push::draw(const PixmapMut& target, const Rect& r, const Transform& t, const WidgetState& state) {
    // An idle push widget draws nothing at all.
    if (!state.active && !state.hovered) return;
    target.fill_path(rounded_rect(r, 0.2f * std::min(r.w, r.h)), Paint::solid(state.active ? PALETTE[1] : PALETTE[0]),
                     FillRule::Winding, t);
}

void Field::draw(const PixmapMut& target, const Rect& r, const Transform& t, const WidgetState& state) {
    const float s = t.horizontal_scale();
    if (!(s > 0.0f)) return;
    // Insetting by half a device pixel keeps the one-device-pixel outline inside r.
    const float half = 0.5f / s;
    const Path box = rounded_rect({r.x + half, r.y + half, r.w - 2.0f * half, r.h - 2.0f * half}, 3.0f);
    target.fill_path(box, Paint::solid(state.hovered || state.active ? PALETTE[1] : PALETTE[0]), FillRule::Winding, t);
    target.stroke_path(box, Paint::solid(PALETTE[2]), stroke_of(1.0f / s, LineCap::Butt), t);
    // The chevron sits in a square of side at most 16 at the right edge.
    const float g = std::min(r.h, 16.0f);
    const float cx = r.x + r.w - g / 2.0f;
    const float cy = r.y + r.h / 2.0f;
    const float q = std::max(2.0f, 0.18f * g);
    target.stroke_path(Path().move_to(cx - q, cy - q / 2.0f).line_to(cx, cy + q / 2.0f).line_to(cx + q, cy - q / 2.0f),
                       Paint::solid(PALETTE[3]), stroke_of(1.4f, LineCap::Round), t);
}

void Tab::draw(const PixmapMut& target, const Rect& r, const Transform& t, const WidgetState& state) {
    const Path body = rounded_rect(r, 0.2f * r.h);
    target.fill_path(body, Paint::solid(state.selected ? PALETTE[1] : PALETTE[0]), FillRule::Winding, t);
    target.stroke_path(body, Paint::solid(PALETTE[2]), stroke_of(1.0f, LineCap::Butt), t);
    // The indicator is a square 30% of the height, placed near the right edge; it is round because
    // its radius is half its side.
    const float d = 0.3f * r.h;
    target.fill_path(rounded_rect({r.x + r.w - 1.8f * d, r.y + r.h / 2.0f - d / 2.0f, d, d}, d / 2.0f),
                     Paint::solid(state.value >= 0.5f ? PALETTE[4] : PALETTE[3]), FillRule::Winding, t);
}

// ------------------------------------------------------------------ choice

std::unique_ptr<Widget> default_widget(const ControlKind& kind) {
    switch (kind.tag) {
    case ControlKind::Knob: return std::make_unique<Knob>();
    case ControlKind::Fader: return std::make_unique<Fader>();
    case ControlKind::Selector: return std::make_unique<Selector>();
    case ControlKind::Toggle: return std::make_unique<Bat>();
    case ControlKind::Button:
    case ControlKind::Radio: return std::make_unique<Lamp>();
    case ControlKind::Tab: return std::make_unique<Tab>();
    case ControlKind::Dropdown:
    case ControlKind::Preset: return std::make_unique<Field>();
    case ControlKind::Action: return std::make_unique<Push>();
    case ControlKind::Scope: return std::make_unique<Scope>();
    case ControlKind::Meter: return std::make_unique<Meter>();
    case ControlKind::Canvas: return std::make_unique<Blank>();
    }
    // Reached only for a tag outside the listed cases.
    return std::make_unique<Blank>();
}

std::unique_ptr<Widget> widget_for(const Control& control, SkinCache& skins) {
    // Controls without a skin, and skinned kinds not listed below, get the vector widget.
    if (!control.skin) return default_widget(control.kind);
    switch (control.kind.tag) {
    case ControlKind::Knob: return std::make_unique<SpriteKnob>(skins.get(*control.skin));
    case ControlKind::Fader: return std::make_unique<SpriteFader>(skins.get(*control.skin), false);
    // Selectors reuse the sprite fader with its selector flag set. The flag switches a
    // single-frame slot to ticks and turns off the dimmed cap.
    case ControlKind::Selector: return std::make_unique<SpriteFader>(skins.get(*control.skin), true);
    case ControlKind::Toggle:
    case ControlKind::Button:
    case ControlKind::Radio: return std::make_unique<SpriteSwitch>(skins.get(*control.skin));
    case ControlKind::Tab: return std::make_unique<SpriteTab>(skins.get(*control.skin));
    default: return default_widget(control.kind);
    }
}

} // namespace lattica::core
