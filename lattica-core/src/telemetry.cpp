/*
 * Turns audio levels into meter state and draws level meters and oscilloscope traces.
 * Ballistics::update converts linear levels to decibels, applies fall-off and peak hold, and
 * reports whether the change can be seen. Meter::draw reads the shared Ballistics and lights
 * segments, taking their colours from MeterStyle's stops. Scope::draw strokes a shared sample
 * buffer as a polyline, and trigger picks where a window of samples should start, at a rising zero
 * crossing.
 */
#include "lattica/core/telemetry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace lattica::core {
namespace {

Colour mix(Colour a, Colour b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

bool in_unit(float c) { return c >= 0.0f && c <= 1.0f; }

// Whether a level moved enough to be seen; two silent levels are equal.
bool moved(float before, float after) {
    if (before == after) return false;
    // Negated so that a NaN difference counts as a move. For example, -20.00 to -20.04 is not a
    // move, but -20.00 to -20.06 is.
    return !(std::fabs(after - before) < 0.05f);
}

} // namespace

Colour MeterStyle::colour_at(float db) const {
    // Needs at least one stop. Levels at or below the first stop take its colour, and so does NaN.
    if (!(db > stops.front().db)) return stops.front().colour;
    for (std::size_t i = 1; i < stops.size(); ++i) {
        const Stop& lo = stops[i - 1];
        const Stop& hi = stops[i];
        // The first stop at or above db ends the span, so lo.db < db <= hi.db, which keeps t in
        // [0,1] for ascending stops. With stops at -60 and 0, a db of -30 gives t = 0.5.
        if (db > hi.db) continue;
        const float t = std::clamp((db - lo.db) / (hi.db - lo.db), 0.0f, 1.0f);
        const Colour c = mix(lo.colour, hi.colour, t);
        // A blend outside the unit range, such as a NaN one, falls back to the lower stop's
        // colour.
        return in_unit(c.r) && in_unit(c.g) && in_unit(c.b) && in_unit(c.a) ? c : lo.colour;
    }
    return stops.back().colour;
}

Colour MeterStyle::unlit_at(float db) const { return mix(background, colour_at(db), unlit); }

bool Ballistics::update(std::size_t channels, std::array<float, 2> levels, const MeterStyle& style, double now_ms) {
    const double dt = started ? (now_ms - last_ms) / 1000.0 : 0.0;
    started = true;
    last_ms = now_ms;
    const auto shown = static_cast<std::uint8_t>(std::min<std::size_t>(channels, 2));
    bool changed = shown > channels_seen;
    channels_seen = std::max(channels_seen, shown);
    const float silent_below = style.floor - 1.0f;
    for (std::size_t c = 0; c < shown; ++c) {
        Channel& ch = channel[c];
        const Channel before = ch;
        // A level of 1.0 gives 0 dB and 0.5 gives about -6 dB. A zero level gives minus infinity,
        // and a negative level gives NaN, which keeps the decayed value.
        const float fresh = 20.0f * std::log10(levels[c]);
        // Fall is in dB per second. At -10 dB with fall 20 and dt 0.05, the decayed level is -11,
        // which wins over a fresh -15.
        const auto decayed = static_cast<float>(double(ch.level) - double(style.fall) * dt);
        ch.level = std::isnan(fresh) ? decayed : std::max(fresh, decayed);
        if (fresh >= ch.peak) {
            ch.peak = fresh;
            ch.peak_ms = now_ms;
        } else if (now_ms - ch.peak_ms > style.hold_ms) {
            const double falling = std::min(dt, (now_ms - ch.peak_ms - style.hold_ms) / 1000.0);
            ch.peak = std::max(ch.level, static_cast<float>(double(ch.peak) - double(style.peak_fall) * falling));
        }
        // Anything more than 1 dB below the floor is pinned to SILENT, so that later frames
        // compare equal in moved.
        if (ch.level < silent_below) ch.level = SILENT;
        if (ch.peak < silent_below) ch.peak = SILENT;
        changed = changed || moved(before.level, ch.level) || moved(before.peak, ch.peak);
    }
    return changed;
}

Meter::Meter(std::shared_ptr<Ballistics> levels, MeterStyle style) : levels_(std::move(levels)), style_(style) {}

void Meter::draw(const PixmapMut& target, const Rect& r, const Transform& t, const WidgetState&) {
    const MeterStyle& st = style_;
    const Ballistics& b = *levels_;
    // At least one segment is used, so the sizes never divide by zero. Floor -60, ceiling 0 and 12
    // segments give 5 dB steps; segment 0 spans -60 to -55 and takes its colour at -57.5.
    const float n = float(std::max<std::uint16_t>(1, st.segments));
    const float column_w = (r.w - st.gap) / 2.0f;
    const float segment_h = (r.h - (n - 1.0f) * st.gap) / n;
    const float step = (st.ceiling - st.floor) / n;
    for (int column = 0; column < 2; ++column) {
        const float x = r.x + float(column) * (st.gap + column_w);
        const std::size_t source = column == 1 && b.channels_seen >= 2 ? 1 : 0;
        const bool any = b.channels_seen > 0;
        for (int i = 0; i < int(n); ++i) {
            const float lower = st.floor + float(i) * step;
            const float upper = lower + step;
            const Ballistics::Channel& ch = b.channel[source];
            // A segment lights when it lies below the level, or on its own as the peak mark when
            // the peak falls in (lower, upper]. When no channel has been seen, nothing lights.
            const bool lit = any && (lower < ch.level || (lower < ch.peak && ch.peak <= upper));
            const float centre = lower + step / 2.0f;
            const float y = r.y + r.h - float(i + 1) * segment_h - float(i) * st.gap;
            target.fill_rect({x, y, column_w, segment_h}, Paint::solid(lit ? st.colour_at(centre) : st.unlit_at(centre)),
                             t);
        }
    }
}

Scope::Scope(std::shared_ptr<std::vector<float>> samples, Style style)
    : samples_(std::move(samples)), style_(style) {}

void Scope::draw(const PixmapMut& target, const Rect& r, const Transform& t, const WidgetState&) {
    const float range = style_.range;
    // Aborts when range is negative or NaN.
    if (!(range >= -range)) {
        std::fprintf(stderr, "min > max, or either was NaN\n");
        std::abort();
    }
    const float cy = r.y + r.h / 2.0f;
    // A zero range would scale by infinity and turn every point into NaN;
    // the clamped samples are all 0 then, so the trace is the centre line.
    const float k = range > 0.0f ? std::max(0.0f, r.h / 2.0f - style_.line_width) / range : 0.0f;
    const std::vector<float>& s = *samples_;
    Path p;
    if (s.empty()) {
        p.move_to(r.x, cy).line_to(r.x + r.w, cy);
    } else {
        // Samples are spread evenly so that the last one lands on the right edge. The scale k lets
        // ±range reach half the height minus the line width.
        const float dx = s.size() >= 2 ? r.w / float(s.size() - 1) : r.w;
        p.move_to(r.x, cy - std::clamp(s[0], -range, range) * k);
        for (std::size_t i = 1; i < s.size(); ++i)
            p.line_to(r.x + float(i) * dx, cy - std::clamp(s[i], -range, range) * k);
    }
    target.stroke_path(p, Paint::solid(style_.trace), Stroke{style_.line_width, LineCap::Round, LineJoin::Round, 4.0f},
                       t);
    if (style_.axis)
        target.stroke_path(Path().move_to(r.x, cy).line_to(r.x + r.w, cy), Paint::solid(style_.axis->colour),
                           Stroke{style_.axis->width, LineCap::Butt, LineJoin::Miter, 4.0f}, t);
}

std::size_t trigger(std::span<const float> samples, std::size_t window, float hysteresis) {
    if (window > samples.size()) return 0;
    const std::size_t limit = samples.size() - window;
    // A zero window would let the walk reach one past the last sample.
    const std::size_t last = std::min(limit, samples.size() == 0 ? 0 : samples.size() - 1);
    std::optional<std::size_t> found;
    bool armed = false;
    for (std::size_t i = 1; i <= last; ++i) {
        // A crossing counts only after the signal has dropped below -hysteresis, so noise around
        // zero does not retrigger; the last qualifying crossing wins.
        if (samples[i - 1] < -hysteresis) armed = true;
        if (armed && samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
            found = i;
            armed = false;
        }
    }
    // For example, samples -1, -0.5, 0.2, 0.5 with window 2 and hysteresis 0.1 give limit 2 and a
    // crossing at 2. With no crossing, the latest start, limit, is used.
    return found.value_or(limit);
}

} // namespace lattica::core
