// The `-` operator on a JSON or JSONB document: an INTEGER removes the array element
// at that index (negative counts from the end), a TEXT removes the object member with
// that key or every string element equal to it. Any other pairing changes nothing.
// The result has the left operand's kind; the operands are never changed.
#pragma once

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// With a flag: read before the work, every 256 elements scanned and before each 8 KiB
// piece of a long string compared; a set flag gives the interrupted error.
SqlResult<Value> json_delete(const Value& left, const Value& right,
                             const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
