/*
 * Answers the clock functions in two groups: the names that take an optional precision are
 * finished in the first switch, and the rest must come without arguments. Statement-clock readings
 * serve most names, while two read the statement's start or the system clock. Errors from the
 * local conversions are passed on unchanged.
 */
#include "keldorn-sql/eval/functions/clock_functions.h"

#include "keldorn-sql/eval/functions/arity.h"
#include "keldorn-sql/eval/functions/datetime_arguments.h"
#include "keldorn-sql/eval/functions/local_clock.h"
#include "keldorn-sql/eval/statement_context.h"
#include "platform/system.h"

namespace keldorn::sql {

namespace {

using F = ScalarFunction;

// A precision, when given, rounds the microseconds; the kind stays.
SqlResult<Value> with_precision(std::optional<std::uint8_t> precision,
                                SqlResult<std::int64_t> micros, bool time_of_day) {
  if (!micros) return std::unexpected(micros.error());
  std::int64_t v = *micros;
  if (precision) {
    auto rounded = check_time_precision(v, *precision);
    if (!rounded) return std::unexpected(rounded.error());
    // Rounding a time of day can reach 24:00:00, which is not wrapped to midnight: 23:59:59.7 at
    // precision 0 becomes 86400000000 microseconds.
    v = *rounded;
  }
  return time_of_day ? Value::time(v) : Value::timestamp(v);
}

}  // namespace

SqlResult<Value> eval_clock_function(ScalarFunction fn, const FunctionArgs& args) {
  switch (fn) {
    case F::CurrentTimestamp:
    case F::LocalTimestamp:
    case F::CurrentTime:
    case F::LocalTime: {
      // The precision is checked before the clock is read.
      auto precision = optional_precision_arg(args.name, args.values);
      if (!precision) return std::unexpected(precision.error());
      if (fn == F::CurrentTimestamp) {
        return with_precision(*precision, statement_clock_or_now(), false);
      }
      if (fn == F::LocalTimestamp) return with_precision(*precision, local_timestamp_now(), false);
      return with_precision(*precision, local_time_now(), true);
    }
    default:
      break;
  }
  // This check stands after the first switch because the four names handled there may have one
  // argument.
  if (auto ok = expect_arg_count(args.name, args.size(), 0); !ok) {
    return std::unexpected(ok.error());
  }
  switch (fn) {
    case F::CurrentDate: {
      auto date = local_date_now();
      if (!date) return std::unexpected(date.error());
      return Value::date(*date);
    }
    case F::StatementTimestamp:
      // When no statement start is set, the system clock is read instead.
      return Value::timestamp(statement_start_time().value_or(platform::wall_clock_micros()));
    case F::ClockTimestamp:
      return Value::timestamp(platform::wall_clock_micros());
    default:
      // NOW and TRANSACTION_TIMESTAMP.
      return Value::timestamp(statement_clock_or_now());
  }
}

}  // namespace keldorn::sql
