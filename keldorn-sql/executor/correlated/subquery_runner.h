// The callback that runs one subquery SELECT for the subquery passes, and what it gives
// back: the output column names, the rows, and one collation byte per output column
// (0 BINARY, 1 NOCASE, 2 RTRIM, 255 none; may be empty). A runner may decline a
// subquery (no rows): its node then stays in the expression for per-row evaluation.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

struct SubqueryRows {
  std::vector<std::string> columns;
  std::vector<Row> rows;
  std::vector<std::uint8_t> column_collations;
};

// Runs the subquery; never declines.
using InnerSubqueryRunner = std::function<SqlResult<SubqueryRows>(const SelectStmt&)>;
// Runs the subquery, or declines it (an empty optional).
using SubqueryRunner = std::function<SqlResult<std::optional<SubqueryRows>>(const SelectStmt&)>;

// The runner that answers every subquery through `inner`.
SubqueryRunner standard_runner(InnerSubqueryRunner inner);

}  // namespace keldorn::sql
