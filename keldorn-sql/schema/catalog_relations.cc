/*
 * Answers the resolver's name lookups straight from the borrowed catalog, trying tables before
 * views, so a table wins where both hold the name.
 */
#include "keldorn-sql/schema/catalog_relations.h"

#include "keldorn-sql/schema/catalog_lookup.h"

namespace keldorn::sql {

std::optional<std::string> CatalogRelations::stored_relation_name(std::string_view lowered) const {
  if (const TableSchema* table = get_table(catalog_, lowered)) return table->name;
  if (const ViewDef* view = get_view(catalog_, lowered)) return view->name;
  return std::nullopt;
}

const TableSchema* CatalogRelations::find_table(std::string_view name) const {
  return get_table_ci(catalog_, name);
}

}  // namespace keldorn::sql
