/*
 * Evaluates a binary SQL operator on two values. eval_binary_op settles AND and OR first, then
 * lets a NULL operand decide, then offers date and time operands to eval_datetime_op, and leaves
 * the rest to general_rules. That function does arithmetic here and hands comparison, JSON, text
 * search and vector work to other modules. Failures travel back as SqlError values, and the order
 * of these stages decides which result or error wins.
 */
#include "keldorn-sql/eval/binary_operators.h"

#include <fmt/format.h>

#include <cmath>

#include "keldorn-sql/conversions/value_comparison.h"
#include "keldorn-sql/conversions/value_text.h"
#include "keldorn-sql/eval/datetime_arithmetic.h"
#include "keldorn-sql/eval/json_operators.h"
#include "keldorn-sql/eval/json_path_operators.h"
#include "keldorn-sql/eval/vector_distance.h"
#include "keldorn-sql/fts/tsvector_concat.h"
#include "keldorn-sql/json/json_concat.h"
#include "keldorn-sql/json/json_delete.h"
#include "keldorn-sql/types/value_hash.h"
#include "keldorn-sql/types/value_type_name.h"

namespace keldorn::sql {

namespace {

using Op = BinaryOperator;

Value truth_to_value(TruthValue t) {
  return t == TruthValue::Unknown ? Value::null() : Value::boolean(t == TruthValue::True);
}

// Both operands are always looked at, left first: an ill-typed operand is an error even
// when the other one alone would decide.
SqlResult<Value> three_valued(const Value& left, Op op, const Value& right) {
  auto l = truth_value(left);
  if (!l) return std::unexpected(std::move(l.error()));
  auto r = truth_value(right);
  if (!r) return std::unexpected(std::move(r.error()));
  const TruthValue a = *l, b = *r;
  // FALSE is tested first, so NULL AND FALSE is FALSE. After that TRUE AND b is simply b, and what
  // remains has an unknown left side and no FALSE, which is NULL. OR below mirrors this with TRUE.
  if (op == Op::And) {
    if (a == TruthValue::False || b == TruthValue::False) return Value::boolean(false);
    if (a == TruthValue::True) return truth_to_value(b);
    return Value::null();
  }
  if (a == TruthValue::True || b == TruthValue::True) return Value::boolean(true);
  if (a == TruthValue::False) return truth_to_value(b);
  return Value::null();
}

bool is_numeric(const Value& v) {
  return v.tag() == ValueTag::Integer || v.tag() == ValueTag::Real;
}

// Call it only after is_numeric, as other tags would fall through to as_real. Integers beyond 2^53
// may be rounded: 9007199254740993 becomes 9007199254740992.
double as_double(const Value& v) {
  return v.tag() == ValueTag::Integer ? static_cast<double>(v.as_integer()) : v.as_real();
}

// For Div and Mod, b must not be 0; general_rules rejects that before calling. Division truncates
// toward zero, so -7 / 2 is -3 and -7 % 2 is -1.
SqlResult<Value> integer_arith(std::int64_t a, Op op, std::int64_t b) {
  std::int64_t out = 0;
  switch (op) {
    case Op::Add:
      if (__builtin_add_overflow(a, b, &out)) return std::unexpected(SqlError::integer_overflow());
      return Value::integer(out);
    case Op::Sub:
      if (__builtin_sub_overflow(a, b, &out)) return std::unexpected(SqlError::integer_overflow());
      return Value::integer(out);
    case Op::Mul:
      if (__builtin_mul_overflow(a, b, &out)) return std::unexpected(SqlError::integer_overflow());
      return Value::integer(out);
    case Op::Div:
      // The quotient would be 2^63, one more than the type holds, and the division would be
      // undefined behaviour. The remainder below needs the same guard, because C++ leaves a % b
      // undefined whenever a / b overflows.
      if (b == -1 && a == INT64_MIN) return std::unexpected(SqlError::integer_overflow());
      return Value::integer(a / b);
    default:  // Mod
      if (b == -1 && a == INT64_MIN) return std::unexpected(SqlError::integer_overflow());
      return Value::integer(a % b);
  }
}

double real_arith(double a, Op op, double b) {
  switch (op) {
    case Op::Add:
      return a + b;
    case Op::Sub:
      return a - b;
    case Op::Mul:
      return a * b;
    case Op::Div:
      return a / b;
    default:
      return std::fmod(a, b);
  }
}

// Two integers stay in 64-bit arithmetic, while one real operand makes both double: 7 / 2 is 3,
// but 7 / 2.0 is 3.5.
SqlResult<Value> numeric_arith(const Value& left, Op op, const Value& right) {
  if (!is_numeric(left) || !is_numeric(right)) {
    return std::unexpected(SqlError::type_mismatch("numeric", operand_type_names(left, right)));
  }
  if (left.tag() == ValueTag::Integer && right.tag() == ValueTag::Integer) {
    return integer_arith(left.as_integer(), op, right.as_integer());
  }
  return Value::real(real_arith(as_double(left), op, as_double(right)));
}

// Negative zero counts as well, since -0.0 == 0.0.
bool is_zero_divisor(const Value& v) {
  return (v.tag() == ValueTag::Integer && v.as_integer() == 0) ||
         (v.tag() == ValueTag::Real && v.as_real() == 0.0);
}

bool is_json(const Value& v) {
  return v.tag() == ValueTag::Json || v.tag() == ValueTag::Jsonb;
}

bool is_datetime(const Value& v) {
  switch (v.tag()) {
    case ValueTag::Time:
    case ValueTag::Date:
    case ValueTag::Timestamp:
    case ValueTag::Interval:
      return true;
    default:
      return false;
  }
}

SqlResult<Value> concat_text(const Value& left, const Value& right,
                             const buffer::CancelFlag* cancel) {
  auto a = value_to_text_interruptible(left, cancel);
  if (!a) return std::unexpected(std::move(a.error()));
  auto b = value_to_text_interruptible(right, cancel);
  if (!b) return std::unexpected(std::move(b.error()));
  std::string joined;
  joined.reserve(a->size() + b->size());
  joined.append(*a).append(*b);
  return Value::text(joined);
}

// Expects operands that are not NULL, and neither AND nor OR; eval_binary_op has dealt with those.
SqlResult<Value> general_rules(const Value& left, Op op, const Value& right,
                               const buffer::CancelFlag* cancel) {
  switch (op) {
    case Op::Add:
    case Op::Mul:
      return numeric_arith(left, op, right);
    case Op::Sub:
      // Only the left side matters: a number minus a JSON value goes on to numeric_arith and fails
      // as a type mismatch.
      if (is_json(left)) {
        return json_delete(left, right, cancel);
      }
      return numeric_arith(left, op, right);
    case Op::Div:
    case Op::Mod:
      // The divisor is looked at before the operand kinds: 'abc' / 0 is a division by zero.
      if (is_zero_divisor(right)) return std::unexpected(SqlError::division_by_zero());
      return numeric_arith(left, op, right);
    case Op::Eq:
    case Op::NotEq:
    case Op::Lt:
    case Op::Gt:
    case Op::LtEq:
    case Op::GtEq: {
      auto holds = compare_values_with_op(left, op, right);
      if (!holds) return std::unexpected(std::move(holds.error()));
      return Value::boolean(*holds);
    }
    case Op::Concat:
      // One JSON operand is enough to choose JSON concatenation, but tsvector needs both sides; a
      // tsvector with plain text is joined as text.
      if (is_json(left) || is_json(right)) {
        return json_concat(left, right, cancel);
      }
      if (left.tag() == ValueTag::TsVector && right.tag() == ValueTag::TsVector) {
        return concat_tsvector(left.bytes(), right.bytes(), cancel);
      }
      return concat_text(left, right, cancel);
    case Op::VectorL2:
    case Op::VectorInner:
    case Op::VectorCosine:
      return vector_distance(left, op, right);
    case Op::JsonPathExists:
    case Op::JsonPathMatch:
    case Op::JsonPathExistsTz:
    case Op::JsonPathMatchTz:
      return eval_json_path_operator(left, op, right, cancel);
    // An operator added to the enum without a case here also ends up in eval_json_operator.
    default:
      return eval_json_operator(left, op, right, cancel);
  }
}

}  // namespace

std::string operand_type_names(const Value& left, const Value& right) {
  return fmt::format("{} and {}", value_type_name(left), value_type_name(right));
}

// Integers count as true when nonzero, but reals and text are type errors, so 2 AND TRUE is TRUE
// while 1.0 AND TRUE fails.
SqlResult<TruthValue> truth_value(const Value& v) {
  switch (v.tag()) {
    case ValueTag::Null:
      return TruthValue::Unknown;
    case ValueTag::Integer:
      return v.as_integer() != 0 ? TruthValue::True : TruthValue::False;
    case ValueTag::Boolean:
      return v.as_boolean() ? TruthValue::True : TruthValue::False;
    default:
      return std::unexpected(SqlError::type_mismatch("BOOLEAN", value_type_name(v)));
  }
}

SqlResult<Value> eval_binary_op(const Value& left, BinaryOperator op, const Value& right,
                                const buffer::CancelFlag* cancel) {
  if (op == Op::And || op == Op::Or) return three_valued(left, op, right);
  // This must come after AND and OR, where FALSE AND NULL is FALSE. It comes before the divisor
  // check, so NULL / 0 is NULL and not an error.
  if (left.is_null() || right.is_null()) return Value::null();
  if (is_datetime(left) || is_datetime(right)) {
    auto decided = eval_datetime_op(left, op, right);
    if (!decided) return std::unexpected(std::move(decided.error()));
    // An empty optional means the date and time rules do not cover this pair, so the general rules
    // get their turn.
    if (*decided) return std::move(**decided);
  }
  return general_rules(left, op, right, cancel);
}

}  // namespace keldorn::sql
