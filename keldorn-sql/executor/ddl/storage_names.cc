/*
 * Builds tree names by prefix, without folding case: table `t` with index `i` gives `__idx_t_i`
 * and `__annseg_t`.
 */
#include "keldorn-sql/executor/ddl/storage_names.h"

#include <fmt/format.h>

namespace keldorn::sql {

std::string index_tree_name(std::string_view table, std::string_view index) {
  return fmt::format("__idx_{}_{}", table, index);
}

std::string ann_segment_tree_name(std::string_view table) {
  return fmt::format("__annseg_{}", table);
}

}  // namespace keldorn::sql
