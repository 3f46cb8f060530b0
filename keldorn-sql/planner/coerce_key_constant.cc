#include "keldorn-sql/planner/coerce_key_constant.h"

#include <cmath>
#include <cstdint>

#include "keldorn-sql/types/collated_key.h"

namespace keldorn::sql {
namespace {

// 2^63 as a double: every double below it (and at or above -2^63) fits an int64.
constexpr double kTwo63 = 9223372036854775808.0;
// Below 2^53 in magnitude every integer converts to a double exactly.
constexpr double kTwo53 = 9007199254740992.0;

std::optional<std::int64_t> to_int64(double integral) {
  if (!(integral >= -kTwo63 && integral < kTwo63)) return std::nullopt;
  return static_cast<std::int64_t>(integral);
}

// The smallest integer whose conversion to a double is at least r (strictly above r
// when `strict`), none when no int64 is. The evaluator compares an Integer with a Real
// through that conversion, so a key walk from this integer takes exactly the keys the
// comparison accepts; above 2^53 several integers convert alike and ceil or floor + 1
// would disagree with it.
std::optional<std::int64_t> smallest_integer_reaching(double r, bool strict) {
  auto holds = [&](std::int64_t n) {
    double d = static_cast<double>(n);
    return strict ? d > r : d >= r;
  };
  if (r > -kTwo53 && r < kTwo53) {
    return strict ? to_int64(std::floor(r) + 1) : to_int64(std::ceil(r));
  }
  // The conversion never decreases, so the integers that qualify form a tail.
  __int128 low = INT64_MIN;
  __int128 high = static_cast<__int128>(INT64_MAX) + 1;  // stands for none
  while (low < high) {
    __int128 mid = low + (high - low) / 2;
    if (holds(static_cast<std::int64_t>(mid))) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  if (low > INT64_MAX) return std::nullopt;
  return static_cast<std::int64_t>(low);
}

std::optional<KeyConstant> integer_key(BinaryOperator op, const Value& value) {
  if (value.tag() == ValueTag::Integer) return KeyConstant{op, value};
  if (value.tag() != ValueTag::Real) return std::nullopt;
  double r = value.as_real();
  if (!std::isfinite(r)) return std::nullopt;
  switch (op) {
    case BinaryOperator::Eq: {
      auto n = integer_equal_to(r);
      if (!n) return std::nullopt;
      return KeyConstant{op, Value::integer(*n)};
    }
    case BinaryOperator::Lt:
    case BinaryOperator::GtEq: {
      auto n = smallest_integer_reaching(r, false);
      if (!n) return std::nullopt;
      return KeyConstant{op, Value::integer(*n)};
    }
    case BinaryOperator::Gt: {
      auto n = smallest_integer_reaching(r, true);
      if (!n) return std::nullopt;
      return KeyConstant{BinaryOperator::GtEq, Value::integer(*n)};
    }
    case BinaryOperator::LtEq: {
      auto n = smallest_integer_reaching(r, true);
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

std::optional<std::int64_t> integer_equal_to(double r) {
  if (!std::isfinite(r) || std::trunc(r) != r) return std::nullopt;
  auto n = to_int64(r);
  if (!n) return std::nullopt;
  // Above 2^53 a Real stands for several integers; only an unambiguous one pins a key.
  if (*n != INT64_MIN && static_cast<double>(*n - 1) == r) return std::nullopt;
  if (*n != INT64_MAX && static_cast<double>(*n + 1) == r) return std::nullopt;
  return n;
}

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
