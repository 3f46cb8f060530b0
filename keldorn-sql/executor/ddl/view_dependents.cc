/*
 * Finds dependent views by parsing every stored view body again on each call, so there is no
 * dependency list to keep in step with the catalog.
 */
#include "keldorn-sql/executor/ddl/view_dependents.h"

#include <algorithm>

#include "keldorn-sql/parser/named_relations.h"
#include "keldorn-sql/parser/sql_parse.h"

namespace keldorn::sql {

std::vector<std::string> views_naming(const Catalog& catalog, std::string_view relation) {
  const std::string key = ascii_lower(relation);
  std::vector<std::string> found;
  for (const auto& [name, view] : catalog.views) {
    auto parsed = parse_statement(view.sql, true);
    if (!parsed) continue;
    const auto* query = parsed->get_if<SelectQuery>();
    if (query != nullptr && named_relations(*query).contains(key)) found.push_back(view.name);
  }
  // Sorts by the stored names, whatever order the map walk gave.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace keldorn::sql
