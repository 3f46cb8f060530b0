// The scan stage of a compiled SELECT over one stored table, fixed when the statement
// is compiled and immutable afterwards: absent (the general executor answers), a key
// lookup (the WHERE pins every primary-key column to a literal or `$n`: one key is
// bound and read, no planning), or a planned scan (the access path is planned per run
// from the WHERE and its parameters, and each row that passes becomes its output row
// through the projection compiled here). Either form answers with the rows, names and
// errors the general executor gives, or declines a run it cannot serve (a key value
// that cannot address the key column, an inverted-index search) so the caller runs the
// general executor instead.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "keldorn-sql/executor/helpers/point_lookup.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/executor/select/plain_select.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

struct KeyLookupScan {
  PointLookup lookup;
};

struct PlannedScan {
  // A copy: the stage may outlive the catalog generation it was built against.
  TableSchema table;
  PlainSelectPlan plain;
  // Sorted, each once: what the select list and the WHERE read of a row.
  std::vector<std::size_t> needed_columns;
};

// COUNT(*) of the whole table, from its catalog entry's count of entries on a snapshot.
struct CatalogCountScan {
  std::string tree;
};

using CompiledScanStage =
    std::variant<std::monostate, KeyLookupScan, PlannedScan, CatalogCountScan>;

// The rows of `select` (the SELECT the stage was compiled from) on `from`, or none when
// this run is the general executor's. `params` are the run's `$n` values; the thread's
// statement context holds them too, where planning evaluates them.
SqlResult<std::optional<QueryResult>> execute_compiled_scan(const CompiledScanStage& stage,
                                                            const TableReader& from,
                                                            const SelectStmt& select,
                                                            std::span<const Value> params);

}  // namespace keldorn::sql
