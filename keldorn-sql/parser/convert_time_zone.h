// The value of SET TIME ZONE: DEFAULT, LOCAL, a zone name, or a fixed offset given as
// a decimal number of hours (computed exactly) or as a time-only INTERVAL.
#pragma once

#include <string_view>

#include "keldorn-sql/parser/ast.h"
#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

SqlResult<TimezoneSetting> convert_time_zone_value(const parser::Expr& value);

// Hours as written ("5.5", "-8", "1e1") to seconds east of UTC, truncated toward zero.
SqlResult<TimezoneSetting> parse_numeric_offset(std::string_view text);

}  // namespace keldorn::sql
