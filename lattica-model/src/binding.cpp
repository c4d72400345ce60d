/*
 * Default hooks of `Binding` and the helpers every binding uses while attaching to a control.
 * `fill` builds messages from patterns, `spec_of` looks a parameter up in the table, and
 * `control_is` checks a control's kind. An attach answers nothing on success or a message on
 * refusal, which the controller turns into a programming error. `Unbound` accepts only scope,
 * meter and canvas controls.
 */
#include "lattica/model/binding.hpp"

#include <utility>

namespace lattica {

std::optional<std::string> Binding::describe(const Model&) const { return std::nullopt; }

std::optional<CursorKind> Binding::cursor() const { return std::nullopt; }

// The default attach accepts any control.
std::optional<std::string> Binding::attach(const Control&, std::span<const ParamSpec>, const Layout&) {
  return std::nullopt;
}

// Replaces each "{}" in turn with the next argument and stops once the arguments run out, so extra
// holes stay literal and extra arguments are ignored. For example, "a {} b {}" with {"1"} finds
// the first hole at 2 and appends "a " and "1", finds the next hole at 7 with no arguments left,
// then appends " b {}" to give "a 1 b {}".
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size() + 32 * args.size());
  auto arg = args.begin();
  std::size_t at = 0;
  while (at < pattern.size()) {
    const std::size_t hole = pattern.find("{}", at);
    if (hole == std::string_view::npos || arg == args.end()) break;
    out.append(pattern.substr(at, hole - at));
    out.append(*arg++);
    at = hole + 2;
  }
  out.append(pattern.substr(at));
  return out;
}

std::variant<const ParamSpec*, std::string> spec_of(std::span<const ParamSpec> table, std::uint32_t index) {
  if (index < table.size()) return &table[index];
  // The message names both the index and the table size.
  return fill(binding_message::PARAM_OUTSIDE_TABLE, {std::to_string(index), std::to_string(table.size())});
}

std::optional<std::string> control_is(std::string_view binding, const Control& control, ControlKind expected) {
  const ControlKind& kind = control.kind;
  bool same = kind.tag == expected.tag;
  // A radio must also belong to the expected group; its position does not matter.
  if (same && kind.tag == ControlKind::Radio) same = kind.group == expected.group;
  // Tabs compare group and position through `ControlKind::operator==`.
  if (same && kind.tag == ControlKind::Tab) same = kind == expected;
  if (same) return std::nullopt;
  const std::string word = kind.text();
  // The pattern takes the control's word twice.
  return fill(binding_message::WRONG_KIND, {word, binding, expected.text(), word});
}

std::optional<std::string> Unbound::attach(const Control& control, std::span<const ParamSpec>, const Layout&) {
  switch (control.kind.tag) {
    case ControlKind::Scope:
    case ControlKind::Meter:
    case ControlKind::Canvas:
      return std::nullopt;
    default: {
      const std::string word = control.kind.text();
      return fill(binding_message::UNBOUND_WRONG_KIND, {word, word});
    }
  }
}

std::unique_ptr<FnBinding> from_fn(std::vector<std::uint32_t> params, FnBinding::OnEvent on_event,
                                   FnBinding::Display display) {
  return std::make_unique<FnBinding>(std::move(params), std::move(on_event), std::move(display));
}

}  // namespace lattica
