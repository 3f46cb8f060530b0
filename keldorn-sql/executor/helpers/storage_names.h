// The names of the storage trees that belong to a table besides its own: one per
// index, "__idx_{table}_{index}", and the persisted ANN segments, "__annseg_{table}".
// Two tables can spell one index tree ("a_b" with "c" and "a" with "b_c"), so a tree
// name is checked against storage before a generated index name is used.
#pragma once

#include <string>
#include <string_view>

#include "keldorn-sql/planner/index_tree_name.h"

namespace keldorn::sql {

std::string ann_segment_tree_name(std::string_view table);

}  // namespace keldorn::sql
