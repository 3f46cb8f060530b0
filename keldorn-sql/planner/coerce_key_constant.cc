#include "keldorn-sql/planner/coerce_key_constant.h"

#include <cmath>
#include <cstdint>

#include "keldorn-sql/types/collated_key.h"

namespace keldorn::sql {
namespace {

// 2^63 as a double: every double below it (and at or above -2^63) fits an int64.
constexpr double kTwo63 = 9223372036854775808.0;

std::optional<std::int64_t> to_int64(double integral) {
  if (!(integral >= -kTwo63 && integral < kTwo63)) return std::nullopt;
  return static_cast<std::int64_t>(integral);
}

// The smallest integer strictly above r.
std::optional<std::int64_t> integer_above(double r) {
  auto floor = to_int64(std::floor(r));
  if (!floor || *floor == INT64_MAX) return std::nullopt;
  return *floor + 1;
}

std::optional<KeyConstant> integer_key(BinaryOperator op, const Value& value) {
  if (value.tag() == ValueTag::Integer) return KeyConstant{op, value};
  if (value.tag() != ValueTag::Real) return std::nullopt;
  double r = value.as_real();
  if (!std::isfinite(r)) return std::nullopt;
  switch (op) {
    case BinaryOperator::Eq: {
      if (std::trunc(r) != r) return std::nullopt;
      auto n = to_int64(r);
      if (!n) return std::nullopt;
      // Above 2^53 a Real stands for several integers; only an unambiguous one pins a key.
      if (*n != INT64_MIN && static_cast<double>(*n - 1) == r) return std::nullopt;
      if (*n != INT64_MAX && static_cast<double>(*n + 1) == r) return std::nullopt;
      return KeyConstant{op, Value::integer(*n)};
    }
    case BinaryOperator::Lt:
    case BinaryOperator::GtEq: {
      auto n = to_int64(std::ceil(r));
      if (!n) return std::nullopt;
      return KeyConstant{op, Value::integer(*n)};
    }
    case BinaryOperator::Gt: {
      auto n = integer_above(r);
      if (!n) return std::nullopt;
      return KeyConstant{BinaryOperator::GtEq, Value::integer(*n)};
    }
    case BinaryOperator::LtEq: {
      auto n = integer_above(r);
      if (!n) return std::nullopt;
      return KeyConstant{BinaryOperator::Lt, Value::integer(*n)};
    }
    default:
      return std::nullopt;
  }
}

std::optional<KeyConstant> real_key(BinaryOperator op, const Value& value) {
  double r = 0;
  if (value.tag() == ValueTag::Integer) {
    r = static_cast<double>(value.as_integer());
  } else if (value.tag() == ValueTag::Real) {
    r = value.as_real();
  } else {
    return std::nullopt;
  }
  if (std::isnan(r)) return std::nullopt;
  if (r != 0.0) return KeyConstant{op, Value::real(r)};
  // Both zeros are stored: the bound must take in (or leave out) both encodings.
  switch (op) {
    case BinaryOperator::Lt:
    case BinaryOperator::GtEq:
      return KeyConstant{op, Value::real(-0.0)};
    case BinaryOperator::Gt:
    case BinaryOperator::LtEq:
      return KeyConstant{op, Value::real(0.0)};
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<KeyConstant> coerce_key_constant(DataType column_type, BinaryOperator op,
                                               const Value& value) {
  if (contains_interval(value)) return std::nullopt;
  switch (column_type.tag) {
    case ValueTag::Integer:
      return integer_key(op, value);
    case ValueTag::Real:
      return real_key(op, value);
    default:
      break;
  }
  if (value.tag() != column_type.tag) return std::nullopt;
  if (value.tag() == ValueTag::Null) return std::nullopt;
  if (value.tag() == ValueTag::Vector && value.as_vector().size() != column_type.dim) {
    return std::nullopt;
  }
  return KeyConstant{op, value};
}

}  // namespace keldorn::sql
