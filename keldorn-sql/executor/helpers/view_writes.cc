/*
 * Carries out writes to a view by building rows and passing them to its INSTEAD OF row triggers.
 * Each of the three entry points first checks that such a trigger exists, then settles the view's
 * columns, gathers its rows in memory and fires once per row. Reading the view goes through an
 * ordinary SELECT built by hand, and column names are matched in lower case. The first error ends
 * the statement and replaces the count of rows handed over.
 */
#include "keldorn-sql/executor/helpers/view_writes.h"

#include <fmt/format.h>

#include <optional>
#include <span>
#include <string_view>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/executor/helpers/execute_query.h"
#include "keldorn-sql/executor/helpers/trigger_firing.h"

namespace keldorn::sql {
namespace {

// Called before anything is read or evaluated, so a refused statement does no other work. The
// error carries the view's name as the statement wrote it.
SqlResult<void> require_instead_of(const Catalog& catalog, const ViewDef& view,
                                   const TriggerChange& change, std::string_view written) {
  if (!has_enabled_triggers(catalog, view.name, change, TriggerTiming::InsteadOf,
                            TriggerGranularity::ForEachRow)) {
    return std::unexpected(SqlError::cannot_modify_view(std::string(written)));
  }
  return {};
}

// SELECT * FROM view [WHERE ...], in the write transaction.
SqlResult<QueryResult> view_rows(txn::WriteTxn& txn, const Catalog& catalog, const ViewDef& view,
                                 const std::optional<Expr>& where) {
  SelectStmt select;
  SelectItem all;
  all.kind = SelectItem::Kind::AllColumns;
  select.columns.push_back(std::move(all));
  select.from = view.name;
  // The condition is copied into the built query, so the statement's own expression stays
  // untouched.
  select.where_clause = where;
  SelectQuery query;
  query.body.node = Box<SelectStmt>(std::move(select));
  CteScope scope;
  auto outcome = execute_with_ctes(TableReader(txn, txn.cancel.get()), catalog, query, scope);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return as_query_result(std::move(*outcome));
}

// The column records the triggers see: the declared aliases, else the result's names.
std::vector<ColumnSchema> view_columns(const ViewDef& view, const QueryResult& rows) {
  // The result is consulted only for its column names, and only when the view declares no aliases;
  // a caller that has aliases may pass an empty result.
  const std::vector<std::string>& names =
      view.column_aliases.empty() ? rows.columns : view.column_aliases;
  std::vector<ColumnSchema> columns;
  for (std::size_t i = 0; i < names.size(); ++i) {
    ColumnSchema column;
    // Lower-cased here so that column_position can compare exactly; its callers must lower the
    // name they look for as well.
    column.name = ascii_lower(names[i]);
    column.data_type = DataType::of(ValueTag::Text);
    column.position = static_cast<std::uint16_t>(i);
    columns.push_back(std::move(column));
  }
  return columns;
}

// The position of the view column `lower` names, the first or the last of that name.
std::optional<std::size_t> column_position(std::span<const ColumnSchema> columns,
                                           std::string_view lower, bool first) {
  // For columns a, b, a, looking for a gives 0 when the first is wanted and 2 when the last is. A
  // name that matches nothing gives an empty result.
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name != lower) continue;
    found = i;
    if (first) break;
  }
  return found;
}

// Shared by UPDATE and DELETE, which both compare each row they read with the column list before
// using it.
SqlError width_mismatch() {
  return SqlError::unsupported("view source row width does not match column aliases");
}

}  // namespace

SqlResult<std::uint64_t> insert_into_view(txn::WriteTxn& txn, Catalog& catalog, const ViewDef& view,
                                          const InsertStmt& insert, std::span<const Value> params) {
  const TriggerChange change{TriggerEvent::Kind::Insert, {}};
  if (auto allowed = require_instead_of(catalog, view, change, insert.table); !allowed) {
    return std::unexpected(allowed.error());
  }
  QueryResult shape;
  // Without declared aliases the names are known only from a result, so the whole view is read and
  // its rows are dropped. With aliases this read is skipped.
  if (view.column_aliases.empty()) {
    auto read = view_rows(txn, catalog, view, std::nullopt);
    if (!read) return std::unexpected(std::move(read.error()));
    shape.columns = std::move(read->columns);
  }
  const std::vector<ColumnSchema> columns = view_columns(view, shape);
  // Entry i is the view column that takes the i-th value of each source row; without a written
  // column list the values go in view order.
  std::vector<std::size_t> targets;
  if (insert.columns.empty()) {
    for (std::size_t i = 0; i < columns.size(); ++i) targets.push_back(i);
  } else {
    for (const std::string& name : insert.columns) {
      // Of two view columns of one name, the later takes the value.
      auto position = column_position(columns, ascii_lower(name), false);
      if (!position) return std::unexpected(SqlError::column_not_found(name));
      targets.push_back(*position);
    }
  }
  // All source rows are complete before the first trigger fires. An error in the last VALUES row
  // therefore leaves no trigger body run, and a body's changes cannot alter the rows still to be
  // handed over.
  std::vector<Row> sources;
  if (const auto* values = std::get_if<InsertSource::Values>(&insert.source.node)) {
    // The context has no columns and no row: VALUES expressions are computed from parameters and
    // constants, not from the view.
    EvalContext context;
    context.params = params;
    context.cancel = txn.cancel.get();
    for (const std::vector<Expr>& written : values->rows) {
      // The width is checked before the row's expressions are evaluated, and it must match because
      // the loop that builds new rows indexes a source by target.
      if (written.size() != targets.size()) {
        return std::unexpected(SqlError::invalid_value(
            fmt::format("expected {} values, got {}", targets.size(), written.size())));
      }
      Row row;
      for (const Expr& e : written) {
        auto value = eval_expr(e, context);
        if (!value) return std::unexpected(std::move(value.error()));
        row.push_back(std::move(*value));
      }
      sources.push_back(std::move(row));
    }
  } else {
    const auto& query = std::get<SelectQuery>(insert.source.node);
    CteScope scope;
    auto outcome = execute_with_ctes(TableReader(txn, txn.cancel.get()), catalog, query, scope);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    QueryResult rows = as_query_result(std::move(*outcome));
    // Checked once on the result's columns, so it also refuses a mismatched query that returns no
    // rows.
    if (rows.columns.size() != targets.size()) {
      return std::unexpected(SqlError::invalid_value(
          fmt::format("INSERT ... SELECT column count mismatch: expected {}, got {}",
                      targets.size(), rows.columns.size())));
    }
    sources = std::move(rows.rows);
  }
  std::uint64_t handed = 0;
  for (Row& source : sources) {
    // View columns that the statement does not name stay NULL. For a view of a, b, c, INSERT (c,
    // a) VALUES (1, 2) has targets 2 and 0, so the new row is 2, NULL, 1.
    Row new_row(columns.size(), Value::null());
    for (std::size_t i = 0; i < targets.size(); ++i) new_row[targets[i]] = std::move(source[i]);
    auto fired = fire_triggers(txn, catalog, view.name, change, TriggerTiming::InsteadOf, columns,
                               nullptr, &new_row);
    if (!fired) return std::unexpected(std::move(fired.error()));
    // Counts the row even when the firing succeeded with false, meaning that no body ran for it.
    ++handed;
  }
  return handed;
}

