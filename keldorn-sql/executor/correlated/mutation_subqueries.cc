#include "keldorn-sql/executor/correlated/mutation_subqueries.h"

#include <fmt/format.h>

#include <utility>

#include "keldorn-sql/executor/correlated/apply_subqueries.h"
#include "keldorn-sql/executor/correlated/in_set_keys.h"
#include "keldorn-sql/executor/correlated/outer_refs.h"
#include "keldorn-sql/executor/correlated/run_subquery.h"
#include "keldorn-sql/executor/correlated/subquery_analysis.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/types/not_available.h"

namespace keldorn::sql {
namespace {

class MutationBinder {
 public:
  MutationBinder(txn::WriteTxn& txn, const Catalog& catalog, const TableSchema& table,
                 std::string_view statement)
      : from_{nullptr, &txn, txn.cancel.get()},
        catalog_(catalog),
        scope_(scope_for_source(table.name, std::nullopt, table.columns)),
        statement_(statement),
        runner_(standard_runner(subquery_runner_for(from_, catalog_, ctes_))) {}

  // A WHERE reaches here only when its subqueries read no row (the per-candidate
  // filter takes the others); a SET value read per row waits.
  SqlResult<void> bind(Expr& e, bool set_value) {
    if (!contains_subquery(e)) return {};
    if (auto once = check_once_per_statement(e, set_value); !once) return once;
    auto applied = apply_subqueries(e, runner_);
    if (!applied) return std::unexpected(std::move(applied.error()));
    e = std::move(*applied);
    return {};
  }

  // `key IN (subquery)`, the whole WHERE, as the keys its members name when every
  // member is an integer or NULL (a NULL names no row); otherwise the WHERE rewritten
  // from the same rows, so the subquery runs once either way.
  SqlResult<BoundDelete> key_set(const Expr& where, const Expr::InSubquery& in) {
    if (auto once = check_once_per_statement(where, false); !once) {
      return std::unexpected(std::move(once.error()));
    }
    auto rows = runner_(*in.subquery);
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (!*rows) return BoundDelete{};
    const SubqueryRows& answer = **rows;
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

 private:
  SqlResult<void> check_once_per_statement(const Expr& e, bool set_value) {
    BindEnvironment env{&catalog_, &ctes_, &scope_, from_.cancel};
    bool per_row = has_lazy_subquery(e);
    if (!per_row) {
      auto reads_row = subqueries_read_scope(env, e);
      if (!reads_row) return std::unexpected(std::move(reads_row.error()));
      per_row = *reads_row;
    }
    if (per_row && set_value) {
      return std::unexpected(not_available_yet(
          fmt::format("subqueries read per row in {} SET", statement_), kSubquerySubsystem));
    }
    if (per_row) {
      return std::unexpected(SqlError::plan(fmt::format(
          "a {} WHERE read per row reached the once-per-statement binding", statement_)));
    }
    return {};
  }

  TableReadContext from_;
  const Catalog& catalog_;
  CteScope ctes_;
  CorrelationScope scope_;
  std::string_view statement_;
  SubqueryRunner runner_;
};

}  // namespace

SqlResult<BoundDelete> bind_delete_subqueries(txn::WriteTxn& txn, const Catalog& catalog,
                                              const TableSchema& table, const DeleteStmt& del) {
  if (!del.where_clause || !contains_subquery(*del.where_clause)) return BoundDelete{};
  const Expr& where = *del.where_clause;
  MutationBinder binder(txn, catalog, table, "DELETE");
  // Without index entries to keep, the rows under the keys go without being read.
  const auto* in = where.get_if<Expr::InSubquery>();
  if (in != nullptr && !in->negated && in->expr && in->subquery && table.indexes.empty() &&
      names_integer_key(table, *in->expr)) {
    return binder.key_set(where, *in);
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
  bool found = update.where_clause && contains_subquery(*update.where_clause);
  for (const auto& assignment : update.assignments) {
    found = found || contains_subquery(assignment.second);
  }
  if (!found) return std::optional<UpdateStmt>();
  UpdateStmt bound = update;
  MutationBinder binder(txn, catalog, table, "UPDATE");
  if (bound.where_clause) {
    if (auto r = binder.bind(*bound.where_clause, false); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  for (auto& assignment : bound.assignments) {
    if (auto r = binder.bind(assignment.second, true); !r)
      return std::unexpected(std::move(r.error()));
  }
  return std::optional<UpdateStmt>(std::move(bound));
}

}  // namespace keldorn::sql
