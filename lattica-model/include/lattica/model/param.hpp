#pragma once
// Parameter specifications: one automatable value of a product, its range in plain
// units, the taper between plain values and normalised control positions, and its
// text form. Products declare a constant, ordered table of these; the position in
// the table is the parameter's index everywhere inside the system and `id` is its
// identity towards hosts and stored data.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lattica {

// Stops the program with a programming-error message (table and builder faults).
// In a constant-evaluated table the call makes the build fail instead.
[[noreturn]] void programming_error(std::string_view message);

struct ParamKind {
  enum class Case : std::uint8_t { Continuous, Stepped, Toggle };
  Case which = Case::Continuous;
  // Stepped: the labels in value order. Toggle: empty (then "Off", "On") or a pair.
  std::span<const std::string_view> labels{};

  constexpr bool discrete() const { return which != Case::Continuous; }
};

struct Taper {
  enum class Case : std::uint8_t { Linear, Bipolar, Exp, BipolarExp };
  Case which = Case::Linear;
  float mid = 0.0f;  // Exp and BipolarExp only

  static constexpr Taper linear() { return {Case::Linear, 0.0f}; }
  static constexpr Taper bipolar() { return {Case::Bipolar, 0.0f}; }
  static constexpr Taper exp(float mid) { return {Case::Exp, mid}; }
  static constexpr Taper bipolar_exp(float mid) { return {Case::BipolarExp, mid}; }
};

// Converts the stored plain value into the number shown, and a typed number back.
struct Display {
  float (*to_display)(float) = nullptr;
  float (*from_display)(float) = nullptr;
};

inline constexpr std::uint32_t NO_PARAM_ID = 0xFFFFFFFFu;

struct ParamSpec {
  ParamKind kind{};
  Taper taper{};
  std::string_view name{};
  std::string_view unit{};
  std::optional<Display> display{};
  float min = 0.0f;
  float max = 1.0f;
  float default_value = 0.0f;
  std::uint32_t id = NO_PARAM_ID;
  bool automatable = true;
  std::uint8_t decimals = 0;

  constexpr bool has_id() const { return id != NO_PARAM_ID; }
  // Number of labels a discrete value can show (the toggle always has two).
  std::size_t label_count() const;
  // The label at a whole-number position, when there is one.
  std::optional<std::string_view> label(float position) const;

  // [any-thread] Limits to [min, max]; discrete kinds round halves away from zero.
  // Never allocates.
  float clamp(float plain) const;
  // [any-thread] Plain value to a control position in [0, 1]. Never allocates.
  float normalize(float plain) const;
  // [any-thread] Control position to a clamped (and for discrete kinds rounded)
  // plain value. Never allocates.
  float denormalize(float normalized) const;
  // [main-thread] The value as shown: a label, or a number with exactly `decimals`
  // digits (ties to even on the exact binary value) and the unit after a blank.
  std::string format(float plain) const;
  // [main-thread] Reads a typed text; absent when it holds no number and matches
  // no label.
  std::optional<float> parse(std::string_view text) const;
};

// Builds one table row: `continuous`, `stepped` or `toggle` start it, the setters
// change it, and it converts to the finished constant `ParamSpec`.
class ParamBuilder {
 public:
  constexpr explicit ParamBuilder(ParamSpec spec) : spec_(spec) {}
  constexpr operator ParamSpec() const { return spec_; }  // NOLINT: tables convert implicitly

 private:
  // Defined before the setters that use it, so every compiler can evaluate
  // them in constant expressions.
  template <class F>
  constexpr ParamBuilder with(F&& change) const {
    ParamSpec s = spec_;
    change(s);
    return ParamBuilder(s);
  }

 public:

  // The stable id towards hosts and stored data; never renumber or reuse one.
  constexpr ParamBuilder id(std::uint32_t n) const { return with([&](ParamSpec& s) { s.id = n; }); }
  constexpr ParamBuilder unit(std::string_view u) const {
    return with([&](ParamSpec& s) { s.unit = u; });
  }
  constexpr ParamBuilder taper(Taper t) const { return with([&](ParamSpec& s) { s.taper = t; }); }
  constexpr ParamBuilder decimals(std::uint8_t d) const {
    return with([&](ParamSpec& s) { s.decimals = d; });
  }
  constexpr ParamBuilder display(Display d) const {
    return with([&](ParamSpec& s) { s.display = d; });
  }
  constexpr ParamBuilder automatable(bool a) const {
    return with([&](ParamSpec& s) { s.automatable = a; });
  }
  // Labels for a toggle's two states (default "Off", "On").
  constexpr ParamBuilder labels(std::span<const std::string_view> pair) const {
    if (spec_.kind.which != ParamKind::Case::Toggle) {
      programming_error("labels() is for toggles; stepped params take labels in `stepped`");
    }
    if (pair.size() != 2) programming_error("a toggle takes exactly two labels");
    return with([&](ParamSpec& s) { s.kind.labels = pair; });
  }

 private:
  ParamSpec spec_;
};

// A continuous parameter from min to max with a linear taper.
constexpr ParamBuilder continuous(std::string_view name, float min, float max, float default_value) {
  ParamSpec s;
  s.kind = {ParamKind::Case::Continuous, {}};
  s.name = name;
  s.min = min;
  s.max = max;
  s.default_value = default_value;
  return ParamBuilder(s);
}

// A stepped parameter: values 0 .. labels-1, linear taper, no unit, no id yet.
constexpr ParamBuilder stepped(std::string_view name, std::span<const std::string_view> labels,
                            std::uint32_t default_position) {
  if (labels.empty()) programming_error("a stepped param needs at least one label");
  if (default_position >= labels.size()) programming_error("default position out of range");
  ParamSpec s;
  s.kind = {ParamKind::Case::Stepped, labels};
  s.name = name;
  s.min = 0.0f;
  s.max = static_cast<float>(labels.size() - 1);
  s.default_value = static_cast<float>(default_position);
  return ParamBuilder(s);
}

// An on/off parameter, values 0 and 1.
constexpr ParamBuilder toggle(std::string_view name, bool default_on) {
  ParamSpec s;
  s.kind = {ParamKind::Case::Toggle, {}};
  s.name = name;
  s.min = 0.0f;
  s.max = 1.0f;
  s.default_value = default_on ? 1.0f : 0.0f;
  return ParamBuilder(s);
}

// Removes Unicode white space (the White_Space property) at both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace lattica
