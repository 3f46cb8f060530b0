// The binary operators of SQL expressions, in a fixed order (stored plans and dispatch
// tables index by it), with their member names and SQL texts. They belong to the value
// layer rather than the syntax tree because value comparisons, the JSON and vector
// operators and the evaluator's interface take one as an argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace keldorn::sql {

// The member order is fixed: consumers and stored plans index by it.
enum class BinaryOperator : std::uint8_t {
  Add,
  Sub,
  Mul,
  Div,
  Mod,
  Eq,
  NotEq,
  Lt,
  Gt,
  LtEq,
  GtEq,
  And,
  Or,
  Concat,
  JsonGet,
  JsonGetText,
  JsonPath,
  JsonPathText,
  JsonContains,
  JsonContainedBy,
  JsonHasKey,
  JsonHasAnyKey,
  JsonHasAllKeys,
  JsonDeletePath,
  JsonPathExists,
  JsonPathMatch,
  JsonPathExistsTz,
  JsonPathMatchTz,
  VectorL2,
  VectorInner,
  VectorCosine,
};

inline constexpr std::size_t kBinaryOperatorCount = 31;

// The member name, e.g. "Add".
std::string_view binary_operator_name(BinaryOperator op);
// The SQL text, e.g. "+", "AND", "@?_tz".
std::string_view binary_operator_text(BinaryOperator op);
// Eq through GtEq: the operators ANY/ALL and pushed comparisons accept.
constexpr bool is_comparison_operator(BinaryOperator op) {
  return op >= BinaryOperator::Eq && op <= BinaryOperator::GtEq;
}

}  // namespace keldorn::sql
