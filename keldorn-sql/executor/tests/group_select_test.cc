// Grouped and DISTINCT SELECTs through Connection::execute, on the snapshot and inside
// a write transaction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/executor/tests/select_fixture.h"

namespace keldorn::sql::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

struct GroupSqlCase {
  const char* name;
  std::vector<const char*> setup;
  const char* sql;
  Rows rows;
  std::string error = {};
  std::vector<Value> params = {};
};

void PrintTo(const GroupSqlCase& c, std::ostream* os) {
  *os << c.sql;
}

class GroupSqlTest : public SelectTest, public ::testing::WithParamInterface<GroupSqlCase> {
 protected:
  void check(const GroupSqlCase& c) {
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(c.sql, c.params), c.error);
    } else {
      EXPECT_EQ(rows_of(c.sql, c.params), c.rows);
    }
  }
};

TEST_P(GroupSqlTest, OnTheSnapshotAndInsideBegin) {
  const GroupSqlCase& c = GetParam();
  run_all(c.setup);
  check(c);
  run("BEGIN");
  check(c);
  run("ROLLBACK");
}

const std::vector<const char*> kG = {"CREATE TABLE t (id INTEGER PRIMARY KEY, g INTEGER, x REAL)",
                                     "INSERT INTO t VALUES (1, NULL, 0.5), (2, 1, 1.5), (3, 1, 3.0), "
                                     "(4, 2, 4.5)"};
const std::vector<const char*> kEmpty = {
    "CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, x INTEGER)"};
const std::vector<const char*> kNocase = {
    "CREATE TABLE n (id INTEGER PRIMARY KEY, s TEXT COLLATE NOCASE)",
    "INSERT INTO n VALUES (1, 'A'), (2, 'b'), (3, 'a')"};
const std::vector<const char*> kDistinct = {
    "CREATE TABLE d (id INTEGER PRIMARY KEY, a INTEGER, s TEXT COLLATE NOCASE)",
    "INSERT INTO d VALUES (1, 3, 'Ann'), (2, 1, 'ANN'), (3, 3, 'Bo'), (4, 2, 'ann')"};
const std::vector<const char*> kMem = {
    "CREATE TABLE atoms (id INTEGER PRIMARY KEY, region_id INTEGER, immutable INTEGER)",
    "INSERT INTO atoms VALUES (1, 1, 0), (2, 1, 1), (3, 2, 0), (4, 1, 0), (5, 2, 0)"};

INSTANTIATE_TEST_SUITE_P(
    Sql, GroupSqlTest,
    ::testing::Values(
        GroupSqlCase{"GroupsAscendingNullFirst",
                     kG,
                     "SELECT g, COUNT(*) FROM t GROUP BY g",
                     {{"NULL", "1"}, {"1", "2"}, {"2", "1"}}},
        GroupSqlCase{"OrderByCountDesc",
                     kG,
                     "SELECT g, COUNT(*) FROM t GROUP BY g ORDER BY 2 DESC",
                     {{"1", "2"}, {"NULL", "1"}, {"2", "1"}}},
        GroupSqlCase{"EmptyTableOneRow",
                     kEmpty,
                     "SELECT COUNT(*), SUM(x), MIN(x) FROM t",
                     {{"0", "NULL", "NULL"}}},
        GroupSqlCase{"EmptyTableGroupByNoRow",
                     kEmpty,
                     "SELECT COUNT(*), SUM(x), MIN(x) FROM t GROUP BY a",
                     {}},
        GroupSqlCase{"WhereFalseStillOneRow", kG, "SELECT COUNT(*) FROM t WHERE 0", {{"0"}}},
        GroupSqlCase{"PositionZero",
                     kG,
                     "SELECT id, g, x FROM t GROUP BY 0",
                     {},
                     "invalid value: GROUP BY position 0 out of range"},
        GroupSqlCase{"PositionFour",
                     kG,
                     "SELECT id, g, x FROM t GROUP BY 4",
                     {},
                     "invalid value: GROUP BY position 4 out of range"},
        GroupSqlCase{"PositionOfWildcard",
                     kG,
                     "SELECT * FROM t GROUP BY 1",
                     {},
                     "unsupported: GROUP BY position references SELECT *"},
        GroupSqlCase{"WildcardGrouped",
                     kG,
                     "SELECT * FROM t GROUP BY g",
                     {},
                     "unsupported: SELECT * with GROUP BY"},
        GroupSqlCase{"WildcardGroupedEmpty",
                     kEmpty,
                     "SELECT * FROM t GROUP BY a",
                     {},
                     "unsupported: SELECT * with GROUP BY"},
        GroupSqlCase{"HavingAlias",
                     kG,
                     "SELECT g, COUNT(*) AS n FROM t GROUP BY g HAVING n > 1",
                     {{"1", "2"}}},
        GroupSqlCase{"NocaseGroups",
                     kNocase,
                     "SELECT s, COUNT(*) FROM n GROUP BY s",
                     {{"A", "2"}, {"b", "1"}}},
        GroupSqlCase{"NocaseMax", kNocase, "SELECT MAX(s), COUNT(DISTINCT s) FROM n", {{"b", "2"}}},
        GroupSqlCase{"SumRealAndAvg",
                     kG,
                     "SELECT SUM(x), AVG(g), SUM(g) FROM t",
                     {{"9.5", "1.3333333333333333", "4"}}},
        GroupSqlCase{"DistinctFirstOccurrence",
                     kDistinct,
                     "SELECT DISTINCT a FROM d",
                     {{"3"}, {"1"}, {"2"}}},
        GroupSqlCase{"DistinctNocase", kDistinct, "SELECT DISTINCT s FROM d", {{"Ann"}, {"Bo"}}},
        GroupSqlCase{"DistinctOrdered",
                     kDistinct,
                     "SELECT DISTINCT a FROM d ORDER BY a DESC",
                     {{"3"}, {"2"}, {"1"}}},
        GroupSqlCase{"MemoryCountInRegion",
                     kMem,
                     "SELECT COUNT(*) FROM atoms WHERE region_id = $1 AND immutable = 0",
                     {{"2"}},
                     {},
                     {Value::integer(1)}},
        GroupSqlCase{"MemoryMaxIdPerRegion",
                     kMem,
                     "SELECT region_id, MAX(id) FROM atoms GROUP BY region_id",
                     {{"1", "4"}, {"2", "5"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorn::sql::testing
