/*
 * Picks the compiler for a parsed statement by its kind and hands back a shared, read-only object.
 * Null means the kind has no compiled form; a SELECT or DELETE that merely lacks a fast path still
 * yields an object, whose execute falls back to the general executor.
 */
#include "keldorn-sql/executor/dml/compile_statement.h"

#include "keldorn-sql/executor/dml/compiled_dml.h"
#include "keldorn-sql/executor/dml/compiled_select.h"
#include "keldorn-sql/executor/dml/compiled_update.h"
#include "keldorn-sql/executor/write/compiled_insert.h"
#include "keldorn-sql/parser/data_changing_query.h"

namespace keldorn::sql {

namespace {

std::shared_ptr<const CompiledStatement> compile_select(const Catalog& catalog,
                                                        const Statement& statement,
                                                        const SelectQuery& query) {
  // A body that writes runs through the ordinary dispatch, which owns its transaction.
  if (query_changes_data(query)) return nullptr;
  // Passes the whole statement rather than the query, because CompiledSelect::compile unwraps it
  // itself; its answer is an object even when no stage fits.
  return CompiledSelect::compile(catalog, statement);
}

}  // namespace

std::shared_ptr<const CompiledStatement> compile_statement(const Catalog& catalog,
                                                           const Statement& statement) {
  if (const auto* query = statement.get_if<SelectQuery>()) {
    return compile_select(catalog, statement, *query);
  }
  if (const auto* insert = statement.get_if<InsertStmt>()) {
    return CompiledInsert::compile(catalog, *insert);
  }
  if (const auto* update = statement.get_if<UpdateStmt>()) {
    return CompiledUpdate::compile(catalog, *update);
  }
  if (const auto* del = statement.get_if<DeleteStmt>()) {
    return CompiledDelete::compile(catalog, *del);
  }
  return nullptr;
}

}  // namespace keldorn::sql
