/*
 * Decides whether a single-table SELECT can be answered straight from its scan, and runs it if so.
 * Planning checks the clauses, the select list and the order, works out how many rows the walk
 * needs and compiles the projection; a step that fails gives no plan. Running takes that plan with
 * the same statement, table and scan plan, produces the output rows and cuts them by OFFSET and
 * LIMIT.
 */
#include "keldorn-sql/executor/select/plain_select.h"

#include "keldorn-base/ascii.h"
#include "keldorn-sql/executor/helpers/execute_scan.h"
#include "keldorn-sql/executor/helpers/output_order.h"
#include "keldorn-sql/executor/helpers/scan_projection.h"
#include "keldorn-sql/executor/topk/plan_topk.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/sql_text.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

// A column of this table, bare or under its own name or alias: anything else keeps
// the general pipeline, which reports names that do not resolve.
bool is_own_column(const Expr& expr, const SelectStmt& stmt, const TableSchema& table) {
  std::string_view name;
  if (const auto* column = expr.get_if<Expr::Column>()) {
    name = column->name;
  } else if (const auto* qualified = expr.get_if<Expr::QualifiedColumn>()) {
    std::string qualifier = base::ascii_lower(qualified->table);
    // An alias replaces the table's name: for FROM t AS x, x.a matches and t.a does not. The
    // qualifier is lower-cased, while table.name is compared as stored.
    if (qualifier != (stmt.from_alias ? base::ascii_lower(*stmt.from_alias) : table.name)) {
      return false;
    }
    name = qualified->column;
  } else {
    return false;
  }
  std::string lower = base::ascii_lower(name);
  for (const ColumnSchema& column : table.columns) {
    if (column.name == lower) return true;
  }
  return false;
}

bool plain_select_list(const SelectStmt& stmt, const TableSchema& table) {
  for (const SelectItem& item : stmt.columns) {
    if (item.kind == SelectItem::Kind::AllColumns) continue;
    if (item.kind != SelectItem::Kind::Expr || !is_own_column(item.expr, stmt, table)) {
      return false;
    }
  }
  return !stmt.columns.empty();
}

bool walks_in_key_order(const ScanPlan& plan) {
  return plan.is<ScanPlan::FullScan>() || plan.is<ScanPlan::PkLookup>() ||
         plan.is<ScanPlan::PkRange>() || plan.is<ScanPlan::PkPrefix>();
}

// The rows come out as the statement orders them.
bool order_kept(const SelectStmt& stmt, const TableSchema& table, const ScanPlan& plan) {
  // Without ORDER BY the plan's own order is accepted, whatever it is; the tests below apply to an
  // ordered statement.
  if (stmt.order_by.empty()) return true;
  // The size test also guards the index on the next line: a table without a primary key leaves
  // here.
  if (!walks_in_key_order(plan) || table.primary_key.size() != 1) return false;
  if (table.columns[table.primary_key[0]].data_type.tag != ValueTag::Integer) return false;
  return is_pk_ordered_query(stmt, table).has_value();
}

}  // namespace

std::optional<PlainSelectPlan> plan_plain_select(const SelectStmt& stmt, const TableSchema& table,
                                                 const ScanPlan& plan,
                                                 const buffer::CancelFlag* cancel) {
  if (!stmt.group_by.empty() || stmt.having || stmt.distinct || !stmt.joins.empty()) {
    return std::nullopt;
  }
  if (stmt.where_clause && contains_aggregate(*stmt.where_clause, true)) return std::nullopt;
  if (!plain_select_list(stmt, table) || !order_kept(stmt, table, plan)) return std::nullopt;
  // A LIMIT or OFFSET that does not evaluate is reported by the general pipeline.
  std::optional<std::uint64_t> wanted;
  if (stmt.limit) {
    auto limit = eval_row_count_limit(*stmt.limit, cancel);
    if (!limit) return std::nullopt;
    std::uint64_t offset = 0;
    if (stmt.offset) {
      auto n = eval_row_count_limit(*stmt.offset, cancel);
      if (!n) return std::nullopt;
      offset = *n;
    }
    // The sum saturates instead of wrapping. LIMIT 10 OFFSET 20 wants 30 rows; a limit of
    // UINT64_MAX with OFFSET 5 would wrap to 4, so wanted becomes UINT64_MAX.
    wanted = *limit > UINT64_MAX - offset ? UINT64_MAX : *limit + offset;
  } else if (stmt.offset) {
    // Without LIMIT, wanted stays empty and sets no bound on the walk; the offset is evaluated
    // here just to see that it can be.
    if (!eval_row_count_limit(*stmt.offset, cancel)) return std::nullopt;
  }
  auto projection = compile_plain_projection(stmt.columns, table);
  if (!projection) return std::nullopt;
  return PlainSelectPlan{wanted, std::move(*projection)};
}

SqlResult<QueryResult> run_plain_select(const TableReader& from, const TableSchema& table,
                                        const SelectStmt& stmt, const ScanPlan& plan,
                                        const PlainSelectPlan& plain) {
  const Expr* where = stmt.where_clause ? &*stmt.where_clause : nullptr;
  auto rows = execute_scan_projected(from, table, where, plain.wanted, plan, plain.projection);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // The walk also returns the rows that OFFSET skips: with LIMIT 10 OFFSET 20 up to 30 arrive, the
  // first 20 are dropped and at most 10 remain.
  if (auto cut = apply_offset_limit(*rows, stmt.offset, stmt.limit, from.cancel()); !cut) {
    return std::unexpected(cut.error());
  }
  // A cancel raised by now turns the result into the interrupted error, even when the rows are
  // complete.
  if (buffer::is_cancelled(from.cancel())) return std::unexpected(interrupted_error());
  return QueryResult{select_output_names(stmt.columns, table.columns), std::move(*rows)};
}

}  // namespace keldorn::sql
