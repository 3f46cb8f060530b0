/*
 * Executes a query body and the WITH list in front of it. execute_with_ctes either folds the
 * entries into one body or materialises them into a new scope, and execute_body then runs the body
 * against the scope it is given. Compound bodies recurse into both arms, whose results meet in
 * combine_arms, while data-changing bodies are refused. Materialising calls back through
 * run_cte_body into execute_body, so WITH entries and the main body share one road.
 */
#include "keldorn-sql/executor/helpers/execute_query.h"

#include <utility>

#include "keldorn-sql/executor/correlated/materialize_subqueries.h"
#include "keldorn-sql/executor/correlated/run_subquery.h"
#include "keldorn-sql/executor/cte/cte_references.h"
#include "keldorn-sql/executor/helpers/combine_set_operation.h"
#include "keldorn-sql/executor/helpers/infer_output_collations.h"
#include "keldorn-sql/executor/helpers/materialize_ctes.h"
#include "keldorn-sql/executor/select/execute_select.h"
#include "keldorn-txn/read_txn.h"

namespace keldorn::sql {
namespace {

constexpr std::string_view kDmlOnSnapshot = "DML CTE bodies require an active write transaction";

// The leftmost SELECT of a compound decides its output collations.
const SelectBody& leftmost_body(const SelectBody& body) {
  // Walks down the left arms: for (A UNION B) UNION C it passes the inner compound and stops at A.
  const SelectBody* at = &body;
  while (at->kind() == SelectBody::Kind::Compound) {
    at = &std::get<Box<CompoundSelect>>(at->node)->left;
  }
  return *at;
}

// Inside a write transaction such a body reaches this road only below the statement's
// own query (the source of an INSERT, a view or materialized view body), where the
// statement's road cannot run it.
SqlResult<QueryResult> refuse_data_change(const TableReader& from) {
  if (from.write_transaction() == nullptr)
    return std::unexpected(SqlError::unsupported(std::string(kDmlOnSnapshot)));
  return std::unexpected(SqlError::unsupported(
      "WITH clause containing a data-modifying statement must be at the top level"));
}

}  // namespace

// Joins the results of two arms that have already run. A subquery in LIMIT or OFFSET is evaluated
// here, once for the compound, because the combiner is to receive plain bounds.
SqlResult<QueryResult> combine_arms(const TableReader& from, const Catalog& catalog,
                                    const CompoundSelect& compound, QueryResult left,
                                    QueryResult right, std::span<const std::uint8_t> collations,
                                    const CteScope& scope) {
  if (!row_bounds_hold_subquery(compound.limit, compound.offset)) {
    return combine_set_operation(compound, std::move(left), std::move(right), collations,
                                 from.cancel());
  }
  // The combiner reads the operator and the tail, never the arms, which are not copied.
  CompoundSelect tail{compound.op,    compound.all,   {}, {}, compound.order_by,
                      compound.limit, compound.offset};
  SubqueryRunner runner = standard_runner(subquery_runner_for(from, catalog, scope));
  // Works on the copied bounds in tail, as the compound itself is const and must stay reusable for
  // another execution.
  if (auto r = materialize_row_bounds(tail.limit, tail.offset, runner); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return combine_set_operation(tail, std::move(left), std::move(right), collations, from.cancel());
}

// Runs one WITH body and packs its rows, column names and collations into an entry that later
// bodies can read.
SqlResult<MaterializedCte> run_cte_body(const TableReader& from, const Catalog& catalog,
                                        const SelectBody& body, const CteScope& scope) {
  auto result = execute_body(from, catalog, body, scope);
  if (!result) return std::unexpected(std::move(result.error()));
  MaterializedCte entry;
  // Has to precede the move of result->columns below, because it needs their count.
  for (std::uint8_t byte : infer_output_collations(catalog, body, scope, result->columns.size())) {
    // Bytes 0 to 2 convert directly to a Collation; a byte of 3 or more falls back to Binary
    // instead of becoming an invalid enum value.
    entry.collations.push_back(byte <= 2 ? static_cast<Collation>(byte) : Collation::Binary);
  }
  entry.columns = std::move(result->columns);
  entry.rows = std::move(result->rows);
  return entry;
}

// The scope passed in is the enclosing one. It serves the body directly when there is no WITH list
// or the list was inlined; otherwise the body runs against the scope that materialize_ctes
// returns.
SqlResult<ExecutionResult> execute_with_ctes(const TableReader& from, const Catalog& catalog,
                                             const SelectQuery& query, CteScope& scope) {
  if (query.ctes.empty()) {
    auto result = execute_body(from, catalog, query.body, scope);
    if (!result) return std::unexpected(std::move(result.error()));
    return ExecutionResult::query(std::move(*result));
  }
  // Checked over the whole list before plan_ctes, so without a write transaction a data-changing
  // entry is refused up front, whether or not the query refers to it and before any other entry
  // has run.
  if (from.write_transaction() == nullptr) {
    for (const CteDefinition& entry : query.ctes) {
      const auto kind = entry.body.kind();
      if (kind != SelectBody::Kind::Select && kind != SelectBody::Kind::Compound) {
        return std::unexpected(SqlError::unsupported(std::string(kDmlOnSnapshot)));
      }
    }
  }
  // An empty result means the list could not be folded into a single body and its entries have to
  // be materialised.
  if (std::optional<SelectBody> inlined = plan_ctes(query)) {
    auto result = execute_body(from, catalog, *inlined, scope);
    if (!result) return std::unexpected(std::move(result.error()));
    return ExecutionResult::query(std::move(*result));
  }
  CteRun run;
  // The lambda captures by reference, so run must not outlive this call. It passes on the entries
  // it is handed, not the outer scope.
  run.run_body = [&](const SelectBody& body, const CteScope& entries) {
    return run_cte_body(from, catalog, body, entries);
  };
  run.cancel = from.cancel();
  run.budget = from.read_budget();
  auto entries = materialize_ctes(query.ctes, query.recursive, scope, run);
  if (!entries) return std::unexpected(std::move(entries.error()));
  auto result = execute_body(from, catalog, query.body, *entries);
  if (!result) return std::unexpected(std::move(result.error()));
  return ExecutionResult::query(std::move(*result));
}

// Both arms of a compound are run to completion, left first, and an error on the left keeps the
// right from running.
SqlResult<QueryResult> execute_body(const TableReader& from, const Catalog& catalog,
                                    const SelectBody& body, const CteScope& scope) {
  switch (body.kind()) {
    case SelectBody::Kind::Select:
      return execute_select(from, catalog, *std::get<Box<SelectStmt>>(body.node), scope);
    case SelectBody::Kind::Compound: {
      const CompoundSelect& compound = *std::get<Box<CompoundSelect>>(body.node);
      auto left = execute_body(from, catalog, compound.left, scope);
      if (!left) return std::unexpected(std::move(left.error()));
      auto right = execute_body(from, catalog, compound.right, scope);
      if (!right) return std::unexpected(std::move(right.error()));
      // Computed ahead of the combine_arms call, which moves the left result away and with it the
      // column count read here.
      const std::vector<std::uint8_t> collations = infer_output_collations(
          catalog, leftmost_body(compound.left), scope, left->columns.size());
      return combine_arms(from, catalog, compound, std::move(*left), std::move(*right), collations,
                          scope);
    }
    case SelectBody::Kind::Insert:
    case SelectBody::Kind::Update:
    case SelectBody::Kind::Delete:
      return refuse_data_change(from);
  }
  return std::unexpected(SqlError::plan("unknown query body (internal error)"));
}

}  // namespace keldorn::sql
