/*
 * Presets are stored as text of `key = value` lines, with `#` starting a comment. Preset::parse
 * reads them line by line: it checks the format number, keeps the descriptive fields and collects
 * `p<id>` numbers in file order. It fails with the line number on the first bad line, or when no
 * name was given. Preset::to_text writes the same shape back, using preset_value_text for numbers
 * and one_line to keep fields on one line. capture and values_for convert between the model's
 * value array and a preset, and AppVersion::accepts decides by product and major.minor whether a
 * preset may be loaded.
 */
#include "lattica/model/preset.hpp"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace lattica {

namespace {

// Written as a comment line, so parse skips it.
constexpr std::string_view HEADER = "# lattica preset";
constexpr std::string_view NO_NAME = "no `name = ...` line";
constexpr std::string_view KNOWN_KEYS =
    "(expected `format`, `product`, `version`, `name`, `category`, `author`, `comment` or `p<id>`)";
// The version assumed for a preset that names none.
constexpr std::string_view VERSION_WITHOUT_ONE = "0.1.0";

// Concatenates anything convertible to string_view, using a fold expression.
template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

std::string line_prefix(std::size_t line) { return cat("line ", std::to_string(line), ": "); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// An unsigned decimal of type T: one optional leading "+", then digits only, no overflow.
template <class T>
std::optional<T> read_unsigned(std::string_view text) {
  // A lone "+" leaves an empty text, which fails on the next line.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Checked here so that a minus sign, spaces or other text are refused before from_chars sees
  // them.
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
  }
  T value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value too large for T, such as 4294967296 for uint32_t, comes back as an error and is
  // refused.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The C locale, so that a host that changed the process locale cannot change how
// "0.5" reads.
locale_t c_locale() {
  // Created once on first use and kept for the life of the process.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// A 32-bit float, rounded to nearest: sign, digits with at most one point (at least
// one digit), optional exponent; or the words inf, infinity, nan in any case.
std::optional<float> read_float(std::string_view text) {
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  const std::string_view body = text.substr(at);
  // The special words must make up the whole text after the sign; "-nan" keeps its sign bit.
  if (equal_ignoring_ascii_case(body, "inf") || equal_ignoring_ascii_case(body, "infinity") ||
      equal_ignoring_ascii_case(body, "nan")) {
    const bool negative = at == 1 && text[0] == '-';
    if (ascii_lower(body[0]) == 'n') return negative ? -NAN : NAN;
    return negative ? -INFINITY : INFINITY;
  }
  std::size_t digits = 0;
  while (at < text.size() && is_digit(text[at])) ++at, ++digits;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && is_digit(text[at])) ++at, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    std::size_t exponent_digits = 0;
    while (at < text.size() && is_digit(text[at])) ++at, ++exponent_digits;
    // An "e" must be followed by at least one digit, so "1e" and "1e+" fail.
    if (exponent_digits == 0) return std::nullopt;
  }
  // Anything left over, such as a second point or trailing spaces, rejects the whole text.
  if (at != text.size()) return std::nullopt;
  // The grammar above is a strict subset of what strtof reads, so the whole text is
  // consumed; strtof rounds correctly and gives infinity or zero out of range.
  const std::string copy(text);
  // strtof_l needs a null-terminated string, hence the copy.
  return strtof_l(copy.c_str(), nullptr, c_locale());
}

struct Line {
  std::size_t number;
  std::string_view text;  // without its line end
};

// Lines split at LF, a CR right before the LF dropped, numbered from 1.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t number = 1;
  std::size_t start = 0;
  // The loop also runs when start equals the size. A text ending in LF therefore yields a final
  // empty line, and an empty text yields one empty line.
  while (start <= text.size()) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(start, end - start);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back({number++, line});
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

// Maps a descriptive key to its optional field. Name, format and values are handled by the caller,
// so those keys answer nullptr.
std::optional<std::string>* text_field(Preset& preset, std::string_view key) {
  if (key == "product") return &preset.product;
  if (key == "version") return &preset.version;
  if (key == "category") return &preset.category;
  if (key == "author") return &preset.author;
  if (key == "comment") return &preset.comment;
  return nullptr;
}

// Absent fields, and fields that fold to nothing, are left out, so an all-space comment writes no
// line.
void append_field(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  if (!value) return;
  const std::string folded = one_line(*value);
  if (folded.empty()) return;
  out.append(cat(key, " = ", folded, "\n"));
}

// A linear search that answers the first spec with that id, or nullptr.
const ParamSpec* spec_with_id(std::span<const ParamSpec> specs, std::uint32_t id) {
  for (const ParamSpec& spec : specs) {
    if (spec.id == id) return &spec;
  }
  return nullptr;
}

}  // namespace

