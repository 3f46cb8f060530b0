// The storage tree of a secondary or inverted index: "__idx_{table}_{index}". Index
// maintenance and every scan name the tree by this one rule.
#pragma once

#include <string>
#include <string_view>

namespace keldorn::sql {

std::string index_tree_name(std::string_view table, std::string_view index);

// The same name into `out`, whose memory a caller naming many trees keeps.
void index_tree_name_into(std::string_view table, std::string_view index, std::string& out);

}  // namespace keldorn::sql
