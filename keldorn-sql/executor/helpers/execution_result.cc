/*
 * Gives every statement outcome the shape of a row set; a query result is moved out of the
 * by-value argument, so its rows are not copied here.
 */
#include "keldorn-sql/executor/helpers/execution_result.h"

#include <utility>

namespace keldorn::sql {

QueryResult as_query_result(ExecutionResult result) {
  if (auto* query = std::get_if<QueryResult>(&result.node)) return std::move(*query);
  QueryResult out;
  if (const auto* changed = std::get_if<ExecutionResult::RowsAffected>(&result.node)) {
    out.columns.push_back("rows_affected");
    out.rows.push_back({Value::integer(static_cast<std::int64_t>(changed->count))});
  }
  return out;
}

}  // namespace keldorn::sql
