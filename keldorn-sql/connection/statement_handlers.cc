#include "keldorn-sql/connection/statement_handlers.h"

#include "keldorn-sql/connection/connection.h"
#include "keldorn-sql/connection/statement_traits.h"
#include "keldorn-sql/executor/ddl/index_handlers.h"
#include "keldorn-sql/executor/ddl/table_handlers.h"
#include "keldorn-sql/executor/select/execute_query.h"
#include "keldorn-sql/executor/write/run_insert.h"
#include "keldorn-sql/types/not_available.h"

namespace keldorn::sql {

namespace {

template <Statement::Kind kKind, typename Record>
ExecResult ddl_waiting(WriteTxn&, Connection&, const Record&) {
  return std::unexpected(handler_not_available(kKind, kDdlSubsystem));
}

ExecResult update_waiting(WriteTxn&, Connection&, const UpdateStmt&) {
  return std::unexpected(not_available_yet("UPDATE", kRowWritesSubsystem));
}

ExecResult delete_waiting(WriteTxn&, Connection&, const DeleteStmt&) {
  return std::unexpected(not_available_yet("DELETE", kRowWritesSubsystem));
}

ExecResult explain_waiting(Connection&, const RowCountSource&, const Statement::Explain&) {
  return std::unexpected(not_available_yet("EXPLAIN", kSelectSubsystem));
}

ExecResult annotate_waiting(ExecutionResult, const txn::ReadScope&, std::uint64_t,
                            const ExecutionResult&) {
  return std::unexpected(not_available_yet("EXPLAIN ANALYZE", kSelectSubsystem));
}

ExecResult run_insert_statement(WriteTxn& txn, Connection& c, const InsertStmt& insert,
                                std::span<const Value> params, InsertScratch& scratch, RowSink*,
                                CteScope&) {
  auto inserted = run_insert(txn, c.catalog(), insert, params, scratch);
  if (!inserted) return std::unexpected(inserted.error());
  return ExecutionResult::rows_affected(*inserted);
}

ExecResult run_query_fresh(WriteTxn& txn, Connection& c, const SelectQuery& query) {
  CteScope scope;
  return execute_with_ctes(TableReadContext{nullptr, &txn, txn.cancel.get()}, c.catalog(), query,
                           scope);
}

ExecResult run_with_ctes(ReadTxn& snapshot, Connection& c, const SelectQuery& query,
                         CteScope& scope) {
  return execute_with_ctes(TableReadContext{&snapshot, nullptr, snapshot.cancel()}, c.catalog(),
                           query, scope);
}

// No statement compiles yet: every one runs through the ordinary dispatch.
std::shared_ptr<const CompiledStatement> compile_nothing(Connection&, const Statement&) {
  return nullptr;
}

ExecResult run_compiled_waiting(Connection&, const Statement& statement, const CompiledStatement&,
                                std::span<const Value>) {
  return std::unexpected(handler_not_available(statement.kind(), kDdlSubsystem));
}

// Nothing queues a deferred check while the foreign-key executor is missing.
SqlResult<void> no_deferred_checks(WriteTxn&, Connection&) {
  return {};
}

using K = Statement::Kind;

const StatementHandlers kDefaultHandlers{
    .create_table = run_create_table,
    .drop_table = run_drop_table,
    .create_index = run_create_index,
    .drop_index = run_drop_index,
    .create_view = ddl_waiting<K::CreateView, CreateViewStmt>,
    .drop_view = ddl_waiting<K::DropView, DropViewStmt>,
    .create_materialized_view = ddl_waiting<K::CreateMaterializedView, CreateMatviewStmt>,
    .refresh_materialized_view = ddl_waiting<K::RefreshMaterializedView, RefreshMatviewStmt>,
    .drop_materialized_view = ddl_waiting<K::DropMaterializedView, DropMatviewStmt>,
    .reindex = run_reindex,
    .create_trigger = ddl_waiting<K::CreateTrigger, CreateTriggerStmt>,
    .drop_trigger = ddl_waiting<K::DropTrigger, DropTriggerStmt>,
    .alter_table = ddl_waiting<K::AlterTable, AlterTableStmt>,
    .truncate = run_truncate,
    .query_fresh = run_query_fresh,
    .update = update_waiting,
    .delete_rows = delete_waiting,
    .explain = explain_waiting,
    .annotate_analyze = annotate_waiting,
    .run_insert = run_insert_statement,
    .with_ctes = run_with_ctes,
    .compile_statement = compile_nothing,
    .run_compiled = run_compiled_waiting,
    .check_deferred_foreign_keys = no_deferred_checks,
};

}  // namespace

const StatementHandlers& default_statement_handlers() {
  return kDefaultHandlers;
}

SqlError handler_not_available(Statement::Kind kind, std::string_view owner) {
  return not_available_yet(statement_sql_head(kind), owner);
}

}  // namespace keldorn::sql
