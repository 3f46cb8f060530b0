// CREATE INDEX inside the connection's write transaction: the table's schema as
// "_schema" holds it, the new definition checked and compiled against it, the index
// tree created and filled from the table's rows, then the schema saved and published.
// The catalog changes only in the last step, so a failed statement leaves it as it
// was; the tree and entries it wrote are undone by the caller's rollback. IF NOT
// EXISTS for a name the table already has publishes the stored schema and writes
// nothing.
#pragma once

#include "keldorn-sql/executor/ddl/populate_index.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// How the rows are turned into entries: the evaluator of expression keys and
// predicates (the engine's when null) and the population's batch limit.
struct IndexBuildSettings {
  const ExpressionEvaluator* evaluator = nullptr;
  PopulateOptions populate;
};

SqlResult<ExecutionResult> execute_create_index(txn::WriteTxn& txn, Catalog& catalog,
                                                const CreateIndexStmt& create,
                                                const IndexBuildSettings& settings = {});

}  // namespace keldorn::sql
