#include "keldorn-sql/executor/join/join_stored_tables.h"

#include <utility>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/join/execute_join.h"
#include "keldorn-sql/executor/join/first_table_read.h"
#include "keldorn-sql/executor/join/keys/join_key_extraction.h"

namespace keldorn::sql {

SqlResult<JoinedTables> join_stored_tables(const TableReadContext& from,
                                           std::span<const JoinClause> joins,
                                           std::span<const JoinSource> sources, const Expr* where,
                                           JoinRoutes routes) {
  const buffer::CancelFlag* cancel = from.cancel;
  const FirstTableRead first = routes.narrow_first_table
                                   ? plan_first_table_read(joins, sources, where)
                                   : FirstTableRead{ScanPlan{ScanPlan::FullScan{}}, false};
  auto left = read_table_rows(from, *sources[0].table, first.plan);
  if (!left) return std::unexpected(std::move(left.error()));
  JoinOrdering ordering;
  if (sources[0].table->primary_key.size() == 1) {
    ordering = JoinOrdering{true, sources[0].table->primary_key[0]};
  }
  JoinedTables joined{std::move(*left), {}, first.covers_where};
  append_join_columns(joined.columns, sources[0]);
  std::size_t left_width = sources[0].table->columns.size();

  for (std::size_t i = 0; i < joins.size(); ++i) {
    const JoinSource& source = sources[i + 1];
    append_join_columns(joined.columns, source);
    const ColumnMap map = build_column_map(joined.columns);
    const JoinKeySpec spec = extract_equi_join_keys(joins[i].on_clause, map, left_width);
    JoinInputs in;
    in.join_type = joins[i].join_type;
    in.on = &joins[i].on_clause;
    in.joined_columns = &map;
    in.left_width = left_width;
    in.right_width = source.table->columns.size();
    auto probed = try_point_read_join(from, joined.rows, source, in, spec, routes.point_reads);
    if (!probed) return std::unexpected(std::move(probed.error()));
    if (*probed) {
      joined.rows = std::move(**probed);
    } else {
      auto right = read_table_rows(from, *source.table, ScanPlan{});
      if (!right) return std::unexpected(std::move(right.error()));
      auto rows = execute_join(std::move(joined.rows), *right, in, spec, ordering, cancel);
      if (!rows) return std::unexpected(std::move(rows.error()));
      joined.rows = std::move(*rows);
    }
    left_width += source.table->columns.size();
    ordering = JoinOrdering{};
  }
  return joined;
}

SqlResult<QueryResult> execute_join_select(const TableReadContext& from, const Catalog& catalog,
                                           const SelectStmt& select, const SelectRowsStage& stage,
                                           JoinRoutes routes) {
  auto sources = resolve_join_sources(catalog, select);
  if (!sources) return std::unexpected(std::move(sources.error()));
  const Expr* where = select.where_clause ? &*select.where_clause : nullptr;
  auto joined = join_stored_tables(from, select.joins, *sources, where, routes);
  if (!joined) return std::unexpected(std::move(joined.error()));
  SelectRowsContext context;
  context.input_columns = joined->columns;
  context.stmt = &select;
  context.row_width = joined->columns.size();
  context.cancel = from.cancel;
  context.where_applied = joined->where_applied;
  return stage(std::move(joined->rows), context);
}

}  // namespace keldorn::sql
