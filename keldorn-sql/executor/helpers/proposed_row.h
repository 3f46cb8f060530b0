// One row an INSERT with ON CONFLICT proposes: its values, and its stored bytes laid
// out the first time a way writes them, so a row that collides and updates the stored
// one in place is never encoded. Encoding failures (an oversized row) come from
// bytes(), the moment the row would be written.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

class ProposedRow {
 public:
  // All three must outlive the object; `buffer` holds the bytes once encoded.
  ProposedRow(const TableSchema& table, std::span<const Value> values,
              std::vector<std::uint8_t>& buffer)
      : table_(&table), values_(values), buffer_(&buffer) {}

  std::span<const Value> values() const { return values_; }
  SqlResult<std::span<const std::uint8_t>> bytes();

 private:
  const TableSchema* table_;
  std::span<const Value> values_;
  std::vector<std::uint8_t>* buffer_;
  bool encoded_ = false;
};

}  // namespace keldorn::sql
