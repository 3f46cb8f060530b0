// The empty storage trees "__idx_{t}_{name}" of a table's indexes. A tree that
// already exists belongs to another table's index that spells the same tree name, and
// sharing it would mix two indexes' entries, so it is refused rather than reused.
#pragma once

#include <string_view>

#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// Unsupported "index storage name '{}' is taken by another table's index" for an
// existing tree; storage errors wrapped.
SqlResult<void> create_index_tree(txn::WriteTxn& txn, std::string_view table,
                                  const IndexDef& index);

// Every index of the schema, in index order.
SqlResult<void> create_index_trees(txn::WriteTxn& txn, const TableSchema& schema);

}  // namespace keldorn::sql
