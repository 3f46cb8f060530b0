#include "keldorn-sql/connection/zone_dependent_definition.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/types/not_available.h"

namespace keldorn::sql {

namespace {

constexpr std::array<std::string_view, 5> kAlwaysSessionZone = {
    "JSONB_PATH_EXISTS_TZ", "JSONB_PATH_MATCH_TZ", "JSONB_PATH_QUERY_TZ",
    "JSONB_PATH_QUERY_ARRAY_TZ", "JSONB_PATH_QUERY_FIRST_TZ"};
constexpr std::array<std::string_view, 7> kPathDecides = {"JSON_VALUE",
                                                          "JSON_QUERY",
                                                          "JSON_EXISTS",
                                                          "JSONB_PATH_EXISTS",
                                                          "JSONB_PATH_MATCH",
                                                          "JSONB_PATH_QUERY_ARRAY",
                                                          "JSONB_PATH_QUERY_FIRST"};

bool listed(auto const& names, std::string_view name) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace

SqlResult<bool> expr_calls_session_jsonpath(const Expr& expr) {
  bool found = false;
  std::optional<SqlError> blocked;
  visit_expr_tree(expr, [&](const Expr& e) {
    const auto* f = e.get_if<Expr::Function>();
    if (f == nullptr) return true;
    if (listed(kAlwaysSessionZone, f->name)) {
      found = true;
    } else if (listed(kPathDecides, f->name)) {
      // Without a path argument the call counts as dependent; with one, its text does.
      if (f->args.size() < 2) {
        found = true;
      } else {
        blocked = not_available_yet(fmt::format("session-zone test of {}()", f->name),
                                    kJsonPathSubsystem);
      }
    }
    return !found && !blocked;
  });
  if (blocked) return std::unexpected(std::move(*blocked));
  return found;
}

SqlResult<std::optional<std::string>> first_zone_dependent_definition(const Catalog& catalog) {
  auto depends = [](const ExprPtr& e) -> SqlResult<bool> {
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
        if (key == nullptr) continue;
        auto d = depends(key->expr);
        if (!d) return std::unexpected(d.error());
        if (*d) {
          return fmt::format("expression key of index \"{}\" on table \"{}\"", index.name,
                             table.name);
        }
      }
      auto d = depends(index.predicate_expr);
      if (!d) return std::unexpected(d.error());
      if (*d) {
        return fmt::format("predicate of partial index \"{}\" on table \"{}\"", index.name,
                           table.name);
      }
    }
  }
  return std::optional<std::string>{};
}

}  // namespace keldorn::sql
