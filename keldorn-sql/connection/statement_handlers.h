// The handlers the connection hands each statement kind to, one entry per handler of
// the subsystems that execute statements, each with its final signature. An entry
// for a statement kind the engine does not execute points to `handler_not_available`,
// which refuses with the statement's SQL head and the owner's name. Tests build their
// own table to put small fakes in place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "keldorn-sql/executor/explain/explain_context.h"
#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/write/insert_scratch.h"
#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/types/not_available.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-txn/read_scope.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

class Connection;
class CompiledStatement;
struct RowSink;
struct SnapshotIndexEntries;
struct ConcurrentRefresh;

using ExecResult = SqlResult<ExecutionResult>;
using WriteTxn = txn::WriteTxn;
using ReadTxn = txn::ReadTxn;

struct StatementHandlers {
  // DDL, each in the write transaction with the statement's record.
  ExecResult (*create_table)(WriteTxn&, Connection&, const CreateTableStmt&);
  ExecResult (*drop_table)(WriteTxn&, Connection&, const DropTableStmt&);
  // CREATE INDEX; the first batch of entries gathered on a read snapshot before the
  // write transaction began, or null to gather every batch in it.
  ExecResult (*create_index)(WriteTxn&, Connection&, const CreateIndexStmt&, SnapshotIndexEntries*);
  // CREATE INDEX's checks and first batch of entries on a read snapshot, outside any
  // transaction.
  SqlResult<SnapshotIndexEntries> (*gather_index_entries)(ReadTxn&, Connection&,
                                                          const CreateIndexStmt&);
  ExecResult (*drop_index)(WriteTxn&, Connection&, const DropIndexStmt&);
  ExecResult (*create_view)(WriteTxn&, Connection&, const CreateViewStmt&);
  ExecResult (*drop_view)(WriteTxn&, Connection&, const DropViewStmt&);
  ExecResult (*create_materialized_view)(WriteTxn&, Connection&, const CreateMatviewStmt&);
  ExecResult (*refresh_materialized_view)(WriteTxn&, Connection&, const RefreshMatviewStmt&);
  // REFRESH ... CONCURRENTLY's write step, after its body ran on a read snapshot.
  ExecResult (*refresh_matview_concurrently)(WriteTxn&, Connection&, const ConcurrentRefresh&);
  ExecResult (*drop_materialized_view)(WriteTxn&, Connection&, const DropMatviewStmt&);
  ExecResult (*reindex)(WriteTxn&, Connection&, const ReindexTarget&);
  ExecResult (*create_trigger)(WriteTxn&, Connection&, const CreateTriggerStmt&);
  ExecResult (*drop_trigger)(WriteTxn&, Connection&, const DropTriggerStmt&);
  ExecResult (*alter_table)(WriteTxn&, Connection&, const AlterTableStmt&);
  ExecResult (*truncate)(WriteTxn&, Connection&, const TruncateStmt&);
  // A SELECT inside the write transaction, seeing its own changes.
  ExecResult (*query_fresh)(WriteTxn&, Connection&, const SelectQuery&);

  // UPDATE and DELETE in the write transaction.
  ExecResult (*update)(WriteTxn&, Connection&, const UpdateStmt&);
  ExecResult (*delete_rows)(WriteTxn&, Connection&, const DeleteStmt&);

  // The plan rows of an EXPLAIN, planned over the snapshot or write transaction the
  // statement reads.
  ExecResult (*explain)(Connection&, const TableReader&, const Statement::Explain&);
  // EXPLAIN ANALYZE: the plan with its actual-time annotation, from the pages the read
  // scope counted, the monotonic start and the explained statement's result.
  ExecResult (*annotate_analyze)(ExecutionResult plan, const txn::ReadScope& scope,
                                 std::uint64_t start_nanos, const ExecutionResult& result);

  // The INSERT itself; no outer sink for a top-level statement.
  ExecResult (*run_insert)(WriteTxn&, Connection&, const InsertStmt&, std::span<const Value>,
                           InsertScratch&, RowSink*, CteScope&);
  // A query on a read snapshot: its WITH entries into the scope, then its body.
  ExecResult (*with_ctes)(ReadTxn&, Connection&, const SelectQuery&, CteScope&);

  // A compiled object for the statement against the connection's catalog, or none.
  std::shared_ptr<const CompiledStatement> (*compile_statement)(Connection&, const Statement&);
  // Runs a compiled object in the connection's transaction with the statement context.
  ExecResult (*run_compiled)(Connection&, const Statement&, const CompiledStatement&,
                             std::span<const Value>);
  // The foreign-key checks queued for the commit; nothing while nothing queues them.
  SqlResult<void> (*check_deferred_foreign_keys)(WriteTxn&, Connection&);
};

// The table of the engine's executors, one per statement kind it runs.
const StatementHandlers& default_statement_handlers();

// The refusal of an entry with no executor: "{head} is not available yet: needs {owner}".
SqlError handler_not_available(Statement::Kind kind, std::string_view owner);

}  // namespace keldorn::sql
