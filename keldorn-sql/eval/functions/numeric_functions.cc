/*
 * Computes the numeric SQL functions by switching on the argument's tag, with INTEGER and REAL
 * handled apart so that integers keep full precision where the result allows it. The functions
 * check the argument count first, then turn a NULL argument into NULL, and refuse other kinds
 * through not_numeric. FLOOR and CEIL bring a REAL back to INTEGER through saturating_integer,
 * while RANDOM draws from the calling thread's generator and so depends on earlier draws.
 */
#include "keldorn-sql/eval/functions/numeric_functions.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "keldorn-sql/eval/functions/arity.h"
#include "keldorn-sql/eval/functions/random_generator.h"
#include "keldorn-sql/eval/functions/type_errors.h"

namespace keldorn::sql {

namespace {

constexpr std::int64_t kMinInt = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxInt = std::numeric_limits<std::int64_t>::max();

std::unexpected<SqlError> not_numeric(const Value& v) {
  return type_mismatch("numeric", v);
}

// A double to INTEGER, saturating at both ends; NaN is 0.
std::int64_t saturating_integer(double x) {
  if (std::isnan(x)) return 0;
  // 2^63 is exactly representable; anything at or above it saturates.
  if (x >= 9223372036854775808.0) return kMaxInt;
  // The bound is strict because -2^63 itself fits an INTEGER. These range tests must come before
  // the cast, which is undefined for a double outside the 64-bit range.
  if (x < -9223372036854775808.0) return kMinInt;
  return static_cast<std::int64_t>(x);
}

}  // namespace

SqlResult<Value> eval_abs(const FunctionArgs& args) {
  if (auto ok = expect_arg_count(args.name, args.size(), 1); !ok) {
    return std::unexpected(ok.error());
  }
  const Value& x = args[0];
  switch (x.tag()) {
    case ValueTag::Null:
      return Value::null();
    case ValueTag::Integer:
      // The smallest INTEGER has no positive counterpart, so it must be caught before the negation
      // on the next line, which would overflow.
      if (x.as_integer() == kMinInt) return std::unexpected(SqlError::integer_overflow());
      return Value::integer(x.as_integer() < 0 ? -x.as_integer() : x.as_integer());
    case ValueTag::Real:
      return Value::real(std::fabs(x.as_real()));
    default:
      return not_numeric(x);
  }
}

// Scales by a power of ten, rounds to a whole number and scales back, always giving REAL, even for
// an INTEGER argument. A negative digit count rounds to the left of the point: ROUND(1234, -2)
// goes 12.34, 12, 1200. The scaling is binary, so 1.005 with 2 digits becomes slightly less than
// 100.5 and gives 1.0.
SqlResult<Value> eval_round(const FunctionArgs& args) {
  if (args.size() < 1 || args.size() > 2) {
    return std::unexpected(SqlError::invalid_value("ROUND requires 1 or 2 arguments"));
  }
  const Value& x = args[0];
  double value = 0;
  switch (x.tag()) {
    case ValueTag::Null:
      return Value::null();
    case ValueTag::Integer:
      value = static_cast<double>(x.as_integer());
      break;
    case ValueTag::Real:
      value = x.as_real();
      break;
    default:
      return not_numeric(x);
  }
  double factor = 1.0;
  if (args.size() == 2) {
    const Value& digits = args[1];
    // Reached only after the first argument proved numeric, so a TEXT value with NULL digits is a
    // type error, not NULL.
    if (digits.is_null()) return Value::null();
    if (digits.tag() != ValueTag::Integer) return type_mismatch("INTEGER", digits);
    // Only the low 32 bits count, read as a signed number.
    const auto exponent =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(digits.as_integer()));
    factor = std::pow(10.0, exponent);
  }
  // std::round rounds half away from zero.
  return Value::real(std::round(value * factor) / factor);
}

SqlResult<Value> eval_floor_ceil(const FunctionArgs& args, bool ceiling) {
  if (auto ok = expect_arg_count(args.name, args.size(), 1); !ok) {
    return std::unexpected(ok.error());
  }
  const Value& x = args[0];
  switch (x.tag()) {
    case ValueTag::Null:
      return Value::null();
    case ValueTag::Integer:
      return x;
    case ValueTag::Real:
      return Value::integer(
          saturating_integer(ceiling ? std::ceil(x.as_real()) : std::floor(x.as_real())));
    default:
      return not_numeric(x);
  }
}

SqlResult<Value> eval_sign(const FunctionArgs& args) {
  if (auto ok = expect_arg_count(args.name, args.size(), 1); !ok) {
    return std::unexpected(ok.error());
  }
  const Value& x = args[0];
  switch (x.tag()) {
    case ValueTag::Null:
      return Value::null();
    case ValueTag::Integer:
      // The difference of the two comparisons is 1, 0 or -1 without a branch: for -2 it is 0 - 1.
      return Value::integer((x.as_integer() > 0) - (x.as_integer() < 0));
    case ValueTag::Real:
      // NaN fails both comparisons and gives 0, as both zeros do.
      return Value::integer((x.as_real() > 0.0) - (x.as_real() < 0.0));
    default:
      return not_numeric(x);
  }
}

SqlResult<Value> eval_sqrt(const FunctionArgs& args) {
  if (auto ok = expect_arg_count(args.name, args.size(), 1); !ok) {
    return std::unexpected(ok.error());
  }
  const Value& x = args[0];
  switch (x.tag()) {
    case ValueTag::Null:
      return Value::null();
    case ValueTag::Integer:
      // A negative number gives NULL, not an error; the REAL case below does the same.
      if (x.as_integer() < 0) return Value::null();
      return Value::real(std::sqrt(static_cast<double>(x.as_integer())));
    case ValueTag::Real:
      if (x.as_real() < 0.0) return Value::null();
      return Value::real(std::sqrt(x.as_real()));
    default:
      return not_numeric(x);
  }
}

SqlResult<Value> eval_random(const FunctionArgs& args) {
  if (auto ok = expect_arg_count(args.name, args.size(), 0); !ok) {
    return std::unexpected(ok.error());
  }
  return Value::integer(random_i64());
}

}  // namespace keldorn::sql
