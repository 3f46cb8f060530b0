/*
 * Fills a catalog's registry by calling the table factories one after another and keying every
 * object by the lower-cased name it reports itself, so that a lookup, which probes the same map
 * with folded text, finds it.
 */
#include "keldorn-sql/system_tables/register_system_tables.h"

#include <memory>
#include <string>

#include "keldorn-sql/system_tables/system_table_set.h"

namespace keldorn::sql {

void register_system_tables(Catalog& catalog) {
  for (auto make :
       {make_timezone_names_table, make_timezone_abbrevs_table, make_schema_tables_table,
        make_schema_columns_table, make_key_column_usage_table, make_table_constraints_table,
        make_schema_triggers_table, make_triggers_status_table, make_matviews_table}) {
    std::shared_ptr<const SystemTable> table = make();
    std::string key = ascii_lower(table->name());
    catalog.system_tables.insert_or_assign(std::move(key), std::move(table));
  }
}

// The pointer is borrowed: the registry's shared_ptr owns the object, so it must not outlive the
// catalogs that hold it.
const SystemTable* lookup_system_table(const Catalog& catalog, std::string_view lowered_name) {
  std::string_view name = lowered_name == "timezone_names"     ? "pg_timezone_names"
                          : lowered_name == "timezone_abbrevs" ? "pg_timezone_abbrevs"
                                                               : lowered_name;
  auto found = catalog.system_tables.find(name);
  return found == catalog.system_tables.end() ? nullptr : found->second.get();
}

}  // namespace keldorn::sql
