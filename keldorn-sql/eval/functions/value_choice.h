// The value-choice functions: the scalar MIN and MAX (two or more arguments, NULL when
// any is NULL) and LEAST and GREATEST (NULLs skipped). Text compares under the
// collation found on the argument expressions when one applies; everything else uses
// the `<` operator, where only a BOOLEAN true counts as "less".
#pragma once

#include <optional>
#include <span>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/eval/functions/function_args.h"
#include "keldorn-sql/types/collation.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

SqlResult<bool> less_than_collated(const Value& a, const Value& b,
                                   std::optional<Collation> collation,
                                   const buffer::CancelFlag* cancel);

// MIN keeps the best while best < x and otherwise takes x (ties go to the later
// value); MAX takes x when best < x (ties stay with the earlier).
SqlResult<Value> pick_min_max(const Value& first, std::span<const Value> rest, bool is_min,
                              std::optional<Collation> collation, const buffer::CancelFlag* cancel);

// NULLs skipped (all NULL gives NULL); LEAST takes x when x < best, GREATEST when
// best < x; ties keep the earlier value.
SqlResult<Value> eval_least_greatest(std::span<const Value> values, bool is_greatest,
                                     std::optional<Collation> collation,
                                     const buffer::CancelFlag* cancel);

// The SQL functions: count check, NULL rule, then the choice above.
SqlResult<Value> eval_scalar_min_max(const FunctionArgs& args, bool is_min,
                                     std::optional<Collation> collation);
SqlResult<Value> eval_least_greatest_call(const FunctionArgs& args, bool is_greatest,
                                          std::optional<Collation> collation);

}  // namespace keldorn::sql
