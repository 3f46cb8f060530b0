// The single door through which parsed SQL enters the engine: one parsed statement to
// one `Statement`, or the first refusal. Transaction control, SET TIME ZONE, TRUNCATE,
// DROP, views, EXPLAIN and plain queries are converted here; INSERT, UPDATE, DELETE
// and the DDL statements by their own converters.
#pragma once

#include <optional>
#include <string_view>

#include "keldorn-sql/parser/ast.h"
#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

SqlResult<Statement> convert_statement(const parser::Statement& statement);

// No value is true; 1 and 0, TRUE and FALSE; else on/off/yes/no/true/false ignoring case.
SqlResult<bool> explain_option_bool(std::string_view name, const parser::Expr* value);

// INSERT, UPDATE and DELETE (convert_dml.cc).
SqlResult<Statement> convert_insert(const parser::InsertStmt& insert);
SqlResult<Statement> convert_update(const parser::UpdateStmt& update);
SqlResult<Statement> convert_delete(const parser::DeleteStmt& del);

// CREATE TABLE, CREATE INDEX, ALTER TABLE and CREATE TRIGGER (convert_ddl.cc).
SqlResult<Statement> convert_create_table(const parser::CreateTableStmt& create);
SqlResult<Statement> convert_create_index(const parser::CreateIndexStmt& create);
SqlResult<Statement> convert_alter_table(const parser::AlterTableStmt& alter);
SqlResult<Statement> convert_create_trigger(const parser::CreateTriggerStmt& create);

}  // namespace keldorn::sql
