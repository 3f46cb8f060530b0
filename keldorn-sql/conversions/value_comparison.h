// The comparison operators over two evaluated values, as the evaluator answers them:
// NULL on either side is false; arrays order element-wise (compare_values) for every
// operator; intervals compare by length (a month is 30 days); a Date meets a Timestamp
// as two timestamps; a date/time value meets any other kind by casting the other to
// its type when the cast succeeds; everything else uses value_eq for = and <> and the
// class order for the rest. The one failure is a cast the engine refuses as not
// available (a Date against a Text it cannot read as a date): answering by class order
// there would be a guess.
#pragma once

#include "keldorn-sql/types/binary_operator.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// False for an operator other than Eq ... GtEq.
SqlResult<bool> compare_values_with_op(const Value& left, BinaryOperator op, const Value& right);

// compare_values_with_op(other, op, datetime) for a non-NULL `other` of no date/time
// kind, given `cast`: what cast_value_checked made of `other` for the type of
// `datetime`, a date/time value, where the cast was accepted. The comparison's answer
// without casting `other` again.
bool compare_cast_with_op(const Value& cast, BinaryOperator op, const Value& datetime);

}  // namespace keldorn::sql
