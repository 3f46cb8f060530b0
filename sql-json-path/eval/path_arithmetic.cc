/*
 * Computes path arithmetic on the text of JSON numbers and compares booleans and strings. The two
 * arithmetic functions check that their operands are numbers before reading number_text, and turn
 * failures into PathErrorKind values, with the operator's symbol where the message names it.
 */
#include "sql-json-path/eval/path_eval_steps.h"
#include "sql-json-path/numeric/numeric_arith.h"

namespace keldorn::json_path {

std::string_view unary_op_text(PathUnaryOp op) {
  return op == PathUnaryOp::Plus ? "+" : "-";
}

std::string_view binary_op_text(PathBinaryOp op) {
  // Indexed by the enum's value, so the texts must stay in the order of PathBinaryOp's
  // enumerators.
  static constexpr std::string_view kTexts[] = {"+", "-", "*", "/", "%"};
  return kTexts[static_cast<std::size_t>(op)];
}

PathResult<JsonTree> eval_path_unary_op(PathUnaryOp op, const JsonTree& operand) {
  if (!operand.is_number()) {
    return std::unexpected(
        path_error(PathErrorKind::UnaryOperandNotNumeric, std::string(unary_op_text(op))));
  }
  if (op == PathUnaryOp::Plus) return operand;
  auto negated = numeric_negate(operand.number_text());
  if (!negated) return std::unexpected(path_error(PathErrorKind::NumericOverflow));
  return JsonTree::number(std::move(*negated));
}

PathResult<JsonTree> eval_path_binary_op(PathBinaryOp op, const JsonTree& left,
                                         const JsonTree& right) {
  std::string symbol(binary_op_text(op));
  // The left operand is checked first, so when neither is a number the error names the left one.
  if (!left.is_number())
    return std::unexpected(path_error(PathErrorKind::LeftOperandNotNumeric, symbol));
  if (!right.is_number()) {
    return std::unexpected(path_error(PathErrorKind::RightOperandNotNumeric, symbol));
  }
  // The cast maps by value, so NumericOp and PathBinaryOp must number their operators alike.
  auto r = numeric_binary(static_cast<NumericOp>(op), left.number_text(), right.number_text());
  if (!r) {
    return std::unexpected(path_error(r.error() == NumericError::DivisionByZero
                                          ? PathErrorKind::DivisionByZero
                                          : PathErrorKind::NumericOverflow));
  }
  return JsonTree::number(std::move(*r));
}

// Orders false before true, so Lt holds only for a = false and b = true.
bool compare_bools(PathCompareOp op, bool a, bool b) {
  switch (op) {
    case PathCompareOp::Eq:
      return a == b;
    case PathCompareOp::NotEq:
      return a != b;
    case PathCompareOp::Lt:
      return !a && b;
    case PathCompareOp::Le:
      return !a || b;
    case PathCompareOp::Gt:
      return a && !b;
    case PathCompareOp::Ge:
      return a || !b;
  }
  return false;
}

bool compare_strings(PathCompareOp op, std::string_view a, std::string_view b) {
  // Compares bytes as unsigned values, without a collation: "B" sorts before "a", and "ab" before
  // "abc".
  int c = a.compare(b);
  switch (op) {
    case PathCompareOp::Eq:
      return c == 0;
    case PathCompareOp::NotEq:
      return c != 0;
    case PathCompareOp::Lt:
      return c < 0;
    case PathCompareOp::Le:
      return c <= 0;
    case PathCompareOp::Gt:
      return c > 0;
    case PathCompareOp::Ge:
      return c >= 0;
  }
  return false;
}

}  // namespace keldorn::json_path
