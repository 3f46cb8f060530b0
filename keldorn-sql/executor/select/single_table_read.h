// How a SELECT over one stored table reaches its rows once its strategy is chosen,
// decided before a row is read, so that the SELECT dispatcher runs and EXPLAIN shows the
// same read. An index range under ORDER BY that holds too much of the table gives way to
// a walk of the table (index entries are counted up to a cap to tell); the fused top-k
// walk serves only where the read covers the whole table; a select list of plain columns
// streams from the walk; and a covering index stands in for a walk of the whole table
// that nothing narrows or ends, on a snapshot (a fused aggregate or group-by whose
// answer does not depend on the order then folds the index's entries).
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "keldorn-sql/executor/helpers/choose_select_strategy.h"
#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/executor/scan/index_only_scan.h"
#include "keldorn-sql/executor/select/execute_select.h"
#include "keldorn-sql/executor/select/plain_select.h"
#include "keldorn-sql/planner/scan_plan.h"

namespace keldorn::sql {

struct SingleTableRead {
  // The strategy that runs: a fused one the read cannot serve gives way to General.
  SelectStrategyCode code = SelectStrategyCode::General;
  ScanPlan plan;
  std::optional<PlainSelectPlan> plain;
  std::optional<CoveringDecodePlan> covering;
  // The columns the general stage reads of the rows the scan filtered (WHERE is
  // applied by the scan); the others are left NULL.
  std::vector<std::size_t> needed;
};

// `code` is the chooser's answer for the statement (General under GeneralOnly), never a
// vector strategy.
SqlResult<SingleTableRead> plan_single_table_read(const TableReader& from, const TableSchema& table,
                                                  const SelectStmt& stmt, SelectStrategyCode code,
                                                  StrategyChoice choice);

}  // namespace keldorn::sql
