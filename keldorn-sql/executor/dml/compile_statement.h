// The statement compiler's entry: one parsed statement and the catalog of one
// generation in, the compiled object of its kind out, or nothing when the kind does
// not compile (DDL, transaction control, EXPLAIN, a query that changes data). It never
// fails: whatever would be an error at run time is left to the run, which reports it
// through the general executor. Each kind compiles through its own entry, so a kind
// gains or changes its compiled form in one line of the dispatch.
#pragma once

#include <memory>

#include "keldorn-sql/executor/dml/compiled_statement.h"

namespace keldorn::sql {

std::shared_ptr<const CompiledStatement> compile_statement(const Catalog& catalog,
                                                           const Statement& statement);

}  // namespace keldorn::sql
