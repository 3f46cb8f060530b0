/*
 * Finds a stored definition whose value depends on the session time zone, so that a zone change
 * can be refused by name. The catalog scan tests each expression with the tree walk and stops at
 * the first match or error.
 */
#include "keldorn-sql/connection/zone_dependent_definition.h"

#include <fmt/format.h>

#include "keldorn-sql/parser/expr_analysis.h"

namespace keldorn::sql {

SqlResult<bool> expr_calls_session_jsonpath(const Expr& expr) {
  bool found = false;
  std::optional<SqlError> blocked;
  visit_expr_tree(expr, [&](const Expr& e) {
    auto use = nondeterminism_of(e);
    if (!use) {
      blocked = std::move(use.error());
    } else {
      found = use->kind == NondeterministicUse::Kind::SessionTimeZone;
    }
    // Stops asking for more once the answer is known or an error has been kept.
    return !found && !blocked;
  });
  if (blocked) return std::unexpected(std::move(*blocked));
  return found;
}

SqlResult<std::optional<std::string>> first_zone_dependent_definition(const Catalog& catalog) {
  auto depends = [](const ExprPtr& e) -> SqlResult<bool> {
    // Plain columns and full indexes have no expression here, which counts as not dependent.
    if (!e) return false;
    return expr_calls_session_jsonpath(*e);
  };
  for (const auto& [key, table] : catalog.tables) {
    for (const auto& column : table.columns) {
      auto d = depends(column.generated_expr);
      if (!d) return std::unexpected(d.error());
      if (*d) return fmt::format("generated column \"{}.{}\"", table.name, column.name);
    }
    for (const auto& index : table.indexes) {
      for (const auto& part : index.key_parts) {
        const auto* key = std::get_if<ExpressionKey>(&part);
        // A key part that is not an expression computes nothing, so it is skipped.
        if (key == nullptr) continue;
        auto d = depends(key->expr);
        if (!d) return std::unexpected(d.error());
        if (*d) {
          return fmt::format("expression key of index \"{}\" on table \"{}\"", index.name,
                             table.name);
        }
      }
      // The predicate decides which rows the index holds, so it matters even when no key part
      // depends on the zone.
      auto d = depends(index.predicate_expr);
      if (!d) return std::unexpected(d.error());
      if (*d) {
        return fmt::format("predicate of partial index \"{}\" on table \"{}\"", index.name,
                           table.name);
      }
    }
  }
  // An empty optional is a success meaning that no definition depends on the zone, as distinct
  // from an error.
  return std::optional<std::string>{};
}

}  // namespace keldorn::sql
