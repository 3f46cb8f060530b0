// One stored row replaced by a new version: the constraints of the new row, then the
// index entries and the row itself. Every key the new version claims (a changed
// primary key, a changed UNIQUE entry) is looked up before anything is written, so a
// refused row leaves the table and its indexes as they were and an entry of another
// row is never overwritten. Foreign keys and triggers are the caller's to keep.
#pragma once

#include <cstdint>
#include <span>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/relation/expression_evaluator.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

struct RowChange {
  std::span<const std::uint8_t> old_key;  // the stored row's encoded primary key
  std::span<const Value> old_row;         // full rows, in column order
  std::span<const Value> new_row;
  // The new row's NOT NULL and CHECK constraints have been checked already.
  bool checked = false;
};

SqlResult<void> replace_stored_row(txn::WriteTxn& txn, const TableSchema& table,
                                   const ColumnMap& columns, const RowChange& change,
                                   const RowContext& context);

}  // namespace keldorn::sql
