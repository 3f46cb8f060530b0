// A scan's WHERE clause of column-against-Integer comparisons, answered on the stored
// entry itself: each tested column is read where it lies (the leading INTEGER key
// component, or its row cell) without decoding the row, so an entry the clause rejects
// costs no values at all. It answers only when every tested column holds a stored
// INTEGER; a NULL, another kind, a column the row predates or a malformed byte leaves
// the entry undecided, for the decoded row and the filter to judge as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-sql/executor/helpers/row_filter.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

enum class CellVerdict : std::uint8_t { Undecided, Passes, Fails };

class IntegerCellFilter {
 public:
  // None when some test is not on a stored column of `table` (a VIRTUAL column, a key
  // component after the first).
  static std::optional<IntegerCellFilter> build(const TableSchema& table,
                                                std::span<const RowFilter::IntegerTest> tests);

  CellVerdict decide(std::span<const std::uint8_t> key, std::span<const std::uint8_t> row) const;

 private:
  struct StoredTest {
    RowFilter::IntegerTest test;
    // The physical slot of the cell, or none for the leading key component.
    std::optional<std::size_t> slot;
  };
  std::vector<StoredTest> tests_;
};

}  // namespace keldorn::sql
