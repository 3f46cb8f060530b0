/*
 * Pins how INTERVAL literals are read in the ISO form and the word form, with the exact result or
 * message for each text. An interval keeps months, days and microseconds apart, and the tests
 * compare all three. Rendered intervals are read back, and the number splitter beneath the readers
 * is checked directly.
 */
#include "keldorn-sql/datetime/interval_text.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "keldorn-sql/datetime/datetime_text.h"

namespace keldorn::sql {
namespace {

struct IntervalCase {
  std::string text;
  std::variant<Interval, std::string> want;  // the interval, or the message's text
};

constexpr std::int64_t kHourMicros = 3'600'000'000;

// Fractions spill into smaller fields: half a month is 15 days, and 1.5 weeks are 10 days and 12
// hours. A fraction of a year stops at whole months, so 0.1 years, 1.2 months, gives 1. For
// microseconds a fraction of 0.5 adds nothing and 0.6 adds one. "100:00" stays in microseconds and
// is not turned into days. "M" before the "T" means months, while the word "m" means minutes.
TEST(IntervalText, ReadsIsoAndWordForms) {
  const std::vector<IntervalCase> cases = {
      {"P1Y2M3DT4H5M6S", Interval{14, 3, 14'706'000'000}},
      {"-P1D", Interval{0, -1, 0}},
      {"P1.5Y", Interval{18, 0, 0}},
      {"PT1.5S", Interval{0, 0, 1'500'000}},
      {"P0.5M", Interval{0, 15, 0}},
      {"P1W", Interval{0, 7, 0}},
      {"P1D1Y", Interval{12, 1, 0}},
      {"P", Interval{0, 0, 0}},
      {"PT", Interval{0, 0, 0}},
      {"1 year 2 mons 3 days 04:05:06", Interval{14, 3, 14'706'000'000}},
      {"@ 1 day 2 hours ago", Interval{0, -1, -2 * kHourMicros}},
      {"1 DAY", Interval{0, 1, 0}},
      {"1 day, 2 hours", Interval{0, 1, 2 * kHourMicros}},
      {"@", Interval{0, 0, 0}},
      {"1.5 days", Interval{0, 1, 43'200'000'000}},
      {"1.5 weeks", Interval{0, 10, 43'200'000'000}},
      {"0.1 years", Interval{1, 0, 0}},
      {"1.5 us", Interval{0, 0, 1}},
      {"1.6 us", Interval{0, 0, 2}},
      {"-1.5 us", Interval{0, 0, -1}},
      {"-01:30", Interval{0, 0, -5'400'000'000}},
      {"1:2:3.5", Interval{0, 0, 3'723'500'000}},
      {"100:00", Interval{0, 0, 100 * kHourMicros}},
      {"2 ms 3 m 1 mon", Interval{1, 0, 180'002'000}},
      {"-.5 hours", Interval{0, 0, -1'800'000'000}},
      {"7. s", Interval{0, 0, 7'000'000}},
  };
  for (const IntervalCase& c : cases) {
    auto got = parse_interval_literal(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, std::get<Interval>(c.want)) << c.text;
  }
}

// Limits are those of the fields: 178956971 years are 2'147'483'652 months, just above the 32-bit
// maximum, and a sum of two valid parts can overflow as well. "-P2147483648D" fails although the
// negated value would fit, because the number is checked without the leading sign. A lower-case
// "p" does not start the ISO form, so "p1d" is reported as a bad number.
TEST(IntervalText, RefusesWithTheReason) {
  const std::vector<IntervalCase> cases = {
      {"", "empty interval"},
      {" \t", "empty interval"},
      {"P1", "trailing number without unit: 1"},
      {"PD", "expected number before 'D'"},
      {"PT1D", "unknown unit 'D' (in_time=true)"},
      {"P1H", "unknown unit 'H' (in_time=false)"},
      {"p1d", "invalid number: p1d"},
      {"P1,5D", "unknown unit ',' (in_time=false)"},
      {"1day", "invalid number: 1day"},
      {"1", "missing unit after '1'"},
      {"1 fortnight", "unknown unit: fortnight"},
      {"1 day.", "unknown unit: day."},
      {"1 10:00:00", "unknown unit: 10:00:00"},
      {"10:60", "field value out of range: 10:60"},
      {"1:2:61", "field value out of range: 1:2:61"},
      {"1:2:3:4", "invalid time field: 1:2:3:4"},
      {"1::2", "invalid time field: 1::2"},
      {"2147483648 days", "field value out of range: 2147483648 days"},
      {"2147483647 days 1 day", "field value out of range: 2147483647 days 1 day"},
      {"178956971 years", "field value out of range: 178956971 years"},
      {"99999999999999999999 s", "field value out of range: 99999999999999999999"},
      {"1e3 s", "invalid number: 1e3"},
      {"- s", "invalid number: -"},
      {"-P2147483648D", "field value out of range: 2147483648D"},
  };
  for (const IntervalCase& c : cases) {
    auto got = parse_interval_literal(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().message(), "invalid INTERVAL literal: " + std::get<std::string>(c.want))
        << c.text;
  }
}

// Every interval the engine renders reads back to the same three fields.
TEST(IntervalText, RenderedIntervalsReadBack) {
  // Covers fields with opposite signs, 1000 days held purely as microseconds, and the extremes.
  // The lowest microsecond value here is one above the 64-bit minimum.
  const Interval samples[] = {{-14, 0, 0},
                              {0, 3, -14'706'500'000},
                              {0, 0, 0},
                              {25, -1, 1},
                              {-1, 31, 86'400'000'000'000},
                              {2'147'483'647, 2'147'483'647, 9'223'372'036'854'775'807},
                              {-2'147'483'648, -2'147'483'648, -9'223'372'036'854'775'807}};
  for (const Interval& iv : samples) {
    const std::string text = format_interval(iv.months, iv.days, iv.micros);
    auto got = parse_interval_literal(text);
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error().message();
    EXPECT_EQ(*got, iv) << text;
  }
}

// The fraction carries the sign itself, because the integer part of "-.5" is 0 and cannot show it.
// Exact comparison of the doubles works since 0.5 and 0 have exact binary forms.
TEST(IntervalText, NumbersSplitIntoIntegerAndSignedFraction) {
  EXPECT_EQ(parse_interval_number("1.5").value(), (std::pair<std::int64_t, double>{1, 0.5}));
  EXPECT_EQ(parse_interval_number("-.5").value(), (std::pair<std::int64_t, double>{0, -0.5}));
  EXPECT_EQ(parse_interval_number("+3").value(), (std::pair<std::int64_t, double>{3, 0.0}));
  EXPECT_EQ(parse_interval_number("7.").value(), (std::pair<std::int64_t, double>{7, 0.0}));
  for (const char* bad : {"1e3", "1,5", "-", ""}) {
    EXPECT_FALSE(parse_interval_number(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace keldorn::sql
