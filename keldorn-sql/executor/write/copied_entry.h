// The target's entry for one stored entry of the source of a table copy. An entry
// whose key components and row cells are already of the target columns' kinds is
// taken as its bytes: only the key components, the row header, the NULL bits and the
// cell tags are read, and each cell is checked to decode. Any other entry (another
// kind in a cell, an ARRAY or VECTOR column, a row written before a column was added)
// is decoded, coerced to the target's columns and encoded again, with the NOT NULL and
// size checks of an ordinary INSERT. The copier's buffers live as long as it does.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/executor/helpers/row_batch.h"
#include "keldorn-sql/executor/write/insert_copy_tables.h"
#include "keldorn-sql/relation/expression_evaluator.h"

namespace keldorn::sql {

class EntryCopier {
 public:
  EntryCopier(const CopyTables& tables, const buffer::CancelFlag* cancel);

  // Appends the target's key and row bytes for the source entry to `batch`.
  SqlResult<void> append(std::span<const std::uint8_t> key, std::span<const std::uint8_t> row,
                         RowBatch& batch);

 private:
  struct StoredColumn {
    DataType type;
    bool nullable = true;
  };

  SqlResult<bool> key_fits(std::span<const std::uint8_t> key) const;
  SqlResult<bool> row_fits(std::span<const std::uint8_t> row) const;
  SqlResult<void> append_rebuilt(std::span<const std::uint8_t> key,
                                 std::span<const std::uint8_t> row, RowBatch& batch);

  const TableSchema& source_;
  const TableSchema& target_;
  std::vector<StoredColumn> stored_;  // the target's, in physical order
  RowContext context_;
  std::vector<Value> values_;
  std::vector<Value> key_values_;
  std::vector<std::uint8_t> key_bytes_;
  std::vector<std::uint8_t> row_bytes_;
};

}  // namespace keldorn::sql
