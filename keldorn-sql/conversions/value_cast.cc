/*
 * Converts SQL values between types in two ways: an ordinary cast, which may truncate or saturate,
 * and a strict coercion, which refuses numbers that would change. Both first settle NULL and a
 * type that already matches, then switch on the source type. The inner functions tell three
 * outcomes apart: a value, a refusal, and an error for a conversion the engine lacks. cast_value
 * and coerce_strict merge the last two into an empty optional, while coerce_to_column turns a
 * refusal into a type mismatch and passes the error on.
 */
#include "keldorn-sql/conversions/value_cast.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <string_view>

#include "keldorn-sql/conversions/text_conversions.h"
#include "keldorn-sql/datetime/temporal_kinds.h"

namespace keldorn::sql {

namespace {

using Converted = SqlResult<std::optional<Value>>;

// A refusal is a successful result with an empty optional, which keeps it apart from an error and
// from an accepted SQL NULL.
Converted refused() {
  return std::optional<Value>();
}

Converted accepted(Value v) {
  return std::optional<Value>(std::move(v));
}

// A seam's answer: its value, a refusal for its own errors, or the missing-subsystem
// error passed on.
Converted from_seam(SqlResult<Value> r) {
  if (r) return accepted(std::move(*r));
  // This kind must be picked out before the general refusal, or a store would report a type
  // mismatch for a conversion that does not exist.
  if (r.error().kind() == SqlErrorKind::Unsupported) return std::unexpected(std::move(r.error()));
  return refused();
}

bool is_infinite_date(std::int32_t d) {
  return d == kDateMinusInfinity || d == kDatePlusInfinity;
}

bool is_infinite_timestamp(std::int64_t t) {
  return t == kTimestampMinusInfinity || t == kTimestampPlusInfinity;
}

// The infinities are mapped by hand because dividing them would give ordinary days. The rest
// rounds down, so -1 microsecond belongs to day -1; plain division would give day 0.
Converted timestamp_to_date(std::int64_t t) {
  if (t == kTimestampMinusInfinity) return accepted(Value::date(kDateMinusInfinity));
  if (t == kTimestampPlusInfinity) return accepted(Value::date(kDatePlusInfinity));
  // The day of every finite timestamp lies well inside 32 bits.
  return accepted(Value::date(static_cast<std::int32_t>(temporal::floor_div(t, kMicrosPerDay))));
}

Converted text_to_datetime_or_json(std::string_view text, ValueTag target) {
  switch (target) {
    case ValueTag::Time:
      return from_seam(text_conversions::parse_time(text));
    case ValueTag::Date:
      return from_seam(text_conversions::parse_date(text));
    case ValueTag::Timestamp:
      return from_seam(text_conversions::parse_timestamp(text));
    case ValueTag::Interval:
      return from_seam(text_conversions::parse_interval(text));
    case ValueTag::Json:
      return from_seam(text_conversions::parse_json(text));
    case ValueTag::Jsonb:
      return from_seam(text_conversions::parse_jsonb(text));
    // Also the answer for numeric targets: an ordinary cast does not read numbers from text, and
    // the strict path handles them before it gets here.
    default:
      return refused();
  }
}

Converted json_conversions(const Value& v, ValueTag target) {
  if (v.tag() == ValueTag::Json) {
    // The stored text is passed on as it is, with its spacing; going to Jsonb parses it again.
    if (target == ValueTag::Text) return accepted(Value::text(v.as_text()));
    if (target == ValueTag::Jsonb) return from_seam(text_conversions::parse_jsonb(v.as_text()));
    return refused();
  }
  // Jsonb
  if (target != ValueTag::Text && target != ValueTag::Json) return refused();
  auto text = from_seam(text_conversions::format_jsonb(v));
  // Hands back an error or a refusal as it is; past this line both layers hold a value and may be
  // dereferenced.
  if (!text || !text->has_value()) return text;
  std::string_view rendered = (*text)->as_text();
  return accepted(target == ValueTag::Text ? Value::text(rendered) : Value::json(rendered));
}

// The limits come first because converting an out-of-range double to an integer is undefined. The
// upper test uses >= since the largest integer, 2^63 - 1, has no double and 2^63 is the first one
// too large. The lower uses < since -2^63 is itself valid. What remains truncates toward zero,
// -2.7 to -2.
std::int64_t real_to_integer_saturated(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// Expects a value that is not NULL and does not have the target type yet; cast_value_checked
// settles both cases first. A vector that reaches this point has the wrong dimension and falls to
// the refusal at the end.
Converted cast_by_source(const Value& v, DataType target) {
  ValueTag to = target.tag;
  switch (v.tag()) {
    case ValueTag::Integer: {
      std::int64_t i = v.as_integer();
      switch (to) {
        case ValueTag::Real:
          return accepted(Value::real(static_cast<double>(i)));
        case ValueTag::Boolean:
          return accepted(Value::boolean(i != 0));
        case ValueTag::Time:
          // The upper end is allowed: a full day of microseconds is the time 24:00:00.
          if (i < 0 || i > kMicrosPerDay) return refused();
          return accepted(Value::time(i));
        case ValueTag::Date:
          // The two ends mark the infinite dates, so an integer must lie strictly between them.
          // That also makes the narrowing to 32 bits exact.
          if (i <= kDateMinusInfinity || i >= kDatePlusInfinity) return refused();
          return accepted(Value::date(static_cast<std::int32_t>(i)));
        case ValueTag::Timestamp: {
          std::int64_t micros;
          // The integer counts seconds. 9223372036854 still fits once multiplied by 1000000, and
          // 9223372036855 overflows and is refused.
          if (__builtin_mul_overflow(i, temporal::kMicrosPerSecond, &micros)) return refused();
          return accepted(Value::timestamp(micros));
        }
        case ValueTag::Interval:
          // The integer becomes the days field, which has 32 bits, so a larger number is refused
          // rather than wrapped.
          if (i < std::numeric_limits<std::int32_t>::min() ||
              i > std::numeric_limits<std::int32_t>::max()) {
            return refused();
          }
          return accepted(Value::interval(Interval{0, static_cast<std::int32_t>(i), 0}));
        default:
          return refused();
      }
    }
    case ValueTag::Real:
      if (to != ValueTag::Integer) return refused();
      return accepted(Value::integer(real_to_integer_saturated(v.as_real())));
    case ValueTag::Text:
      return text_to_datetime_or_json(v.as_text(), to);
    case ValueTag::Boolean:
      if (to != ValueTag::Integer) return refused();
      return accepted(Value::integer(v.as_boolean() ? 1 : 0));
    case ValueTag::Time:
      if (to == ValueTag::Integer) return accepted(Value::integer(v.as_time()));
      if (to == ValueTag::Text) return from_seam(text_conversions::display_datetime(v));
      return refused();
    case ValueTag::Date: {
      std::int32_t d = v.as_date();
      if (to == ValueTag::Integer) {
        // An infinite date has no day number; its marker must not leak out as an ordinary integer.
        if (is_infinite_date(d)) return refused();
        return accepted(Value::integer(d));
      }
      if (to == ValueTag::Timestamp) return from_seam(text_conversions::date_to_timestamp(d));
      if (to == ValueTag::Text) return from_seam(text_conversions::display_datetime(v));
      return refused();
    }
    case ValueTag::Timestamp: {
      std::int64_t t = v.as_timestamp();
      if (to == ValueTag::Integer) {
        if (is_infinite_timestamp(t)) return refused();
        // Truncates toward zero, so -1 microsecond gives 0 seconds, although the date of the same
        // timestamp is the day before the epoch.
        return accepted(Value::integer(t / temporal::kMicrosPerSecond));
      }
      if (to == ValueTag::Date) return timestamp_to_date(t);
      if (to == ValueTag::Text) return from_seam(text_conversions::display_datetime(v));
      return refused();
    }
    case ValueTag::Interval:
      if (to == ValueTag::Text) return from_seam(text_conversions::display_datetime(v));
      return refused();
    case ValueTag::Json:
    case ValueTag::Jsonb:
      return json_conversions(v, to);
    default:
      return refused();
  }
}

// Bits from the magnitude's highest set bit down to its lowest set bit.
int significant_bits(std::int64_t i) {
  // The magnitude is taken in unsigned arithmetic because negating the smallest integer would
  // overflow; this way it becomes 2^63.
  std::uint64_t magnitude =
      i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
  // For zero both counts below are 64 and the sum would be -64.
  if (magnitude == 0) return 0;
  // For 12, binary 1100, this is 64 - 60 - 2 = 2.
  return 64 - std::countl_zero(magnitude) - std::countr_zero(magnitude);
}

std::optional<std::int64_t> canonical_decimal(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Refuses empty text, overflow and trailing characters, such as the x in "12x".
  if (ec != std::errc() || ptr != end) return std::nullopt;
  // Printing it back must give the same text: no plus sign, leading zeros or -0.
  char buffer[24];
  // The longest result, the smallest integer, has 20 characters and fits the buffer. "012" reads
  // as 12 and prints as "12", so the comparison refuses it.
  auto printed = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (std::string_view(buffer, static_cast<std::size_t>(printed.ptr - buffer)) != text) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> finite_double(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars reads "inf" and "nan" as valid numbers, so they need the extra test. Unlike
  // integers, the text need not be in canonical form: "2.50" is accepted.
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Has the same precondition as cast_by_source but allows fewer pairs: times and intervals convert
// to nothing here, and integers do not become dates, times, timestamps or intervals.
Converted strict_by_source(const Value& v, DataType target) {
  ValueTag to = target.tag;
  switch (v.tag()) {
    case ValueTag::Integer: {
      std::int64_t i = v.as_integer();
      if (to == ValueTag::Real) {
        // A double has 53 bits of precision, so a wider span would be rounded. Size alone does not
        // matter: 2^62 has one significant bit and passes.
        if (significant_bits(i) > 53) return refused();
        return accepted(Value::real(static_cast<double>(i)));
      }
      if (to == ValueTag::Boolean) {
        if (i != 0 && i != 1) return refused();
        return accepted(Value::boolean(i == 1));
      }
      return refused();
    }
    case ValueTag::Real: {
      double d = v.as_real();
      // Accepts a whole number inside the 64-bit range: -4.0 passes, while 3.5 and 2^63 are
      // refused. The range test also keeps the conversion below defined.
      if (to != ValueTag::Integer || !std::isfinite(d) || std::trunc(d) != d ||
          d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
        return refused();
      }
      return accepted(Value::integer(static_cast<std::int64_t>(d)));
    }
    case ValueTag::Text: {
      if (to == ValueTag::Integer) {
        auto i = canonical_decimal(v.as_text());
        return i ? accepted(Value::integer(*i)) : refused();
      }
      if (to == ValueTag::Real) {
        auto d = finite_double(v.as_text());
        return d ? accepted(Value::real(*d)) : refused();
      }
      return text_to_datetime_or_json(v.as_text(), to);
    }
    case ValueTag::Boolean:
      if (to != ValueTag::Integer) return refused();
      return accepted(Value::integer(v.as_boolean() ? 1 : 0));
    case ValueTag::Date:
      if (to != ValueTag::Timestamp) return refused();
      return from_seam(text_conversions::date_to_timestamp(v.as_date()));
    case ValueTag::Timestamp: {
      std::int64_t t = v.as_timestamp();
      if (to != ValueTag::Date) return refused();
      // The infinities are exempt because their markers are not whole days. Among finite values a
      // midnight passes, and 86401000000, one second past it, is refused.
      if (!is_infinite_timestamp(t) && t % kMicrosPerDay != 0) return refused();
      return timestamp_to_date(t);
    }
    case ValueTag::Json:
    case ValueTag::Jsonb:
      return json_conversions(v, to);
    default:
      return refused();
  }
}

// Erases the difference between an error and a refusal. A SQL NULL result stays a present value.
std::optional<Value> drop_missing(Converted r) {
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace

bool value_has_type(const Value& v, DataType target) noexcept {
  // The dimension counts for vectors alone; for other types equal tags are enough.
  if (v.tag() != target.tag) return false;
  // Compared at full width, so a vector longer than any dim matches none.
  return v.tag() != ValueTag::Vector || v.as_vector().size() == target.dim;
}

SqlResult<std::optional<Value>> cast_value_checked(Value v, DataType target) {
  // NULL goes first, because it casts to any type and any value casts to the Null type. Both yield
  // an accepted NULL, not a refusal.
  if (target.tag == ValueTag::Null || v.is_null()) return accepted(Value());
  if (value_has_type(v, target)) return accepted(std::move(v));
  return cast_by_source(v, target);
}

SqlResult<std::optional<Value>> coerce_strict_checked(const Value& v, DataType target) {
  // Unlike the ordinary cast, a Null target gets no special case, so a value that is not NULL is
  // refused for it.
  if (v.is_null()) return accepted(Value());
  if (value_has_type(v, target)) return accepted(v);
  return strict_by_source(v, target);
}

std::optional<Value> cast_value(Value v, DataType target) {
  return drop_missing(cast_value_checked(std::move(v), target));
}

std::optional<Value> coerce_strict(const Value& v, DataType target) {
  return drop_missing(coerce_strict_checked(v, target));
}

// A failed store needs a reason, so this uses the checked forms: a missing conversion keeps its
// own error, and a refusal becomes a mismatch naming the column type and the value's type.
SqlResult<Value> coerce_to_column(Value v, DataType target, bool strict) {
  DataType own = value_data_type(v);
  auto converted = strict ? coerce_strict_checked(v, target) : cast_value_checked(v, target);
  if (!converted) return std::unexpected(std::move(converted.error()));
  if (!converted->has_value()) {
    return std::unexpected(SqlError::type_mismatch(fmt_data_type(target), fmt_data_type(own)));
  }
  // The two checks above make both dereferences valid, first of the result and then of the
  // optional.
  return std::move(**converted);
}

}  // namespace keldorn::sql
