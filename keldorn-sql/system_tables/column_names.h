// A system table's result header: copies of its registered column names, in order.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keldorn::sql {

inline std::vector<std::string> column_names_of(std::span<const std::string_view> columns) {
  return {columns.begin(), columns.end()};
}

}  // namespace keldorn::sql
