/*
 * Runs a query inside a write transaction by walking its tree. A query that changes nothing goes
 * straight to the read executor; otherwise its WITH entries are materialised first and the body is
 * then dispatched by kind. The dispatch recurses through the arms of set operations, so a
 * data-changing statement may sit at any depth there. Results travel up as ExecutionResult and are
 * flattened to plain rows where a WITH entry or a set operation needs them.
 */
#include "keldorn-sql/executor/dml/query_bodies.h"

#include <utility>

#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/executor/dml/statement_results.h"
#include "keldorn-sql/executor/helpers/execute_query.h"
#include "keldorn-sql/executor/helpers/infer_output_collations.h"
#include "keldorn-sql/executor/helpers/materialize_ctes.h"
#include "keldorn-sql/parser/data_changing_query.h"

namespace keldorn::sql {

namespace {

class BodyRunner {
 public:
  BodyRunner(txn::WriteTxn& txn, Catalog& catalog)
      : txn_(txn), catalog_(catalog), from_(txn, txn.cancel.get()) {}

  SqlResult<ExecutionResult> query(const SelectQuery& query, CteScope& scope) {
    if (!query_changes_data(query)) return execute_with_ctes(from_, catalog_, query, scope);
    if (query.ctes.empty()) return body(query.body, scope);
    CteRun run;
    // The callback captures `this`, so `run` must not outlive the runner; both end with the call
    // here.
    run.run_body = [this](const SelectBody& entry, const CteScope& entries) {
      return cte_entry(entry, entries);
    };
    run.cancel = from_.cancel();
    auto entries = materialize_ctes(query.ctes, query.recursive, scope, run);
    if (!entries) return std::unexpected(std::move(entries.error()));
    return body(query.body, *entries);
  }

 private:
  SqlResult<ExecutionResult> body(const SelectBody& body, const CteScope& scope) {
    switch (body.kind()) {
      case SelectBody::Kind::Select:
        return as_result(execute_body(from_, catalog_, body, scope));
      case SelectBody::Kind::Compound:
        // A set operation with no data-changing arm goes whole to the read executor. Only a tree
        // with at least one such arm is split and run arm by arm.
        if (!query_body_changes_data(body)) {
          return as_result(execute_body(from_, catalog_, body, scope));
        }
        return compound(*std::get<Box<CompoundSelect>>(body.node), scope);
      case SelectBody::Kind::Insert: {
        InsertScratch scratch = new_insert_scratch();
        return insert_with_result(txn_, catalog_, *std::get<Box<InsertStmt>>(body.node),
                                  thread_parameters(), scratch, &scope);
      }
      case SelectBody::Kind::Update:
        return update_with_result(txn_, catalog_, *std::get<Box<UpdateStmt>>(body.node));
      case SelectBody::Kind::Delete:
        return delete_with_result(txn_, catalog_, *std::get<Box<DeleteStmt>>(body.node));
    }
    return std::unexpected(SqlError::plan("unknown query body (internal error)"));
  }

  // Left arm, then right arm; an arm without rows counts as no columns and no rows.
  SqlResult<ExecutionResult> compound(const CompoundSelect& compound, const CteScope& scope) {
    // The right arm starts only after the left has succeeded, so a failing left arm returns before
    // the right one changes anything.
    auto left = body(compound.left, scope);
    if (!left) return left;
    auto right = body(compound.right, scope);
    if (!right) return right;
    QueryResult left_rows = rows_of(std::move(*left));
    // This comes before combine_arms because the column count is read from left_rows, which is
    // moved away there. A left arm without RETURNING gives a count of zero.
    const std::vector<std::uint8_t> collations =
        infer_output_collations(catalog_, compound.left, scope, left_rows.columns.size());
    return as_result(combine_arms(from_, catalog_, compound, std::move(left_rows),
                                  rows_of(std::move(*right)), collations, scope));
  }

  SqlResult<MaterializedCte> cte_entry(const SelectBody& entry, const CteScope& scope) {
    if (!query_body_changes_data(entry)) return run_cte_body(from_, catalog_, entry, scope);
    auto result = body(entry, scope);
    if (!result) return std::unexpected(std::move(result.error()));
    QueryResult rows = rows_of(std::move(*result));
    MaterializedCte materialised;
    for (std::uint8_t byte : infer_output_collations(catalog_, entry, scope, rows.columns.size())) {
      // Bytes 0 to 2 are cast to Collation as they are; a larger one, say 3, becomes Binary, so
      // the cast is not made for a value above 2.
      materialised.collations.push_back(byte <= 2 ? static_cast<Collation>(byte)
                                                  : Collation::Binary);
    }
    materialised.columns = std::move(rows.columns);
    materialised.rows = std::move(rows.rows);
    return materialised;
  }

  // A result that holds a row count instead of rows loses that count here.
  static QueryResult rows_of(ExecutionResult result) {
    if (auto* rows = std::get_if<QueryResult>(&result.node)) return std::move(*rows);
    return QueryResult{};
  }

  static SqlResult<ExecutionResult> as_result(SqlResult<QueryResult> rows) {
    if (!rows) return std::unexpected(std::move(rows.error()));
    return ExecutionResult::query(std::move(*rows));
  }

  txn::WriteTxn& txn_;
  Catalog& catalog_;
  TableReader from_;
};

}  // namespace

SqlResult<ExecutionResult> execute_query_mut(txn::WriteTxn& txn, Catalog& catalog,
                                             const SelectQuery& query, CteScope& scope) {
  BodyRunner runner(txn, catalog);
  return runner.query(query, scope);
}

}  // namespace keldorn::sql
