// The whole rows of one base table that an access plan covers, read through a table
// reader (a snapshot, or a write transaction seeing its own changes), decoded to full
// width (short rows completed from DEFAULTs, VIRTUAL columns computed). No WHERE clause
// is applied: the plan only narrows what is read, and the caller filters. Given
// `needed` positions (sorted), only those columns and what their VIRTUAL columns read
// are decoded; the others hold NULL.
#pragma once

#include <span>
#include <vector>

#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/planner/scan_plan.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

SqlResult<std::vector<Row>> read_table_rows(const TableReader& from, const TableSchema& table,
                                            const ScanPlan& plan);
SqlResult<std::vector<Row>> read_table_rows(const TableReader& from, const TableSchema& table,
                                            const ScanPlan& plan,
                                            std::span<const std::size_t> needed);
// Every row of the table in primary-key order, decoding `needed`.
SqlResult<std::vector<Row>> walk_index_range(const TableReader& from, const TableSchema& table,
                                             std::span<const std::size_t> needed);

}  // namespace keldorn::sql
