/*
 * Pins how TIME, DATE and TIMESTAMP literals are read: accepted spellings with their exact values,
 * refusals with their messages, and the widening of a DATE to a TIMESTAMP. Most tests run a table
 * of cases through expect_result or expect_failure_prefix, which put the text in question into the
 * failure output. A round trip through the formatting functions ties the readers to what the
 * engine renders.
 */
#include "keldorn-sql/datetime/datetime_literals.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "keldorn-sql/datetime/datetime_text.h"

namespace keldorn::sql {
namespace {

// TIME and TIMESTAMP values count microseconds, DATE values count days; the smallest and largest
// integers of each width stand for the infinities.
constexpr std::int64_t kHour = 3'600'000'000;
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();

// A value, or the exact message of the failure.
template <typename T>
using Want = std::variant<T, std::string>;

// The alternative held by want decides whether success or failure is expected. A failed ASSERT
// returns only from this helper, so the caller's loop goes on to the next case.
template <typename T>
void expect_result(const SqlResult<T>& got, const Want<T>& want, std::string_view text) {
  if (const auto* value = std::get_if<T>(&want)) {
    ASSERT_TRUE(got.has_value()) << "'" << text << "': " << got.error().message();
    EXPECT_EQ(*got, *value) << "'" << text << "'";
  } else {
    ASSERT_FALSE(got.has_value()) << "'" << text << "' read as " << *got;
    EXPECT_EQ(got.error().message(), std::get<std::string>(want)) << "'" << text << "'";
  }
}

// Only the subject of a described failure is fixed; the reason after it is free.
template <typename T>
void expect_failure_prefix(const SqlResult<T>& got, std::string_view prefix) {
  // Must stay an ASSERT: the error below may be read only when there is no value.
  ASSERT_FALSE(got.has_value()) << "'" << prefix << "' read as " << *got;
  EXPECT_TRUE(got.error().message().starts_with(prefix)) << got.error().message();
}

struct TimeCase {
  std::string text;
  Want<std::int64_t> want;
};

TEST(TimeLiteral, ReadsTheWrittenForms) {
  const std::vector<TimeCase> cases = {
      {"24:00:00", 86'400'000'000},
      {"24:00:00.000000", 86'400'000'000},
      {" 10:30 ", 37'800'000'000},
      {"9:5", 9 * kHour + 5 * 60'000'000},
      {"10: 30", 37'800'000'000},
      {"10:30:60", 37'859'000'000},
      {"23:59:59.9999999", 86'400'000'000},
      {"00:00:00.0000015", 2},
      {"00:00:00.0000025", 2},
      {"12:34:56.789", 45'296'789'000},
  };
  for (const TimeCase& c : cases) expect_result(parse_time_literal(c.text), c.want, c.text);
}

// The end of the day is accepted only in the spellings of the test above: "24:00" and "24:00:00.0"
// fail. A fraction of ten digits fails too.
TEST(TimeLiteral, RefusesWithTheTrimmedTextAsSubject) {
  for (std::string text : {"24:00", "24:00:00.0", "24:00:00.5", "00:00:00.0123456789", "1030",
                           "25:00", "", "10:30 pm"}) {
    expect_failure_prefix(parse_time_literal(text),
                          "invalid TIME literal: " + std::string(text) + ":");
  }
  // The surrounding blanks are gone from the message.
  expect_failure_prefix(parse_time_literal("  1030\t"), "invalid TIME literal: 1030: ");
}

struct DateCase {
  std::string text;
  Want<std::int32_t> want;
};

// N BC is the astronomical year 1 - N, so "0001-01-01 BC" is day -719'528 in year 0 and
// "0005-02-29 BC" falls in leap year -4. A signed year is already astronomical: "-0044" means year
// -44. A written year 0 is refused with or without BC.
TEST(DateLiteral, ReadsDatesInfinitiesAndBcYears) {
  const std::string year0 =
      "invalid DATE literal: year 0 is not supported; use '0001-01-01 BC' for 1 BC";
  const std::vector<DateCase> cases = {
      {"2024-02-29", 19'782},   {"2024-1-5", 19'727},      {"INFINITY", kMax32},
      {"+Infinity", kMax32},    {"-infinity", kMin32},     {"0001-01-01 BC", -719'528},
      {"0001-01-01", -719'162}, {"-0044-03-15", -735'525}, {"9999-12-31", 2'932'896},
      {"0000-01-01", year0},    {"0000-01-01 BC", year0},  {"0005-02-29 BC", -720'930},
  };
  for (const DateCase& c : cases) expect_result(parse_date_literal(c.text), c.want, c.text);
}

TEST(DateLiteral, RefusesImpossibleDatesWithTheTextWithoutBc) {
  for (std::string text : {"2023-02-29", "2024-04-31", "12345-01-01", "2024-01-15 10:00:00"}) {
    expect_failure_prefix(parse_date_literal(text), "invalid DATE literal: " + text + ": ");
  }
  // 4 BC is year -3, not a leap year. The message loses the BC suffix once it has been recognised;
  // "Bc" in mixed case is not recognised and stays in the text.
  expect_failure_prefix(parse_date_literal("0004-02-29 BC"), "invalid DATE literal: 0004-02-29: ");
  expect_failure_prefix(parse_date_literal("2024-01-15 Bc"),
                        "invalid DATE literal: 2024-01-15 Bc: ");
  expect_failure_prefix(parse_date_literal("-9999-01-01 BC"),
                        "invalid DATE literal: -9999-01-01: ");
}

struct TimestampCase {
  std::string text;
  Want<std::int64_t> want;
};

// 2024-01-15 10:30:00 UTC, which several spellings below must all reach.
constexpr std::int64_t kJan15At1030Utc = 1'705'314'600'000'000;

// A written offset wins over the zone name: 10:30+02:00[Europe/Paris] is 08:30 UTC, although Paris
// is at +01:00 in January. 02:30 on 2024-03-31 does not exist in Paris and is read with the offset
// before the change, giving 01:30 UTC. 02:30 on 2024-10-27 occurs twice and the earlier one is
// taken, 00:30 UTC. "0001-01-01T00:30:00+01:00" is refused because its instant in UTC lies in year
// 0.
TEST(TimestampLiteral, ReadsPlainOffsetAndZonedTexts) {
  const std::string year0 =
      "invalid TIMESTAMP literal: year 0 is not supported; use 'YYYY-MM-DD HH:MM:SS BC' for 1 BC";
  const std::vector<TimestampCase> cases = {
      {"2024-01-15 10:30:00", kJan15At1030Utc},
      {"2024-01-15T10:30:00Z", kJan15At1030Utc},
      {"2024-01-15T12:30:00+02:00", kJan15At1030Utc},
      {"2024-01-15T11:30:00[Europe/Paris]", kJan15At1030Utc},
      {"2024-01-15 11:30:00 Europe/Paris", kJan15At1030Utc},
      {"2024-01-15T11:30:00+01:00[Europe/Paris]", kJan15At1030Utc},
      {"20240115T113000+0100", kJan15At1030Utc},
      {"2024-01-15t10:30:00z[u-ca=iso8601]", kJan15At1030Utc},
      {"2024-01-15T10:30:00+02:00[Europe/Paris]", kJan15At1030Utc - 2 * kHour},
      {"2024-01-15", 1'705'276'800'000'000},
      {"2024-01-15 Europe/Paris", 1'705'276'800'000'000 - kHour},
      {"1999-12-31 23:59:59.9999996", 946'684'800'000'000},
      {"2024-03-31 02:30:00 Europe/Paris", 1'711'848'600'000'000},
      {"2024-10-27 02:30:00 Europe/Paris", 1'729'989'000'000'000},
      {"0001-01-01 00:00:00 BC", -62'167'219'200'000'000},
      {"0000-06-01 00:00:00", year0},
      {"0001-01-01T00:30:00+01:00", year0},
      {"infinity", kMax64},
      {"-INFINITY", kMin64},
      {"  2024-01-15   10:30  ", kJan15At1030Utc},
  };
  for (const TimestampCase& c : cases) {
    expect_result(parse_timestamp_literal(c.text), c.want, c.text);
  }
}

// A space before a numeric offset is not accepted, and zone names are case-sensitive. An
// impossible date gets the same general message as an unknown form.
TEST(TimestampLiteral, RefusesUnknownFormsAndZones) {
  const std::vector<TimestampCase> cases = {
      {"2024-01-15 10:30:00 +02:00",
       "invalid TIMESTAMP literal: 2024-01-15 10:30:00 +02:00: unrecognized timestamp format"},
      {"2024-01-15 10:30:00 Mars/Base",
       "invalid TIMESTAMP literal: 2024-01-15 10:30:00 Mars/Base: unrecognized timestamp format"},
      {"2024-01-15 10:30:00 europe/paris",
       "invalid TIMESTAMP literal: 2024-01-15 10:30:00 europe/paris: unrecognized timestamp "
       "format"},
      {"2023-02-29 10:00:00",
       "invalid TIMESTAMP literal: 2023-02-29 10:00:00: unrecognized timestamp format"},
      {" ", "invalid TIMESTAMP literal: : unrecognized timestamp format"},
  };
  for (const TimestampCase& c : cases) {
    expect_result(parse_timestamp_literal(c.text), c.want, c.text);
  }
}

// What the engine renders reads back to the same value, BC years and the end of a day
// included.
TEST(TimestampLiteral, EveryRenderedValueReadsBack) {
  // Chosen at the edges: both sides of the start of 1 BC, the last microsecond of 9999, the first
  // day of 9999 BC, and the two infinities.
  const std::int64_t samples[] = {0,
                                  -1,
                                  kJan15At1030Utc + 123'456,
                                  -62'167'219'200'000'000,
                                  -62'167'219'200'000'001,
                                  253'402'300'799'999'999,
                                  -377'673'580'800'000'000,
                                  kMax64,
                                  kMin64};
  for (std::int64_t micros : samples) {
    const std::string text = format_timestamp(micros);
    expect_result(parse_timestamp_literal(text), Want<std::int64_t>(micros), text);
  }
  for (std::int32_t days : {0, -1, 19'782, -719'528, -719'529, 2'932'896, -4'371'222, kMax32}) {
    const std::string text = format_date(days);
    expect_result(parse_date_literal(text), Want<std::int32_t>(days), text);
  }
  // 86'400'000'000 must come back as the end of the day and not wrap to 0.
  for (std::int64_t micros : {std::int64_t{0}, std::int64_t{1}, 86'399'999'999, 86'400'000'000}) {
    const std::string text = format_time(micros);
    expect_result(parse_time_literal(text), Want<std::int64_t>(micros), text);
  }
}

// 106'751'991 days is the largest whole number of days whose microseconds fit in 64 bits. The
// infinities map to infinities without multiplication, while kMax32 - 1 is an ordinary date and
// fails.
TEST(DateToTimestamp, WidensWithinTheTimestampRange) {
  EXPECT_EQ(date_to_timestamp(106'751'991).value(), 106'751'991 * 86'400'000'000);
  EXPECT_EQ(date_to_timestamp(-106'751'991).value(), -106'751'991 * 86'400'000'000);
  EXPECT_EQ(date_to_timestamp(kMax32).value(), kMax64);
  EXPECT_EQ(date_to_timestamp(kMin32).value(), kMin64);
  for (std::int32_t days : {106'751'992, -106'751'992, kMax32 - 1}) {
    auto got = date_to_timestamp(days);
    ASSERT_FALSE(got.has_value()) << days;
    EXPECT_EQ(got.error().message(), "invalid value: date out of range for timestamp");
  }
}

}  // namespace
}  // namespace keldorn::sql
