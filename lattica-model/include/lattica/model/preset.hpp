#pragma once
// The preset record and its text form. A preset is a named snapshot of parameter
// values (plain values, by parameter id) plus a few descriptive texts. Everything
// here is a pure function over texts and records: no files, no threads, no UI.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lattica/model/param.hpp"

namespace lattica {

// A refusal: the short user-facing message of an operation that did not happen.
struct Failure {
  std::string message;
};

// A value or the message that explains why there is none.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}             // NOLINT: implicit by design
  Result(Failure failure) : error_(std::move(failure.message)) {}  // NOLINT: implicit by design

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  // The message; empty when the result holds a value.
  const std::string& error() const { return error_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

// Success, or the message that explains the refusal.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failed_(true), error_(std::move(failure.message)) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }

 private:
  bool failed_ = false;
  std::string error_;
};

using Status = Result<void>;

// The only preset text format this build reads and writes.
inline constexpr std::uint32_t PRESET_FORMAT = 1;

struct PresetValue {
  std::uint32_t id = 0;
  float value = 0.0f;  // plain value in the parameter's own range

  bool operator==(const PresetValue&) const = default;
};

struct Preset {
  std::string name;
  // In the order read or captured; an id may occur more than once.
  std::vector<PresetValue> values;
  std::optional<std::string> product;
  std::optional<std::string> version;
  std::optional<std::string> category;
  std::optional<std::string> author;
  std::optional<std::string> comment;

  bool operator==(const Preset&) const = default;

  // [main-thread] Reads a preset text. The first problem ends reading; its message
  // (with the line number where there is one) is the only result then.
  static Result<Preset> parse(std::string_view text);
  // [main-thread] The text form: UTF-8, LF line ends, ending in LF. `specs` only
  // supplies the trailing comments (parameter name and, for discrete kinds, label).
  // Every value is written as the shortest decimal that reads back to the same float.
  static std::string to_text(const Preset& preset, std::span<const ParamSpec> specs);
  // [main-thread] A preset named `name` holding `values[i]` under `specs[i].id`, in
  // table order, with every optional text absent. `values` has one entry per spec.
  static Preset capture(std::string name, std::span<const ParamSpec> specs,
                        std::span<const float> values);
  // [main-thread] One value per spec, ready to apply: the first stored value of the
  // spec's id, clamped (rounded for discrete kinds), else the default. A stored NaN
  // counts as missing, so no NaN ever reaches the model.
  static std::vector<float> values_for(const Preset& preset, std::span<const ParamSpec> specs);
};

// The value text of a preset line: shortest round-trip decimal, never an exponent;
// "NaN", "inf", "-inf" for the special values.
std::string preset_value_text(float value);

// Folds a text to one line: pieces between CR and LF trimmed of white space, empty
// pieces dropped, the rest joined with one space.
std::string one_line(std::string_view text);

// (major, minor) of a version text "major.minor.patch[...]" (pieces split at ".",
// "-" and "+"); absent when the first three pieces are not all unsigned numbers.
std::optional<std::pair<std::uint64_t, std::uint64_t>> major_minor(std::string_view text);

// The running program's product and version ("major.minor.patch").
struct AppVersion {
  std::string product;
  std::string version;

  // [main-thread] Whether a preset (or library) from `product` at `version` can be
  // read by this program: same product ignoring ASCII case (when one is given) and
  // the same major.minor; a missing version counts as "0.1.0".
  Status accepts(const std::optional<std::string>& product,
                 const std::optional<std::string>& version) const;
};

// One entry of a product's built-in preset list. The list is a constant: no two
// names equal ignoring ASCII case, every text parses to a preset of exactly this
// name, and writing the parsed preset reads back equal.
struct FactoryPreset {
  std::string_view category;
  std::string_view name;
  std::string_view text;
};

}  // namespace lattica
