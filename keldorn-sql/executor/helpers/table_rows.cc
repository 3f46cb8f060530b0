/*
 * Reads a table's rows through execute_scan, which does the walking and decoding for all the
 * functions here. They differ only in what they pass on: the caller's plan, with or without the
 * needed columns, or a full scan.
 */
#include "keldorn-sql/executor/helpers/table_rows.h"

#include "keldorn-sql/executor/helpers/execute_scan.h"

namespace keldorn::sql {

SqlResult<std::vector<Row>> read_table_rows(const TableReader& from, const TableSchema& table,
                                            const ScanPlan& plan) {
  return execute_scan(from, table, nullptr, std::nullopt, plan);
}

SqlResult<std::vector<Row>> read_table_rows(const TableReader& from, const TableSchema& table,
                                            const ScanPlan& plan,
                                            std::span<const std::size_t> needed) {
  return execute_scan(from, table, nullptr, std::nullopt, plan, needed);
}

SqlResult<std::vector<Row>> walk_index_range(const TableReader& from, const TableSchema& table,
                                             std::span<const std::size_t> needed) {
  // A full scan goes over the table's own tree, so no index is consulted.
  return read_table_rows(from, table, ScanPlan{ScanPlan::FullScan{}}, needed);
}

}  // namespace keldorn::sql
