#include "keldorn-sql/executor/write/compiled_insert.h"

namespace keldorn::sql {

std::shared_ptr<const CompiledInsert> CompiledInsert::compile(const Catalog& catalog,
                                                              const InsertStmt& insert) {
  auto compiled = std::make_shared<CompiledInsert>();
  auto prepared = prepare_insert(catalog, insert);
  if (prepared && !prepared->source_needs_binding)
    compiled->prepared_.emplace(std::move(*prepared));
  return compiled;
}

SqlResult<ExecutionResult> CompiledInsert::execute(const Statement& statement,
                                                   std::span<const Value>,
                                                   const CompiledRun& run) const {
  const auto* insert = statement.get_if<InsertStmt>();
  if (insert == nullptr) {
    return std::unexpected(SqlError::unsupported("CompiledInsert received non-INSERT statement"));
  }
  if (run.from.write_transaction() == nullptr) return std::unexpected(refused_read_only_mutation());
  if (!prepared_ || prepared_->statement != insert || run.insert == nullptr) return run.general();
  return (*run.insert)(*prepared_);
}

}  // namespace keldorn::sql
