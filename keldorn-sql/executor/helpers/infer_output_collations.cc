/*
 * Turns the scope's entries into the column map that output_collations reads beside the catalog,
 * then narrows each Collation it returns to one byte.
 */
#include "keldorn-sql/executor/helpers/infer_output_collations.h"

#include "keldorn-sql/schema/catalog_relations.h"

namespace keldorn::sql {

std::vector<std::uint8_t> infer_output_collations(const Catalog& catalog, const SelectBody& body,
                                                  const CteScope& scope, std::size_t n) {
  CteColumnMap ctes;
  for (const auto& [name, result] : scope.entries) {
    RelationColumnSource source;
    // An entry with a null result still enters the map, with no names or collations.
    if (result) {
      source.names = result->columns;
      source.collations = result->collations;
    }
    ctes.emplace(name, std::move(source));
  }
  std::vector<std::uint8_t> out;
  out.reserve(n);
  for (Collation collation : output_collations(CatalogRelations(catalog), ctes, body, n)) {
    out.push_back(static_cast<std::uint8_t>(collation));
  }
  return out;
}

}  // namespace keldorn::sql