SqlResult<std::uint64_t> update_view(txn::WriteTxn& txn, Catalog& catalog, const ViewDef& view,
                                     const UpdateStmt& update) {
  // Only a trigger for every UPDATE of the view (no OF list) takes the statement.
  const TriggerChange change{TriggerEvent::Kind::Update, {}};
  if (auto allowed = require_instead_of(catalog, view, change, update.table); !allowed) {
    return std::unexpected(allowed.error());
  }
  // The matching rows are held in memory before any trigger fires, so bodies that change the
  // underlying tables do not affect which rows are visited.
  auto read = view_rows(txn, catalog, view, update.where_clause);
  if (!read) return std::unexpected(std::move(read.error()));
  const std::vector<ColumnSchema> columns = view_columns(view, *read);
  const ColumnMap map = build_column_map(columns);
  // Names are resolved once, before the row loop, so an unknown column is an error even when no
  // row matches. The pointers borrow the expressions of the update statement.
  std::vector<std::pair<std::size_t, const Expr*>> sets;
  for (const auto& [name, value] : update.assignments) {
    // Of two view columns of one name, the first is set.
    auto position = column_position(columns, ascii_lower(name), true);
    if (!position) return std::unexpected(SqlError::column_not_found(name));
    sets.emplace_back(*position, &value);
  }
  std::uint64_t handed = 0;
  for (const Row& old_row : read->rows) {
    // Declared aliases can differ in number from the columns the view returns. The check keeps
    // positions found in the column list valid as indexes into the row; with no rows there is
    // nothing to compare.
    if (old_row.size() != columns.size()) return std::unexpected(width_mismatch());
    // Starts as a copy so that unassigned columns carry over. The expressions read old_row, not
    // this copy, so an earlier assignment does not change a later one's input; a column assigned
    // twice keeps the later value.
    Row new_row = old_row;
    EvalContext context;
    context.columns = &map;
    context.row = old_row;
    context.cancel = txn.cancel.get();
    for (const auto& [position, value] : sets) {
      auto computed = eval_expr(*value, context);
      if (!computed) return std::unexpected(std::move(computed.error()));
      new_row[position] = std::move(*computed);
    }
    auto fired = fire_triggers(txn, catalog, view.name, change, TriggerTiming::InsteadOf, columns,
                               &old_row, &new_row);
    if (!fired) return std::unexpected(std::move(fired.error()));
    ++handed;
  }
  return handed;
}

SqlResult<std::uint64_t> delete_from_view(txn::WriteTxn& txn, Catalog& catalog, const ViewDef& view,
                                          const DeleteStmt& del) {
  // DELETE assigns no columns, so the change carries an empty list.
  const TriggerChange change{TriggerEvent::Kind::Delete, {}};
  if (auto allowed = require_instead_of(catalog, view, change, del.table); !allowed) {
    return std::unexpected(allowed.error());
  }
  auto read = view_rows(txn, catalog, view, del.where_clause);
  if (!read) return std::unexpected(std::move(read.error()));
  // The WHERE has already been applied by the read; the columns are needed here for the width
  // check and for the triggers.
  const std::vector<ColumnSchema> columns = view_columns(view, *read);
  std::uint64_t handed = 0;
  for (const Row& old_row : read->rows) {
    if (old_row.size() != columns.size()) return std::unexpected(width_mismatch());
    // The null pointer stands for the missing NEW image: a deleted row has only an OLD one.
    auto fired = fire_triggers(txn, catalog, view.name, change, TriggerTiming::InsteadOf, columns,
                               &old_row, nullptr);
    if (!fired) return std::unexpected(std::move(fired.error()));
    ++handed;
  }
  return handed;
}

}  // namespace keldorn::sql
