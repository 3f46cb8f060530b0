// Grouped and DISTINCT SELECTs through Connection::execute, on the snapshot and inside
// a write transaction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/executor/tests/select_fixture.h"

namespace keldorn::sql::testing {
namespace {

// Runs grouped, aggregate and DISTINCT queries from SQL text against small tables and compares the
// rows, as text, or the error message. Each case bundles the statements that build its table, one
// query and what it must give, and the single test body hands it to the fixture's check. Cases
// share the setup lists below, so changing a row in one list shifts the expected results of every
// case that names it.
class GroupSqlTest : public SqlCaseTest {};

// A case carries one expected result for both ways of running it, so a difference between the
// snapshot and the open transaction fails the test.
TEST_P(GroupSqlTest, OnTheSnapshotAndInsideBegin) {
  check_on_snapshot_and_inside_begin(GetParam());
}

// One NULL key, a group of two rows and a group of one. The NULL row forms its own group, but
// AVG(g) and SUM(g) skip it: 4 / 3 and 4. Groups 1 and 2 both sum x to 4.5 (1.5 + 3.0 and 4.5).
// The x values are exact in binary, so sums and keys such as x + 0.25 print without rounding
// noise.
const std::vector<const char*> kG = {
    "CREATE TABLE t (id INTEGER PRIMARY KEY, g INTEGER, x REAL)",
    "INSERT INTO t VALUES (1, NULL, 0.5), (2, 1, 1.5), (3, 1, 3.0), "
    "(4, 2, 4.5)"};
// Has no INSERT, so the table stays empty. Without GROUP BY an aggregate query still gives one
// row, with COUNT 0 and SUM and MIN NULL; with GROUP BY there are no groups and so no rows.
const std::vector<const char*> kEmpty = {
    "CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, x INTEGER)"};
// The two spellings of one key are kept apart by 'b', so grouping cannot rely on equal keys being
// neighbours. The group shows 'A', the spelling of its first row, and COUNT(DISTINCT s) is 2 where
// a binary comparison would count 3.
const std::vector<const char*> kNocase = {
    "CREATE TABLE n (id INTEGER PRIMARY KEY, s TEXT COLLATE NOCASE)",
    "INSERT INTO n VALUES (1, 'A'), (2, 'b'), (3, 'a')"};
// The repeated 3 in column a comes after a 1, so first-occurrence order (3, 1, 2) differs from
// both ascending and descending order. Column s has three spellings of one name around 'Bo', and
// only 'Ann', the first, is expected.
const std::vector<const char*> kDistinct = {
    "CREATE TABLE d (id INTEGER PRIMARY KEY, a INTEGER, s TEXT COLLATE NOCASE)",
    "INSERT INTO d VALUES (1, 3, 'Ann'), (2, 1, 'ANN'), (3, 3, 'Bo'), (4, 2, 'ann')"};
// Region 1 holds ids 1, 2 and 4, and id 2 is immutable, so the filtered count for $1 = 1 is 2. The
// highest ids per region are 4 and 5.
const std::vector<const char*> kMem = {
    "CREATE TABLE atoms (id INTEGER PRIMARY KEY, region_id INTEGER, immutable INTEGER)",
    "INSERT INTO atoms VALUES (1, 1, 0), (2, 1, 1), (3, 2, 0), (4, 1, 0), (5, 2, 0)"};

// The fields run name, setup, query, rows, error message, parameters. Empty rows with no message
// mean success with no rows, as in EmptyTableGroupByNoRow; with a message the query must fail. For
// the key id % 2, ids 2 and 4 have g of 1 and 2, so SUM(g * 2) is 6; ids 1 and 3 have NULL and 1,
// which gives 2. The overflow case needs an id above 1, since 1 times the largest 64-bit integer
// still fits. In OrderByCountDesc, NULL and 2 tie on a count of 1 and keep their ascending group
// order.
INSTANTIATE_TEST_SUITE_P(
    Sql, GroupSqlTest,
    ::testing::Values(
        SqlCase{"GroupsAscendingNullFirst",
                kG,
                "SELECT g, COUNT(*) FROM t GROUP BY g",
                {{"NULL", "1"}, {"1", "2"}, {"2", "1"}}},
        SqlCase{"OrderByCountDesc",
                kG,
                "SELECT g, COUNT(*) FROM t GROUP BY g ORDER BY 2 DESC",
                {{"1", "2"}, {"NULL", "1"}, {"2", "1"}}},
        SqlCase{"EmptyTableOneRow",
                kEmpty,
                "SELECT COUNT(*), SUM(x), MIN(x) FROM t",
                {{"0", "NULL", "NULL"}}},
        SqlCase{"EmptyTableGroupByNoRow",
                kEmpty,
                "SELECT COUNT(*), SUM(x), MIN(x) FROM t GROUP BY a",
                {}},
        SqlCase{"WhereFalseStillOneRow", kG, "SELECT COUNT(*) FROM t WHERE 0", {{"0"}}},
        SqlCase{"PositionZero",
                kG,
                "SELECT id, g, x FROM t GROUP BY 0",
                {},
                "invalid value: GROUP BY position 0 out of range"},
        SqlCase{"PositionFour",
                kG,
                "SELECT id, g, x FROM t GROUP BY 4",
                {},
                "invalid value: GROUP BY position 4 out of range"},
        SqlCase{"PositionOfWildcard",
                kG,
                "SELECT * FROM t GROUP BY 1",
                {},
                "unsupported: GROUP BY position references SELECT *"},
        SqlCase{"WildcardGrouped",
                kG,
                "SELECT * FROM t GROUP BY g",
                {},
                "unsupported: SELECT * with GROUP BY"},
        SqlCase{"WildcardGroupedEmpty",
                kEmpty,
                "SELECT * FROM t GROUP BY a",
                {},
                "unsupported: SELECT * with GROUP BY"},
        SqlCase{"HavingAlias",
                kG,
                "SELECT g, COUNT(*) AS n FROM t GROUP BY g HAVING n > 1",
                {{"1", "2"}}},
        SqlCase{"NocaseGroups",
                kNocase,
                "SELECT s, COUNT(*) FROM n GROUP BY s",
                {{"A", "2"}, {"b", "1"}}},
        SqlCase{"NocaseMax", kNocase, "SELECT MAX(s), COUNT(DISTINCT s) FROM n", {{"b", "2"}}},
        SqlCase{"SumRealAndAvg",
                kG,
                "SELECT SUM(x), AVG(g), SUM(g) FROM t",
                {{"9.5", "1.3333333333333333", "4"}}},
        SqlCase{"DistinctFirstOccurrence",
                kDistinct,
                "SELECT DISTINCT a FROM d",
                {{"3"}, {"1"}, {"2"}}},
        SqlCase{"DistinctNocase", kDistinct, "SELECT DISTINCT s FROM d", {{"Ann"}, {"Bo"}}},
        SqlCase{"DistinctOrdered",
                kDistinct,
                "SELECT DISTINCT a FROM d ORDER BY a DESC",
                {{"3"}, {"2"}, {"1"}}},
        SqlCase{"ExpressionKeyAndArguments",
                kG,
                "SELECT id % 2, COUNT(*), SUM(g * 2), MIN(x) FROM t GROUP BY id % 2",
                {{"0", "2", "6", "1.5"}, {"1", "2", "2", "0.5"}}},
        SqlCase{"QualifiedKeyAndArgument",
                kG,
                "SELECT t.g, SUM(t.x) FROM t GROUP BY t.g",
                {{"NULL", "0.5"}, {"1", "4.5"}, {"2", "4.5"}}},
        SqlCase{"UnknownColumnInArgument",
                kG,
                "SELECT g, SUM(nope) FROM t GROUP BY g",
                {},
                "column 'nope' not found"},
        SqlCase{"UnknownColumnInKeyExpression",
                kG,
                "SELECT COUNT(*) FROM t GROUP BY nope + 1",
                {},
                "column 'nope' not found"},
        // A column-with-literal key is computed without the evaluator; the same key
        // written so the evaluator computes it must group alike.
        SqlCase{"ColumnModLiteralKey",
                kG,
                "SELECT g % 2, COUNT(*) FROM t GROUP BY g % 2",
                {{"NULL", "1"}, {"0", "1"}, {"1", "2"}}},
        SqlCase{"ColumnModLiteralKeyEvaluated",
                kG,
                "SELECT (g % 2) * 1, COUNT(*) FROM t GROUP BY (g % 2) * 1",
                {{"NULL", "1"}, {"0", "1"}, {"1", "2"}}},
        SqlCase{"RealColumnPlusLiteralKey",
                kG,
                "SELECT x + 0.25, COUNT(*) FROM t GROUP BY x + 0.25",
                {{"0.75", "1"}, {"1.75", "1"}, {"3.25", "1"}, {"4.75", "1"}}},
        SqlCase{"ColumnTimesLiteralKeyOverflows",
                kG,
                "SELECT COUNT(*) FROM t GROUP BY id * 9223372036854775807",
                {},
                "integer overflow"},
        SqlCase{"MemoryCountInRegion",
                kMem,
                "SELECT COUNT(*) FROM atoms WHERE region_id = $1 AND immutable = 0",
                {{"2"}},
                {},
                {Value::integer(1)}},
        SqlCase{"MemoryMaxIdPerRegion",
                kMem,
                "SELECT region_id, MAX(id) FROM atoms GROUP BY region_id",
                {{"1", "4"}, {"2", "5"}}}),
    sql_case_name);

}  // namespace
}  // namespace keldorn::sql::testing
