// The tables whose whole contents changed in the running write transaction. A cached
// ANN index of such a table is stale the moment the change commits; the commit reads
// the set, evicts the table's cached indexes and publishes the change (ann_commit.h).
#pragma once

#include <string_view>

#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

// Adds the lower-cased name to the catalog's set of changed tables; a table reported
// before is left as it is. Fails only when the set is in use further up the stack.
SqlResult<void> mark_table_changed(Catalog& catalog, std::string_view table);

}  // namespace keldorn::sql
