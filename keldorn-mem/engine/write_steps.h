// Two small steps the engine's writes share: the stop a cancelled write takes between its
// statements, and the number of rows a DELETE, UPDATE or INSERT reports.
#pragma once

#include <cstdint>
#include <variant>

#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/records/memory_error.h"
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

}  // namespace keldorn::mem
