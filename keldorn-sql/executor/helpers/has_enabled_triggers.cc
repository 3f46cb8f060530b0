/*
 * Decides for the whole catalog, not for one target table, and stops at the first reason found.
 * Triggers are checked first, then the stored expressions of each table, so expression trees are
 * walked only when no trigger is enabled. A disabled trigger does not count.
 */
#include "keldorn-sql/executor/helpers/has_enabled_triggers.h"

#include "keldorn-sql/parser/expr_analysis.h"

namespace keldorn::sql {

namespace {

bool needs_statement_path(const Expr& expr) {
  bool found = false;
  visit_expr_tree(expr, [&](const Expr& e) {
    // Assigned rather than or-ed, so the answer is that of the last node visited; returning false
    // on a hit asks the walk to end there, before a later node overwrites it.
    found =
        e.kind() == Expr::Kind::Parameter || e.kind() == Expr::Kind::InSubquery ||
        e.kind() == Expr::Kind::Exists || e.kind() == Expr::Kind::ScalarSubquery ||
        (e.kind() == Expr::Kind::Quantified && e.get_if<Expr::Quantified>()->right.is_subquery());
    return !found;
  });
  return found;
}

bool needs_statement_path(const ExprPtr& expr) {
  // A null pointer means the expression is absent and asks for nothing.
  return expr && needs_statement_path(*expr);
}

bool table_needs_statement_path(const TableSchema& table) {
  for (const auto& column : table.columns) {
    if (needs_statement_path(column.default_expr) || needs_statement_path(column.generated_expr) ||
        needs_statement_path(column.check_expr)) {
      return true;
    }
  }
  for (const auto& check : table.check_constraints) {
    if (needs_statement_path(check.expr)) return true;
  }
  for (const auto& index : table.indexes) {
    if (needs_statement_path(index.predicate_expr)) return true;
    for (const auto& part : index.key_parts) {
      // Key parts of another kind carry no expression to inspect and are passed over.
      const auto* key = std::get_if<ExpressionKey>(&part);
      if (key != nullptr && needs_statement_path(key->expr)) return true;
    }
  }
  return false;
}

}  // namespace

bool has_enabled_triggers(const Catalog& catalog) {
  for (const auto& [table, triggers] : catalog.triggers) {
    for (const auto& trigger : triggers) {
      if (trigger.enabled) return true;
    }
  }
  for (const auto& [name, table] : catalog.tables) {
    if (table_needs_statement_path(table)) return true;
  }
  return false;
}

}  // namespace keldorn::sql
