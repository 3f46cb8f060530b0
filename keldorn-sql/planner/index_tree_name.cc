#include "keldorn-sql/planner/index_tree_name.h"

namespace keldorn::sql {

// Built by hand: every row written to an index names its tree.
std::string index_tree_name(std::string_view table, std::string_view index) {
  constexpr std::string_view kPrefix = "__idx_";
  std::string name;
  name.reserve(kPrefix.size() + table.size() + 1 + index.size());
  name.append(kPrefix).append(table).append(1, '_').append(index);
  return name;
}

}  // namespace keldorn::sql
