// Conversions of a value to a typed place. cast_value is the lenient cast (CAST of the
// date/time, JSON and array targets, mixed-kind operators, key ranges, stores into
// ordinary tables); coerce_strict accepts only lossless conversions (stores into
// STRICT tables). Both refuse with an absent result and never fail: every pair their
// tables do not list is refused, and the caller words the error. coerce_to_column
// is the store itself, with its type-mismatch error.
#pragma once

#include <limits>
#include <optional>

#include "keldorn-sql/types/data_type.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// The two infinite dates and timestamps.
inline constexpr std::int32_t kDateMinusInfinity = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int32_t kDatePlusInfinity = std::numeric_limits<std::int32_t>::max();
inline constexpr std::int64_t kTimestampMinusInfinity = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t kTimestampPlusInfinity = std::numeric_limits<std::int64_t>::max();

// The value's type is the target: same tag, and for a vector its length is `dim`.
bool value_has_type(const Value& v, DataType target) noexcept;

std::optional<Value> cast_value(Value v, DataType target);
std::optional<Value> coerce_strict(const Value& v, DataType target);

// As cast_value and coerce_strict, but a conversion the engine does not have is the
// Unsupported error rather than a refusal.
SqlResult<std::optional<Value>> cast_value_checked(Value v, DataType target);
SqlResult<std::optional<Value>> coerce_strict_checked(const Value& v, DataType target);

// The value converted for a column of `target` type: coerce_strict for a STRICT table,
// else cast_value; a refusal is TypeMismatch "expected <target>, got <value's type>".
SqlResult<Value> coerce_to_column(Value v, DataType target, bool strict);

}  // namespace keldorn::sql
