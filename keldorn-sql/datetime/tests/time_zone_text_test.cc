/*
 * Checks how zone text becomes a zone handle and how named zones answer from the installed
 * database. The text tests run tables of inputs through parse_time_zone, comparing offsets at two
 * instants or the full error message. The named-zone tests call the database functions directly,
 * so their expected values rest on the tzdata of the machine that runs them.
 */
#include "keldorn-sql/datetime/time_zone_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/datetime/zone_database.h"

namespace keldorn::sql {
namespace {

// One instant on each side of the daylight-saving change, so a zone that ignored its rules would
// fail one of the two offset checks.
constexpr std::int64_t kJuly2024 = 1'719'792'000;     // 2024-07-01 00:00 UTC
constexpr std::int64_t kJanuary2024 = 1'704'067'200;  // 2024-01-01 00:00 UTC

struct ZoneCase {
  std::string text;
  std::int32_t july_offset;  // seconds east of UTC
  std::int32_t january_offset;
};

TEST(TimeZoneText, NamesUtcAndOffsets) {
  // A fixed offset has the same value in both columns. "Etc/GMT-5" is a database name whose sign
  // runs the other way, hence +18000. "+05:+30" passes because a part may carry its own plus sign.
  const std::vector<ZoneCase> cases = {
      {"  Europe/Paris  ", 7200, 3600},
      {"America/New_York", -14400, -18000},
      {"Etc/GMT-5", 18000, 18000},
      {"UTC", 0, 0},
      {"Z", 0, 0},
      {"z", 0, 0},
      {"utc", 0, 0},
      {"+05:30", 19800, 19800},
      {"-03", -10800, -10800},
      {"+0530", 19800, 19800},
      {"+05:30:15", 19815, 19815},
      {"-00:00", 0, 0},
      {"+05:+30", 19800, 19800},
      {"+15:59:59", 57599, 57599},
  };
  for (const ZoneCase& c : cases) {
    auto zone = parse_time_zone(c.text);
    ASSERT_TRUE(zone.has_value()) << c.text << ": " << zone.error().message();
    // The first star opens the result and the arrow then follows the shared handle inside it.
    EXPECT_EQ((*zone)->utc_offset_seconds(kJuly2024, 0), c.july_offset) << c.text;
    EXPECT_EQ((*zone)->utc_offset_seconds(kJanuary2024, 0), c.january_offset) << c.text;
  }
}

TEST(TimeZoneText, RefusesWithTheTextAsWritten) {
  const std::string unknown = ": not a recognized IANA name or ISO-8601 offset";
  const std::string posix =
      ": ambiguous POSIX form; use ISO-8601 offset like '+05:00' or a named zone";
  // "+16:00" is well formed and fails on range, while "+24:00" fails earlier as an hour above 23
  // and so gets the general message. " europe/paris" keeps its leading space in the message
  // although the lookup trims it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"+16:00", "+16:00: UTC offset +16:00 is outside PostgreSQL's -15:59:59..+15:59:59 range"},
      {"GMT+5", "GMT+5" + posix},
      {"utc-3", "utc-3" + posix},
      {"+5", "+5" + unknown},
      {"+530", "+530" + unknown},
      {"+05:", "+05:" + unknown},
      {"+05:30:00:00", "+05:30:00:00" + unknown},
      {"+24:00", "+24:00" + unknown},
      {"+05:60", "+05:60" + unknown},
      {"+-5:00", "+-5:00" + unknown},
      {"", unknown},
      {" europe/paris", " europe/paris" + unknown},
      {"Mars/Base", "Mars/Base" + unknown},
  };
  for (const auto& [text, message] : cases) {
    auto zone = parse_time_zone(text);
    ASSERT_FALSE(zone.has_value()) << text;
    EXPECT_EQ(zone.error().message(), "invalid timezone: " + message);
  }
}

// A local time skipped by the spring transition lands after the gap; one repeated in
// the autumn takes the earlier instant.
TEST(NamedZones, LocalTimesAroundTransitions) {
  TimeZoneHandle paris = find_named_zone("Europe/Paris");
  ASSERT_NE(paris, nullptr);
  EXPECT_EQ(paris->name(), "Europe/Paris");
  const std::int64_t spring_local = 1'711'852'200;  // 2024-03-31 02:30 as local seconds
  // Minus 3600 gives 01:30 UTC, half an hour after the 01:00 UTC change, which Paris clocks show
  // as 03:30.
  EXPECT_EQ(paris->utc_seconds_of_local(spring_local), spring_local - 3600);
  const std::int64_t autumn_local = 1'729'996'200;  // 2024-10-27 02:30 as local seconds
  // Minus 7200 gives 00:30 UTC, the first 02:30 of that night; the second one is at 01:30 UTC.
  EXPECT_EQ(paris->utc_seconds_of_local(autumn_local), autumn_local - 7200);
  EXPECT_EQ(find_named_zone("europe/paris"), nullptr);
  EXPECT_EQ(find_named_zone(""), nullptr);
}

TEST(NamedZones, TheDatabaseListsItsZonesWithTheirState) {
  const std::vector<std::string> names = named_zone_names();
  // A database that cannot be read yields an empty list, so this also proves that it loaded.
  EXPECT_GT(names.size(), 300u);
  ZoneState state;
  ASSERT_TRUE(named_zone_state("Europe/Paris", kJuly2024, state));
  EXPECT_EQ(state.offset_seconds, 7200);
  EXPECT_TRUE(state.is_dst);
  EXPECT_EQ(state.abbreviation, "CEST");
  ASSERT_TRUE(named_zone_state("Europe/Paris", kJanuary2024, state));
  EXPECT_FALSE(state.is_dst);
  EXPECT_EQ(state.abbreviation, "CET");
  EXPECT_FALSE(named_zone_state("Mars/Base", kJuly2024, state));
}

}  // namespace
}  // namespace keldorn::sql
