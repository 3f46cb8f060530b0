#include "keldorn-sql/executor/correlated/mutation_subqueries.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "keldorn-sql/executor/correlated/apply_subqueries.h"
#include "keldorn-sql/executor/correlated/outer_refs.h"
#include "keldorn-sql/executor/correlated/run_subquery.h"
#include "keldorn-sql/executor/correlated/subquery_analysis.h"
#include "keldorn-sql/executor/helpers/in_set_keys.h"
#include "keldorn-sql/parser/expr_analysis.h"

namespace keldorn::sql {
namespace {

class MutationBinder {
 public:
  MutationBinder(txn::WriteTxn& txn, const Catalog& catalog, const TableSchema& table,
                 std::string_view statement)
      : from_(txn, txn.cancel.get()),
        catalog_(catalog),
        scope_(scope_for_source(table.name, std::nullopt, table.columns)),
        env_{&catalog_, &ctes_, &scope_, from_.cancel()},
        statement_(statement),
        inner_(subquery_runner_for(from_, catalog_, ctes_)),
        runner_(standard_runner(inner_)),
        row_runner_(unless_reading_scope(env_, inner_)) {}

  // A WHERE reaches here only when its subqueries read no row (the per-candidate
  // filter takes the others). A SET value whose subqueries read the row keeps those for
  // the per-row values: only the ones reading no row run here, and none at all of a
  // value holding one under CASE or COALESCE, whose branch may never be taken.
  SqlResult<void> bind(Expr& e, bool set_value) {
    if (!contains_subquery(e)) return {};
    const bool lazy = has_lazy_subquery(e);
    bool per_row = lazy;
    if (!per_row) {
      auto reads_row = subqueries_read_scope(env_, e);
      if (!reads_row) return std::unexpected(std::move(reads_row.error()));
      per_row = *reads_row;
    }
    if (per_row && !set_value) {
      return std::unexpected(SqlError::plan(fmt::format(
          "a {} WHERE read per row reached the once-per-statement binding", statement_)));
    }
    if (lazy) return {};
    auto applied = apply_subqueries(e, per_row ? row_runner_ : runner_);
    if (!applied) return std::unexpected(std::move(applied.error()));
    e = std::move(*applied);
    return {};
  }

  // `key IN (subquery)`, the whole WHERE, as the keys its members name when every
  // member is an integer or NULL (a NULL names no row); otherwise the WHERE rewritten
  // from the same rows, so the subquery runs once either way.
  SqlResult<BoundDelete> key_set(const Expr::InSubquery& in) {
    auto rows = inner_(*in.subquery);
    if (!rows) return std::unexpected(std::move(rows.error()));
    const SubqueryRows& answer = *rows;
    if (answer.columns.size() != 1) return std::unexpected(SqlError::subquery_multiple_columns());
    std::vector<std::int64_t> members;
    members.reserve(answer.rows.size());
    bool integers = true;
    for (const Row& row : answer.rows) {
      if (row.empty() || row[0].is_null()) continue;
      if (row[0].tag() != ValueTag::Integer) {
        integers = false;
        break;
      }
      members.push_back(row[0].as_integer());
    }
    BoundDelete bound;
    if (integers) {
      bound.keys = integer_key_set(std::move(members));
      bound.keys->whole_where = true;
      return bound;
    }
    auto rewritten = in_set_from_rows(*in.expr, answer, in.negated);
    if (!rewritten) return std::unexpected(std::move(rewritten.error()));
    bound.where = std::move(*rewritten);
    return bound;
  }

  // Whether the WHERE's subqueries read the row being changed.
  SqlResult<bool> reads_row(const Expr& where) const {
    if (has_lazy_subquery(where)) return true;
    return subqueries_read_scope(env_, where);
  }

 private:
  TableReader from_;
  const Catalog& catalog_;
  CteScope ctes_;
  CorrelationScope scope_;
  BindEnvironment env_;
  std::string_view statement_;
  InnerSubqueryRunner inner_;
  SubqueryRunner runner_;
  SubqueryRunner row_runner_;
};

// One SET item with its subqueries that read no row answered.
SqlResult<void> next_materialized_assignment(MutationBinder& binder,
                                             std::pair<std::string, Expr>& item) {
  return binder.bind(item.second, true);
}

// Every SET item through next_materialized_assignment, in SET order; the first error
// ends it.
SqlResult<void> materialize_set_list(MutationBinder& binder,
                                     std::vector<std::pair<std::string, Expr>>& list) {
  for (auto& item : list) {
    if (auto r = next_materialized_assignment(binder, item); !r) return r;
  }
  return {};
}

}  // namespace

bool update_has_subquery(const UpdateStmt& update) {
  if (update.where_clause && contains_subquery(*update.where_clause)) return true;
  return std::ranges::any_of(update.assignments,
                             [](const auto& item) { return contains_subquery(item.second); });
}

SqlResult<BoundDelete> bind_delete_subqueries(txn::WriteTxn& txn, const Catalog& catalog,
                                              const TableSchema& table, const DeleteStmt& del) {
  if (!del.where_clause || !contains_subquery(*del.where_clause)) return BoundDelete{};
  const Expr& where = *del.where_clause;
  MutationBinder binder(txn, catalog, table, "DELETE");
  // Without index entries to keep, the rows under the keys go without being read.
  const auto* in = where.get_if<Expr::InSubquery>();
  if (in != nullptr && !in->negated && in->expr && in->subquery && table.indexes.empty() &&
      names_integer_key(table, *in->expr)) {
    auto reads_row = binder.reads_row(where);
    if (!reads_row) return std::unexpected(std::move(reads_row.error()));
    if (*reads_row) {
      return std::unexpected(
          SqlError::plan("a DELETE WHERE read per row reached the once-per-statement binding"));
    }
    return binder.key_set(*in);
  }
  BoundDelete bound;
  bound.where = where;
  if (auto r = binder.bind(*bound.where, false); !r) return std::unexpected(std::move(r.error()));
  return bound;
}

SqlResult<std::optional<UpdateStmt>> bind_update_subqueries(txn::WriteTxn& txn,
                                                            const Catalog& catalog,
                                                            const TableSchema& table,
                                                            const UpdateStmt& update) {
  if (!update_has_subquery(update)) return std::optional<UpdateStmt>();
  UpdateStmt bound = update;
  MutationBinder binder(txn, catalog, table, "UPDATE");
  if (bound.where_clause) {
    if (auto r = binder.bind(*bound.where_clause, false); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  if (auto r = materialize_set_list(binder, bound.assignments); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return std::optional<UpdateStmt>(std::move(bound));
}

bool sets_read_rows(const UpdateStmt& bound) {
  return std::ranges::any_of(bound.assignments, [](const auto& assignment) {
    return contains_subquery(assignment.second);
  });
}

}  // namespace keldorn::sql
