// The type-mismatch error of the function families: a fixed expected text and the
// upper-case type name of the value that was found.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

inline std::string arg_type_name(const Value& v) {
  return fmt_data_type(value_data_type(v));
}

inline std::unexpected<SqlError> type_mismatch(std::string_view expected, const Value& found) {
  return std::unexpected(SqlError::type_mismatch(std::string(expected), arg_type_name(found)));
}

}  // namespace keldorn::sql
