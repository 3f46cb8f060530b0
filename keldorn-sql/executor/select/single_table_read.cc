#include "keldorn-sql/executor/select/single_table_read.h"

#include <algorithm>

#include "keldorn-sql/executor/helpers/execute_scan.h"
#include "keldorn-sql/executor/helpers/scan_layout_select.h"
#include "keldorn-sql/executor/topk/plan_topk.h"
#include "keldorn-sql/planner/index_matching.h"
#include "keldorn-sql/planner/plan_table_access.h"

namespace keldorn::sql {
namespace {

// Whether an index walk under ORDER BY is better left for a walk of the whole table:
// the rows are sorted anyway, so the index order buys nothing, and once its range holds
// more than a sixteenth of the table a row read through the index (a descent each)
// costs more than the walk's step over every entry. Rows needed in key order keep the
// index, whose walk can stop early.
SqlResult<bool> sorted_rows_walk_table(const TableReader& from, const TableSchema& table,
                                       const SelectStmt& stmt, const ScanPlan& plan) {
  const auto* index = plan.get_if<ScanPlan::IndexScan>();
  if (index == nullptr || stmt.order_by.empty() || is_pk_ordered_query(stmt, table)) return false;
  auto entries = from.entry_count(table.name);
  if (!entries) return std::unexpected(std::move(entries.error()));
  const std::uint64_t cap = std::max<std::uint64_t>(64, *entries / 16);
  auto covered = count_index_entries(from, table, *index, cap + 1);
  if (!covered) return std::unexpected(std::move(covered.error()));
  return *covered > cap;
}

// Whether a walk of the table in key order is better than an index walk for rows needed
// in primary-key order up to a cap, when the index gives its entries in another order (so
// its whole range is read, a descent per row, and sorted). Once the range holds at least
// half the table's entries, the key-order walk passes at most the other half before the
// cap is met, and stops after a few rows when the matches are spread through the table.
SqlResult<bool> capped_rows_walk_table(const TableReader& from, const TableSchema& table,
                                       const SelectStmt& stmt, const ScanPlan& plan,
                                       std::optional<std::uint64_t> row_cap) {
  const auto* index = plan.get_if<ScanPlan::IndexScan>();
  if (index == nullptr || !row_cap || stmt.order_by.empty() ||
      index_scan_in_pk_order(table, *index)) {
    return false;
  }
  auto entries = from.entry_count(table.name);
  if (!entries) return std::unexpected(std::move(entries.error()));
  const std::uint64_t half = *entries / 2;
  auto covered = count_index_entries(from, table, *index, half + 1);
  if (!covered) return std::unexpected(std::move(covered.error()));
  return *covered > half;
}

}  // namespace

SqlResult<SingleTableRead> plan_single_table_read(const TableReader& from, const TableSchema& table,
                                                  const SelectStmt& stmt, SelectStrategyCode code,
                                                  StrategyChoice choice) {
  SingleTableRead read;
  read.code = code;
  const Expr* where = stmt.where_clause ? &*stmt.where_clause : nullptr;
  // Inverted indexes are searched on a snapshot only; inside the write transaction
  // their entries may lag the rows.
  read.plan = plan_table_access(table, where, from.snapshot() != nullptr);
  auto walk_table = sorted_rows_walk_table(from, table, stmt, read.plan);
  if (!walk_table) return std::unexpected(std::move(walk_table.error()));
  if (*walk_table) read.plan = ScanPlan{ScanPlan::FullScan{}};
  if (choice == StrategyChoice::GeneralOnly) return read;
  const std::optional<std::uint64_t> row_cap = is_pk_ordered_query(stmt, table);
  auto capped = capped_rows_walk_table(from, table, stmt, read.plan, row_cap);
  if (!capped) return std::unexpected(std::move(capped.error()));
  if (*capped) read.plan = ScanPlan{ScanPlan::FullScan{}};
  // The top-k walk covers the whole table; a narrower plan reads fewer rows.
  if (read.code == SelectStrategyCode::TopKScan) {
    if (read.plan.is<ScanPlan::FullScan>()) return read;
    read.code = SelectStrategyCode::General;
  }
  read.plain = plan_plain_select(stmt, table, read.plan, from.cancel());
  if (read.plain) return read;
  read.needed = select_filtered_row_columns(table, stmt);
  if (from.snapshot() != nullptr && where == nullptr && !row_cap &&
      read.plan.is<ScanPlan::FullScan>()) {
    read.covering = find_covering_index(table, read.needed);
  }
  return read;
}

}  // namespace keldorn::sql
