/*
 * Checks conversions between SQL values with two tables of cases and a few single tests. A row of
 * the first table names a conversion, an input and a target type, and the test body compares the
 * answer with the expected value or expects a refusal. The second table goes through
 * coerce_to_column and compares the error text of a failed store. Both tables share the type
 * constants at the top. Row names become test names, so a new row needs a name that is unique
 * within its table.
 */
#include "keldorn-sql/conversions/value_cast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/types/value_format.h"

namespace keldorn::sql {
namespace {

// Picks the function a row runs: Cast calls cast_value and Strict calls coerce_strict. Strict
// refuses lossy number conversions but reads numbers from text, which Cast does not.
enum class Conversion { Cast, Strict };

// One conversion and its outcome. SQL NULL is a result like any other: an expected that holds
// Value() means the conversion gave NULL, while an empty expected means it was refused.
struct CastCase {
  const char* name;
  Conversion conversion;
  Value input;
  DataType target;
  std::optional<Value> expected;  // absent: refused
};

// Besides being the integer limits, these two serve as the infinite timestamps in the rows below.
// As a timestamp, kMax is refused as an integer, and kMin becomes the date with the smallest
// 32-bit day number.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
const DataType kInteger = DataType::of(ValueTag::Integer);
const DataType kReal = DataType::of(ValueTag::Real);
const DataType kText = DataType::of(ValueTag::Text);
const DataType kBoolean = DataType::of(ValueTag::Boolean);
const DataType kTime = DataType::of(ValueTag::Time);
const DataType kDate = DataType::of(ValueTag::Date);
const DataType kTimestamp = DataType::of(ValueTag::Timestamp);
const DataType kInterval = DataType::of(ValueTag::Interval);
const DataType kNull = DataType::of(ValueTag::Null);
const DataType kJson = DataType::of(ValueTag::Json);
const DataType kJsonb = DataType::of(ValueTag::Jsonb);

// Encodes the expected side of the JSONB rows. The text must be valid JSON, because the parser's
// answer is dereferenced without a check.
Value jsonb_of(std::string_view text) {
  return *parse_jsonb_text(text);
}

// Many rows sit on the two sides of a limit. 86400000000 microseconds is 24:00:00 and still a
// time, and one more is refused. 2147483646 is the last day number that gives a finite date,
// because 2147483647 marks the infinite one. Day 106751991 times 86400000000 is
// 9223372022400000000, which fits in 64 bits; the next day does not.
std::vector<CastCase> cast_cases() {
  using C = Conversion;
  // Three elements, so the value has the type VECTOR(3) and is refused for VECTOR(4): a vector is
  // not padded or cut to fit.
  float three[] = {1, 2, 3};
  // Some expected values worked out: timestamp -1 falls on day -1 because days round down, yet
  // gives 0 seconds because seconds truncate toward zero. 11:30 in Paris in January is 10:30 UTC,
  // hence 1705314600 seconds. 1.5 weeks is 10.5 days, held as 10 days and 43200000000
  // microseconds. Among the strict rows, 9007199254740993 is 2^53 + 1 and needs 54 bits, one more
  // than a double holds, whereas 2^62 and the smallest integer are powers of two and convert
  // exactly.
  return {
      {"IntegerEndOfDayToTime", C::Cast, Value::integer(86400000000), kTime,
       Value::time(86400000000)},
      {"IntegerPastEndOfDayToTime", C::Cast, Value::integer(86400000001), kTime, std::nullopt},
      {"NegativeIntegerToTime", C::Cast, Value::integer(-1), kTime, std::nullopt},
      {"InfiniteDateNumberToDate", C::Cast, Value::integer(2147483647), kDate, std::nullopt},
      {"LargestFiniteDateNumber", C::Cast, Value::integer(2147483646), kDate,
       Value::date(2147483646)},
      {"IntegerSecondsToTimestamp", C::Cast, Value::integer(1), kTimestamp,
       Value::timestamp(1000000)},
      {"OverflowingSecondsToTimestamp", C::Cast, Value::integer(kMax), kTimestamp, std::nullopt},
      {"IntegerDaysToInterval", C::Cast, Value::integer(5), kInterval, Value::interval({0, 5, 0})},
      {"IntegerBeyond32BitsToInterval", C::Cast, Value::integer(2147483648), kInterval,
       std::nullopt},
      {"HugeRealSaturates", C::Cast, Value::real(1e300), kInteger, Value::integer(kMax)},
      {"HugeNegativeRealSaturates", C::Cast, Value::real(-1e300), kInteger, Value::integer(kMin)},
      {"NegativeRealTruncatesTowardZero", C::Cast, Value::real(-2.7), kInteger, Value::integer(-2)},
      {"NanToZero", C::Cast, Value::real(std::nan("")), kInteger, Value::integer(0)},
      {"IntegerToTextRefused", C::Cast, Value::integer(5), kText, std::nullopt},
      {"TextToIntegerRefused", C::Cast, Value::text("12"), kInteger, std::nullopt},
      {"RealToTextRefused", C::Cast, Value::real(1.5), kText, std::nullopt},
      {"BlobToTextRefused", C::Cast, Value::blob({}), kText, std::nullopt},
      {"IntegerToBoolean", C::Cast, Value::integer(2), kBoolean, Value::boolean(true)},
      {"RealToIntegerTruncates", C::Cast, Value::real(3.5), kInteger, Value::integer(3)},
      {"TimestampToDate", C::Cast, Value::timestamp(86400000001), kDate, Value::date(1)},
      {"TimestampBeforeEpochToEarlierDay", C::Cast, Value::timestamp(-1), kDate, Value::date(-1)},
      {"TimestampBeforeEpochToSeconds", C::Cast, Value::timestamp(-1), kInteger, Value::integer(0)},
      {"InfiniteTimestampToInteger", C::Cast, Value::timestamp(kMax), kInteger, std::nullopt},
      {"InfiniteTimestampToDate", C::Cast, Value::timestamp(kMin), kDate,
       Value::date(std::numeric_limits<std::int32_t>::min())},
      {"InfiniteDateToInteger", C::Cast, Value::date(std::numeric_limits<std::int32_t>::max()),
       kInteger, std::nullopt},
      {"TimeToMicros", C::Cast, Value::time(42), kInteger, Value::integer(42)},
      {"BooleanToInteger", C::Cast, Value::boolean(true), kInteger, Value::integer(1)},
      {"JsonToTextKeepsText", C::Cast, Value::json("{ \"a\" : 1 }"), kText,
       Value::text("{ \"a\" : 1 }")},
      {"TextToJsonKeepsText", C::Cast, Value::text("{ \"a\" : 1 }"), kJson,
       Value::json("{ \"a\" : 1 }")},
      {"InvalidTextToJsonRefused", C::Cast, Value::text("{bad"), kJson, std::nullopt},
      {"TextToJsonbEncodes", C::Cast, Value::text("{\"b\":[1,2],\"a\":null}"), kJsonb,
       jsonb_of("{\"a\":null,\"b\":[1,2]}")},
      {"InvalidTextToJsonbRefused", C::Cast, Value::text("[1,"), kJsonb, std::nullopt},
      {"JsonToJsonbEncodes", C::Cast, Value::json("{\"a\":1,\"a\":2}"), kJsonb,
       jsonb_of("{\"a\":2}")},
      {"JsonbToTextRenders", C::Cast, jsonb_of("{\"b\":[1,2],\"a\":\"x\"}"), kText,
       Value::text("{\"a\":\"x\",\"b\":[1,2]}")},
      {"JsonbToJsonRenders", C::Cast, jsonb_of("[true,null]"), kJson, Value::json("[true,null]")},
      {"TextToDate", C::Cast, Value::text(" 2024-02-29 "), kDate, Value::date(19782)},
      {"ImpossibleDateTextRefused", C::Cast, Value::text("2023-02-29"), kDate, std::nullopt},
      {"TextToTimeEndOfDay", C::Cast, Value::text("24:00:00"), kTime, Value::time(86400000000)},
      {"TextToTimePastEndOfDayRefused", C::Cast, Value::text("24:00:00.5"), kTime, std::nullopt},
      {"ZonedTextToTimestamp", C::Cast, Value::text("2024-01-15 11:30:00 Europe/Paris"), kTimestamp,
       Value::timestamp(1705314600000000)},
      {"UnknownZoneTextRefused", C::Cast, Value::text("2024-01-15 11:30:00 Mars/Base"), kTimestamp,
       std::nullopt},
      {"TextToInterval", C::Cast, Value::text("1.5 weeks"), kInterval,
       Value::interval({0, 10, 43200000000})},
      {"UnknownUnitTextRefused", C::Cast, Value::text("1 fortnight"), kInterval, std::nullopt},
      {"DateToTimestamp", C::Cast, Value::date(106751991), kTimestamp,
       Value::timestamp(106751991 * 86400000000)},
      {"DateBeyondTimestampsRefused", C::Cast, Value::date(106751992), kTimestamp, std::nullopt},
      {"NullToAnyType", C::Cast, Value(), kInteger, Value()},
      {"AnyValueToNullType", C::Cast, Value::integer(3), kNull, Value()},
      {"VectorOfOtherDimRefused", C::Cast, Value::vector(three), DataType::vector(4), std::nullopt},
      {"VectorOfSameDim", C::Cast, Value::vector(three), DataType::vector(3), Value::vector(three)},
      {"StrictCanonicalDecimal", C::Strict, Value::text("12"), kInteger, Value::integer(12)},
      {"StrictNegativeDecimal", C::Strict, Value::text("-12"), kInteger, Value::integer(-12)},
      {"StrictLeadingZeroRefused", C::Strict, Value::text("012"), kInteger, std::nullopt},
      {"StrictPlusSignRefused", C::Strict, Value::text("+12"), kInteger, std::nullopt},
      {"StrictLeadingSpaceRefused", C::Strict, Value::text(" 12"), kInteger, std::nullopt},
      {"StrictMinusZeroRefused", C::Strict, Value::text("-0"), kInteger, std::nullopt},
      {"StrictEmptyTextRefused", C::Strict, Value::text(""), kInteger, std::nullopt},
      {"StrictTextOverflowRefused", C::Strict, Value::text("9223372036854775808"), kInteger,
       std::nullopt},
      {"StrictTextToReal", C::Strict, Value::text("2.5"), kReal, Value::real(2.5)},
      {"StrictInfiniteTextToRealRefused", C::Strict, Value::text("inf"), kReal, std::nullopt},
      {"Strict54SignificantBitsRefused", C::Strict, Value::integer(9007199254740993), kReal,
       std::nullopt},
      {"Strict2Pow62Accepted", C::Strict, Value::integer(std::int64_t{1} << 62), kReal,
       Value::real(4611686018427387904.0)},
      {"StrictSmallestIntegerAccepted", C::Strict, Value::integer(kMin), kReal,
       Value::real(-9223372036854775808.0)},
      {"StrictTwoToBooleanRefused", C::Strict, Value::integer(2), kBoolean, std::nullopt},
      {"StrictOneToBoolean", C::Strict, Value::integer(1), kBoolean, Value::boolean(true)},
      {"StrictFractionToIntegerRefused", C::Strict, Value::real(3.5), kInteger, std::nullopt},
      {"Strict2Pow63ToIntegerRefused", C::Strict, Value::real(9223372036854775808.0), kInteger,
       std::nullopt},
      {"StrictIntegralRealToInteger", C::Strict, Value::real(-4.0), kInteger, Value::integer(-4)},
      {"StrictMidnightTimestampToDate", C::Strict, Value::timestamp(86400000000), kDate,
       Value::date(1)},
      {"StrictTimestampPastMidnightRefused", C::Strict, Value::timestamp(86400000000 + 1000000),
       kDate, std::nullopt},
      {"StrictTimeToIntegerRefused", C::Strict, Value::time(5), kInteger, std::nullopt},
      {"StrictNullStaysNull", C::Strict, Value(), kText, Value()},
  };
}

// Holds no state; it ties the row type to the parameterized test below.
class CastTest : public ::testing::TestWithParam<CastCase> {};

TEST_P(CastTest, ConvertsOrRefuses) {
  const CastCase& c = GetParam();
  auto got = c.conversion == Conversion::Cast ? cast_value(c.input, c.target)
                                              : coerce_strict(c.input, c.target);
  if (!c.expected) {
    // The message is evaluated only when the expectation fails, and then got does hold a value, so
    // a correct refusal does not reach the dereference.
    EXPECT_FALSE(got.has_value()) << value_debug(*got);
    return;
  }
  // Ends the test on an unexpected refusal, because the next line dereferences got.
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(identical(*got, *c.expected)) << value_debug(*got);
}

// GoogleTest appends this string to the test name, so row names are limited to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, CastTest, ::testing::ValuesIn(cast_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// One store that must fail. The strict flag selects the same two conversions as above, and error
// is the whole message, not a part of it.
struct CoerceCase {
  const char* name;
  Value input;
  DataType target;
  bool strict;
  const char* error;
};

class CoerceToColumnTest : public ::testing::TestWithParam<CoerceCase> {};

TEST_P(CoerceToColumnTest, ReportsTheMismatch) {
  const CoerceCase& c = GetParam();
  auto got = coerce_to_column(c.input, c.target, c.strict);
  // Reading error() needs a failed result, so an accepted value must end the test here.
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), c.error);
}

