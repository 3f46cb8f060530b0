/*
 * Puts a fixed prefix before the table name: "docs" gives "__annseg_docs".
 */
#include "keldorn-sql/executor/helpers/storage_names.h"

#include <fmt/format.h>

namespace keldorn::sql {

std::string ann_segment_tree_name(std::string_view table) {
  return fmt::format("__annseg_{}", table);
}

}  // namespace keldorn::sql
