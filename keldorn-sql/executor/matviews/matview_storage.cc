/*
 * Checks, runs and stores a materialized view's body. check_matview_body walks the parsed query
 * and refuses volatile calls before anything runs. run_matview_body then executes it inside the
 * write transaction and hands the rows back, and insert_matview_rows stores them and their index
 * entries. An insert that fails midway leaves its earlier rows in place, so it relies on its
 * caller to undo them, which all_or_nothing does for both the transaction and the catalog.
 * register_matview changes just the in-memory catalog.
 */
#include "keldorn-sql/executor/matviews/matview_storage.h"

#include <fmt/format.h>

#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/executor/ddl/schema_limits.h"
#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/executor/helpers/execute_query.h"
#include "keldorn-sql/executor/helpers/index_entries.h"
#include "keldorn-sql/executor/helpers/stored_row.h"
#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/parser/volatile_calls.h"
#include "keldorn-sql/schema/saved_catalog.h"
#include "keldorn-txn/savepoint.h"
#include "keldorn-txn/write_txn_rmw.h"

namespace keldorn::sql {
namespace {

// The descent stops at every node other than operators, calls, CASE and COALESCE.
SqlResult<void> find_nondeterministic_call(const Expr& e) {
  // The call itself is tested before its arguments, so the outermost volatile call is the one
  // reported. In 1 + COALESCE(a, Random()) the walk goes through the operator's right side and the
  // COALESCE's second argument, and the message names 'random'.
  if (const auto* f = e.get_if<Expr::Function>()) {
    if (!f->name.empty() && is_volatile_call(base::ascii_upper(f->name), f->args)) {
      return std::unexpected(SqlError::unsupported(fmt::format(
          "non-deterministic function '{}' in matview definition", ascii_lower(f->name))));
    }
    for (const Expr& arg : f->args) {
      if (auto r = find_nondeterministic_call(arg); !r) return r;
    }
    return {};
  }
  if (const auto* b = e.get_if<Expr::BinaryOp>()) {
    if (auto r = find_nondeterministic_call(*b->left); !r) return r;
    return find_nondeterministic_call(*b->right);
  }
  if (const auto* u = e.get_if<Expr::UnaryOp>()) return find_nondeterministic_call(*u->expr);
  if (const auto* c = e.get_if<Expr::Case>()) {
    // The operand and the ELSE are both optional, so each is tested before it is dereferenced.
    if (c->operand) {
      if (auto r = find_nondeterministic_call(*c->operand); !r) return r;
    }
    for (const auto& [condition, result] : c->conditions) {
      if (auto r = find_nondeterministic_call(condition); !r) return r;
      if (auto r = find_nondeterministic_call(result); !r) return r;
    }
    if (c->else_result) return find_nondeterministic_call(*c->else_result);
    return {};
  }
  if (const auto* c = e.get_if<Expr::Coalesce>()) {
    for (const Expr& arg : c->args) {
      if (auto r = find_nondeterministic_call(arg); !r) return r;
    }
  }
  return {};
}

SqlResult<void> check_body(const SelectBody& body) {
  // A compound body recurses into both sides, left first, so with a volatile call on each side the
  // left one is reported.
  if (const auto* compound = std::get_if<Box<CompoundSelect>>(&body.node)) {
    if (auto left = check_body((*compound)->left); !left) return left;
    return check_body((*compound)->right);
  }
  const auto* select = std::get_if<Box<SelectStmt>>(&body.node);
  if (select == nullptr) {
    return std::unexpected(SqlError::unsupported("matview body must be a SELECT statement"));
  }
  const SelectStmt& s = **select;
  for (const SelectItem& item : s.columns) {
    // An item of another kind is skipped because just the Expr kind has its expression searched
    // here.
    if (item.kind != SelectItem::Kind::Expr) continue;
    if (auto r = find_nondeterministic_call(item.expr); !r) return r;
  }
  if (s.where_clause) {
    if (auto r = find_nondeterministic_call(*s.where_clause); !r) return r;
  }
  for (const Expr& e : s.group_by) {
    if (auto r = find_nondeterministic_call(e); !r) return r;
  }
  if (s.having) {
    if (auto r = find_nondeterministic_call(*s.having); !r) return r;
  }
  for (const OrderByItem& item : s.order_by) {
    if (auto r = find_nondeterministic_call(item.expr); !r) return r;
  }
  return {};
}

}  // namespace

SqlResult<void> check_matview_body(const SelectQuery& query) {
  return check_body(query.body);
}

SqlResult<void> all_or_nothing(txn::WriteTxn& txn, Catalog& catalog,
                               txn::FunctionRef<SqlResult<void>()> step) {
  // The catalog is copied before the savepoint is made and before the step runs, so a failure in
  // either preparation returns with nothing to undo.
  auto saved = save_catalog(catalog);
  if (!saved) return std::unexpected(std::move(saved.error()));
  auto savepoint = txn::create_savepoint(txn);
  if (!savepoint) return std::unexpected(SqlError::storage(std::move(savepoint.error())));
  SqlResult<void> done = step();
  // A step that finished while the transaction was being cancelled counts as failed and is undone.
  // A step that failed by itself keeps its own error.
  if (done && txn.cancelled())
    done = std::unexpected(SqlError::storage(StorageError::interrupted()));
  if (done) return done;
  // The catalog is put back whether or not the rollback succeeds. If the rollback fails, its
  // storage error replaces the step's, as the caller must know the undo did not complete.
  if (auto back = txn::rollback_to_savepoint(txn, std::move(*savepoint)); !back) {
    (void)restore_catalog(catalog, std::move(*saved));
    return std::unexpected(SqlError::storage(std::move(back.error())));
  }
  (void)restore_catalog(catalog, std::move(*saved));
  return done;
}

SqlResult<void> check_matview_result_width(std::size_t columns) {
  if (auto width = check_schema_width(columns); !width) return std::unexpected(width.error());
  // The bound is inclusive: kMaxRowPhysicalColumns + 1 result columns pass, and one more is
  // refused.
  if (columns > kMaxRowPhysicalColumns + 1) {
    return std::unexpected(SqlError::invalid_value(
        fmt::format("encoded row exceeds {} physical columns", kMaxRowPhysicalColumns)));
  }
  return {};
}

SqlResult<QueryResult> run_matview_body(txn::WriteTxn& txn, const Catalog& catalog,
                                        const SelectQuery& query) {
  CteScope scope;
  // Reading through the write transaction lets the body see rows this transaction has written but
  // not committed.
  auto outcome = execute_with_ctes(TableReader(txn, txn.cancel.get()), catalog, query, scope);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  auto* rows = std::get_if<QueryResult>(&outcome->node);
  if (rows == nullptr) {
    return std::unexpected(SqlError::unsupported("matview body did not return a result set"));
  }
  if (auto width = check_matview_result_width(rows->columns.size()); !width) {
    return std::unexpected(width.error());
  }
  // The pointer refers into the local outcome, so the result is moved out before that goes away.
  return std::move(*rows);
}

SqlResult<void> check_matview_row(std::size_t columns, std::span<const Value> row) {
  if (row.size() != columns) {
    return std::unexpected(SqlError::invalid_value("materialized view row width changed"));
  }
  // This comes before row[0] is read: a row of zero values matches a width of zero and would pass
  // the test above.
  if (row.empty()) return std::unexpected(SqlError::unsupported("matview row has no columns"));
  if (row[0].is_null()) {
    return std::unexpected(SqlError::not_null_violation(
        "matview primary-key column produced NULL — first column of SELECT must be NOT NULL"));
  }
  return {};
}

// Rows are stored one by one in the order given. With first values 1, 2, 1, the third row fails as
// a duplicate after two are already in the table.
SqlResult<void> insert_matview_rows(txn::WriteTxn& txn, const TableSchema& storage,
                                    std::span<const Row> rows) {
  RowContext context{&row_expression_evaluator(), txn.cancel.get()};
  std::vector<std::uint8_t> key;
  std::vector<std::uint8_t> bytes;
  for (const Row& row : rows) {
    if (txn.cancelled()) return std::unexpected(SqlError::storage(StorageError::interrupted()));
    if (auto checked = check_matview_row(storage.columns.size(), row); !checked) return checked;
    // The key is a view of the row's first value, valid because check_matview_row has just refused
    // an empty row.
    std::span<const Value> key_values(row.data(), 1);
    if (auto encoded = encode_primary_key(key_values, key); !encoded) return encoded;
    if (auto encoded = encode_stored_row(storage, row, bytes); !encoded) return encoded;
    auto present = txn::table_insert_or_get(txn, storage.name, key, bytes);
    if (!present) return std::unexpected(SqlError::storage(present.error()));
    // A value coming back means the key was already there, from an earlier row of this batch or
    // from the table. The index entries come afterwards, so a duplicate row adds none.
    if (present->has_value()) return std::unexpected(SqlError::duplicate_key());
    if (!storage.indexes.empty()) {
      if (auto indexed = insert_index_entries(txn, storage, row, key_values, context); !indexed) {
        return indexed;
      }
    }
  }
  return {};
}

void register_matview(Catalog& catalog, MatviewDef matview) {
  // The key is taken while the name is still intact, since the next line moves the definition into
  // the map. An entry already under that key is replaced.
  std::string key = ascii_lower(matview.name);
  catalog.matviews.insert_or_assign(std::move(key), std::move(matview));
  catalog.generation += 1;
}

}  // namespace keldorn::sql
