// The compiled INSERT: the statement's facts (target, column work, ON CONFLICT plan)
// prepared once against the catalog of its generation, then handed to every run, so a
// one-row INSERT run again and again derives nothing per run. A statement whose facts
// cannot be prepared ahead (its source must be bound first, or preparing it fails)
// runs as the general INSERT does, which gives its rows or its error.
#pragma once

#include <memory>
#include <optional>

#include "keldorn-sql/executor/dml/compiled_statement.h"
#include "keldorn-sql/executor/write/prepared_insert.h"

namespace keldorn::sql {

class CompiledInsert final : public CompiledStatement {
 public:
  // `statement` must outlive the compiled object (both live in the statement cache).
  static std::shared_ptr<const CompiledInsert> compile(const Catalog& catalog,
                                                       const InsertStmt& insert);
  SqlResult<ExecutionResult> execute(const Statement& statement, std::span<const Value> params,
                                     const CompiledRun& run) const override;
  bool has_prepared_facts() const { return prepared_.has_value(); }

 private:
  std::optional<PreparedInsert> prepared_;
};

}  // namespace keldorn::sql
