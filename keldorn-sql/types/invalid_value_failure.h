// An InvalidValue error as a failed SqlResult: the form a reader, a codec or a function
// returns when its input breaks the rules of the value it stands for.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

inline std::unexpected<SqlError> invalid_value_failure(std::string message) {
  return std::unexpected(SqlError::invalid_value(std::move(message)));
}

}  // namespace keldorn::sql
