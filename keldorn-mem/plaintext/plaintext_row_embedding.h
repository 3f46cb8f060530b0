// The embedding of one stored plaintext atom row: its vector column, which must hold a
// vector. The row's columns are the caller's SELECT of kPlaintextEmbeddingColumns.
// Pure; any thread.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "keldorn-mem/records/memory_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::mem {

inline constexpr std::string_view kPlaintextEmbeddingColumns = "embedding";

// "atom embedding not a vector: {}" with an excerpt of any other value.
MemoryResult<std::vector<float>> plaintext_row_embedding(std::span<const sql::Value> columns);

}  // namespace keldorn::mem
