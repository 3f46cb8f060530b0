/*
 * Checks the conversion between day numbers and civil dates against known days, then over each day
 * of the supported years, and the leap year rule on its own. Day 0 is 1970-01-01 and years are
 * astronomical, so year 0 exists.
 */
#include "keldorn-sql/datetime/civil_calendar.h"

#include <gtest/gtest.h>

namespace keldorn::sql {
namespace {

TEST(CivilCalendar, KnownDays) {
  EXPECT_EQ(civil_from_days(0), (CivilDate{1970, 1, 1}));
  EXPECT_EQ(civil_from_days(-1), (CivilDate{1969, 12, 31}));
  EXPECT_EQ(civil_from_days(19782), (CivilDate{2024, 2, 29}));
  EXPECT_EQ(civil_from_days(-719528), (CivilDate{0, 1, 1}));
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(weekday_from_days(0), 4u);  // a Thursday
  EXPECT_EQ(weekday_from_days(-1), 3u);
}

// Every day of years -9999..9999 converts to a valid civil date one day after the
// previous one's, and back to itself.
TEST(CivilCalendar, DaysToCivilToDaysIsTheIdentity) {
  const std::int64_t first = days_from_civil(-9999, 1, 1);
  const std::int64_t last = days_from_civil(9999, 12, 31);
  // Starts one day early, so that the first day of the range has a predecessor to be compared
  // with.
  CivilDate previous = civil_from_days(first - 1);
  for (std::int64_t day = first; day <= last; ++day) {
    const CivilDate civil = civil_from_days(day);
    ASSERT_EQ(days_from_civil(civil), day);
    ASSERT_GE(civil.day, 1u);
    ASSERT_LE(civil.day, days_in_month(civil.year, civil.month));
    // Checking the step as well as the round trip catches two conversions that are wrong in the
    // same way.
    const bool next_in_month = civil.year == previous.year && civil.month == previous.month &&
                               civil.day == previous.day + 1;
    const bool first_of_month =
        civil.day == 1 && previous.day == days_in_month(previous.year, previous.month);
    ASSERT_TRUE(next_in_month || first_of_month) << day;
    previous = civil;
  }
}

// The Gregorian rule is carried back before year 1: 0 is divisible by 400 and -4 by 4, while 1900
// fails as a century.
TEST(CivilCalendar, LeapYears) {
  EXPECT_TRUE(is_leap_year(2000));
  EXPECT_FALSE(is_leap_year(1900));
  EXPECT_TRUE(is_leap_year(2024));
  EXPECT_TRUE(is_leap_year(0));
  EXPECT_TRUE(is_leap_year(-4));
  EXPECT_EQ(days_in_month(2023, 2), 28u);
}

}  // namespace
}  // namespace keldorn::sql
