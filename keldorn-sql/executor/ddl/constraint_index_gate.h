// The refusal of row writes while a table still lacks an index its constraints need:
// a primary key under a collation other than BINARY without its equality index, or a
// foreign key without a backing index on its own columns. The constraint-index repair
// builds what it can and then asks this.
#pragma once

#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

// InvalidValue "constraints on '{}' require equality indexes; use mutable SQL admission
// to build them before insertion", naming the key-index table first.
SqlResult<void> missing_constraint_index_error(const Catalog& catalog);

}  // namespace keldorn::sql
