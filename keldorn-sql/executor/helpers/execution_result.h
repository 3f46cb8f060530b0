// What one statement gives back: a count of changed rows, a query result, or nothing.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "keldorn-sql/relation/query_result.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

struct ExecutionResult {
  struct RowsAffected {
    std::uint64_t count = 0;
    bool operator==(const RowsAffected&) const = default;
  };
  struct Ok {
    bool operator==(const Ok&) const = default;
  };
  std::variant<RowsAffected, QueryResult, Ok> node;

  static ExecutionResult ok() { return {Ok{}}; }
  static ExecutionResult rows_affected(std::uint64_t n) { return {RowsAffected{n}}; }
  static ExecutionResult query(QueryResult result) { return {std::move(result)}; }
  bool operator==(const ExecutionResult&) const = default;
};

// RowsAffected n becomes one column "rows_affected" holding n; Ok no columns, no rows.
QueryResult as_query_result(ExecutionResult result);

}  // namespace keldorn::sql
