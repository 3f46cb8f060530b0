// The `||` operator on JSON documents: two arrays are joined, an array meets a
// non-array as one more element on its side, two objects merge (the right value wins
// for a shared key), and any other pair becomes the two-element array [left, right].
// Both operands must be JSON or JSONB; the result is JSONB when either is.
#pragma once

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// With a flag: read before the work and every 256 elements or members copied or merged;
// a set flag gives the interrupted error.
SqlResult<Value> json_concat(const Value& left, const Value& right,
                             const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