// The messages name the type of the value as it came in and the type of the column, with the
// dimension for vectors. The unreadable date and interval texts show that a parser's own error is
// replaced by the type mismatch. "012" is refused because 12 prints back as "12", a different
// text.
std::vector<CoerceCase> coerce_cases() {
  float three[] = {1, 2, 3};
  return {
      {"IntegerIntoText", Value::integer(5), kText, false,
       "type mismatch: expected TEXT, got INTEGER"},
      {"VectorIntoWiderVector", Value::vector(three), DataType::vector(4), false,
       "type mismatch: expected VECTOR(4), got VECTOR(3)"},
      {"StrictTextIntoInteger", Value::text("012"), kInteger, true,
       "type mismatch: expected INTEGER, got TEXT"},
      {"UnreadableDateText", Value::text("2024-13-01"), kDate, false,
       "type mismatch: expected DATE, got TEXT"},
      {"UnreadableIntervalText", Value::text("P1H"), kInterval, false,
       "type mismatch: expected INTERVAL, got TEXT"},
  };
}

INSTANTIATE_TEST_SUITE_P(Table, CoerceToColumnTest, ::testing::ValuesIn(coerce_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The same input under both settings: an ordinary store truncates 2.5 to 2, while a strict store
// refuses it because the fraction would be lost.
TEST(CoerceToColumn, ConvertsWhenTheTableAllows) {
  auto ordinary = coerce_to_column(Value::real(2.5), kInteger, false);
  ASSERT_TRUE(ordinary.has_value());
  EXPECT_EQ(ordinary->as_integer(), 2);
  EXPECT_FALSE(coerce_to_column(Value::real(2.5), kInteger, true).has_value());
}

// Guards the full-width comparison of the length with the dimension. 65536 is 2^16, so a length
// cut to 16 bits would read as 0 and match VECTOR(0).
TEST(VectorType, LongerThanAnyDimensionMatchesNone) {
  std::vector<float> long_vector(65536, 1.0f);
  Value v = Value::vector(long_vector);
  EXPECT_FALSE(value_has_type(v, DataType::vector(0)));
  EXPECT_FALSE(value_has_type(v, DataType::vector(65535)));
  // A cast must refuse as well: without a type match a vector has no conversion to fall back on.
  EXPECT_FALSE(cast_value(v, DataType::vector(0)).has_value());
}

}  // namespace
}  // namespace keldorn::sql
