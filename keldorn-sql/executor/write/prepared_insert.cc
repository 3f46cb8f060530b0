/*
 * Works out what an INSERT needs from the catalog before its first row, refusing views, unknown
 * tables and bad column lists on the way. The result is a full plan or, for a source that must be
 * bound first, a stub with the targets. run_insert binds such a source and comes back with the
 * bound statement, so the full plan is made on that second pass.
 */
#include "keldorn-sql/executor/write/prepared_insert.h"

#include <fmt/format.h>

#include <optional>

#include "keldorn-sql/executor/correlated/insert_source.h"
#include "keldorn-sql/executor/helpers/index_entries.h"
#include "keldorn-sql/executor/helpers/mutation_target.h"
#include "keldorn-sql/executor/helpers/row_checks.h"
#include "keldorn-sql/executor/write/insert_columns.h"
#include "keldorn-sql/parser/convert_support.h"
#include "keldorn-sql/schema/catalog_lookup.h"

namespace keldorn::sql {

SqlResult<PreparedInsert> prepare_insert(const Catalog& catalog, const InsertStmt& insert) {
  // The lower-case name serves the lookups; errors quote insert.table as the statement wrote it.
  std::string name = ascii_lower(insert.table);
  if (get_view(catalog, name) != nullptr) {
    return std::unexpected(SqlError::cannot_modify_view(insert.table));
  }
  if (get_matview(catalog, name) != nullptr) {
    return std::unexpected(SqlError::cannot_modify_view(fmt::format(
        "materialized view '{}' is read-only — use REFRESH MATERIALIZED VIEW", insert.table)));
  }
  const TableSchema* found = get_table_ci(catalog, name);
  if (found == nullptr) return std::unexpected(SqlError::table_not_found(insert.table));
  const TableSchema& table = *found;

  auto targets = insert_target_positions(table, insert.columns);
  if (!targets) return std::unexpected(targets.error());
  PreparedInsert prepared;
  // A plain pointer, so the statement must outlive the plan; run_insert compares it to tell
  // whether a cached plan belongs to the statement at hand.
  prepared.statement = &insert;
  if (insert_source_needs_binding(insert)) {
    prepared.source_needs_binding = true;
    prepared.targets = std::move(*targets);
    return prepared;
  }
  prepared.table = std::move(name);
  // The default plan reads targets, so moving them into prepared has to wait until after it.
  prepared.defaults = default_column_plan(table, *targets);
  prepared.virtual_columns = virtual_columns_needed(catalog, table, insert);
  prepared.generated = generated_column_plan(table, prepared.virtual_columns.before_write);
  prepared.targets = std::move(*targets);
  if (insert.on_conflict) {
    auto resolved = resolve_conflict_target(*insert.on_conflict, table);
    if (!resolved) return std::unexpected(resolved.error());
    prepared.conflict = std::move(*resolved);
  }
  // The name map serves expressions over the row; a plain row or a counter upsert has
  // none, and skips building it.
  const ConflictPlan* plan = prepared.conflict.get();
  prepared.has_checks = has_check_constraints(table);
  prepared.index_trees = index_trees(table);
  // after_write counts because fill_virtual_columns is handed this map once the row is stored.
  bool reads_columns = !prepared.generated.empty() ||
                       !prepared.virtual_columns.after_write.empty() || prepared.has_checks ||
                       (plan && plan->do_update && !plan->counters);
  if (reads_columns) prepared.columns = build_column_map(table.columns);
  prepared.single_integer_key = has_single_integer_key(table);
  return prepared;
}

}  // namespace keldorn::sql
