// Small steps the engine's writes share: the stop a cancelled write takes between its
// statements, the number of rows a DELETE, UPDATE or INSERT reports, and a body run in
// one transaction on the caller's connection.
#pragma once

#include <cstdint>
#include <variant>

#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-sql/connection/connection.h"
#include "keldorn-sql/executor/helpers/execution_result.h"

namespace keldorn::mem {

inline MemoryResult<void> check_cancelled(CancelFlag flag) {
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  return {};
}

// 0 for a result that reports no count.
inline std::uint64_t rows_affected(const sql::ExecutionResult& result) {
  const auto* count = std::get_if<sql::ExecutionResult::RowsAffected>(&result.node);
  return count ? count->count : 0;
}

// Runs `body` (giving a MemoryResult) between "BEGIN" and "COMMIT"; any failure after
// "BEGIN" rolls back, and the first failure is the result.
template <typename Body>
auto run_in_transaction(sql::Connection& conn, Body&& body) -> decltype(body()) {
  if (auto begun = conn.execute_sql("BEGIN"); !begun) {
    return std::unexpected(from_sql_error(std::move(begun.error())));
  }
  auto result = body();
  if (!result) {
    (void)conn.execute_sql("ROLLBACK");
    return result;
  }
  if (auto committed = conn.execute_sql("COMMIT"); !committed) {
    (void)conn.execute_sql("ROLLBACK");
    return std::unexpected(from_sql_error(std::move(committed.error())));
  }
  return result;
}

}  // namespace keldorn::mem
