/*
 * Parameter specs convert between plain values, normalized 0..1 positions, display text and
 * typed-in text. clamp is where every path ends: it pins a value to [min, max], maps NaN to min
 * and rounds discrete kinds to whole positions. normalize and denormalize pick a curve from the
 * taper. format prefers a discrete parameter's label and otherwise prints a fixed-decimal number
 * with its unit, while parse tries labels before numbers. The UTF-8 helpers build
 * trim_unicode_space, which parse and other callers use to strip leading and trailing white space.
 */
#include "lattica/model/param.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace lattica {

// Reports a broken precondition and ends the process. The message is printed with an explicit
// length because a string_view need not be null-terminated, and stderr is flushed before abort so
// the text is not lost.
void programming_error(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

namespace {

// Labels a toggle falls back to when its spec does not hold exactly two; index 0 is off, 1 is on.
constexpr std::string_view TOGGLE_LABELS[] = {"Off", "On"};

// Code points with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at `at`; answers its length in bytes, or 0 for
// a malformed sequence (which is never white space).
std::size_t decode_at(std::string_view s, std::size_t at, char32_t& out) {
  const auto b = static_cast<unsigned char>(s[at]);
  // The lead byte gives the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, 11110xxx
  // four; anything else, including a stray continuation byte, is malformed. For example, 0xC2 0xA0
  // gives len 2 and c = 0x02, then (0x02 << 6) | 0x20 = 0xA0, a no-break space.
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  // A sequence cut off by the end of the view counts as malformed rather than being read past the
  // end.
  if (len == 0 || at + len > s.size()) return 0;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    const auto cont = static_cast<unsigned char>(s[at + i]);
    if ((cont & 0xC0) != 0x80) return 0;
    c = (c << 6) | (cont & 0x3F);
  }
  out = c;
  return len;
}

// Length of the white space code point ending just before `end`, or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
  // Steps back over continuation bytes until a lead byte appears, at most four bytes back. That
  // lead must then decode to exactly the bytes up to `end`, so a lead followed by too few or too
  // many continuations answers 0.
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    const auto b = static_cast<unsigned char>(s[end - len]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte: look further back
    char32_t c = 0;
    return decode_at(s, end - len, c) == len && is_white_space(c) ? len : 0;
  }
  return 0;
}

