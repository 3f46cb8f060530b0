// Date/time expressions whose results the engine and PostgreSQL 15 must agree on, run
// side by side: the engine evaluates each expression, a throw-away PostgreSQL cluster
// the same one (written in its own dialect where the two differ), and the results are
// compared as values (instants as microseconds, intervals as their three fields,
// numbers as doubles), never as texts. The cases are generated from small tables of
// instants, fields, units, zones and intervals.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/parser/convert_expr.h"
#include "keldorn-sql/tests/postgres_results.h"

namespace keldorn::sql {
namespace {

// Each case pairs an expression for the engine with its PostgreSQL spelling and a Kind, which
// picks both the SQL wrapped around the peer's expression and the way the results are compared.
// The list is built once, and a case's index is the link to its peer result, so the wrapped items
// must keep the list's order. The peer answers the whole list before the engine evaluates its
// first expression. Numbers are then parsed back and compared with a tolerance, while instants and
// intervals must match exactly as strings of integers.
enum class Kind { Number, Instant, Interval };

// A DATE result is filed under Instant too, since both sides turn a date into the microseconds of
// its midnight.
struct Comparison {
  std::string ours;      // the engine's expression
  std::string postgres;  // the same in PostgreSQL's dialect
  Kind kind;
};

// Instants of every era the calendar meets: leap days, ISO week edges, the epoch, a BC
// year, the far future, times with fractions.
const std::vector<std::string> kInstants = {
    "2024-02-29 13:05:09.000042", "2021-01-03 00:00:00",    "1970-01-01 00:00:00",
    "1969-12-31 23:59:59.5",      "2000-12-31 23:59:59",    "1999-01-01 12:00:00",
    "2024-12-30 06:30:00",        "0044-03-15 12:00:00 BC", "9999-12-31 23:59:59.999999",
    "1900-03-01 00:00:01",
};

// The tables multiply out to 463 cases, 190 of them from 10 instants times 19 EXTRACT fields. A
// new instant therefore adds up to 32 cases, 19 here and 13 truncations below.
std::vector<Comparison> generated_cases() {
  std::vector<Comparison> cases;
  const char* fields[] = {"year",    "month",        "day",          "hour",    "minute",
                          "second",  "dow",          "isodow",       "doy",     "week",
                          "isoyear", "quarter",      "decade",       "century", "millennium",
                          "epoch",   "microseconds", "milliseconds", "julian"};
  for (const std::string& at : kInstants) {
    for (const char* field : fields) {
      cases.push_back({fmt::format("EXTRACT({} FROM TIMESTAMP '{}')", field, at),
                       fmt::format("EXTRACT({} FROM TIMESTAMP '{}')", field, at), Kind::Number});
    }
  }
  const char* units[] = {"microseconds", "milliseconds", "second",    "minute",  "hour",
                         "day",          "week",         "month",     "quarter", "year",
                         "decade",       "century",      "millennium"};
  for (const std::string& at : kInstants) {
    // The skip covers every unit, not just week; the EXTRACT cases above still use this instant.
    if (at.starts_with("9999")) continue;  // PostgreSQL's week of 9999-12-31 leaves its range
    for (const char* unit : units) {
      cases.push_back({fmt::format("DATE_TRUNC('{}', TIMESTAMP '{}')", unit, at),
                       fmt::format("DATE_TRUNC('{}', TIMESTAMP '{}')", unit, at), Kind::Instant});
    }
  }
  // UTC instants close to clock changes. 2024-03-10 12:00 is 08:00 summer time in New York, but
  // that day's midnight was still winter time, so truncating to the day must give 05:00 UTC and
  // not 04:00.
  const char* zoned_at[] = {"2024-03-10 12:00:00", "2024-03-31 01:30:00", "2024-10-27 00:30:00",
                            "2024-11-03 05:30:00"};
  for (const char* at : zoned_at) {
    for (const char* zone : {"Europe/Paris", "America/New_York", "Asia/Kolkata"}) {
      for (const char* unit : {"hour", "day", "week", "month", "year"}) {
        // PostgreSQL's three-argument DATE_TRUNC works on timestamptz, so its literal carries +00
        // to name the instant that the engine reads under its UTC scope.
        cases.push_back({fmt::format("DATE_TRUNC('{}', TIMESTAMP '{}', '{}')", unit, at, zone),
                         fmt::format("DATE_TRUNC('{}', TIMESTAMPTZ '{}+00', '{}')", unit, at, zone),
                         Kind::Instant});
      }
    }
  }
  // Several pairs need a borrow: from 2023-01-31 to 2023-03-01 the day difference is -30, and the
  // 31 days of January turn 2 months -30 days into 1 month 1 day. Swapped pairs check the negative
  // results.
  const std::pair<const char*, const char*> ages[] = {
      {"2024-03-31", "2024-02-29"},
      {"2024-02-29", "2024-03-31"},
      {"2023-03-01", "2023-01-31"},
      {"2024-01-01 00:00:00", "2023-12-31 23:59:59.5"},
      {"2030-05-17 08:00:00", "1999-12-31 09:30:00"},
      {"1999-12-31 09:30:00", "2030-05-17 08:00:00"},
      {"2024-01-31", "2023-02-28"},
      {"2020-02-29 12:00:00", "2019-02-28 13:00:00"},
  };
  for (const auto& [a, b] : ages) {
    cases.push_back({fmt::format("AGE(TIMESTAMP '{}', TIMESTAMP '{}')", a, b),
                     fmt::format("AGE(TIMESTAMP '{}', TIMESTAMP '{}')", a, b), Kind::Interval});
  }
  // Mixed signs and overfull fields make the three functions differ. For 3 mons 95 days 50:00:00,
  // JUSTIFY_HOURS gives 3 mons 97 days 02:00:00, JUSTIFY_DAYS 6 mons 5 days 50:00:00 and
  // JUSTIFY_INTERVAL 6 mons 7 days 02:00:00.
  const char* intervals[] = {"1 mon -31 days",          "1 day -00:00:00.000001",
                             "-1 mon 35 days",          "-24:00:00.000001",
                             "3 mons 95 days 50:00:00", "-2 years 400 days -30:00:00"};
  for (const char* iv : intervals) {
    for (const char* fn : {"JUSTIFY_DAYS", "JUSTIFY_HOURS", "JUSTIFY_INTERVAL"}) {
      cases.push_back({fmt::format("{}(INTERVAL '{}')", fn, iv),
                       fmt::format("{}(INTERVAL '{}')", fn, iv), Kind::Interval});
    }
    for (const char* field : {"year", "month", "day", "hour", "minute", "second", "epoch"}) {
      cases.push_back({fmt::format("EXTRACT({} FROM INTERVAL '{}')", field, iv),
                       fmt::format("EXTRACT({} FROM INTERVAL '{}')", field, iv), Kind::Number});
    }
  }
  // Texts PostgreSQL reads as timestamptz the way the engine reads its timestamps. A
  // local time repeated by an autumn transition is left out: the engine takes the earlier
  // instant, PostgreSQL the later.
  const char* texts[] = {"2024-01-15 10:30:00",
                         "2024-01-15T10:30:00Z",
                         "2024-01-15T12:30:00+02:00",
                         "2024-01-15 11:30:00 Europe/Paris",
                         "2024-03-31 02:30:00 Europe/Paris",
                         "2024-10-27 03:30:00 Europe/Paris",
                         "2024-01-15 Europe/Paris",
                         "1999-12-31 23:59:59.9999996",
                         "0001-01-01 00:00:00 BC",
                         "2024-1-5 7:05"};
  // The peer's type must be TIMESTAMPTZ, because PostgreSQL ignores an offset or zone in a plain
  // TIMESTAMP literal. Texts without a zone are read as UTC on both sides.
  for (const char* t : texts) {
    cases.push_back(
        {fmt::format("TIMESTAMP '{}'", t), fmt::format("TIMESTAMPTZ '{}'", t), Kind::Instant});
  }
  // Fractions spill into smaller fields: 1.5 weeks is 10 days 12:00:00, and P0.5M is 15 days.
  const char* interval_texts[] = {"1.5 weeks",
                                  "P1Y2M3DT4H5M6S",
                                  "1 year 2 mons 3 days 04:05:06",
                                  "@ 1 day 2 hours ago",
                                  "1.5 days",
                                  "0.1 years",
                                  "-01:30",
                                  "1:2:3.5",
                                  "P0.5M",
                                  "3 days -04:05:06.5"};
  for (const char* t : interval_texts) {
    cases.push_back(
        {fmt::format("INTERVAL '{}'", t), fmt::format("INTERVAL '{}'", t), Kind::Interval});
  }
  for (const char* t : {"2024-02-29", "0001-01-01 BC", "0005-02-29 BC", "2024-1-5"}) {
    cases.push_back({fmt::format("DATE '{}'", t), fmt::format("DATE '{}'", t), Kind::Instant});
  }
  const char* makes[][2] = {
      {"MAKE_DATE(2024, 2, 29)", "MAKE_DATE(2024, 2, 29)"},
      {"MAKE_DATE(-44, 3, 15)", "MAKE_DATE(-44, 3, 15)"},
      {"MAKE_TIMESTAMP(2024, 1, 1, 23, 59, 59.5)", "MAKE_TIMESTAMP(2024, 1, 1, 23, 59, 59.5)"},
      {"MAKE_INTERVAL(1, 2, 3, 4, 5, 6, 7.5)", "MAKE_INTERVAL(1, 2, 3, 4, 5, 6, 7.5)"}};
  for (const auto& m : makes) {
    const bool interval = std::string_view(m[0]).starts_with("MAKE_INTERVAL");
    cases.push_back({m[0], m[1], interval ? Kind::Interval : Kind::Instant});
  }
  return cases;
}

// The engine's answer in the form PostgreSQL's wrapper prints it.
std::string ours_as_text(const Value& v) {
  switch (v.tag()) {
    case ValueTag::Integer:
      return fmt::format("{}", static_cast<double>(v.as_integer()));
    case ValueTag::Real:
      return fmt::format("{}", v.as_real());
    case ValueTag::Date:
      // Days become microseconds to match the peer's epoch: 2024-02-29 is day 19782, which gives
      // 1709164800000000.
      return fmt::format("{}", static_cast<std::int64_t>(v.as_date()) * 86'400'000'000);
    case ValueTag::Timestamp:
      return fmt::format("{}", v.as_timestamp());
    case ValueTag::Interval: {
      const Interval iv = v.as_interval();
      return fmt::format("{},{},{}", iv.months, iv.days, iv.micros);
    }
    default:
      return "unexpected kind";
  }
}

std::string postgres_wrapper(const Comparison& c) {
  switch (c.kind) {
    case Kind::Number:
      return fmt::format("({})::float8", c.postgres);
    case Kind::Instant:
      // EXTRACT yields numeric in PostgreSQL 15, so scaling to microseconds stays exact before the
      // cast to bigint.
      return fmt::format("(EXTRACT(epoch FROM ({})) * 1000000)::bigint", c.postgres);
    case Kind::Interval:
      // Subtracting the interval truncated to its day cancels months and days, leaving only the
      // time part for epoch. 1 year 2 mons 3 days 04:05:06 prints as 14,3,14706000000. The text
      // ends in its own FROM, so nothing can follow it in a select list.
      return fmt::format(
          "(EXTRACT(year FROM x) * 12 + EXTRACT(month FROM x))::bigint || ',' || "
          "EXTRACT(day FROM x)::bigint || ',' || "
          "(EXTRACT(epoch FROM (x - DATE_TRUNC('day', x))) * 1000000)::bigint FROM (SELECT ({}) "
          "AS x) AS v",
          c.postgres);
  }
  return "";
}

bool same_number(const std::string& a, const std::string& b) {
  const double x = std::strtod(a.c_str(), nullptr);
  const double y = std::strtod(b.c_str(), nullptr);
  // Equal infinities would subtract to NaN and fail the tolerance test, so they are compared
  // directly.
  if (std::isinf(x) || std::isinf(y)) return x == y;
  // The tolerance is relative above 1 and absolute below: around 2024 it is about 0.000002, around
  // 0.5 it is 1e-9.
  return std::fabs(x - y) <= 1e-9 * std::max(1.0, std::fabs(y));
}

TEST(PostgresComparison, DateTimeExpressionsAgree) {
  auto cluster = testing::PostgresCluster::start();
  if (!cluster) GTEST_SKIP() << "PostgreSQL 15 could not start: " << cluster.error();
  const std::vector<Comparison> cases = generated_cases();
  ASSERT_GE(cases.size(), 200u);
  std::vector<std::string> items;
  for (const Comparison& c : cases) items.push_back(postgres_wrapper(c));
  // TimeZone decides how texts without a zone are read. IntervalStyle matters for input as well:
  // under sql_standard a leading minus could apply to the later fields of a text such as -1 mon 35
  // days.
  auto theirs = testing::run_numbered_selects(
      *cluster, items, "SET TimeZone = 'UTC';\nSET IntervalStyle = 'postgres';\n");
  ASSERT_TRUE(theirs.has_value()) << theirs.error();
  DatetimeZoneScope utc(utc_time_zone());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Comparison& c = cases[i];
    auto found = theirs->find(i);
    // A missing index ends the test here, whereas a differing value is only recorded and the loop
    // goes on.
    ASSERT_NE(found, theirs->end()) << "PostgreSQL refused: " << c.postgres;
    auto expr = parse_expression(c.ours);
    ASSERT_TRUE(expr.has_value()) << c.ours << ": " << expr.error().message();
    auto value = eval_const_expr(*expr, nullptr);
    ASSERT_TRUE(value.has_value()) << c.ours << ": " << value.error().message();
    const std::string ours = ours_as_text(*value);
    if (c.kind == Kind::Number) {
      EXPECT_TRUE(same_number(ours, found->second))
          << c.ours << ": ours " << ours << ", PostgreSQL " << found->second;
    } else {
      EXPECT_EQ(ours, found->second) << c.ours;
    }
  }
}

}  // namespace
}  // namespace keldorn::sql
