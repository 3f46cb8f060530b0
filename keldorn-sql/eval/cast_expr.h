// CAST(x AS type) of an evaluated value. The numeric, text, blob, boolean and vector
// targets have their own rules here; the date/time, JSON, full-text and array targets
// go through the general value conversion and only its refusal is worded here. Every
// refusal is InvalidValue "cannot cast ...". The interruptible form reads the
// statement's cancellation flag before and after the conversions that can run long.
#pragma once

#include <optional>
#include <string_view>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/types/data_type.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

SqlResult<Value> eval_cast(const Value& v, DataType target);
SqlResult<Value> eval_cast_interruptible(const Value& v, DataType target,
                                         const buffer::CancelFlag* cancel);
// The evaluator's entry: eval_cast_interruptible.
inline SqlResult<Value> eval_cast(const Value& v, DataType target,
                                  const buffer::CancelFlag* cancel) {
  return eval_cast_interruptible(v, target, cancel);
}

// The trimmed text read as a REAL literal, truncated toward zero and saturated.
std::optional<std::int64_t> float_text_to_integer(std::string_view text);

// "[1, 2, 3]" or "1,2,3" with exactly `dim` elements.
SqlResult<Value> parse_vector_literal(std::string_view text, std::uint16_t dim);

}  // namespace keldorn::sql