bool equal_ascii_case_insensitive(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// std::round takes halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
float round_away(float v) { return std::round(v); }

struct Curve {
  float k, s, l;
};
// Constants of the curve through (0, 0), (m, 0.5) and (b, 1), with k = b / m and normalized =
// log(v / s + 1) / l. For b = 10 and m = 1: k = 10, s = 0.125 and l = 2 log 9, so v = 1 gives log
// 9 / l = 0.5 and v = 10 gives log 81 / l = 1.
Curve curve(float b, float m) {
  const float k = b / m;
  return {k, m / (k - 2.0f), 2.0f * logf(k - 1.0f)};
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  // Decodes forward from the start; a malformed sequence stops the trim like any other non-space.
  while (begin < text.size()) {
    char32_t c = 0;
    const std::size_t len = decode_at(text, begin, c);
    if (len == 0 || !is_white_space(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  // Trims from the back but never past `begin`, so an all-space text gives an empty view at its
  // end.
  while (end > begin) {
    const std::size_t len = white_space_before(text, end);
    if (len == 0) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

std::size_t ParamSpec::label_count() const {
  // Toggles always have two positions whatever their label list holds; continuous parameters have
  // none.
  if (kind.which == ParamKind::Case::Toggle) return 2;
  return kind.which == ParamKind::Case::Stepped ? kind.labels.size() : 0;
}

std::optional<std::string_view> ParamSpec::label(float position) const {
  // Written as !(position >= 0) so that NaN is refused along with negative positions.
  if (!kind.discrete() || !(position >= 0.0f)) return std::nullopt;
  const auto at = static_cast<std::size_t>(position);
  // Only an exact whole position below label_count has a label: 1.5, or 2 on a toggle, answers
  // nothing.
  if (static_cast<float>(at) != position || at >= label_count()) return std::nullopt;
  if (kind.which == ParamKind::Case::Toggle && kind.labels.size() != 2) return TOGGLE_LABELS[at];
  return kind.labels[at];
}

float ParamSpec::clamp(float plain) const {
  // NaN fails both comparisons and would pass through unchanged, hence the explicit check below.
  float v = plain < min ? min : plain > max ? max : plain;
  if (std::isnan(plain)) v = min;
  return kind.discrete() ? round_away(v) : v;
}

float ParamSpec::normalize(float x) const {
  const float a = min, b = max;
  // An empty, inverted or NaN range has no position to report, so every value maps to 0.
  if (!(b - a > 0.0f)) return 0.0f;
  const float v = clamp(x);
  const auto limit01 = [](float t) { return t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t; };
  const float m = taper.mid;
  switch (taper.which) {
    case Taper::Case::Linear:
    case Taper::Case::Bipolar:
      return limit01((v - a) / (b - a));
    case Taper::Case::Exp: {
      // With a positive minimum and the midpoint strictly inside the range, two logarithmic scales
      // meet at 0.5. For a = 20, m = 1000, b = 20000: v = 1000 gives exactly 0.5, and v = 20000
      // gives 0.5 + 0.5 = 1.
      if (b > m && a > 0.0f && m > a) {
        if (v <= m) return 0.5f * logf(v / a) / logf(m / a);
        return 0.5f + 0.5f * logf(v / m) / logf(b / m);
      }
      // Otherwise the single curve from curve() is used, measured from zero rather than from min.
      const Curve c = curve(b, m);
      return limit01(logf(v / c.s + 1.0f) / c.l);
    }
    case Taper::Case::BipolarExp: {
      // Used only when the midpoint lies below half the maximum. The magnitude follows the curve
      // from zero and the sign picks the half above or below 0.5; any other setup maps linearly.
      if (b / 2.0f > m && b > 0.0f && m > 0.0f) {
        const Curve c = curve(b, m);
        const float u = limit01(logf(std::fabs(v) / c.s + 1.0f) / c.l);
        return v >= 0.0f ? 0.5f + u / 2.0f : 0.5f - u / 2.0f;
      }
      return limit01((v - a) / (b - a));
    }
  }
  return 0.0f;
}

float ParamSpec::denormalize(float normalized) const {
  const float a = min, b = max, m = taper.mid;
  // The input is pinned to 0..1, with NaN treated as 0, before any curve runs.
  float t = normalized < 0.0f ? 0.0f : normalized > 1.0f ? 1.0f : normalized;
  if (std::isnan(normalized)) t = 0.0f;
  const float lin = (b - a) * t + a;
  float v = lin;
  switch (taper.which) {
    case Taper::Case::Linear:
    case Taper::Case::Bipolar:
      break;
    case Taper::Case::Exp:
      if (b > m && a > 0.0f && m > a) {
        // Inverse of normalize's two-scale branch: t = 0.5 gives a * (m / a)^1 = m, and t = 1
        // gives m * (b / m)^1 = b.
        v = t <= 0.5f ? a * powf(m / a, 2.0f * t) : m * powf(b / m, 2.0f * t - 1.0f);
      } else {
        const Curve c = curve(b, m);
        v = (expf(c.l * t) - 1.0f) * c.s;
      }
      break;
    case Taper::Case::BipolarExp:
      if (b / 2.0f > m && b > 0.0f && m > 0.0f) {
        const Curve c = curve(b, m);
        // The distance from the centre, |2t - 1|, drives the curve, so t = 0 and t = 1 both give
        // magnitude (k² - 1 - 1) * m / (k - 2) = k * m = b. The sign is restored below.
        float w = (expf(c.l * std::fabs(2.0f * t - 1.0f)) - 1.0f) * c.s;
        // A NaN or an overshoot of the magnitude is capped at b before the final clamp.
        if (std::isnan(w) || w > b) w = b;
        v = t < 0.5f ? -w : w;
      }
      break;
  }
  // Every path ends in clamp, so discrete results are always whole positions.
  return clamp(v);
}

std::string ParamSpec::format(float x) const {
  float n = x;
  if (kind.discrete()) {
    const float r = clamp(x);
    // A discrete value whose clamped position has a label prints as that label, with no unit.
    if (const auto text = label(r)) return std::string(*text);
    n = r;
  }
  // When present, the display mapping receives the clamped plain value and replaces n, including
  // for a discrete value that has no label.
  if (display && display->to_display) n = display->to_display(clamp(x));
  // glibc's %f rounds the exact binary value to nearest, ties to even.
  char buf[512];
  const int len = std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(decimals), static_cast<double>(n));
  std::string out(buf, len > 0 ? static_cast<std::size_t>(len) : 0);
  if (!unit.empty()) {
    out += ' ';
    out += unit;
  }
  return out;
}

std::optional<float> ParamSpec::parse(std::string_view text) const {
  const std::string_view t = trim_unicode_space(text);
  if (kind.discrete()) {
    // Labels are matched first, ignoring ASCII case, so with the fallback labels "on" selects
    // position 1.
    for (std::size_t i = 0; i < label_count(); ++i) {
      if (equal_ascii_case_insensitive(t, *label(static_cast<float>(i)))) {
        return static_cast<float>(i);
      }
    }
  }
  std::size_t at = 0;
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    at = 1;
  }
  // The number is the longest run of digits and dots after an optional sign. Whatever follows,
  // such as a typed unit, is ignored, so "-3.5 dB" reads as -3.5.
  std::size_t end = at;
  while (end < t.size() && ((t[end] >= '0' && t[end] <= '9') || t[end] == '.')) ++end;
  const std::string_view digits = t.substr(at, end - at);

  float value = 0.0f;
  bool ok = false;
  // Allows at most one dot and not a lone dot, so "1.2.3" and "." fail. from_chars must use every
  // character and give a finite number.
  if (!digits.empty() && digits.find('.') == digits.rfind('.') && digits != ".") {
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    ok = ec == std::errc() && ptr == digits.data() + digits.size() && std::isfinite(value);
    if (negative) value = -value;
  }
  if (!ok) {
    // Only a parameter with a display mapping accepts "inf" in any case, with anything after it.
    // That infinity then goes through from_display before the finiteness check.
    if (!display) return std::nullopt;
    const std::string_view rest = t.substr(at);
    if (rest.size() < 3 || !equal_ascii_case_insensitive(rest.substr(0, 3), "inf")) return std::nullopt;
    value = negative ? -INFINITY : INFINITY;
  }
  // For a continuous parameter, a typed number is in display units and is mapped back before
  // clamping; discrete parameters take the number as it is.
  if (kind.which == ParamKind::Case::Continuous && display && display->from_display) {
    value = display->from_display(value);
  }
  // An infinity the mapping did not make finite, or any non-finite result of the mapping, is
  // refused rather than clamped.
  if (!std::isfinite(value)) return std::nullopt;
  return clamp(value);
}

}  // namespace lattica
