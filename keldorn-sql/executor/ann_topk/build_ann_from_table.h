// The in-memory ANN index of one ANN index of a table, made from one walk over the
// table on a read snapshot: each row's vector, its integer key as row id, and one
// dense attribute code per filter column from a dictionary of the values' collated key
// bytes (codes in order of first appearance). Cells are read through the scans' decode
// program, so a row stored before a column was added has the column's DEFAULT there.
// Rows with a NULL vector are not indexed and are listed in the entry instead. Nothing
// partial survives a failure.
#pragma once

#include <memory>
#include <optional>

#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-vector/ann_cache_entry.h"

namespace keldorn::sql {

// The collation codes of the descriptor's filter columns.
std::vector<std::uint8_t> filter_collations(const TableSchema& table,
                                            const vector::AnnIndexDescriptor& descriptor);

// None when no row has a non-NULL vector.
SqlResult<std::optional<std::shared_ptr<const vector::AnnCacheEntry>>> build_ann_from_table(
    txn::ReadTxn& snapshot, const TableSchema& table, const vector::AnnIndexDescriptor& descriptor,
    std::uint64_t built_at);

}  // namespace keldorn::sql
