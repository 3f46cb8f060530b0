// Small steps the engine's writes share: the stop a cancelled write takes between its
// statements, the number of rows a DELETE, UPDATE or INSERT reports, and a body run in
// one transaction on the caller's connection.
#pragma once

#include <cstdint>
#include <string_view>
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

// How a transaction of run_in_transaction opens and when it gives up. The statements go
// through the statement cache: execute_sql would first look for the SHOW and INSERT
// forms it rewrites, which a transaction statement never is.
struct TransactionSteps {
  // "BEGIN" or "BEGIN READ ONLY".
  std::string_view begin = "BEGIN";
  // A set flag stops the body before it starts and refuses the commit after it.
  CancelFlag flag = nullptr;
};

// Runs `body` (giving a MemoryResult) between `steps.begin` and "COMMIT"; any failure
// after the begin rolls back, and the first failure is the result.
template <typename Body>
auto run_in_transaction(sql::Connection& conn, Body&& body, TransactionSteps steps = {})
    -> decltype(body()) {
  if (auto begun = conn.execute(steps.begin, {}); !begun) {
    return std::unexpected(from_sql_error(std::move(begun.error())));
  }
  decltype(body()) result = [&]() -> decltype(body()) {
    if (cancel_requested(steps.flag)) return std::unexpected(interrupted_error());
    auto value = body();
    if (value && cancel_requested(steps.flag)) return std::unexpected(interrupted_error());
    return value;
  }();
  if (!result) {
    (void)conn.execute("ROLLBACK", {});
    return result;
  }
  if (auto committed = conn.execute("COMMIT", {}); !committed) {
    (void)conn.execute("ROLLBACK", {});
    return std::unexpected(from_sql_error(std::move(committed.error())));
  }
  return result;
}

}  // namespace keldorn::mem
