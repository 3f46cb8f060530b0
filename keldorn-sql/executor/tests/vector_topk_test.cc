// The exact vector top-k strategy through Connection::execute, on the snapshot and
// inside a write transaction, where it is the only vector strategy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/executor/tests/select_fixture.h"

namespace keldorn::sql::testing {
namespace {

// Runs SELECT cases that order by a vector distance under a LIMIT. Each case gives its setup, the
// statement, the expected rows as text, an expected error and the parameters. Where the rows are
// empty, the error text decides the meaning: with a message the statement must fail, without one
// it must succeed and return nothing.
class VectorTopKSqlTest : public SqlCaseTest {};

// A case has a single set of expected rows for both runs, so the committed snapshot and an open
// write transaction have to give the same order, the same ties and the same errors.
TEST_P(VectorTopKSqlTest, OnTheSnapshotAndInsideBegin) {
  check_on_snapshot_and_inside_begin(GetParam());
}

// Distances to [0,0] in key order: 0.5, NULL, 0.1, 0.3, 0.1 (rows 1 to 5).
const std::vector<const char*> kT = {
    "CREATE TABLE t (id INTEGER PRIMARY KEY, e VECTOR(2), f VECTOR(2), g VECTOR(3), p REAL)",
    "INSERT INTO t VALUES (1, CAST('[0.5,0]' AS VECTOR(2)), CAST('[0,0]' AS VECTOR(2)), "
    "CAST('[1,1,1]' AS VECTOR(3)), 0.0), "
    "(2, NULL, CAST('[1,0]' AS VECTOR(2)), NULL, 1.0), "
    "(3, CAST('[0,0.1]' AS VECTOR(2)), CAST('[0,1]' AS VECTOR(2)), NULL, 2.0), "
    "(4, CAST('[0.3,0]' AS VECTOR(2)), CAST('[1,1]' AS VECTOR(2)), NULL, 3.0), "
    "(5, CAST('[0.1,0]' AS VECTOR(2)), CAST('[2,2]' AS VECTOR(2)), NULL, 4.0)"};
// There is no INSERT, so the walk meets no row at all. Column p is declared because the EmptyTable
// case selects it next to id.
const std::vector<const char*> kEmpty = {
    "CREATE TABLE t (id INTEGER PRIMARY KEY, e VECTOR(2), p REAL)"};
// Cosine distances to [1,0]: row 1 has norm 0 (no distance), row 2 is NULL.
const std::vector<const char*> kCos = {
    "CREATE TABLE c (id INTEGER PRIMARY KEY, e VECTOR(2))",
    "INSERT INTO c VALUES (1, CAST('[0,0]' AS VECTOR(2))), (2, NULL), "
    "(3, CAST('[0,1]' AS VECTOR(2))), (4, CAST('[1,0]' AS VECTOR(2))), "
    "(5, CAST('[-1,0]' AS VECTOR(2)))"};

// With NULLS LAST the rows of kT come in the order 3, 5, 4, 1, 2. Rows 3 and 5 tie at 0.1 and the
// lower key goes first. LIMIT 3 OFFSET 4 skips four of them and leaves only row 2, so the rows to
// skip must be kept as candidates too. For e <-> f, row 1 is at 0.5 and row 3 at 0.9, ahead of
// rows 4 and 5. Against [1,0] by cosine, rows 4, 3 and 5 are at 0, 1 and 2; the zero vector of row
// 1 follows them, and the NULL of row 2 goes to whichever end the NULLS rule names.
INSTANTIATE_TEST_SUITE_P(
    Sql, VectorTopKSqlTest,
    ::testing::Values(SqlCase{"NullsFirstByDefault",
                              kT,
                              "SELECT id FROM t ORDER BY e <-> $1 LIMIT 2",
                              {{"2"}, {"3"}},
                              {},
                              {Value::vector(std::vector<float>{0, 0})}},
                      SqlCase{"NullsLast",
                              kT,
                              "SELECT id FROM t ORDER BY e <-> $1 NULLS LAST LIMIT 2",
                              {{"3"}, {"5"}},
                              {},
                              {Value::vector(std::vector<float>{0, 0})}},
                      SqlCase{"EqualDistancesInKeyOrder",
                              kT,
                              "SELECT id FROM t WHERE e IS NOT NULL ORDER BY e <-> $1 LIMIT 1",
                              {{"3"}},
                              {},
                              {Value::vector(std::vector<float>{0, 0})}},
                      SqlCase{"OffsetInsideTheHeap",
                              kT,
                              "SELECT id FROM t ORDER BY e <-> $1 NULLS LAST LIMIT 3 OFFSET 4",
                              {{"2"}},
                              {},
                              {Value::vector(std::vector<float>{0, 0})}},
                      SqlCase{"OffsetBeyondTheRows",
                              kT,
                              "SELECT id FROM t ORDER BY e <-> $1 LIMIT 3 OFFSET 9",
                              {},
                              {},
                              {Value::vector(std::vector<float>{0, 0})}},
                      SqlCase{"TwoColumnsOfTheRow",
                              kT,
                              "SELECT id FROM t ORDER BY e <-> f NULLS LAST LIMIT 2",
                              {{"1"}, {"3"}}},
                      SqlCase{"DimensionMismatchInARow",
                              kT,
                              "SELECT id FROM t ORDER BY e <-> g LIMIT 2",
                              {},
                              "invalid value: vector dimension mismatch: 2 vs 3"},
                      SqlCase{"RealZeroPasses",
                              kT,
                              "SELECT id, p FROM t WHERE p ORDER BY e <-> $1 NULLS LAST LIMIT 1",
                              {{"1", "0.0"}},
                              {},
                              {Value::vector(std::vector<float>{0.5, 0})}},
                      SqlCase{"WhereExcludesBeforeDistance",
                              kT,
                              "SELECT id FROM t WHERE p > 2 ORDER BY e <-> $1 LIMIT 5",
                              {{"5"}, {"4"}},
                              {},
                              {Value::vector(std::vector<float>{0, 0})}},
                      SqlCase{"ProjectionOverKeptRows",
                              kT,
                              "SELECT p * 2 AS twice FROM t ORDER BY e <-> $1 NULLS LAST LIMIT 2",
                              {{"4.0"}, {"8.0"}},
                              {},
                              {Value::vector(std::vector<float>{0, 0})}},
                      SqlCase{"ZeroNormAfterEveryDistanceNullFirst",
                              kCos,
                              "SELECT id FROM c ORDER BY e <=> $1 LIMIT 5",
                              {{"2"}, {"4"}, {"3"}, {"5"}, {"1"}},
                              {},
                              {Value::vector(std::vector<float>{1, 0})}},
                      SqlCase{"ZeroNormWithNullsLast",
                              kCos,
                              "SELECT id FROM c ORDER BY e <=> $1 NULLS LAST LIMIT 5",
                              {{"4"}, {"3"}, {"5"}, {"1"}, {"2"}},
                              {},
                              {Value::vector(std::vector<float>{1, 0})}},
                      SqlCase{"EmptyTable",
                              kEmpty,
                              "SELECT id, p FROM t ORDER BY e <-> $1 LIMIT 3",
                              {},
                              {},
                              {Value::vector(std::vector<float>{0, 0})}},
                      SqlCase{"NoRowPasses",
                              kT,
                              "SELECT id FROM t WHERE p > 100 ORDER BY e <-> $1 LIMIT 3",
                              {},
                              {},
                              {Value::vector(std::vector<float>{0, 0})}}),
    [](const auto& info) { return std::string(info.param.name); });

// Inside a write transaction the ANN planner does not run: a query vector of another
// dimension than the column's meets the rows on the exact strategy, which fails on the
// first row (or answers an empty table) instead of refusing the statement up front as
// the snapshot's planner does.
class VectorTopKInsideBeginTest : public SqlCaseTest {};

// The setup runs before BEGIN, so tables, index and rows exist before the transaction starts and
// only the SELECT runs inside it. Some cases expect that SELECT to fail; the ROLLBACK follows
// either way and closes the transaction.
TEST_P(VectorTopKInsideBeginTest, RunsTheExactStrategyOnly) {
  const SqlCase& c = GetParam();
  run_all(c.setup);
  run("BEGIN");
  check(c);
  run("ROLLBACK");
}

// Only row 1 holds a vector, and it alone has cat 'x'; row 2 has cat 'y' and a NULL vector. A
// filter can therefore pick either a row whose dimension gets compared or one that has nothing to
// compare.
const std::vector<const char*> kTopkIndexed = {
    "CREATE TABLE a (id INTEGER PRIMARY KEY, cat TEXT, e VECTOR(2))",
    "CREATE INDEX a_e ON a USING ann (e) WITH (metric = 'l2', filters = 'cat')",
    "INSERT INTO a VALUES (1, 'x', CAST('[1,0]' AS VECTOR(2))), (2, 'y', NULL)"};
// The same table and index as kTopkIndexed but without rows, so no stored vector can ever meet the
// query vector.
const std::vector<const char*> kTopkIndexedEmpty = {
    "CREATE TABLE a (id INTEGER PRIMARY KEY, cat TEXT, e VECTOR(2))",
    "CREATE INDEX a_e ON a USING ann (e) WITH (metric = 'l2', filters = 'cat')"};

// The query vector has three dimensions and the columns have two, yet the mismatch shows only when
// a stored vector is compared. The filter cat = 'x' leads to row 1 and fails with 2 vs 3. With e
// IS NULL only row 2 is left, its distance is NULL, and it is returned. The empty table gives an
// empty result without an error. On the unindexed kT, NULLS LAST does not help, because the
// vectors of the other rows are still compared.
INSTANTIATE_TEST_SUITE_P(
    Sql, VectorTopKInsideBeginTest,
    ::testing::Values(
        SqlCase{"IndexedTableAndAQueryOfAnotherDimension",
                kTopkIndexed,
                "SELECT id FROM a WHERE cat = 'x' ORDER BY e <-> CAST('[1,2,3]' AS VECTOR(3)) "
                "LIMIT 2",
                {},
                "invalid value: vector dimension mismatch: 2 vs 3"},
        SqlCase{"NullRowsOnlyNeverCompareDimensions",
                kTopkIndexed,
                "SELECT id FROM a WHERE e IS NULL ORDER BY e <-> CAST('[1,2,3]' AS VECTOR(3)) "
                "LIMIT 2",
                {{"2"}}},
        SqlCase{"EmptyIndexedTable",
                kTopkIndexedEmpty,
                "SELECT id FROM a ORDER BY e <-> CAST('[1,2,3]' AS VECTOR(3)) LIMIT 2",
                {}},
        SqlCase{"UnindexedTable",
                kT,
                "SELECT id FROM t ORDER BY e <-> CAST('[1,2,3]' AS VECTOR(3)) NULLS LAST LIMIT 2",
                {},
                "invalid value: vector dimension mismatch: 2 vs 3"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorn::sql::testing
