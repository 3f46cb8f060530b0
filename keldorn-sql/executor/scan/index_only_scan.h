// A walk of one secondary index that stands in for the walk of its whole table when
// every column a statement reads is a part of that index or of the primary key: index
// entries hold a few small values where rows may hold vectors and documents, so far
// fewer pages are read. Only non-unique B-tree indexes without a predicate qualify, and
// only for INTEGER columns: their entries hold every row exactly once, such a value as
// stored, and the primary key after the parts. The rows come back in primary-key order, as
// the table walk gives them, with the columns not read holding NULL. Read on a snapshot
// only: no WHERE clause is applied.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keldorn-sql/executor/helpers/table_rows.h"

namespace keldorn::sql {

struct CoveringDecodePlan {
  std::string tree_name;
  std::size_t part_count = 0;
  // Per index part, then per primary-key column: the row position it fills, or none
  // when the statement does not read it.
  std::vector<std::optional<std::size_t>> fills;
};

// The qualifying index with the fewest parts that covers `needed` (sorted positions),
// or none. Also none when `needed` is every column: the table walk reads no more then.
std::optional<CoveringDecodePlan> find_covering_index(const TableSchema& table,
                                                      std::span<const std::size_t> needed);

// The table's rows through the index; none when an entry holds a value that is not an
// INTEGER or NULL (the caller then walks the table).
SqlResult<std::optional<std::vector<Row>>> covering_index_scan(const TableReader& from,
                                                               const TableSchema& table,
                                                               const CoveringDecodePlan& index);

// Each entry's row handed to `fold` as the walk meets it, in one reused row: in the
// index's order, not the table's, so only a fold whose answer does not depend on the
// order may take them. False, after the rows before it, when an entry holds a value that
// is not an INTEGER or NULL.
SqlResult<bool> visit_rows_through_index(
    const TableReader& from, const TableSchema& table, const CoveringDecodePlan& index,
    const std::function<SqlResult<void>(std::span<const Value>)>& fold);

}  // namespace keldorn::sql
