// The compiled DELETE. At compile time it decides whether its statement has a fast
// plan: a plain table (no view, no indexes, no foreign key naming it, no DELETE
// triggers, no subqueries) named by its one-column primary key. At run time a single
// key (`key = literal` or `key = $n`) is deleted, its RETURNING list of plain columns
// projected from the stored row first; a key range collects its keys without decoding
// a row and then deletes them. Everything else, and a key value that cannot address
// the key's type, goes to the general executor with the same statement.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "keldorn-sql/executor/dml/compiled_statement.h"
#include "keldorn-sql/executor/dml/compiled_update.h"
#include "keldorn-sql/executor/helpers/key_source.h"
#include "keldorn-sql/executor/helpers/returning_plan.h"

namespace keldorn::sql {

class CompiledDelete final : public CompiledStatement {
 public:
  static std::shared_ptr<const CompiledDelete> compile(const Catalog& catalog,
                                                       const DeleteStmt& del);
  SqlResult<ExecutionResult> execute(const Statement& statement, std::span<const Value> params,
                                     const CompiledRun& run) const override;
  bool has_fast_plan() const { return key_.has_value() || range_.has_value(); }
  // The target named a view or a materialised view.
  bool is_view() const { return is_view_; }
  bool where_has_subquery() const { return where_has_subquery_; }
  // The declared type of the one primary-key column, which key values are converted to.
  DataType key_type() const { return key_type_; }

 private:
  SqlResult<ExecutionResult> delete_returning(txn::WriteTxn& txn, const TableSchema& table,
                                              CompiledWriteScratch& scratch) const;

  std::optional<KeyOperand> key_;
  std::optional<std::vector<KeyBound>> range_;
  // With a single key only: the deleted row's RETURNING projection.
  std::optional<ReturningPlan> returning_;
  std::size_t column_count_ = 0;
  std::size_t key_column_ = 0;
  DataType key_type_;
  bool is_view_ = false;
  bool where_has_subquery_ = false;
};

// The RETURNING projection of a single-key DELETE's row; none when the statement has
// no RETURNING, its key is a range, or an item is not a plain column.
std::optional<ReturningPlan> plan_compiled_delete(const DeleteStmt& del, const TableSchema& table,
                                                  bool single_key);

}  // namespace keldorn::sql
