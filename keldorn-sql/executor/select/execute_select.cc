/*
 * Dispatches one SELECT block to the code that can run it. Subqueries in the row bounds are
 * resolved first, then the sources are sorted out: no FROM, table functions, WITH entries,
 * produced rows, views and finally stored tables. A plain single-table statement goes through
 * strategy choice and read planning, after which the shortcuts are tried in order, each able to
 * decline by returning an empty optional. What remains is scanned and handed to the common stage
 * through run_stage. The order of the tests matters, since later branches rely on what earlier
 * ones have excluded.
 */
#include "keldorn-sql/executor/select/execute_select.h"

#include <fmt/format.h>

#include <span>

#include "keldorn-sql/executor/aggregate/stream_aggregate.h"
#include "keldorn-sql/executor/aggregate/stream_group_by.h"
#include "keldorn-sql/executor/correlated/from_items.h"
#include "keldorn-sql/executor/correlated/materialize_subqueries.h"
#include "keldorn-sql/executor/correlated/run_subquery.h"
#include "keldorn-sql/executor/correlated/select_with_subqueries.h"
#include "keldorn-sql/executor/cte/execute_select_on_cte_rows.h"
#include "keldorn-sql/executor/helpers/choose_select_strategy.h"
#include "keldorn-sql/executor/helpers/execute_scan.h"
#include "keldorn-sql/executor/helpers/output_columns.h"
#include "keldorn-sql/executor/helpers/output_order.h"
#include "keldorn-sql/executor/helpers/scan_layout_select.h"
#include "keldorn-sql/executor/helpers/select_pipeline.h"
#include "keldorn-sql/executor/helpers/select_rows_context.h"
#include "keldorn-sql/executor/helpers/table_function_rows.h"
#include "keldorn-sql/executor/helpers/vector_topk_dispatch.h"
#include "keldorn-sql/executor/join/join_stored_tables.h"
#include "keldorn-sql/executor/scan/index_only_scan.h"
#include "keldorn-sql/executor/select/count_from_catalog.h"
#include "keldorn-sql/executor/select/expand_view_select.h"
#include "keldorn-sql/executor/select/plain_select.h"
#include "keldorn-sql/executor/select/select_distinct_columns.h"
#include "keldorn-sql/executor/select/select_inverted_posting_search.h"
#include "keldorn-sql/executor/select/select_inverted_search.h"
#include "keldorn-sql/executor/select/single_table_read.h"
#include "keldorn-sql/executor/topk/plan_topk.h"
#include "keldorn-sql/executor/topk/topk_scan.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/system_tables/register_system_tables.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/not_available.h"

