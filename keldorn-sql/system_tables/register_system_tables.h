// The registry of system tables in a catalog, and how a FROM name finds one. Every
// freshly built catalog gets the nine tables under their lower-cased names; a refreshed
// catalog carries the same objects over. A lookup takes a name the caller has already
// lower-cased, maps the whole names "timezone_names" and "timezone_abbrevs" to their
// pg_ forms, and probes the registry exactly: only complete registered names match
// (information_schema.tables, never a bare tables nor pg_catalog.pg_matviews). Tables
// and views of the catalog, and WITH entries in scope, shadow a system table; callers
// look for those first.
#pragma once

#include <string_view>

#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/system_tables/system_table.h"

namespace keldorn::sql {

// Replaces same-named entries.
void register_system_tables(Catalog& catalog);

// The name lower-cased; null when it names no system table.
const SystemTable* lookup_system_table(const Catalog& catalog, std::string_view lowered_name);

}  // namespace keldorn::sql
