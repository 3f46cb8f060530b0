// The scan stage a plain SELECT of one stored table gets when it is compiled: the
// catalog's count for a COUNT(*) of the whole table, a key
// lookup when the WHERE pins the whole primary key, else a planned scan when the
// statement is the plain route of the general executor (a select list of the table's
// columns, a WHERE, and nothing that groups, orders, cuts, joins or nests), else none.
// Planning reads only the catalog and never fails; a statement it does not take runs
// through the general executor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "keldorn-sql/executor/dml/compiled_scan_stage.h"
#include "keldorn-sql/planner/scan_plan.h"
#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

CompiledScanStage plan_single_table_access(const Catalog& catalog, const SelectStmt& select);

// The WHERE holds a JSON containment or JSON path match, which inverted indexes serve:
// looked for through operators, IS [NOT] NULL, BETWEEN and IS DISTINCT FROM only.
bool where_uses_inverted_operator(const Expr& where);

// When `plan` is an index scan over a plain B-tree index without a predicate whose
// parts, with the primary key, hold every `needed` column: each table position a part
// holds, with the part's ordinal. Only parts that are plain columns under BINARY count.
// None otherwise.
std::optional<std::map<std::uint16_t, std::size_t>> covering_index_columns(
    const TableSchema& table, const ScanPlan& plan, std::span<const std::size_t> needed);

}  // namespace keldorn::sql
