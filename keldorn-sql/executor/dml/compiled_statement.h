// The compiled form of a cached statement text: built once against the catalog of one
// generation, shared and immutable, and run again for every later use of the same
// text with the parameters and the transaction of that run. Every kind checks the
// statement it is handed and refuses another kind; the mutating kinds refuse to run
// outside a write transaction. Whatever a compiled object cannot serve it hands to the
// general executor of its kind, so a compiled run and an interpreted one give the
// same rows, counts and errors.
#pragma once

#include <memory>
#include <span>

#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/sql_hooks.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

struct PreparedInsert;

// Where one run reads (its write transaction when the run is writable, else its read
// snapshot), the general way of running the same statement there and, for an INSERT,
// the general way handed the facts prepared at compile time.
struct CompiledRun {
  Catalog& catalog;
  TableReader from;
  txn::FunctionRef<SqlResult<ExecutionResult>()> general;
  const txn::FunctionRef<SqlResult<ExecutionResult>(const PreparedInsert&)>* insert = nullptr;
  // Set when the caller takes a kept result shared: a SELECT answered from its result
  // cache leaves the kept result here and returns Ok instead of a copy.
  std::shared_ptr<const QueryResult>* lend = nullptr;
};

class CompiledStatement {
 public:
  virtual ~CompiledStatement() = default;

  // Parameters are also installed in the calling thread's statement context by the
  // runner, where the general executors read them.
  virtual SqlResult<ExecutionResult> execute(const Statement& statement,
                                             std::span<const Value> params,
                                             const CompiledRun& run) const = 0;
  // The statement needs no statement clock: its results do not depend on the time.
  virtual bool is_clock_free() const { return false; }
  // The compiled run reads nothing of the thread's statement context (parameters,
  // clocks, zones): the context is then installed only for the general executor it
  // hands a run to, through `CompiledRun::general`.
  virtual bool runs_without_statement_context() const { return false; }
  // The answers of runs with each parameter set on the snapshot `from`, read together,
  // one entry of `results` per set (each empty on entry): true when the kind reads them
  // so with the rows each run alone gives, false, with nothing read, when it does not.
  virtual SqlResult<bool> run_point_each(const TableReader& from,
                                         std::span<const std::span<const Value>> param_sets,
                                         std::span<QueryResult> results) const {
    (void)from;
    (void)param_sets;
    (void)results;
    return false;
  }
};

// "cannot execute mutating statement inside a read-only transaction"
SqlError refused_read_only_mutation();

}  // namespace keldorn::sql
