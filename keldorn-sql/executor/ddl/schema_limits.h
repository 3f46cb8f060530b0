// The size limits of a table's columns: 65535 logical columns in a schema, and 32767
// physical columns in a stored row (the row header counts them in 15 bits), which the
// key columns do not take since they live in the row's key.
#pragma once

#include <cstddef>

#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

inline constexpr std::size_t kMaxRowPhysicalColumns = 32767;

// InvalidValue "schema exceeds 65535 logical columns" from 65536 columns on.
SqlResult<void> check_schema_width(std::size_t logical_columns);

// InvalidValue "encoded row exceeds 32767 physical columns" when more than that many
// columns are left outside the key.
SqlResult<void> check_row_width(std::size_t logical_columns, std::size_t key_columns);

}  // namespace keldorn::sql
