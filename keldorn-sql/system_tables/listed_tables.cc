/*
 * Turns the catalog's table map into a list of names and table pointers, which the second function
 * sorts. Names and pointers both borrow from the catalog, so a list must not outlive it or a
 * change to its tables or aliases.
 */
#include "keldorn-sql/system_tables/listed_tables.h"

#include <string>

#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/system_tables/name_order.h"

namespace keldorn::sql {

std::vector<ListedTable> listed_tables(const Catalog& catalog) {
  // The aliases run from TEMP name to storage name, but the loop below starts from storage keys,
  // so the map is turned round: "t" to "__temp_1_t" becomes "__temp_1_t" to "t".
  NameMap<std::string_view> temp_names;
  for (const auto& [temp_name, storage_name] : catalog.relation_aliases) {
    temp_names.emplace(storage_name, temp_name);
  }
  std::vector<ListedTable> out;
  out.reserve(catalog.tables.size());
  for (const auto& [key, table] : catalog.tables) {
    if (key.starts_with(kTempTablePrefix)) {
      auto temp = temp_names.find(key);
      if (temp == temp_names.end()) continue;
      out.push_back({temp->second, &table});
      continue;
    }
    out.push_back({table.name, &table});
  }
  return out;
}

SqlResult<std::vector<ListedTable>> listed_tables_by_name(const Catalog& catalog,
                                                          const buffer::CancelFlag* cancel) {
  return sort_by_name(
      listed_tables(catalog), [](const ListedTable& t) { return t.name; }, cancel);
}

}  // namespace keldorn::sql
