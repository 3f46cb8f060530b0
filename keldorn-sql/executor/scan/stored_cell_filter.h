// A scan's WHERE clause of column-against-Integer comparisons and column NULL tests,
// answered on the stored entry itself: each tested column is read where it lies (the
// leading INTEGER key component, or its row cell and null bit) without decoding the
// row, so the entry's verdict costs no values at all. It answers only when every
// compared column holds a stored INTEGER and every NULL-tested column is stored in the
// row (a NULL bit, or a well-formed cell); a NULL or another kind where an Integer is
// compared, a column the row predates or a malformed byte leaves the entry undecided,
// for the decoded row and the filter to judge as before.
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

class StoredCellFilter {
 public:
  // None when some test is not on a stored column of `table` (a VIRTUAL column, a key
  // component after the first, a key column tested for NULL).
  static std::optional<StoredCellFilter> build(const TableSchema& table,
                                               std::span<const RowFilter::CellTest> tests);

  CellVerdict decide(std::span<const std::uint8_t> key, std::span<const std::uint8_t> row) const;

 private:
  struct StoredTest {
    RowFilter::CellTest test;
    // The physical slot of the cell, or none for the leading key component.
    std::optional<std::size_t> slot;
  };
  std::vector<StoredTest> tests_;
};

}  // namespace keldorn::sql
