// Whether a new table, view, materialized view or renamed table would clash with a
// relation the catalog already knows: a REFERENCING name bound on the calling thread,
// a materialized view, a name the catalog maps to a table (the TEMP aliases), or a
// table. Views are not consulted; a statement that must refuse a view's name asks
// get_view itself.
#pragma once

#include <string_view>

#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

bool relation_name_in_use(const Catalog& catalog, std::string_view name);

}  // namespace keldorn::sql
