/*
 * Checks the state a statement sees while it runs: clocks, bound parameters and the session's time
 * zone. The connection tests read the clocks from the last columns of the fake SELECT, or look at
 * the thread's parameters from inside a running statement. The remaining tests turn zone settings
 * into names and offsets, and a clock into a local date that is kept in SessionZone::date_cache.
 */
#include "keldorn-sql/eval/statement_context.h"

#include <gtest/gtest.h>

#include "keldorn-sql/connection/tests/connection_test_support.h"

namespace keldorn::sql::testing {
namespace {

using ConnectionContext = ConnectionTest;

// An unexpected row count is recorded as a failure, and an empty Row is returned if there is no
// row to index. std::get throws if the result is not a query result.
Row only_row(const ExecutionResult& result) {
  const auto& rows = std::get<QueryResult>(result.node).rows;
  EXPECT_EQ(rows.size(), 1u);
  return rows.empty() ? Row{} : rows[0];
}

// Columns of the stand-in SELECT after its parameters: transaction clock, statement
// clock, JSON path date.
std::int64_t column_from_end(const Row& row, std::size_t back) {
  // Counting from the end makes the position independent of how many parameter columns come first:
  // 3 is the transaction clock, 2 the statement clock. back must lie between 1 and the row's
  // length.
  return row[row.size() - back].as_integer();
}

TEST_F(ConnectionContext, TransactionClockIsFixedByBegin) {
  run(*conn, "BEGIN");
  auto begun = conn->transaction_clock();
  ASSERT_TRUE(begun.has_value());
  Row first = only_row(run(*conn, "SELECT 1"));
  Row second = only_row(run(*conn, "SELECT 2"));
  EXPECT_EQ(column_from_end(first, 3), *begun);
  EXPECT_EQ(column_from_end(second, 3), *begun);
  // The statement clock may move on within the transaction, but it can't be earlier than BEGIN.
  EXPECT_GE(column_from_end(second, 2), *begun);
  run(*conn, "COMMIT");
  Row outside = only_row(run(*conn, "SELECT 3"));
  // Without an open transaction the statement's own clock serves as both.
  EXPECT_EQ(column_from_end(outside, 3), column_from_end(outside, 2));
}

TEST_F(ConnectionContext, NestedStatementRestoresTheOuterContext) {
  std::vector<Value> seen_after_inner;
  // Runs while the outer SELECT is executing, so the inner statement overwrites the per-thread
  // context in the middle of it.
  fakes().inside_select = [&] {
    // A statement run from inside this one, on another connection of the same thread.
    auto other = connect();
    auto inner = other->execute("SELECT $1", std::vector<Value>{Value::text("inner")});
    EXPECT_TRUE(inner.has_value());
    // Read after the inner statement has ended. The values are copied because the thread's
    // parameters are gone once the outer statement finishes.
    seen_after_inner.assign(thread_parameters().begin(), thread_parameters().end());
  };
  run(*conn, "SELECT $1", {Value::text("outer")});
  ASSERT_EQ(seen_after_inner.size(), 1u);
  EXPECT_EQ(seen_after_inner[0].as_text(), "outer");
  // Once the outermost statement ends, neither parameters nor a clock may remain on the thread.
  EXPECT_TRUE(thread_parameters().empty());
  EXPECT_FALSE(statement_clock().has_value());
}

TEST_F(ConnectionContext, EastOfUtcLateEveningIsTomorrow) {
  // 2024-01-01 23:30:00 UTC.
  constexpr std::int64_t kClock = 1704151800LL * 1000000;
  SessionZone zone;
  auto utc = local_date_of_clock(zone, kClock);
  ASSERT_TRUE(utc.has_value());
  // 3600 seconds east moves 23:30 on 1 January to 00:30 on 2 January, hence the date one day
  // later.
  auto east = resolve_zone_setting(TimezoneSetting{TimezoneSetting::OffsetSeconds{3600}});
  ASSERT_TRUE(east.has_value());
  SessionZone shifted;
  shifted.name = east->name;
  shifted.zone = east->zone;
  auto local = local_date_of_clock(shifted, kClock);
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(*local, *utc + 1);
  // The conversion is kept for the next statement of the transaction.
  ASSERT_TRUE(shifted.date_cache.has_value());
  // The cached date is stored with the clock it was computed from, so a different clock can be
  // told apart.
  EXPECT_EQ(shifted.date_cache->first, kClock);
}

TEST_F(ConnectionContext, DateIsConvertedOncePerTransaction) {
  run(*conn, "BEGIN");
  run(*conn, "SELECT 1");
  // Takes a copy, so the comparison after the second SELECT would reveal a changed entry.
  auto cached = conn->session_zone().date_cache;
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->first, *conn->transaction_clock());
  run(*conn, "SELECT 2");
  EXPECT_EQ(conn->session_zone().date_cache, cached);
  run(*conn, "COMMIT");
}

TEST(SessionZoneNames, OffsetsNameThemselves) {
  struct Case {
    std::int32_t seconds;
    std::string name;
  };
  // 19800 is 5 * 3600 + 30 * 60, giving +05:30. Seconds are written only when they aren't zero:
  // -3661 is one hour, one minute and one second west, so -01:01:01. 57599 is 15:59:59, the upper
  // end of the range quoted in the refusal of +16:00 below.
  for (const Case& c : {Case{19800, "+05:30"}, Case{-3661, "-01:01:01"}, Case{0, "+00:00"},
                        Case{57599, "+15:59:59"}}) {
    auto resolved =
        resolve_zone_setting(TimezoneSetting{TimezoneSetting::OffsetSeconds{c.seconds}});
    ASSERT_TRUE(resolved.has_value()) << c.seconds;
    EXPECT_EQ(resolved->name, c.name);
  }
}

// A written zone resolves through the zone database under its trimmed text; zone names
// keep their letter case, so a miswritten one is refused, not guessed.
TEST(SessionZoneNames, WrittenZonesResolveOrAreRefused) {
  struct Case {
    std::string written;
    std::string name;     // empty: refused
    std::int32_t offset;  // at 2024-07-01 00:00 UTC
    std::string error;
  };
  // In seconds, unlike the microsecond clock used above. A July instant makes daylight saving
  // visible: Paris is at 7200 and New York at -14400.
  const std::int64_t july = 1'719'792'000;
  const Case cases[] = {
      {"Europe/Paris", "Europe/Paris", 7200, ""},
      {" America/New_York ", "America/New_York", -14400, ""},
      {"utc", "utc", 0, ""},
      {"+05:30", "+05:30", 19800, ""},
      {"europe/paris", "", 0,
       "invalid timezone: europe/paris: not a recognized IANA name or ISO-8601 offset"},
      {"+16:00", "", 0,
       "invalid timezone: +16:00: UTC offset +16:00 is outside PostgreSQL's -15:59:59..+15:59:59 "
       "range"},
      {"GMT+5", "", 0,
       "invalid timezone: GMT+5: ambiguous POSIX form; use ISO-8601 offset like '+05:00' or a "
       "named zone"},
      {"", "", 0, "invalid timezone: : not a recognized IANA name or ISO-8601 offset"},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_zone_setting(TimezoneSetting{TimezoneSetting::Named{c.written}});
    if (c.name.empty()) {
      ASSERT_FALSE(resolved.has_value()) << c.written;
      EXPECT_EQ(resolved.error().message(), c.error);
      // A refused zone has no value, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(resolved.has_value()) << c.written << ": " << resolved.error().message();
    EXPECT_EQ(resolved->name, c.name);
    EXPECT_EQ(resolved->zone->utc_offset_seconds(july, 0), c.offset) << c.written;
  }
}

}  // namespace
}  // namespace keldorn::sql::testing
