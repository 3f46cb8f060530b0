// The RETURNING list of a compiled single-key UPDATE or DELETE as a projection of the
// row's columns: `*` and plain column references with an optional alias, named as the
// general RETURNING names them. `decode` lists the cells the value vector does not
// already hold, each once, in first-use order. Any other item, a VIRTUAL column or a
// column without a cell leaves the statement to the general path.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keldorn-sql/executor/helpers/cell_rewrite.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/relation/query_result.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

struct ReturningPlan {
  std::vector<std::string> names;
  std::vector<std::size_t> output_positions;
  std::vector<ColumnDependency> decode;
};

// The plan whose `decode` lists every returned column outside `held` (key columns
// never need decoding: the key gives them).
std::optional<ReturningPlan> plan_returning(const TableSchema& table,
                                            std::span<const SelectItem> items,
                                            std::span<const std::size_t> held);

// The projection of `values` (one per table column).
QueryResult returning_row(const ReturningPlan& plan, std::span<const Value> values);
QueryResult no_returned_rows(const ReturningPlan& plan);

}  // namespace keldorn::sql
