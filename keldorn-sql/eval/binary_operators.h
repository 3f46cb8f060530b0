// One binary operator over two evaluated values: three-valued AND/OR, NULL
// propagation, checked integer and IEEE real arithmetic, the comparison rules, `||`,
// and the routing of date/time arithmetic, vector distances and the JSON operators.
// Pure; operands are only read. `cancel` is handed on to the callees that can run long.
#pragma once

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

SqlResult<Value> eval_binary_op(const Value& left, BinaryOperator op, const Value& right,
                                const buffer::CancelFlag* cancel);

enum class TruthValue : std::uint8_t { False, True, Unknown };

// NULL unknown, Integer true when not 0, Boolean its value, else expected "BOOLEAN".
SqlResult<TruthValue> truth_value(const Value& v);

// "{} and {}" of two operands' type names.
std::string operand_type_names(const Value& left, const Value& right);

}  // namespace keldorn::sql
