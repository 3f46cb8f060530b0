// Subqueries and derived sources inside BEGIN ... COMMIT, INSERT ... SELECT, and the
// once-per-statement rule seen from SQL: a subquery calling random() that runs once
// gives every row the same value.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "keldorn-sql/executor/tests/subquery_fixture.h"

namespace keldorn::sql::testing {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace subquery_write_test {

// Drives whole SQL statements through the fixture and compares the rows, or the error text, as
// strings. The plain tests load the same five tables by passing the list to run_all, and only u
// starts with rows; the draw suite creates its own table p instead. Statement order matters within
// a test, since later queries read what earlier statements wrote.
const std::vector<const char*> kTables = {
    "CREATE TABLE a (id INTEGER PRIMARY KEY, r INTEGER)",
    "CREATE TABLE b (id INTEGER PRIMARY KEY, aid INTEGER, w TEXT)",
    "CREATE TABLE x (id INTEGER PRIMARY KEY, w TEXT)",
    "CREATE TABLE t3 (a INTEGER PRIMARY KEY, b INTEGER, c INTEGER)",
    "CREATE TABLE u (x INTEGER PRIMARY KEY, y INTEGER)",
    "INSERT INTO u VALUES (1, 10), (2, 20)",
};

TEST_F(SubqueryTest, WriteTransactionReadsItsOwnRows) {
  run_all(kTables);
  run("BEGIN");
  run("INSERT INTO a VALUES (1, 1), (2, 0), (3, 1)");
  run("INSERT INTO b VALUES (10, 1, 'one'), (11, 3, 'three'), (12, 9, 'none')");
  // The transaction is still open, so a source that read the last committed state would count 0
  // rows here, not 3.
  EXPECT_EQ(rows_of("SELECT (SELECT COUNT(*) FROM a)"), (TextRows{{"3"}}));
  EXPECT_EQ(rows_of("SELECT id FROM b WHERE aid IN (SELECT id FROM a WHERE r = 1) ORDER BY id"),
            (TextRows{{"10"}, {"11"}}));
  EXPECT_EQ(rows_of("SELECT d.n FROM (SELECT COUNT(*) AS n FROM a) AS d"), (TextRows{{"3"}}));
  // Row 12 of b points at aid 9, which a does not hold, so the join drops it and x gets rows 10
  // and 11 only.
  run("INSERT INTO x SELECT b.id, b.w FROM a JOIN b ON a.id = b.aid");
  EXPECT_EQ(rows_of("SELECT id, w FROM x ORDER BY id"), (TextRows{{"10", "one"}, {"11", "three"}}));
  run("COMMIT");
  EXPECT_EQ(rows_of("SELECT COUNT(*) FROM x"), (TextRows{{"2"}}));
}

TEST_F(SubqueryTest, InsertSelectWidthMismatchWritesNothing) {
  run_all(kTables);
  EXPECT_EQ(error_of("INSERT INTO t3 (a, b, c) SELECT x, y FROM u"),
            "invalid value: INSERT ... SELECT column count mismatch: expected 3, got 2");
  EXPECT_EQ(rows_of("SELECT COUNT(*) FROM t3"), (TextRows{{"0"}}));
}

TEST_F(SubqueryTest, InsertSelectFromItsOwnTargetSeesTheRowsBeforeTheStatement) {
  run_all(kTables);
  // (1, 10) becomes (11, 11) and (2, 20) becomes (12, 21). Were the new rows read as well, 11
  // would yield 21 and so on, with no natural end.
  run("INSERT INTO u SELECT x + 10, y + 1 FROM u");
  EXPECT_EQ(rows_of("SELECT x, y FROM u ORDER BY x"),
            (TextRows{{"1", "10"}, {"2", "20"}, {"11", "11"}, {"12", "21"}}));
}

TEST_F(SubqueryTest, InsertSelectWithSubqueryAndParameters) {
  run_all(kTables);
  run("INSERT INTO a VALUES (1, 5), (2, 6)");
  // r > 5 rejects row 1, whose r is exactly 5; row 2 passes and takes max(y) = 20 from u.
  run("INSERT INTO t3 SELECT id, r, (SELECT max(y) FROM u) FROM a WHERE r > $1",
      {Value::integer(5)});
  EXPECT_EQ(rows_of("SELECT a, b, c FROM t3"), (TextRows{{"2", "6", "20"}}));
}

// Runs once: every row shows the same draw. Per row: the draws differ.
struct DrawCase {
  const char* name;
  const char* sql;
  bool same_everywhere;
};

class SubqueryDrawTest : public SubqueryTest, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(SubqueryDrawTest, RunsOncePerStatementOrPerRow) {
  run("CREATE TABLE p (id INTEGER PRIMARY KEY, k INTEGER)");
  run("INSERT INTO p VALUES (1, 1), (2, 2), (3, 3), (4, 4), (5, 5), (6, 6), (7, 7), (8, 8)");
  std::set<std::string> draws;
  for (const auto& row : rows_of(GetParam().sql)) draws.insert(row.at(0));
  if (GetParam().same_everywhere) {
    EXPECT_EQ(draws.size(), 1u);
  } else {
    EXPECT_GT(draws.size(), 1u);
  }
}

// The last case uses p.k inside the subquery, so its result depends on the outer row and it must
// run again for each one. Values of k are distinct in p, so each run finds exactly one row of q.
INSTANTIATE_TEST_SUITE_P(
    Draws, SubqueryDrawTest,
    ::testing::Values(
        DrawCase{"SelectList", "SELECT (SELECT random()) FROM p", true},
        DrawCase{"WhereAndSelectList",
                 "SELECT (SELECT random()) FROM p WHERE k IN (SELECT k FROM p)", true},
        DrawCase{"UnderCase", "SELECT CASE WHEN k > 0 THEN (SELECT random()) END FROM p", true},
        DrawCase{"DerivedTable", "SELECT d.r FROM p JOIN (SELECT random() AS r) AS d ON 1 = 1",
                 true},
        DrawCase{"CorrelatedVolatile",
                 "SELECT (SELECT random() + 0 * q.k FROM p AS q WHERE q.k = p.k) FROM p", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace subquery_write_test
}  // namespace
}  // namespace keldorn::sql::testing
