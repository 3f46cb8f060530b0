/*
 * Reduces a SET expression to a kind and an operand, then computes new values from that pair with
 * checked 64-bit arithmetic. classify_assignment looks at no row or parameter value, so its result
 * can serve many rows. run_fast_assignment answers plain literals and parameters itself and hands
 * arithmetic on an INTEGER old value to run_integer_program. An empty optional sends the caller to
 * general evaluation, while an error means overflow.
 */
#include "keldorn-sql/executor/helpers/assignment_program.h"

#include "keldorn-sql/parser/convert_support.h"

namespace keldorn::sql {

namespace {

bool names_target(const Expr& expr, std::string_view target) {
  const auto* column = expr.get_if<Expr::Column>();
  return column != nullptr && ascii_iequals(column->name, target);
}

std::optional<std::int64_t> integer_literal(const Expr& expr) {
  const auto* literal = expr.get_if<Expr::Literal>();
  if (literal == nullptr || literal->value.tag() != ValueTag::Integer) return std::nullopt;
  return literal->value.as_integer();
}

std::optional<std::int64_t> parameter_number(const Expr& expr) {
  const auto* parameter = expr.get_if<Expr::Parameter>();
  if (parameter == nullptr) return std::nullopt;
  return static_cast<std::int64_t>(parameter->index);
}

// The kind of `c op operand` with the literal kind for `op`; parameters add 4.
std::optional<AssignmentProgram> operand_form(std::uint8_t literal_kind, const Expr& operand) {
  if (auto k = integer_literal(operand)) return AssignmentProgram{literal_kind, *k};
  if (auto n = parameter_number(operand)) {
    // The offset of 4 keeps the operator recoverable: c - $3 arrives with literal kind 2 and
    // becomes kind 6 with operand 3, the parameter's number and not its value.
    return AssignmentProgram{static_cast<std::uint8_t>(literal_kind + 4), *n};
  }
  return std::nullopt;
}

}  // namespace

AssignmentProgram classify_assignment(std::string_view target, const Expr& value) {
  if (auto k = integer_literal(value)) return {4, *k};
  if (auto n = parameter_number(value)) return {8, *n};
  const auto* op = value.get_if<Expr::BinaryOp>();
  if (op == nullptr) return {};
  const Expr& left = *op->left;
  const Expr& right = *op->right;
  std::optional<AssignmentProgram> found;
  switch (op->op) {
    case BinaryOperator::Add:
    case BinaryOperator::Mul: {
      std::uint8_t kind = op->op == BinaryOperator::Add ? 1 : 3;
      if (names_target(left, target)) found = operand_form(kind, right);
      // Both operators commute, so 5 + c becomes kind 1 with operand 5. In c + c the other side is
      // neither literal nor parameter, so nothing is found and the kind stays 0.
      if (!found && names_target(right, target)) found = operand_form(kind, left);
      break;
    }
    case BinaryOperator::Sub:
      // The right side is not tried, because 10 - c stored as kind 2 would compute c - 10.
      if (names_target(left, target)) found = operand_form(2, right);
      break;
    default:
      break;
  }
  return found.value_or(AssignmentProgram{});
}

SqlResult<std::optional<Value>> run_fast_assignment(const AssignmentProgram& program,
                                                    const Value& old_value,
                                                    std::span<const Value> params) {
  if (program.kind == 0) return std::optional<Value>();
  if (program.kind == 4) return std::optional<Value>(Value::integer(program.operand));
  if (program.kind == 8) {
    auto n = static_cast<std::uint64_t>(program.operand);
    // Parameter numbers start at 1, so $1 reads params[0] and 0 has no slot. A negative number
    // turns huge in the unsigned cast and fails the same bound.
    if (n == 0 || n > params.size() || params[n - 1].tag() != ValueTag::Integer) {
      return std::optional<Value>();
    }
    return std::optional<Value>(params[n - 1]);
  }
  // Kinds 4 and 8 were answered above because they ignore the old value; a NULL old value stops
  // only the arithmetic forms.
  if (old_value.tag() != ValueTag::Integer) return std::optional<Value>();
  auto moved = run_integer_program(program, old_value.as_integer(), params);
  if (!moved) return std::unexpected(std::move(moved.error()));
  if (!*moved) return std::optional<Value>();
  return std::optional<Value>(Value::integer(**moved));
}

SqlResult<std::optional<std::int64_t>> run_integer_program(const AssignmentProgram& program,
                                                           std::int64_t old,
                                                           std::span<const Value> params) {
  using Moved = std::optional<std::int64_t>;
  if (program.kind == 0) return Moved();
  if (program.kind == 4) return Moved(program.operand);
  std::int64_t operand = program.operand;
  if (program.kind >= 5) {
    auto n = static_cast<std::uint64_t>(program.operand);
    if (n == 0 || n > params.size() || params[n - 1].tag() != ValueTag::Integer) return Moved();
    if (program.kind == 8) return Moved(params[n - 1].as_integer());
    operand = params[n - 1].as_integer();
  }
  std::int64_t result = 0;
  bool overflow = false;
  // Kinds 5 to 7 leave the same remainders as 1 to 3, so 6 subtracts like 2. Kinds 4 and 8 would
  // leave 0 and land in the multiplication, which is why they return earlier.
  switch (program.kind % 4) {
    case 1:
      overflow = __builtin_add_overflow(old, operand, &result);
      break;
    case 2:
      overflow = __builtin_sub_overflow(old, operand, &result);
      break;
    default:
      overflow = __builtin_mul_overflow(old, operand, &result);
      break;
  }
  if (overflow) return std::unexpected(SqlError::integer_overflow());
  return Moved(result);
}

}  // namespace keldorn::sql
