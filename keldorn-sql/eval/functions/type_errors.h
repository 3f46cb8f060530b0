// The type-mismatch error of the function families: a fixed expected text and the
// upper-case type name of the value that was found.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"
#include "keldorn-sql/types/value_type_name.h"

namespace keldorn::sql {

inline std::unexpected<SqlError> type_mismatch(std::string_view expected, const Value& found) {
  return std::unexpected(SqlError::type_mismatch(std::string(expected), value_type_name(found)));
}

}  // namespace keldorn::sql
