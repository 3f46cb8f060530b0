// The questions the connection asks of a statement before it runs it: whether it
// changes data, whether it is DDL, whether it manages the transaction itself, whether
// legacy catalog recovery admits it, and the SQL words that name its kind in messages.
#pragma once

#include <string_view>

#include "keldorn-sql/parser/data_changing_query.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/parser/statement.h"

namespace keldorn::sql {

// A changing kind; a SELECT whose WITH bodies or body change data; an EXPLAIN ANALYZE
// of a statement that changes data, looked through repeatedly.
bool statement_changes_data(const Statement& statement);

// Whether the statement, looking through every EXPLAIN (analyzed or not), changes data.
bool statement_mutates(const Statement& statement);

// CreateTable through AlterTable.
bool is_ddl_kind(Statement::Kind kind);
// The kind, looking through EXPLAIN ANALYZE to the statement it runs.
bool is_ddl_statement(const Statement& statement);

// Begin, Commit, Rollback, Savepoint, ReleaseSavepoint, RollbackTo and SetTimezone.
bool is_session_control(Statement::Kind kind);
// COMMIT, ROLLBACK and the savepoint statements: they run on a poisoned or cancelled
// transaction.
bool is_transaction_ending(Statement::Kind kind);

// What may run while the catalog needs legacy recovery: DROP TABLE, DROP INDEX, ALTER
// TABLE ... DROP COLUMN, COMMIT, ROLLBACK and SET TIME ZONE. EXPLAIN never is.
bool legacy_recovery_admits(const Statement& statement);

// The SQL head naming the statement, e.g. "CREATE TRIGGER".
std::string_view statement_sql_head(Statement::Kind kind);

}  // namespace keldorn::sql
