// Which way an UPDATE takes and that every way changes the same rows: an exact key
// range over NOT NULL fixed-width targets streams in place, a nullable or TEXT target
// or a range with a further filter collects, and indexes or a key change go row by row.
#include <gtest/gtest.h>

#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/executor/dml/update_direct.h"
#include "keldorn-sql/executor/tests/insert_test_support.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/planner/plan_table_access.h"
#include "keldorn-sql/schema/catalog_lookup.h"

namespace keldorn::sql::testing {
namespace {

// One UPDATE together with the way it is expected to take. Every statement must change exactly ten
// of the thirty filled rows, because the test body fixes that count.
struct WayCase {
  std::string name;
  std::vector<std::string> setup;
  std::string sql;
  UpdateWay way;
  std::vector<std::string> changed;  // rows 9 and 10, 19 and 20 afterwards
};

// GoogleTest finds this overload by argument-dependent lookup and prints the statement in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const WayCase& c, std::ostream* os) {
  *os << c.sql;
}

class UpdateWays : public InsertTest, public ::testing::WithParamInterface<WayCase> {};

// The choice is computed first by calling parser, set list, planner and chooser directly; then the
// same SQL runs through the connection and its effect is checked.
TEST_P(UpdateWays, ChoosesTheWayAndChangesTheRange) {
  const WayCase& c = GetParam();
  for (const std::string& sql : c.setup) run(sql);
  std::string fill = "INSERT INTO t (id, n, s) VALUES (1, 1, 'v')";
  // Fills n with the id and s with 'v', after the setup, so an index from the setup is filled as
  // well.
  for (int id = 2; id <= 30; ++id) fill += fmt::format(", ({}, {}, 'v')", id, id);
  run(fill);
  auto statement = parse_statement(c.sql, false);
  ASSERT_TRUE(statement.has_value());
  // This reference points into the parsed statement, which has to stay alive until the plan and
  // the choice are made.
  const UpdateStmt& update = *statement->get_if<UpdateStmt>();
  const TableSchema* table = get_table_ci(conn->catalog(), "t");
  ASSERT_NE(table, nullptr);
  auto sets = resolve_set_list(*table, update.assignments);
  ASSERT_TRUE(sets.has_value());
  // The WHERE is dereferenced without a test, so each case needs one.
  ScanPlan plan = plan_table_access(*table, &*update.where_clause, false);
  EXPECT_EQ(choose_update_way(*table, *sets, plan), c.way);

  EXPECT_EQ(run(c.sql), 10u);
  std::vector<std::string> texts = row_texts("t");
  ASSERT_EQ(texts.size(), 30u);
  // Positions 8, 9, 18 and 19 are ids 9, 10, 19 and 20 as long as keys stay put: the rows just
  // outside and just inside both ends of the range.
  EXPECT_EQ((std::vector<std::string>{texts[8], texts[9], texts[18], texts[19]}), c.changed);
  expect_indexes_consistent("t");
}

const char* kFixed = "CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER NOT NULL, s TEXT)";
const char* kNullable = "CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, s TEXT)";
const char* kText = "CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, s TEXT NOT NULL)";
const char* kRange = " WHERE id >= 10 AND id < 20";
// Ids 10 and 19 are counted up to 11 and 20, while 9 and 20 keep their values, which shows the
// lower bound included and the upper one excluded.
const std::vector<std::string> kCounted = {"9|9|v", "10|11|v", "19|20|v", "20|20|v"};

// Adding 100 to ids 10 to 19 moves them behind id 30. Ids 1 to 9 and 20 to 30 then fill the first
// twenty places, so the four positions read 9, 20, 29 and 30.
INSTANTIATE_TEST_SUITE_P(
    Range, UpdateWays,
    ::testing::Values(
        WayCase{"NotNullIntegerStreams",
                {kFixed},
                std::string("UPDATE t SET n = n + 1") + kRange,
                UpdateWay::Streaming,
                kCounted},
        WayCase{"NullableCollects",
                {kNullable},
                std::string("UPDATE t SET n = n + 1") + kRange,
                UpdateWay::Collected,
                kCounted},
        WayCase{"TextCollects",
                {kText},
                std::string("UPDATE t SET s = s || 'w'") + kRange,
                UpdateWay::Collected,
                {"9|9|v", "10|10|vw", "19|19|vw", "20|20|v"}},
        WayCase{"FurtherFilterCollects",
                {kFixed},
                "UPDATE t SET n = n + 1 WHERE id >= 10 AND id < 20 AND n > 0",
                UpdateWay::Collected,
                kCounted},
        WayCase{"IndexGoesRowByRow",
                {kFixed, "CREATE INDEX tn ON t (n)"},
                std::string("UPDATE t SET n = n + 1") + kRange,
                UpdateWay::RowByRow,
                kCounted},
        WayCase{"CheckGoesRowByRow",
                {"CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER NOT NULL CHECK (n > 0), s "
                 "TEXT)"},
                std::string("UPDATE t SET n = n + 1") + kRange,
                UpdateWay::RowByRow,
                kCounted},
        WayCase{"KeyChangeGoesRowByRow",
                {kFixed},
                std::string("UPDATE t SET id = id + 100") + kRange,
                UpdateWay::RowByRow,
                {"9|9|v", "20|20|v", "29|29|v", "30|30|v"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(InsertTest, StreamingUpdateDefersRowsWrittenBeforeAddColumn) {
  run("CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER NOT NULL)");
  run("INSERT INTO t VALUES (1, 1), (2, 2), (3, 3)");
  // The three rows are stored before z exists, so their stored form has no value for it.
  auto added = conn->execute("ALTER TABLE t ADD COLUMN z INTEGER DEFAULT 7", {});
  ASSERT_TRUE(added.has_value()) << added.error().message();
  EXPECT_EQ(run("UPDATE t SET n = n * 10 WHERE id >= 1 AND id <= 2"), 2u);
  // The changed rows must show both the new n and the default 7 for z; row 3 lies outside the
  // range and keeps n = 3.
  EXPECT_EQ(row_texts("t"), (std::vector<std::string>{"1|10|7", "2|20|7", "3|3|7"}));
}

}  // namespace
}  // namespace keldorn::sql::testing
