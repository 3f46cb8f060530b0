// Stores a persisted ANN container for a table inside a write transaction: the table
// "__annseg_" + name is created, the header goes under key 0 and chunk i under key i.
// Only tests and benchmarks persist segments; the product reads them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-sql/types/sql_error.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

SqlResult<void> store_segment_container(txn::WriteTxn& txn, std::string_view table,
                                        std::span<const std::uint8_t> header,
                                        const std::vector<std::vector<std::uint8_t>>& chunks);

}  // namespace keldorn::sql
