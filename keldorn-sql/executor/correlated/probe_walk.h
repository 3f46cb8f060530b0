// The rows of one table whose WHERE has correlated [NOT] EXISTS or [NOT] IN conjuncts
// made into probes, read straight from the stored entries in primary-key order, every
// entry of the table, before any other conjunct of the WHERE sees a row. Only the
// columns the probes read (`key_columns`) are decoded first, through the table's scan
// layout for them, and the probes run on those. The layout's remaining lists complete
// the row only when a probe needs the whole row (an EXISTS with conjuncts beyond its
// keys that finds candidates), and for every row that passes; a rejected row is never
// decoded whole and allocates nothing. The table reader counts the entries, charges the
// read budget, reads overflow values and polls the cancellation flag.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/correlated/where_probes.h"
#include "keldorn-sql/executor/helpers/scan_layout.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

// What the walk prepares once and every entry borrows.
struct StoredRowFilter {
  // The rows that passed, whole, in the order they were read.
  std::vector<Row> rows;
  const WhereProbes* probes = nullptr;
  // Decodes the probes' key_columns; its other lists complete the row.
  std::shared_ptr<const ColumnScanLayout> scan_layout;
  const ColumnMap* column_map = nullptr;
  const OuterSource* outer = nullptr;
  const buffer::CancelFlag* cancel = nullptr;
  // An IN probe's keys and value, reused from row to row.
  std::vector<Value> key_buffer;
  // The entry's columns decoded so far, at their positions (full width).
  Row decoded;
  bool whole = false;
};

// Tests one stored entry (key bytes, row bytes) and appends its whole row when it passes.
SqlResult<void> filter_stored_row(StoredRowFilter& filter, std::span<const std::uint8_t> key,
                                  std::span<const std::uint8_t> value);

// The entry's whole row, completed in `decoded` at most once.
SqlResult<std::span<const Value>> full_row_of_probe(StoredRowFilter& filter,
                                                    std::span<const std::uint8_t> key,
                                                    std::span<const std::uint8_t> value);

// Every row of `table` that passes every probe, whole, in primary-key order.
SqlResult<std::vector<Row>> walk_with_probes(const TableReader& from, const TableSchema& table,
                                             const WhereProbes& probes, const ColumnMap& column_map,
                                             const OuterSource& outer);

}  // namespace keldorn::sql
