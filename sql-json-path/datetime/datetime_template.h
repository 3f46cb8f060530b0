// Reading a path datetime with a template such as "DD.MM.YYYY HH24:MI": the template is
// compiled into fields, separators and quoted literals, its fields decide the kind
// (date, time, timetz, timestamp, timestamptz), and the input is read field by field.
// Template values keep years within -9999..9999. Nothing is cached between calls.
#pragma once

#include <string_view>

#include "sql-json-path/eval/path_eval_error.h"
#include "sql-json-path/eval/path_item.h"

namespace keldorn::json_path {

PathResult<DatetimeValue> parse_datetime_template(std::string_view input, std::string_view templ);

}  // namespace keldorn::json_path
