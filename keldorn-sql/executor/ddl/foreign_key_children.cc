/*
 * Scans every table in the catalog and reports those with at least one foreign key pointing at a
 * given parent; both names are lowered first, so ASCII case does not matter.
 */
#include "keldorn-sql/executor/ddl/foreign_key_children.h"

#include <algorithm>

namespace keldorn::sql {

std::vector<std::string> foreign_key_children(const Catalog& catalog, std::string_view parent) {
  const std::string wanted = ascii_lower(parent);
  std::vector<std::string> children;
  for (const auto& [name, table] : catalog.tables) {
    bool refers = std::any_of(
        table.foreign_keys.begin(), table.foreign_keys.end(),
        [&](const ForeignKeySchema& fk) { return ascii_lower(fk.foreign_table) == wanted; });
    if (refers) children.push_back(name);
  }
  // Makes the result independent of the order in which catalog.tables iterates.
  std::sort(children.begin(), children.end());
  return children;
}

}  // namespace keldorn::sql