namespace keldorn::sql {
namespace {

// A FROM name that no WITH entry, table or view claims and the registry knows.
bool names_system_table(const Catalog& catalog, const CteScope& ctes, std::string_view written) {
  const std::string name = ascii_lower(written);
  if (ctes.find(name) != nullptr || get_table_ci(catalog, name) != nullptr ||
      get_view(catalog, name) != nullptr) {
    return false;
  }
  return lookup_system_table(catalog, name) != nullptr;
}

// A JOIN entry naming an entry of the WITH scope.
bool names_cte(const CteScope& ctes, const FromSource& source) {
  return !source.derived && !source.args && !source.json_table &&
         ctes.find(ascii_lower(source.name)) != nullptr;
}

// A JOIN entry naming a view, whose rows are produced like a derived table's.
bool names_view(const Catalog& catalog, const FromSource& source) {
  if (source.derived || source.args || source.json_table) return false;
  return get_view(catalog, ascii_lower(source.name)) != nullptr;
}

// What the JOIN entries read, told in one pass: whether one names a WITH entry, and
// whether one is a derived table, a view or a system table, whose rows are produced
// like a derived table's. A JOIN entry that names a WITH entry reads the entry, not a
// view of that name.
struct JoinSourceKinds {
  bool names_cte = false;
  bool produces_rows = false;
};

// Fails on the first JOIN entry written with arguments, whatever the other entries are. An empty
// list leaves both flags false, which the WITH shortcut in execute_select depends on.
SqlResult<JoinSourceKinds> join_source_kinds(std::span<const JoinClause> joins,
                                             const Catalog& catalog, const CteScope& ctes) {
  JoinSourceKinds kinds;
  for (const JoinClause& join : joins) {
    if (join.table.args) {
      return std::unexpected(SqlError::unsupported(
          fmt::format("table function on the right side of JOIN: {}", join.table.name)));
    }
    if (names_cte(ctes, join.table)) {
      kinds.names_cte = true;
    } else if (join.table.derived || names_view(catalog, join.table) ||
               names_system_table(catalog, ctes, join.table.name)) {
      kinds.produces_rows = true;
    }
  }
  return kinds;
}

// Wraps the rows in a context and passes them to execute_group_by. Rows must be laid out as
// columns describes, because the width is taken from it. where_applied must be true only for rows
// that have already passed WHERE, since it tells the stage that the filter has been dealt with.
// The context points at the caller's statement and columns, which must live through the call.
SqlResult<QueryResult> run_stage(std::vector<Row> rows, std::span<const ColumnSchema> columns,
                                 const SelectStmt& stmt, const buffer::CancelFlag* cancel,
                                 bool where_applied = false) {
  SelectRowsContext context;
  context.input_columns = columns;
  context.stmt = &stmt;
  context.row_width = columns.size();
  context.cancel = cancel;
  context.where_applied = where_applied;
  return execute_group_by(std::move(rows), context);
}

// The general path's read: the rows of the planned walk that pass WHERE, holding the
// columns the stage reads; a query whose rows stream in primary-key order ends the
// walk at its row cap.
SqlResult<std::vector<Row>> scan_single_table(const TableReader& from, const TableSchema& table,
                                              const SelectStmt& stmt, const SingleTableRead& read) {
  const Expr* where = stmt.where_clause ? &*stmt.where_clause : nullptr;
  return execute_scan(from, table, where, is_pk_ordered_query(stmt, table), read.plan, read.needed);
}

}  // namespace

// Calls itself again whenever the statement has been rewritten (bounds resolved, empty argument
// list dropped, view merged), so the rewritten form passes all the tests from the top.
// StrategyChoice is handed along each time, so a caller asking for GeneralOnly still gets it after
// a rewrite.
SqlResult<QueryResult> execute_select(const TableReader& from, const Catalog& catalog,
                                      const SelectStmt& stmt, const CteScope& ctes,
                                      StrategyChoice choice) {
  // The rewrite is made on a copy, and the second pass must find plain bounds, or it would enter
  // this branch again.
  if (row_bounds_hold_subquery(stmt.limit, stmt.offset)) {
    SelectStmt bounded = stmt;
    SubqueryRunner runner = standard_runner(subquery_runner_for(from, catalog, ctes));
    if (auto r = materialize_row_bounds(bounded.limit, bounded.offset, runner); !r) {
      return std::unexpected(std::move(r.error()));
    }
    return execute_select(from, catalog, bounded, ctes, choice);
  }
  auto joins = join_source_kinds(stmt.joins, catalog, ctes);
  if (!joins) return std::unexpected(std::move(joins.error()));
  const bool has_subquery = select_contains_subquery(stmt);
  if (!stmt.from && !stmt.from_subquery) {
    if (has_subquery) return select_without_from(from, catalog, stmt, ctes);
    // One row with no columns lets SELECT 1 produce a single row. Nothing has tested WHERE yet, so
    // where_applied keeps its default of false.
    std::vector<Row> one_empty_row(1);
    return run_stage(std::move(one_empty_row), {}, stmt, from.cancel());
  }
  if (stmt.from_args || stmt.from_json_table) {
    FromSource first;
    first.name = stmt.from.value_or("");
    first.args = stmt.from_args;
    first.json_table = stmt.from_json_table;
    if (reads_table_function(first)) return evaluate_from_items(from, catalog, stmt, ctes);
    // FROM t() names the table t.
    SelectStmt table_stmt = stmt;
    table_stmt.from_args.reset();
    return execute_select(from, catalog, table_stmt, ctes, choice);
  }
  // System tables are materialised relations, so a statement reading one runs over
  // FROM items like a derived table.
  bool derived = stmt.from_subquery.get() != nullptr ||
                 (stmt.from && names_system_table(catalog, ctes, *stmt.from));
  const bool reads_entry =
      (!derived && stmt.from && ctes.find(ascii_lower(*stmt.from)) != nullptr) || joins->names_cte;
  derived = derived || joins->produces_rows;
  std::string name = stmt.from ? ascii_lower(*stmt.from) : std::string();
  // The find result can be dereferenced: with no joins, names_cte is false, so reads_entry can
  // only come from the FROM name itself.
  if (reads_entry && !derived && stmt.joins.empty() && !has_subquery) {
    return execute_select_on_cte_rows(stmt, *ctes.find(name), from.cancel());
  }
  if (derived || reads_entry) return evaluate_from_items(from, catalog, stmt, ctes);
  // WITH entries have been dealt with above, so they hide a view of the same name, and a view is
  // looked up ahead of a stored table.
  if (const ViewDef* view = get_view(catalog, name)) {
    auto merged = expand_view_select(stmt, catalog, *view, ctes);
    if (!merged) return std::unexpected(std::move(merged.error()));
    // The merged statement may itself read a view, which the recursion expands in turn. A view
    // that cannot be merged has its rows produced as a FROM item instead.
    if (*merged) return execute_select(from, catalog, **merged, ctes, choice);
    return evaluate_from_items(from, catalog, stmt, ctes);
  }
  const TableSchema* table = get_table_ci(catalog, name);
  // stmt.from is set here: a missing FROM returned early, and a FROM subquery counts as derived
  // and has left already.
  if (table == nullptr) return std::unexpected(SqlError::table_not_found(*stmt.from));
  // Tested before the joins, so a join whose statement contains a subquery also takes this road.
  if (has_subquery) return select_with_subqueries(from, catalog, stmt, ctes, *table, choice);
  if (!stmt.joins.empty()) return execute_join_select(from, catalog, stmt, execute_group_by);

  // These defaults are what GeneralOnly runs with: the General code and no plan, as the strategy
  // choice below is skipped.
  SelectStrategyCode strategy_code = SelectStrategyCode::General;
  std::optional<TopKPlan> topk;
  std::optional<StreamAggregatePlan> stream_plan;
  std::optional<StreamGroupByPlan> group_plan;
  if (choice == StrategyChoice::Chosen) {
    auto strategy = choose_select_strategy(
        stmt, *table,
        from.snapshot() != nullptr ? StrategyReader::Snapshot : StrategyReader::WriteTxn,
        from.cancel());
    if (!strategy) return std::unexpected(std::move(strategy.error()));
    if (strategy->code == SelectStrategyCode::CountFromCatalog) {
      auto counted = count_star_from_catalog(from, table->name, stmt);
      if (!counted) return std::unexpected(std::move(counted.error()));
      // choose_select_strategy picked this code with the same shape test, so a decline means the
      // two disagree and is reported as an error, not covered up by a scan.
      if (!*counted) {
        return std::unexpected(
            SqlError::unsupported("count-star strategy was chosen but the shortcut declined"));
      }
      return std::move(**counted);
    }
    // These two leave at once, so their plans need not be copied out; the plans used further down
    // are moved out of strategy before it goes out of scope.
    if (strategy->code == SelectStrategyCode::AnnTopK ||
        strategy->code == SelectStrategyCode::VectorTopK) {
      return run_vector_topk(*strategy, from, catalog, stmt, *table);
    }
    strategy_code = strategy->code;
    topk = std::move(strategy->topk);
    stream_plan = std::move(strategy->stream_aggregate);
    group_plan = std::move(strategy->stream_group_by);
  }
  // Offered only when no specialised strategy matched; an empty optional leads on to the ordinary
  // read.
  if (choice == StrategyChoice::Chosen && strategy_code == SelectStrategyCode::General) {
    auto distinct = select_distinct_columns(from, stmt, *table);
    if (!distinct) return std::unexpected(std::move(distinct.error()));
    if (*distinct) return std::move(**distinct);
  }
  // From here read->code decides, not strategy_code. Dereferencing topk, stream_plan or group_plan
  // relies on read->code naming that strategy only when it was the one passed in, because only
  // then was its plan filled.
  auto read = plan_single_table_read(from, *table, stmt, strategy_code, choice);
  if (!read) return std::unexpected(std::move(read.error()));
  if (choice == StrategyChoice::Chosen) {
    // Two inverted-index searches get the planned walk in turn, and the second is asked only if
    // the first declines. Rows from either go to the stage as already filtered, hence the final
    // true.
    auto ranked = select_inverted_search(from, *table, stmt, read->plan);
    if (!ranked) return std::unexpected(std::move(ranked.error()));
    if (*ranked) return run_stage(std::move(**ranked), table->columns, stmt, from.cancel(), true);
    auto keyed = select_inverted_posting_search(from, *table, stmt, read->plan);
    if (!keyed) return std::unexpected(std::move(keyed.error()));
    if (*keyed) return run_stage(std::move(**keyed), table->columns, stmt, from.cancel(), true);
  }
  if (read->code == SelectStrategyCode::TopKScan) {
    return topk_scan(*topk, *table, stmt, from);
  }
  // A covering index's entries, in its own order, stand in for the walk of a fused
  // strategy whose answer does not depend on the order.
  auto through_index = [&](const std::function<SqlResult<void>(std::span<const Value>)>& fold) {
    // Reads read->covering without a test, so through_index may be used only after covering has
    // been checked, as both callers do.
    return visit_rows_through_index(from, *table, *read->covering, fold);
  };
  if (read->code == SelectStrategyCode::StreamAggregate) {
    // Index entries arrive in index order rather than table order, so the plan must first confirm
    // that its result cannot change with the order. If the fed fold declines, the table walk below
    // gives the answer.
    if (read->covering && aggregates_fold_in_any_order(*stream_plan)) {
      auto folded = stream_aggregate_fed(from, *table, stmt, *stream_plan, through_index);
      if (!folded) return std::unexpected(std::move(folded.error()));
      if (*folded) return std::move(**folded);
    }
    return stream_aggregate(from, *table, stmt, *stream_plan, read->plan);
  }
  if (read->code == SelectStrategyCode::StreamGroupBy) {
    if (read->covering && folds_in_any_order(*group_plan)) {
      auto fed = stream_group_by_fed(from, *table, *group_plan, through_index);
      if (!fed) return std::unexpected(std::move(fed.error()));
      if (*fed) return std::move(**fed);
    }
    // Unlike the stream aggregate, this may decline as well, and the statement then continues to
    // the general reads below.
    auto grouped = stream_group_by(from, *table, stmt, *group_plan, read->plan, read->needed);
    if (!grouped) return std::unexpected(std::move(grouped.error()));
    if (*grouped) return std::move(**grouped);
  }
  const Expr* where = stmt.where_clause ? &*stmt.where_clause : nullptr;
  if (choice == StrategyChoice::GeneralOnly) {
    // Runs without a row cap and without the list of needed columns, keeping this road independent
    // of the shortcuts that the chosen one uses.
    auto rows = execute_scan(from, *table, where, std::nullopt, read->plan);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return run_stage(std::move(*rows), table->columns, stmt, from.cancel(), true);
  }
  if (read->plain) return run_plain_select(from, *table, stmt, read->plan, *read->plain);
  if (read->covering) {
    // A decline here costs only the shortcut: control drops to the table scan, which applies WHERE
    // itself.
    auto rows = covering_index_scan(from, *table, *read->covering);
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (*rows) return run_stage(std::move(**rows), table->columns, stmt, from.cancel(), true);
  }
  auto rows = scan_single_table(from, *table, stmt, *read);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // scan_single_table has already dropped the rows that fail WHERE, so the stage is told not to
  // expect unfiltered input.
  return run_stage(std::move(*rows), table->columns, stmt, from.cancel(), true);
}

}  // namespace keldorn::sql
