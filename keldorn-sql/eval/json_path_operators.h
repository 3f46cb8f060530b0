// The SQL/JSON path operators: `@?` (does the path yield an item), `@@` (does a path
// match yield JSON true; with text-search operands, the full-text match), and their
// `_tz` forms, which may convert between zoned and unzoned datetimes in the session
// zone. The binary-operator evaluator calls this after its NULL check; paths compile
// against the statement's JSON zone.
#pragma once

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

bool is_json_path_operator(BinaryOperator op);

// `op` is one of the four path operators.
SqlResult<Value> eval_json_path_operator(const Value& left, BinaryOperator op, const Value& right,
                                         const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
