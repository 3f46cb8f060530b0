/*
 * Runs the scan stage chosen at compile time and reports one of three outcomes: rows, an error, or
 * an empty optional. The empty optional means the stage declined, and the caller then runs the
 * general executor. Only the key lookup takes the parameters directly; a planned scan works out
 * its access path again on each run.
 */
#include "keldorn-sql/executor/dml/compiled_scan_stage.h"

#include "keldorn-sql/executor/select/count_from_catalog.h"
#include "keldorn-sql/planner/plan_table_access.h"

namespace keldorn::sql {

namespace {

SqlResult<std::optional<QueryResult>> run_key_lookup(const KeyLookupScan& scan,
                                                     const TableReader& from,
                                                     std::span<const Value> params) {
  // Builds the success value and an empty QueryResult inside it at once, so that `**out` below is
  // a valid place for the lookup to write its rows.
  SqlResult<std::optional<QueryResult>> out{std::in_place, std::in_place};
  auto answered = scan.lookup.run(from, params, **out);
  if (!answered) {
    out = std::unexpected(std::move(answered.error()));
  } else if (!*answered) {
    // Drops whatever the lookup wrote, turning a declined run into "no answer" rather than an
    // empty result.
    out->reset();
  }
  return out;
}

SqlResult<std::optional<QueryResult>> run_planned(const PlannedScan& scan, const TableReader& from,
                                                  const SelectStmt& select) {
  const Expr* where = select.where_clause ? &*select.where_clause : nullptr;
  // Inverted indexes are searched on a snapshot only, as the general executor does.
  ScanPlan plan = plan_table_access(scan.table, where, from.snapshot() != nullptr);
  // An inverted-index search has routes of its own in the general executor.
  if (plan.is<ScanPlan::InvertedScan>()) return std::optional<QueryResult>();
  auto rows = run_plain_select(from, scan.table, select, plan, scan.plain);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return std::optional<QueryResult>(std::move(*rows));
}

}  // namespace

SqlResult<std::optional<QueryResult>> execute_compiled_scan(const CompiledScanStage& stage,
                                                            const TableReader& from,
                                                            const SelectStmt& select,
                                                            std::span<const Value> params) {
  if (const auto* key = std::get_if<KeyLookupScan>(&stage)) {
    return run_key_lookup(*key, from, params);
  }
  if (const auto* planned = std::get_if<PlannedScan>(&stage)) {
    return run_planned(*planned, from, select);
  }
  if (const auto* count = std::get_if<CatalogCountScan>(&stage)) {
    return count_star_from_catalog(from, count->tree, select);
  }
  // An absent stage declines every run.
  return std::optional<QueryResult>();
}

}  // namespace keldorn::sql
