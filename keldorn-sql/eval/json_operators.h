// The JSON operators of SQL expressions (`->`, `->>`, `#>`, `#>>`, `@>`, `<@`, `?`,
// `?|`, `?&`, `#-`, `@?`, `@@`, `@?_tz`, `@@_tz`) on two evaluated, non-NULL operands.
// `->`/`->>` on JSONB read headers up to the element and `@>`/`<@` between JSONB
// values compare encodings; everything else works on trees.
#pragma once

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// With a flag, each call polls with its own counter and reads the flag at entry and
// once more after a result (a cancellation during the work still wins).
SqlResult<Value> eval_json_operator(const Value& left, BinaryOperator op, const Value& right,
                                    const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
