#include "keldorn-sql/planner/index_tree_name.h"

namespace keldorn::sql {

// Built by hand: every row written to an index names its tree.
void index_tree_name_into(std::string_view table, std::string_view index, std::string& out) {
  constexpr std::string_view kPrefix = "__idx_";
  out.clear();
  out.reserve(kPrefix.size() + table.size() + 1 + index.size());
  out.append(kPrefix).append(table).append(1, '_').append(index);
}

std::string index_tree_name(std::string_view table, std::string_view index) {
  std::string name;
  index_tree_name_into(table, index, name);
  return name;
}

}  // namespace keldorn::sql
