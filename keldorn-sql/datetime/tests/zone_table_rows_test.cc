/*
 * Checks the rows built for the time-zone names and abbreviations tables, and how a cancelled read
 * ends. The expected offsets come from the installed zone database, and the instants are fixed so
 * that the results do not depend on the day of the run.
 */
#include "keldorn-sql/datetime/zone_table_rows.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace keldorn::sql {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace zone_table_rows_test {

// Microseconds here, since the row functions take a wall clock in microseconds and reduce it to
// seconds themselves.
constexpr std::int64_t kJuly2024 = 1'719'792'000'000'000;     // 2024-07-01 00:00 UTC
constexpr std::int64_t kJanuary2024 = 1'704'067'200'000'000;  // 2024-01-01 00:00 UTC

// Finds a row by its first column, or returns null. The pointer leads into the table's own rows,
// so the table must outlive it.
const std::vector<Value>* row_named(const ZoneTableRows& table, std::string_view name) {
  for (const auto& row : table.rows) {
    if (row[0].as_text() == name) return &row;
  }
  return nullptr;
}

// Paris shows its summer offset and daylight saving in July, its winter offset in
// January; UTC has no offset and no daylight saving.
TEST(ZoneTableRows, NamesCarryTheOffsetAndDaylightSavingAtTheInstant) {
  for (const auto& [at, offset, dst] : {std::tuple{kJuly2024, 7'200'000'000, true},
                                        std::tuple{kJanuary2024, 3'600'000'000, false}}) {
    auto table = timezone_names_rows(at, nullptr);
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->columns, (std::vector<std::string>{"name", "utc_offset", "is_dst"}));
    const auto* paris = row_named(*table, "Europe/Paris");
    ASSERT_NE(paris, nullptr);
    // The offset sits in the interval's third field as microseconds: 7200 s is 7'200'000'000.
    EXPECT_EQ((*paris)[1].as_interval(), (Interval{0, 0, offset}));
    EXPECT_EQ((*paris)[2].as_boolean(), dst);
    const auto* utc = row_named(*table, "UTC");
    ASSERT_NE(utc, nullptr);
    EXPECT_EQ((*utc)[1].as_interval(), (Interval{0, 0, 0}));
    EXPECT_FALSE((*utc)[2].as_boolean());
  }
}

TEST(ZoneTableRows, EachAbbreviationOnceFromTheFirstZoneUsingIt) {
  auto names = timezone_names_rows(kJuly2024, nullptr);
  auto abbrevs = timezone_abbrevs_rows(kJuly2024, nullptr);
  ASSERT_TRUE(names.has_value() && abbrevs.has_value());
  EXPECT_EQ(abbrevs->columns, (std::vector<std::string>{"abbrev", "utc_offset", "is_dst"}));
  std::set<std::string> seen;
  for (const auto& row : abbrevs->rows) {
    // insert reports false in second for a text already present, so a repeated abbreviation fails
    // here and is named in the message.
    EXPECT_TRUE(seen.insert(std::string(row[0].as_text())).second) << row[0].as_text();
  }
  const auto* cest = row_named(*abbrevs, "CEST");
  ASSERT_NE(cest, nullptr);
  EXPECT_EQ((*cest)[1].as_interval(), (Interval{0, 0, 7'200'000'000}));
  EXPECT_TRUE((*cest)[2].as_boolean());
  // Many zones share an abbreviation, as those on CEST do, so there must be fewer rows than zones.
  EXPECT_LT(abbrevs->rows.size(), names->rows.size());
}

TEST(ZoneTableRows, ASetCancellationFlagEndsTheReadWithNoRows) {
  // A non-zero flag counts as set, and it is set before the call, so the first check already ends
  // the read.
  buffer::CancelFlag flag{1};
  auto names = timezone_names_rows(kJuly2024, &flag);
  ASSERT_FALSE(names.has_value());
  EXPECT_EQ(names.error().message(), "storage error: the operation was cancelled");
}

}  // namespace zone_table_rows_test
}  // namespace
}  // namespace keldorn::sql
