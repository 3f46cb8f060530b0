// The copy of every row of one table into another of the same layout (the tables
// insert_copy_tables chose), streamed in batches: a walk of the source from the resume
// key gathers entries (EntryCopier) until 262144 bytes or 4096 rows, ends, and the
// batch is then inserted into the target; the next walk seeks again just past the last
// key taken. No cursor is held while writing, and what one statement holds between
// writes is one batch. The first failure ends the copy; batches written before it stay
// in the transaction. A copy that wrote rows marks the target rewritten.
#pragma once

#include <cstddef>
#include <cstdint>

#include "keldorn-sql/executor/write/insert_copy_tables.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

inline constexpr std::size_t kCopyBatchBytes = 262144;
inline constexpr std::size_t kCopyBatchRows = 4096;

// The rows written into the target.
SqlResult<std::uint64_t> copy_table_rows(txn::WriteTxn& txn, Catalog& catalog,
                                         const CopyTables& tables);

}  // namespace keldorn::sql
