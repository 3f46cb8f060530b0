// The JSON set-returning functions a FROM clause may call: the key/value expansion of an
// object (JSON_EACH, JSONB_EACH and their _TEXT forms), its keys (JSON(B)_OBJECT_KEYS)
// and the elements of an array (JSON(B)_ARRAY_ELEMENTS and their _TEXT forms). A name
// beginning with JSONB gives JSONB cells; either accepts a JSON or JSONB argument. The
// whole result is built before it is returned; any error drops the rows made so far.
// Stateless; any thread may call these.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

struct JsonRowSet {
  std::vector<std::string> columns;
  std::vector<Row> rows;  // each as wide as `columns`
};

// Whether `name` (any ASCII letter case) is one of the ten functions.
bool is_json_set_returning_function(std::string_view name);

// The rows of the function `name` (messages name it as written) over `args`: a NULL
// argument gives the columns and no rows. Errors: "set-returning function: {}"
// (Unsupported), "{} requires 1 argument", "{} requires JSON object", "{} requires JSON
// array", the reader errors of the argument, and Interrupted at entry, every 256th row
// and after the last.
SqlResult<JsonRowSet> eval_json_table_function(std::string_view name, std::span<const Value> args,
                                               const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
