// The rows of a query: its column names and one row of values per result row, each as
// wide as the names. Statements return it, system tables produce it, and the
// executor's stages pass it between them; it owns its values.
#pragma once

#include <string>
#include <vector>

#include "keldorn-sql/types/row.h"

namespace keldorn::sql {

struct QueryResult {
  std::vector<std::string> columns;
  std::vector<Row> rows;  // one value per column
  bool operator==(const QueryResult&) const = default;
};

}  // namespace keldorn::sql
