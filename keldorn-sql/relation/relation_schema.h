// Schemas of relations that are not stored: CTE results, view and derived-table rows.
// Every column has the NULL type, is nullable and has no DEFAULT; there is no key, so
// every column is physical in order.
#pragma once

#include <span>
#include <string>

#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/collation.h"

namespace keldorn::sql {

// Column i takes collations[i], or Binary past the list's end.
SqlResult<TableSchema> build_relation_schema(std::string name, std::span<const std::string> columns,
                                             std::span<const Collation> collations);

}  // namespace keldorn::sql
