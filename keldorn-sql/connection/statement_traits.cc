/*
 * Answers yes/no questions about a parsed statement and maps its kind to SQL words, without
 * running anything or keeping state. The range tests compare enumerator values, so they depend on
 * the declaration order of Statement::Kind. The functions that take a whole statement treat
 * EXPLAIN differently: some follow it to the inner statement in a loop, some stop unless ANALYZE
 * is set, and the recovery check does not look inside at all.
 */
#include "keldorn-sql/connection/statement_traits.h"

namespace keldorn::sql {

bool is_ddl_kind(Statement::Kind kind) {
  // Only the upper end is tested, so a kind declared anywhere before AlterTable counts as DDL.
  return static_cast<int>(kind) <= static_cast<int>(Statement::Kind::AlterTable);
}

bool statement_changes_data(const Statement& statement) {
  const Statement* s = &statement;
  for (;;) {
    switch (s->kind()) {
      case Statement::Kind::Select:
        return query_changes_data(*s->get_if<SelectQuery>());
      case Statement::Kind::Explain: {
        const auto& explain = *s->get_if<Statement::Explain>();
        // A plain EXPLAIN only plans, so EXPLAIN DELETE gives false here, while EXPLAIN ANALYZE
        // DELETE goes round the loop again and gives true.
        if (!explain.analyze || !explain.inner) return false;
        s = explain.inner.get();
        continue;
      }
      case Statement::Kind::Insert:
      case Statement::Kind::Update:
      case Statement::Kind::Delete:
      case Statement::Kind::Truncate:
        return true;
      default:
        // DDL counts as changing data too; what remains, such as BEGIN or SET TIME ZONE, gives
        // false.
        return is_ddl_kind(s->kind());
    }
  }
}

bool statement_mutates(const Statement& statement) {
  const Statement* s = &statement;
  while (const auto* explain = s->get_if<Statement::Explain>()) {
    if (!explain->inner) return false;
    s = explain->inner.get();
  }
  // The loop has removed every EXPLAIN, so the ANALYZE test in statement_changes_data no longer
  // matters: EXPLAIN DELETE gives true here.
  return statement_changes_data(*s);
}

bool is_ddl_statement(const Statement& statement) {
  const Statement* s = &statement;
  while (const auto* explain = s->get_if<Statement::Explain>()) {
    if (!explain->analyze || !explain->inner) return false;
    s = explain->inner.get();
  }
  return is_ddl_kind(s->kind());
}

bool is_session_control(Statement::Kind kind) {
  return kind >= Statement::Kind::Begin && kind <= Statement::Kind::SetTimezone;
}

bool is_transaction_ending(Statement::Kind kind) {
  // Begin sits just before this range and SetTimezone just after it, so neither counts.
  return kind >= Statement::Kind::Commit && kind <= Statement::Kind::RollbackTo;
}

bool legacy_recovery_admits(const Statement& statement) {
  switch (statement.kind()) {
    case Statement::Kind::DropTable:
    case Statement::Kind::DropIndex:
    case Statement::Kind::Commit:
    case Statement::Kind::Rollback:
    case Statement::Kind::SetTimezone:
      return true;
    case Statement::Kind::AlterTable:
      // ALTER TABLE is the one kind whose answer depends on its content: the operation held in the
      // variant decides.
      return std::holds_alternative<AlterTableOp::DropColumn>(
          statement.get_if<AlterTableStmt>()->op.node);
    default:
      return false;
  }
}

std::string_view statement_sql_head(Statement::Kind kind) {
  switch (kind) {
    case Statement::Kind::CreateTable:
      return "CREATE TABLE";
    case Statement::Kind::DropTable:
      return "DROP TABLE";
    case Statement::Kind::CreateIndex:
      return "CREATE INDEX";
    case Statement::Kind::DropIndex:
      return "DROP INDEX";
    case Statement::Kind::CreateView:
      return "CREATE VIEW";
    case Statement::Kind::DropView:
      return "DROP VIEW";
    case Statement::Kind::CreateMaterializedView:
      return "CREATE MATERIALIZED VIEW";
    case Statement::Kind::RefreshMaterializedView:
      return "REFRESH MATERIALIZED VIEW";
    case Statement::Kind::DropMaterializedView:
      return "DROP MATERIALIZED VIEW";
    case Statement::Kind::Reindex:
      return "REINDEX";
    case Statement::Kind::CreateTrigger:
      return "CREATE TRIGGER";
    case Statement::Kind::DropTrigger:
      return "DROP TRIGGER";
    case Statement::Kind::AlterTable:
      return "ALTER TABLE";
    case Statement::Kind::Insert:
      return "INSERT";
    case Statement::Kind::Select:
      return "SELECT";
    case Statement::Kind::Update:
      return "UPDATE";
    case Statement::Kind::Delete:
      return "DELETE";
    case Statement::Kind::Truncate:
      return "TRUNCATE";
    case Statement::Kind::Begin:
      return "BEGIN";
    case Statement::Kind::Commit:
      return "COMMIT";
    case Statement::Kind::Rollback:
      return "ROLLBACK";
    case Statement::Kind::Savepoint:
      return "SAVEPOINT";
    case Statement::Kind::ReleaseSavepoint:
      return "RELEASE SAVEPOINT";
    case Statement::Kind::RollbackTo:
      return "ROLLBACK TO SAVEPOINT";
    case Statement::Kind::SetTimezone:
      return "SET TIME ZONE";
    case Statement::Kind::Explain:
      return "EXPLAIN";
  }
  // Reached only by a value that matches no case above. Leaving out a default label lets compilers
  // warn when a new kind has no words here.
  return "statement";
}

}  // namespace keldorn::sql
