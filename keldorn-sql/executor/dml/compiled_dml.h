// The compiled UPDATE and DELETE. At compile time each decides whether its statement
// has a fast plan: a plain table (no view, no indexes, no CHECKs for UPDATE, no foreign
// keys either way, no triggers for its event, no subqueries, no RETURNING, no SET on the
// key) named by its one-column primary key. At run time a single key (`key = literal`
// or `key = $n`) is read, rewritten and written back in one operation (counters moved
// by constants patched in the stored bytes), or deleted; a
// DELETE's key range collects its keys without decoding a row and then deletes them.
// Everything else, and a key value that cannot address the key's type, goes to the
// general executor with the same statement.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/dml/compiled_statement.h"
#include "keldorn-sql/executor/helpers/conflict_plan.h"
#include "keldorn-sql/executor/helpers/key_source.h"
#include "keldorn-sql/executor/helpers/update_assignments.h"

namespace keldorn::sql {

class CompiledUpdate final : public CompiledStatement {
 public:
  static std::shared_ptr<const CompiledUpdate> compile(const Catalog& catalog,
                                                       const UpdateStmt& update);
  SqlResult<ExecutionResult> execute(const Statement& statement, std::span<const Value> params,
                                     const CompiledRun& run) const override;
  bool has_fast_plan() const { return key_.has_value(); }

 private:
  std::optional<KeyOperand> key_;
  ColumnMap columns_;
  std::vector<ResolvedSet> sets_;  // values taken from the statement of each run
  // Every SET moves an INTEGER counter by a constant: the row's cells are rewritten
  // where they lie, nothing else of it decoded.
  std::optional<std::vector<CounterAssignment>> counters_;
};

class CompiledDelete final : public CompiledStatement {
 public:
  static std::shared_ptr<const CompiledDelete> compile(const Catalog& catalog,
                                                       const DeleteStmt& del);
  SqlResult<ExecutionResult> execute(const Statement& statement, std::span<const Value> params,
                                     const CompiledRun& run) const override;
  bool has_fast_plan() const { return key_.has_value() || range_.has_value(); }

 private:
  std::optional<KeyOperand> key_;
  std::optional<std::vector<KeyBound>> range_;
};

}  // namespace keldorn::sql
