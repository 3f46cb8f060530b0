// The fast forms of a SET value that counters, scores and flags take: the target
// column plus, minus or times an INTEGER literal or a parameter, or a plain literal or
// parameter. A matched form is computed with checked integer arithmetic when its
// inputs are INTEGERs; everything else (kind 0, or a non-INTEGER input) is evaluated in
// general, which gives the same result.
//
// Kinds: 0 general; 1 c + k; 2 c - k; 3 c * k; 4 k; 5 c + $n; 6 c - $n; 7 c * $n; 8 $n
// (k an INTEGER literal, c the target column by its plain name; k - c is general).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

struct AssignmentProgram {
  std::uint8_t kind = 0;
  std::int64_t operand = 0;  // the literal, or the parameter number
};

// `target` is the column's name; the comparison folds ASCII case.
AssignmentProgram classify_assignment(std::string_view target, const Expr& value);

// The new value by the fast way, or none when general evaluation is to run. Only
// integer overflow fails.
SqlResult<std::optional<Value>> run_fast_assignment(const AssignmentProgram& program,
                                                    const Value& old_value,
                                                    std::span<const Value> params);

// The same over an INTEGER old value: the new INTEGER, or none for kind 0 or a parameter
// that is not an INTEGER.
SqlResult<std::optional<std::int64_t>> run_integer_program(const AssignmentProgram& program,
                                                           std::int64_t old_value,
                                                           std::span<const Value> params);

}  // namespace keldorn::sql
