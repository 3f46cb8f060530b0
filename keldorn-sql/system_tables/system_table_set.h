// The nine system tables, one factory each, in registration order: the two zone
// tables, the five information_schema tables, keldorn_triggers_status and pg_matviews.
// Each returns a fresh handle on a stateless object; `register_system_tables` calls
// every one once per freshly built catalog.
#pragma once

#include <memory>

#include "keldorn-sql/system_tables/system_table.h"

namespace keldorn::sql {

std::shared_ptr<const SystemTable> make_timezone_names_table();
std::shared_ptr<const SystemTable> make_timezone_abbrevs_table();
std::shared_ptr<const SystemTable> make_schema_tables_table();
std::shared_ptr<const SystemTable> make_schema_columns_table();
std::shared_ptr<const SystemTable> make_key_column_usage_table();
std::shared_ptr<const SystemTable> make_table_constraints_table();
std::shared_ptr<const SystemTable> make_schema_triggers_table();
std::shared_ptr<const SystemTable> make_triggers_status_table();
std::shared_ptr<const SystemTable> make_matviews_table();

// The shared constants of the catalog tables: one catalog, one schema, one owner.
inline constexpr std::string_view kCatalogName = "keldorn";
inline constexpr std::string_view kSchemaName = "public";
inline constexpr std::string_view kOwnerName = "keldorn";

}  // namespace keldorn::sql
