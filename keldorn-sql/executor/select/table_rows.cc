/*
 * Runs a given scan plan over one table by delegating to execute_scan, and returns its rows or
 * error unchanged.
 */
#include "keldorn-sql/executor/select/table_rows.h"

#include "keldorn-sql/executor/scan/execute_scan.h"

namespace keldorn::sql {

SqlResult<std::vector<Row>> read_table_rows(const TableReadContext& from, const TableSchema& table,
                                            const ScanPlan& plan) {
  return execute_scan(from, table, nullptr, std::nullopt, plan);
}

}  // namespace keldorn::sql
