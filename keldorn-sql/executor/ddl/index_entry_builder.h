// The entry of one stored row for one compiled index. A partial index decodes the
// predicate's columns first and, for rows it keeps, only the remaining key columns
// into the same buffer, so a row it skips costs just the predicate's columns. The row
// buffer, the primary-key buffer and the entry scratch are reused for every row.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-sql/executor/helpers/compiled_index.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

class IndexEntryBuilder {
 public:
  explicit IndexEntryBuilder(const CompiledIndex& compiled) : compiled_(compiled) {}

  // False when the row has no entry (outside a partial index, or a NULL inverted
  // value). Otherwise the entry is held until the next call: key() and value() for a
  // B-tree index, key() (the primary-key bytes) and take_column_value() for an
  // inverted one.
  SqlResult<bool> build(std::span<const std::uint8_t> key, std::span<const std::uint8_t> row);

  std::span<const std::uint8_t> key() const { return key_; }
  std::span<const std::uint8_t> value() const { return value_; }
  // Moves the inverted column's value out of the row buffer, leaving NULL there.
  Value take_column_value();

 private:
  const CompiledIndex& compiled_;
  std::vector<Value> row_;
  std::vector<Value> primary_key_;
  std::vector<std::uint8_t> key_;
  std::vector<std::uint8_t> value_;
};

}  // namespace keldorn::sql
