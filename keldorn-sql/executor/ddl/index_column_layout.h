// The columns one step of an index build reads from a stored table entry, decoded into
// a row buffer of the table's logical width: key columns from the entry's key, the
// others from their physical slots, columns added after the row was written from their
// DEFAULT. A layout that needs a VIRTUAL column decodes the whole row, since the
// generated value may read any column. Decoding resets and fills only the layout's own
// columns, so two layouts can share one buffer and no column is decoded twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-sql/relation/expression_evaluator.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

class IndexColumnLayout {
 public:
  IndexColumnLayout() = default;

  // `columns` are logical positions; they are sorted and deduplicated here. A position
  // past the schema is an internal error.
  static SqlResult<IndexColumnLayout> build(const TableSchema& schema,
                                            std::vector<std::uint16_t> columns);

  // The layout without the columns `other` decodes (when `other` decodes the whole
  // row, nothing is left).
  IndexColumnLayout without(const TableSchema& schema, const IndexColumnLayout& other) const;

  const std::vector<std::uint16_t>& columns() const { return columns_; }
  bool whole_row() const { return whole_row_; }

  // Sizes `values` to the schema's width when it has another size (all NULL), then
  // decodes the layout's columns into it.
  SqlResult<void> decode(const TableSchema& schema, std::span<const std::uint8_t> key,
                         std::span<const std::uint8_t> row, std::vector<Value>& values,
                         const RowContext& context) const;

 private:
  struct KeyTarget {
    std::size_t key_index = 0;
    std::uint16_t column = 0;
  };
  struct SlotTarget {
    std::size_t physical = 0;
    std::uint16_t column = 0;
  };

  static IndexColumnLayout from_columns(const TableSchema& schema,
                                        std::vector<std::uint16_t> columns, bool whole_row);

  std::vector<std::uint16_t> columns_;
  bool whole_row_ = false;
  // Ascending by key index and by physical slot.
  std::vector<KeyTarget> key_targets_;
  std::vector<SlotTarget> slot_targets_;
  std::vector<std::size_t> physical_positions_;
  std::vector<std::size_t> slots_;
};

}  // namespace keldorn::sql
