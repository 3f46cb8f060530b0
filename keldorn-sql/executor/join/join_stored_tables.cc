/*
 * Reads the first table, then folds each JOIN clause into the rows so far, by point reads where
 * that route answers and otherwise by reading the right table and running the general join. The
 * layout, its map and the left width advance together with each clause, since key positions count
 * from the start of the joined row. The SELECT entry point resolves the sources, prunes columns if
 * asked, and hands the rows to the stage with the WHERE conjuncts still to be judged.
 */
#include "keldorn-sql/executor/join/join_stored_tables.h"

#include <numeric>
#include <utility>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/join/execute_join.h"
#include "keldorn-sql/executor/join/first_table_read.h"
#include "keldorn-sql/executor/join/join_projection.h"
#include "keldorn-sql/executor/join/keys/join_key_extraction.h"

namespace keldorn::sql {
namespace {

// The table positions source i decodes: its needed list, else all of them.
std::span<const std::size_t> decode_list(const JoinNeededColumns* needed, std::size_t i,
                                         const TableSchema& table, std::vector<std::size_t>& all) {
  // Without a needed list the span points into `all`, which the next call refills, so it must be
  // used up before the next source is handled.
  if (needed != nullptr) return needed->per_source[i];
  all.resize(table.columns.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  return all;
}

}  // namespace

SqlResult<JoinedTables> join_stored_tables(const TableReader& from,
                                           std::span<const JoinClause> joins,
                                           std::span<const JoinSource> sources, const Expr* where,
                                           JoinRoutes routes, const JoinNeededColumns* needed) {
  const buffer::CancelFlag* cancel = from.cancel();
  // With narrowing off, the first table is scanned in full and no claim is made that the read
  // covers the WHERE clause.
  const FirstTableRead first = routes.narrow_first_table
                                   ? plan_first_table_read(joins, sources, where)
                                   : FirstTableRead{ScanPlan{ScanPlan::FullScan{}}, false};
  std::vector<std::size_t> all;
  auto left = read_table_rows(from, *sources[0].table, first.plan,
                              decode_list(needed, 0, *sources[0].table, all));
  if (!left) return std::unexpected(std::move(left.error()));
  JoinOrdering ordering;
  // Only a one-column primary key is described, as the ordering holds a single position.
  if (sources[0].table->primary_key.size() == 1) {
    ordering = JoinOrdering{true, sources[0].table->primary_key[0]};
  }
  JoinedTables joined{std::move(*left), {}, first.covers_where, {}};
  append_join_columns(joined.columns, sources[0]);
  const ColumnMap whole = build_column_map(join_output_columns(sources));
  // The layout joined so far, grown by each right side's columns as it is joined.
  ColumnMap map = build_column_map(joined.columns);
  std::size_t left_width = sources[0].table->columns.size();
  bool projected = false;
  std::vector<std::vector<const Expr*>> taken(joins.size());

  for (std::size_t i = 0; i < joins.size(); ++i) {
    const JoinSource& source = sources[i + 1];
    const std::span<const std::size_t> right_needed =
        decode_list(needed, i + 1, *source.table, all);
    const std::size_t joined_width = joined.columns.size();
    append_join_columns(joined.columns, source);
    map.extend(std::span<const ColumnSchema>(joined.columns).subspan(joined_width));
    const JoinKeySpec spec = join_clause_keys(joins[i], where, map, whole, left_width,
                                              source.table->columns.size(), &taken[i]);
    const bool last = i + 1 == joins.size();
    std::optional<JoinProjection> projection;
    // Only the last join may project, because `output` counts positions in the complete layout.
    // Earlier steps keep every position, so the later clauses' keys and ON conditions still index
    // the right columns.
    if (last && needed != nullptr) projection = needed_column_set(needed->output, left_width);
    JoinInputs in;
    in.join_type = joins[i].join_type;
    in.on = &joins[i].on_clause;
    in.joined_columns = &map;
    // Widths are those of the full tables even when fewer columns are decoded, which keeps joined
    // positions the same with or without pruning.
    in.left_width = left_width;
    in.right_width = source.table->columns.size();
    in.projection = projection ? &*projection : nullptr;
    // Both join routes honour a projection only when the keys are the whole condition.
    projected = projection && spec.keys_only;
    // Three outcomes: an error ends the join, rows replace the current ones, and an empty optional
    // means this route does not apply. The left rows are not moved here because the general join
    // below may still need them.
    auto probed =
        try_point_read_join(from, joined.rows, source, in, spec, routes.point_reads, right_needed);
    if (!probed) return std::unexpected(std::move(probed.error()));
    if (*probed) {
      joined.rows = std::move(**probed);
    } else {
      auto right = walk_index_range(from, *source.table, right_needed);
      if (!right) return std::unexpected(std::move(right.error()));
      auto rows = execute_join(std::move(joined.rows), *right, in, spec, ordering, cancel);
      if (!rows) return std::unexpected(std::move(rows.error()));
      joined.rows = std::move(*rows);
    }
    left_width += source.table->columns.size();
    // The ordering describes the first table's rows, so it is cleared after the first join and
    // later joins assume none.
    ordering = JoinOrdering{};
  }
  // A last join with a residual condition builds whole rows, which keep the whole layout.
  if (projected) joined.columns = select_schema_columns(joined.columns, needed->output);
  // These pointers refer to nodes of the caller's WHERE tree, which must outlive the result.
  joined.where_decided = where_conjuncts_decided(joins, taken);
  return joined;
}

SqlResult<QueryResult> execute_join_select(const TableReader& from, const Catalog& catalog,
                                           const SelectStmt& select, const SelectRowsStage& stage,
                                           JoinRoutes routes) {
  auto sources = resolve_join_sources(catalog, select);
  if (!sources) return std::unexpected(std::move(sources.error()));
  const Expr* where = select.where_clause ? &*select.where_clause : nullptr;
  // No list, whether pruning is off or the columns cannot be settled, becomes a null pointer
  // below, and every column is decoded.
  const std::optional<JoinNeededColumns> needed =
      routes.prune_columns ? join_needed_columns(select, *sources) : std::nullopt;
  auto joined =
      join_stored_tables(from, select.joins, *sources, where, routes, needed ? &*needed : nullptr);
  if (!joined) return std::unexpected(std::move(joined.error()));
  // The stage judges the joined rows by the conjuncts the keys left undecided.
  std::optional<SelectStmt> rest;
  if (!joined->where_decided.empty()) {
    rest = select;
    // Filters the original tree, whose nodes the decided pointers name; the copy in `rest` has
    // nodes of its own. A non-empty list implies that `where` is not null.
    rest->where_clause = where_without(*where, joined->where_decided);
  }
  SelectRowsContext context;
  context.input_columns = joined->columns;
  // The statement pointer may aim at the local `rest`, so it is good only until this function
  // returns.
  context.stmt = rest ? &*rest : &select;
  context.row_width = joined->columns.size();
  context.cancel = from.cancel();
  context.where_applied = joined->where_applied;
  return stage(std::move(joined->rows), context);
}

}  // namespace keldorn::sql
