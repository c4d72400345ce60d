#pragma once
// Maps the stable parameter ids that hosts and stored data use to table indexes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lattica/model/param.hpp"

namespace lattica {

class ParamIds {
 public:
  // [main-thread] Builds the map from a product's table. Answers the map, or the
  // message naming the first parameter without an id or the first shared id.
  static std::variant<ParamIds, std::string> build(std::span<const ParamSpec> table);

  // [any-thread] The table index of the parameter with exactly this id. Binary
  // search; never allocates.
  std::optional<std::size_t> index(std::uint32_t id) const;
  std::size_t size() const { return by_id_.size(); }

 private:
  std::vector<std::pair<std::uint32_t, std::size_t>> by_id_;
};

}  // namespace lattica
