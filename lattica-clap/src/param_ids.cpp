/*
 * Maps stable parameter ids to their positions in the product's parameter table. build checks the
 * table once and keeps (id, index) pairs sorted by id. index then finds a position by binary
 * search, so lookups cost O(log n) and the table order is untouched.
 */
#include "lattica/clap/param_ids.hpp"

#include <algorithm>

namespace lattica {

std::variant<ParamIds, std::string> ParamIds::build(std::span<const ParamSpec> table) {
  ParamIds ids;
  ids.by_id_.reserve(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!table[i].has_id()) {
      return "param " + std::to_string(i) + " (\"" + std::string(table[i].name) +
             "\") has no id. Give every ParamSpec a stable `.id(n)`; hosts save automation and "
             "projects against it";
    }
    ids.by_id_.emplace_back(table[i].id, i);
  }
  // Sorting the pairs by id puts equal ids side by side: ids {7, 3, 7} give (3,1), (7,0), (7,2),
  // so 7 is reported.
  std::sort(ids.by_id_.begin(), ids.by_id_.end());
  for (std::size_t i = 1; i < ids.by_id_.size(); ++i) {
    if (ids.by_id_[i - 1].first == ids.by_id_[i].first) {
      return "params \"" + std::string(table[ids.by_id_[i - 1].second].name) + "\" and \"" +
             std::string(table[ids.by_id_[i].second].name) + "\" share id " +
             std::to_string(ids.by_id_[i].first) + ". Param ids must be unique";
    }
  }
  return ids;
}

std::optional<std::size_t> ParamIds::index(std::uint32_t id) const {
  std::size_t lo = 0, hi = by_id_.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (by_id_[mid].first < id) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo < by_id_.size() && by_id_[lo].first == id) return by_id_[lo].second;
  return std::nullopt;
}

}  // namespace lattica
