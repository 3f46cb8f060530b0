// Recognising a path datetime written without a template: a date, a time, a time with
// offset, a timestamp or a timestamp with offset in the ISO 8601 / SQL forms, with BC
// years written as negative years, a trailing zone abbreviation of fixed offset, and
// short numeric offsets ("+5", " 5") normalised. The result holds the canonical text.
#pragma once

#include <string_view>

#include "sql-json-path/eval/path_eval_error.h"
#include "sql-json-path/eval/path_item.h"

namespace keldorn::json_path {

std::string_view datetime_kind_name(DatetimeKind kind);

PathResult<DatetimeValue> parse_datetime_auto(std::string_view text);

}  // namespace keldorn::json_path