// Renders a float for a preset file in positional notation; NaN and infinities become the words
// read_float accepts.
std::string preset_value_text(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest round-trip digits come in scientific form; spelling them out
  // positionally keeps them shortest (fixed form would print every digit of a large
  // float's exact binary value instead).
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return "NaN";  // cannot happen with this buffer size
  const std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = sci.find('e');
  // The scientific form is an optional sign, the mantissa digits with one point, then "e" and a
  // signed exponent.
  const bool negative = sci[0] == '-';
  std::string digits;
  for (char c : sci.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  // from_chars does not accept a leading plus, so it is skipped; a minus is read as part of the
  // exponent.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // The value is 0.digits * 10^(exponent + 1).
  const int point = exponent + 1;
  std::string out = negative ? "-" : "";
  // Examples: 0.001 prints as 1e-03, so point is -2, giving 0.001. 12.5 prints as 1.25e+01, with
  // digits 125 and point 2, giving 12.5. 1e7 has point 8 and gives 10000000.
  if (point <= 0) {
    out.append("0.").append(static_cast<std::size_t>(-point), '0').append(digits);
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out.append(digits).append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point)).append(".").append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

// Splits at every CR or LF, trims each piece, drops the empty ones and joins the rest with single
// spaces. So "a", a CR LF, a blank line and " b" become "a b".
std::string one_line(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t cut = text.find_first_of("\r\n", start);
    const std::size_t end = cut == std::string_view::npos ? text.size() : cut;
    const std::string_view piece = trim_unicode_space(text.substr(start, end - start));
    if (!piece.empty()) {
      if (!out.empty()) out.push_back(' ');
      out.append(piece);
    }
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return out;
}

// Reads three unsigned numbers separated by '.', '-' or '+' and answers only the first two, major
// and minor.
std::optional<std::pair<std::uint64_t, std::uint64_t>> major_minor(std::string_view text) {
  text = trim_unicode_space(text);
  std::uint64_t numbers[3] = {0, 0, 0};
  std::size_t start = 0;
  for (std::size_t piece = 0; piece < 3; ++piece) {
    if (start > text.size()) return std::nullopt;  // fewer than three pieces
    const std::size_t cut = text.find_first_of(".-+", start);
    const std::size_t end = cut == std::string_view::npos ? text.size() : cut;
    const auto number = read_unsigned<std::uint64_t>(text.substr(start, end - start));
    if (!number) return std::nullopt;
    numbers[piece] = *number;
    // After the last piece, start moves past the end, so a missing third piece fails on the next
    // round. "1.2" is refused, while in "1.2.3-beta" nothing after the third piece is read.
    start = cut == std::string_view::npos ? text.size() + 1 : cut + 1;
  }
  return std::pair{numbers[0], numbers[1]};
}

Status AppVersion::accepts(const std::optional<std::string>& preset_product,
                           const std::optional<std::string>& preset_version) const {
  // A preset naming no product passes this check. A named product must match after trimming,
  // ignoring ASCII case.
  if (preset_product) {
    const std::string_view theirs = trim_unicode_space(*preset_product);
    if (!equal_ignoring_ascii_case(theirs, product)) {
      return Failure{cat("it is a ", theirs, " preset, not ", product)};
    }
  }
  const std::string_view theirs =
      preset_version ? trim_unicode_space(*preset_version) : VERSION_WITHOUT_ONE;
  const auto their_pair = major_minor(theirs);
  if (!their_pair) return Failure{cat("its version \u201C", theirs, "\u201D isn't major.minor.patch")};
  const auto our_pair = major_minor(version);
  // Only equal major and minor pass: ours 2.3.1 accepts 2.3.7 but not 2.4.0. If our own version is
  // unreadable, it matches nothing.
  if (our_pair && *our_pair == *their_pair) return {};
  // In that case the message shows 0.0.x in place of our version.
  const auto [major, minor] = our_pair.value_or(std::pair<std::uint64_t, std::uint64_t>{0, 0});
  return Failure{cat("it was made by ", product, " ", theirs, "; this is ", version, ", which reads ",
                     std::to_string(major), ".", std::to_string(minor), ".x")};
}

Result<Preset> Preset::parse(std::string_view text) {
  Preset preset;
  bool named = false;
  for (const Line& line : split_lines(text)) {
    // Everything from the first '#' is a comment, and blank or comment-only lines are skipped, so
    // the header line never reaches the key check.
    const std::string_view content = trim_unicode_space(line.text.substr(0, line.text.find('#')));
    if (content.empty()) continue;
    // The first '=' splits key from value, so a value may itself contain '='.
    const std::size_t equals = content.find('=');
    if (equals == std::string_view::npos) {
      return Failure{cat(line_prefix(line.number), "expected `key = value`, found \"", content, "\"")};
    }
    const std::string_view key = trim_unicode_space(content.substr(0, equals));
    const std::string_view value = trim_unicode_space(content.substr(equals + 1));

    // The format line may appear anywhere, or not at all; only a different or unreadable number
    // fails.
    if (key == "format") {
      const auto format = read_unsigned<std::uint32_t>(value);
      if (!format || *format != PRESET_FORMAT) {
        return Failure{cat(line_prefix(line.number), "preset format \"", value,
                           "\" is not supported (this build reads format ",
                           std::to_string(PRESET_FORMAT), ")")};
      }
      continue;
    }
    // Descriptive texts run to the end of the line, so "#" may be part of them. The
    // content holds an "=", so the line's first "=" is the same one.
    const std::string_view whole_value = trim_unicode_space(line.text.substr(line.text.find('=') + 1));
    // A repeated name or descriptive key overwrites the earlier value.
    if (key == "name") {
      preset.name = std::string(whole_value);
      named = true;
      continue;
    }
    if (auto* field = text_field(preset, key)) {
      *field = std::string(whole_value);
      continue;
    }
    // A key made of 'p' and an unsigned decimal id holds a number. A bare 'p', or 'px', falls
    // through to the unknown-key failure.
    if (key.size() > 1 && key[0] == 'p') {
      if (const auto id = read_unsigned<std::uint32_t>(key.substr(1))) {
        // Numbers use the comment-stripped value, unlike the text fields, so the note to_text
        // writes after '#' is ignored on reading.
        const auto number = read_float(value);
        if (!number) return Failure{cat(line_prefix(line.number), "\"", value, "\" is not a number")};
        // Duplicate ids are all kept in order; values_for uses only the first.
        preset.values.push_back({*id, *number});
        continue;
      }
    }
    return Failure{cat(line_prefix(line.number), "unknown key \"", key, "\" ", KNOWN_KEYS)};
  }
  if (!named) return Failure{std::string(NO_NAME)};
  return preset;
}

std::string Preset::to_text(const Preset& preset, std::span<const ParamSpec> specs) {
  // Fields come out in a fixed order, and the name is always written, even when empty.
  std::string out = cat(HEADER, "\nformat = ", std::to_string(PRESET_FORMAT), "\n");
  append_field(out, "product", preset.product);
  append_field(out, "version", preset.version);
  out.append(cat("name = ", one_line(preset.name), "\n"));
  append_field(out, "category", preset.category);
  append_field(out, "author", preset.author);
  append_field(out, "comment", preset.comment);
  for (const PresetValue& entry : preset.values) {
    out.append(cat("p", std::to_string(entry.id), " = ", preset_value_text(entry.value)));
    if (const ParamSpec* spec = spec_with_id(specs, entry.id)) {
      // The trailing note names the parameter and, for a discrete one, its formatted value; parse
      // drops it as a comment.
      out.append(cat("  # ", spec->name));
      if (spec->kind.discrete()) out.append(cat(": ", spec->format(entry.value)));
    }
    out.push_back('\n');
  }
  return out;
}

Preset Preset::capture(std::string name, std::span<const ParamSpec> specs,
                       std::span<const float> values) {
  // Values and specs are paired by index, so a size mismatch is a caller error and aborts.
  if (values.size() != specs.size()) programming_error("capture needs one value per parameter");
  Preset preset;
  preset.name = std::move(name);
  preset.values.reserve(specs.size());
  for (std::size_t i = 0; i < specs.size(); ++i) preset.values.push_back({specs[i].id, values[i]});
  return preset;
}

std::vector<float> Preset::values_for(const Preset& preset, std::span<const ParamSpec> specs) {
  std::vector<float> out;
  out.reserve(specs.size());
  for (const ParamSpec& spec : specs) {
    // Each spec takes the first entry with its id, clamped. A spec with no entry keeps its default
    // unclamped, and entries for unknown ids are ignored.
    float value = spec.default_value;
    for (const PresetValue& entry : preset.values) {
      if (entry.id != spec.id) continue;
      // NaN survives clamping; the model must never hold one, so it means "missing".
      if (!std::isnan(entry.value)) value = spec.clamp(entry.value);
      break;
    }
    out.push_back(value);
  }
  return out;
}

}  // namespace lattica
