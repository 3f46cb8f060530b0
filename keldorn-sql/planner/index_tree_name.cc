#include "keldorn-sql/planner/index_tree_name.h"

#include <fmt/format.h>

namespace keldorn::sql {

std::string index_tree_name(std::string_view table, std::string_view index) {
  return fmt::format("__idx_{}_{}", table, index);
}

}  // namespace keldorn::sql
