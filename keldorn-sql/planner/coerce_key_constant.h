// A constant turned into a bound on a key of a given column type, so that comparing
// encoded key bytes gives the same answer as comparing the values. A REAL bound on an
// INTEGER key becomes an integer bound with the operator adjusted (id > 2.5 is id >= 3),
// chosen by the integers' conversion to REAL, as the comparison itself converts them;
// a value that cannot bound such a key at all gives nothing. Never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/data_type.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

struct KeyConstant {
  BinaryOperator op;
  Value value;
};

std::optional<KeyConstant> coerce_key_constant(DataType column_type, BinaryOperator op,
                                               const Value& value);

// The one integer whose conversion to REAL equals `r`: none when `r` is not integral,
// lies beyond the integers, or stands for several (2^53 does: 2^53 + 1 converts to it).
std::optional<std::int64_t> integer_equal_to(double r);

}  // namespace keldorn::sql
