/*
 * Runs SELECT statements through the whole engine and checks the rows or the error they give. Most
 * tests are SqlCase entries: the fixture runs the setup statements, then the query with its
 * parameters, and compares values as text. The vectors of setup SQL are shared between cases, so a
 * changed row can alter the expected result of several queries. Separate tests cover sorting with
 * NaN and reads inside a write transaction. The fused-route test runs each query twice, with the
 * chosen strategy and with the general one, and requires the same rows in the same order.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "keldorn-sql/executor/select/execute_select.h"
#include "keldorn-sql/executor/tests/select_fixture.h"
#include "keldorn-sql/parser/sql_parse.h"

namespace keldorn::sql::testing {
namespace {

class SelectSqlTest : public SqlCaseTest {};

// The setup has to run before the check, since the query reads the tables it creates. In a case
// the rows come first, then the expected error, then the values bound to $1, $2 and so on; an
// empty error text means the query should succeed.
TEST_P(SelectSqlTest, GivesItsRowsOrError) {
  const SqlCase& c = GetParam();
  run_all(c.setup);
  check(c);
}

// The value 3 occurs twice, for ids 1 and 3, so that ordering by a leaves a tie which a second
// sort term has to settle. The order of a also differs from that of id, which exposes a sort that
// was skipped.
const std::vector<const char*> kT = {"CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER)",
                                     "INSERT INTO t VALUES (1, 3), (2, 1), (3, 3), (4, 2)"};
const std::vector<const char*> kEmptyT = {"CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER)"};
const std::vector<const char*> kK = {
    "CREATE TABLE k (k INTEGER PRIMARY KEY, v TEXT)",
    "INSERT INTO k VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd'), (5, 'e')"};
// In binary order 'C' precedes 'b', because capitals have the smaller codes. Under NOCASE the
// order turns round, so the result shows whether the COLLATE in ORDER BY was applied.
const std::vector<const char*> kNames = {"CREATE TABLE n (id INTEGER PRIMARY KEY, name TEXT)",
                                         "INSERT INTO n VALUES (1, 'C'), (2, 'b')"};
// The collation belongs to the column here and must reach a plain ORDER BY. 'A' and 'a' compare
// equal, so the expected order leaves them by id, 2 before 3.
const std::vector<const char*> kNocase = {
    "CREATE TABLE n (id INTEGER PRIMARY KEY, name TEXT COLLATE NOCASE)",
    "INSERT INTO n VALUES (1, 'b'), (2, 'A'), (3, 'a')"};
// Two NULLs and three equal values test the edges of a limited sort. Descending order gives 7 and
// then the fives, so LIMIT 3 returns ids 3, 1 and 4: the cut falls among ties and keeps the
// earliest. NULLs come last in descending order unless the query says NULLS FIRST.
const std::vector<const char*> kX = {
    "CREATE TABLE x (id INTEGER PRIMARY KEY, x INTEGER)",
    "INSERT INTO x VALUES (1, 5), (2, NULL), (3, 7), (4, 5), (5, NULL), (6, 1), (7, 5)"};
// Rows 1 and 2 leave c to its default and row 3 stores 8, so a filter on c = 7 must see the
// default value and return 1 and 2.
const std::vector<const char*> kShort = {
    "CREATE TABLE s (id INTEGER PRIMARY KEY, a INTEGER, c INTEGER DEFAULT 7)",
    "INSERT INTO s (id, a) VALUES (1, 10), (2, 20)", "INSERT INTO s VALUES (3, 30, 8)"};
// The insert leaves out c, whose default is NULL although the column is NOT NULL. The case expects
// the constraint error from the SELECT that reads the row.
const std::vector<const char*> kShortNotNull = {
    "CREATE TABLE s (id INTEGER PRIMARY KEY, a INTEGER, c INTEGER NOT NULL DEFAULT NULL)",
    "INSERT INTO s (id, a) VALUES (1, 10)"};
// In row 1, a is 2^62, and times 3 it leaves the 64-bit range; the error is expected when v is
// read. Row 2 gives 2 * 3 + 1 = 7, so one bad row must not affect a query for another.
const std::vector<const char*> kVirtual = {
    "CREATE TABLE g (id INTEGER PRIMARY KEY, a INTEGER, v INTEGER GENERATED ALWAYS AS (a * 3 + 1) "
    "VIRTUAL)",
    "INSERT INTO g (id, a) VALUES (1, 4611686018427387904), (2, 2)"};
// Holds the same k values as the table above, but behind a UNIQUE index, so the REAL bounds can be
// checked on an index as well. The ids start at 10, so an id returned in place of k would be
// noticed.
const std::vector<const char*> kKIndexed = {
    "CREATE TABLE ki (id INTEGER PRIMARY KEY, k INTEGER UNIQUE)",
    "INSERT INTO ki VALUES (10, 1), (11, 2), (12, 3), (13, 4), (14, 5)"};
// A range on b has to stay inside a = 3. Row 1 has a NULL b, which no comparison may return, and
// row 5 has b = 10 under a = 4, which a scan running past the end of the prefix would add. The
// value 10 sits between 9 and 11 to tell strict bounds from inclusive ones.
const std::vector<const char*> kPairIndex = {
    "CREATE TABLE ab (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, UNIQUE (a, b))",
    "INSERT INTO ab VALUES (1, 3, NULL), (2, 3, 9), (3, 3, 10), (4, 3, 11), (5, 4, 10)"};
// A comparison with NULL is not true, so a < 3 returns 1 and must leave out the row without a
// value, even where the index holds an entry for it.
const std::vector<const char*> kNullIndexed = {
    "CREATE TABLE na (id INTEGER PRIMARY KEY, a INTEGER UNIQUE)",
    "INSERT INTO na VALUES (1, NULL), (2, 1), (3, 5)"};
// No rows are inserted, so the dimension error has to come from comparing the query vector with
// the column's declared 4 and not from reading a stored vector.
const std::vector<const char*> kVectors = {
    "CREATE TABLE e (id INTEGER PRIMARY KEY, emb VECTOR(4))"};
const std::vector<const char*> kMixed = {
    "CREATE TABLE m (id INTEGER PRIMARY KEY, r REAL)",
    "INSERT INTO m VALUES (1, 2.5), (2, 1), (3, CAST('NaN' AS REAL)), (4, 0.5), (5, 2)"};

// In LIKE the underscore stands for any one character, so 'annseg_%' also matches 'annsegx'. That
// key is here to catch an underscore taken literally, for instance when the pattern is turned into
// a key range.
const std::vector<const char*> kMemoryMeta = {
    "CREATE TABLE IF NOT EXISTS memory_meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL)",
    "INSERT INTO memory_meta VALUES ('schema', 3), ('annseg_1', 10), ('annseg_2', 11), "
    "('annsegx', 12), ('other', 1)"};
// The primary key is the second column, and the rows are inserted out of key order. A query for
// src_id above 5 must skip the key 5 itself and return 10, 20 and 30 in that order.
const std::vector<const char*> kPolicies = {
    "CREATE TABLE IF NOT EXISTS memory_similarity_policies (region_id INTEGER NOT NULL,src_id "
    "INTEGER PRIMARY KEY,neighbors INTEGER NOT NULL,max_distance REAL NOT NULL,kinds JSONB NOT "
    "NULL)",
    "INSERT INTO memory_similarity_policies VALUES (1, 10, 4, 0.5, CAST('[]' AS JSONB)), "
    "(2, 20, 4, 0.5, CAST('[]' AS JSONB)), (1, 30, 4, 0.5, CAST('[]' AS JSONB)), "
    "(1, 5, 4, 0.5, CAST('[]' AS JSONB))"};
// Each row after the first differs in what a condition looks at: 2 expires at 100, 3 is immutable,
// 4 is in region 8, 5 expires at 500 and 6 has another key_gen. With 200 as the current time, atom
// 5 is found and atom 2 is not. The id list 1, 3, 4, 6 in region 7 loses 4.
const std::vector<const char*> kAtoms = {
    "CREATE TABLE atoms (id INTEGER PRIMARY KEY, region_id INTEGER NOT NULL, sealed BLOB, key_slot "
    "INTEGER, key_gen INTEGER, immutable INTEGER NOT NULL, expires_at INTEGER)",
    "INSERT INTO atoms VALUES (1, 7, NULL, 1, 1, 0, NULL), (2, 7, NULL, 2, 1, 0, 100), "
    "(3, 7, NULL, 3, 1, 1, NULL), (4, 8, NULL, 4, 1, 0, NULL), (5, 7, NULL, 5, 1, 0, 500), "
    "(6, 7, NULL, 6, 2, 0, NULL)"};

// The memory engine's single-table reads, with its parameters.
INSTANTIATE_TEST_SUITE_P(
    MemoryEngine, SelectSqlTest,
    ::testing::Values(
        SqlCase{"MetaByKey",
                kMemoryMeta,
                "SELECT value FROM memory_meta WHERE key = $1",
                {{"3"}},
                "",
                {Value::text("schema")}},
        SqlCase{"MetaMissingKey",
                kMemoryMeta,
                "SELECT value FROM memory_meta WHERE key = $1",
                {},
                "",
                {Value::text("nope")}},
        SqlCase{"PoliciesAfterSource",
                kPolicies,
                "SELECT region_id, src_id FROM memory_similarity_policies WHERE src_id > $1 ORDER "
                "BY src_id LIMIT 256",
                {{"1", "10"}, {"2", "20"}, {"1", "30"}},
                "",
                {Value::integer(5)}},
        SqlCase{"SegmentKeys",
                kMemoryMeta,
                "SELECT key FROM memory_meta WHERE key LIKE 'annseg_%'",
                {{"annseg_1"}, {"annseg_2"}, {"annsegx"}}},
        SqlCase{"RegionAndIdList",
                kAtoms,
                "SELECT id FROM atoms WHERE region_id = $1 AND id IN (1, 3, 4, 6)",
                {{"1"}, {"3"}, {"6"}},
                "",
                {Value::integer(7)}},
        SqlCase{"FetchPageAscending",
                kAtoms,
                "SELECT id FROM atoms WHERE id > $1 ORDER BY id ASC LIMIT $2",
                {{"3"}, {"4"}},
                "",
                {Value::integer(2), Value::integer(2)}},
        SqlCase{"FetchPageDescending",
                kAtoms,
                "SELECT id FROM atoms WHERE id < $1 ORDER BY id DESC LIMIT $2",
                {{"4"}, {"3"}},
                "",
                {Value::integer(5), Value::integer(2)}},
        SqlCase{"MutableAtom",
                kAtoms,
                "SELECT key_slot, key_gen FROM atoms WHERE id = $1 AND region_id = $2 AND "
                "immutable = 0 AND (expires_at IS NULL OR expires_at > $3)",
                {{"5", "1"}},
                "",
                {Value::integer(5), Value::integer(7), Value::integer(200)}},
        SqlCase{"ExpiredAtom",
                kAtoms,
                "SELECT key_slot, key_gen FROM atoms WHERE id = $1 AND region_id = $2 AND "
                "immutable = 0 AND (expires_at IS NULL OR expires_at > $3)",
                {},
                "",
                {Value::integer(2), Value::integer(7), Value::integer(200)}},
        SqlCase{"ImmutableAtom",
                kAtoms,
                "SELECT key_slot, key_gen FROM atoms WHERE id = $1 AND region_id = $2 AND "
                "immutable = 0 AND (expires_at IS NULL OR expires_at > $3)",
                {},
                "",
                {Value::integer(3), Value::integer(7), Value::integer(200)}}),
    sql_case_name);

// As a whole WHERE condition, text and even 0.0 keep the rows, while integer 0 and NULL drop them.
// COUNT(*) yields one row, so OFFSET 1 leaves none. A negative LIMIT returns nothing, but a
// negative OFFSET acts like zero. An ORDER BY position is checked even when the table is empty.
// Using $3 requires three bound values, so two are reported as a count mismatch.
INSTANTIATE_TEST_SUITE_P(
    Table, SelectSqlTest,
    ::testing::Values(
        SqlCase{"CountStar", kT, "SELECT COUNT(*) FROM t", {{"4"}}},
        SqlCase{"CountStarOffset", kT, "SELECT COUNT(*) AS n FROM t OFFSET 1", {}},
        SqlCase{"CountStarLimitZero", kT, "SELECT COUNT(*) AS n FROM t LIMIT 0", {}},
        SqlCase{"WhereText", kT, "SELECT id FROM t WHERE 'abc'", {{"1"}, {"2"}, {"3"}, {"4"}}},
        SqlCase{"WhereRealZero", kT, "SELECT id FROM t WHERE 0.0", {{"1"}, {"2"}, {"3"}, {"4"}}},
        SqlCase{"WhereZero", kT, "SELECT id FROM t WHERE 0", {}},
        SqlCase{"WhereNull", kT, "SELECT id FROM t WHERE NULL", {}},
        SqlCase{"OrderPositionOutOfRange",
                kT,
                "SELECT a FROM t ORDER BY 2",
                {},
                "invalid value: ORDER BY position 2 out of range"},
        SqlCase{"OrderPositionOutOfRangeEmpty",
                kEmptyT,
                "SELECT a FROM t ORDER BY 2",
                {},
                "invalid value: ORDER BY position 2 out of range"},
        SqlCase{"LimitOffset", kT, "SELECT a FROM t ORDER BY a LIMIT 2 OFFSET 1", {{"2"}, {"3"}}},
        SqlCase{"NegativeLimit", kT, "SELECT a FROM t ORDER BY a LIMIT -1", {}},
        SqlCase{"NegativeOffset",
                kT,
                "SELECT a FROM t ORDER BY a OFFSET -1",
                {{"1"}, {"2"}, {"3"}, {"3"}}},
        SqlCase{"TextLimit",
                kT,
                "SELECT a FROM t ORDER BY a LIMIT 'a'",
                {},
                "type mismatch: expected INTEGER, got TEXT"},
        SqlCase{"NoSuchTable", kT, "SELECT * FROM NoSuch", {}, "table 'NoSuch' not found"},
        SqlCase{"Star", kT, "SELECT * FROM t WHERE id = 2", {{"2", "1"}}},
        SqlCase{"OrderByAlias",
                kT,
                "SELECT id, a * 10 AS tens FROM t ORDER BY tens DESC, id",
                {{"1", "30"}, {"3", "30"}, {"4", "20"}, {"2", "10"}}},
        SqlCase{"OrderByOrdinal",
                kT,
                "SELECT a, id FROM t ORDER BY 1, 2 DESC",
                {{"1", "2"}, {"2", "4"}, {"3", "3"}, {"3", "1"}}},
        SqlCase{"NoFrom", {}, "SELECT 1 + 2 AS three", {{"3"}}},
        SqlCase{"KeyIntegralReal", kK, "SELECT k FROM k WHERE k = 2.0", {{"2"}}},
        SqlCase{"KeyFractionalReal", kK, "SELECT k FROM k WHERE k = 2.5", {}},
        SqlCase{"KeyAboveReal", kK, "SELECT k FROM k WHERE k > 2.5", {{"3"}, {"4"}, {"5"}}},
        SqlCase{"KeyAtMostReal", kK, "SELECT k FROM k WHERE k <= 2.5", {{"1"}, {"2"}}},
        SqlCase{
            "KeyParameter", kK, "SELECT v FROM k WHERE k = $1", {{"d"}}, "", {Value::integer(4)}},
        SqlCase{"IndexIntegralReal", kKIndexed, "SELECT k FROM ki WHERE k = 2.0", {{"2"}}},
        SqlCase{"IndexFractionalReal", kKIndexed, "SELECT k FROM ki WHERE k = 2.5", {}},
        SqlCase{
            "IndexAboveReal", kKIndexed, "SELECT k FROM ki WHERE k > 2.5", {{"3"}, {"4"}, {"5"}}},
        SqlCase{"IndexAtMostReal", kKIndexed, "SELECT k FROM ki WHERE k <= 2.5", {{"1"}, {"2"}}},
        SqlCase{"PairIndexAbove", kPairIndex, "SELECT b FROM ab WHERE a = 3 AND b > 10", {{"11"}}},
        SqlCase{"PairIndexBelow", kPairIndex, "SELECT b FROM ab WHERE a = 3 AND b < 10", {{"9"}}},
        SqlCase{"PairIndexAtMost",
                kPairIndex,
                "SELECT b FROM ab WHERE a = 3 AND b <= 10",
                {{"9"}, {"10"}}},
        SqlCase{"PairIndexAtLeast",
                kPairIndex,
                "SELECT b FROM ab WHERE a = 3 AND b >= 10",
                {{"10"}, {"11"}}},
        SqlCase{"IndexBelowSkipsNulls", kNullIndexed, "SELECT a FROM na WHERE a < 3", {{"1"}}},
        SqlCase{"AnnDimensionMismatch",
                kVectors,
                "SELECT id FROM e ORDER BY emb <-> CAST('[1,2,3]' AS VECTOR(3)) LIMIT 1",
                {},
                "invalid value: ANN query vector dim 3 does not match column dim 4"},
        SqlCase{"ParameterBeyondThoseBound",
                kT,
                "SELECT id FROM t WHERE a = $3",
                {},
                "parameter count mismatch: expected 3, got 2",
                {Value::integer(1), Value::integer(2)}},
        SqlCase{"KeyBetween", kK, "SELECT k FROM k WHERE k BETWEEN 2 AND 3", {{"2"}, {"3"}}},
        SqlCase{"OrderNocaseLimit",
                kNames,
                "SELECT name FROM n ORDER BY name COLLATE NOCASE LIMIT 2",
                {{"b"}, {"C"}}},
        SqlCase{"NocaseColumnOrder",
                kNocase,
                "SELECT name FROM n ORDER BY name",
                {{"A"}, {"a"}, {"b"}}},
        SqlCase{
            "DescNullsLast", kX, "SELECT id FROM x ORDER BY x DESC LIMIT 3", {{"3"}, {"1"}, {"4"}}},
        SqlCase{"DescNullsFirst",
                kX,
                "SELECT id FROM x ORDER BY x DESC NULLS FIRST LIMIT 3",
                {{"2"}, {"5"}, {"3"}}},
        SqlCase{"KeyOrderLimitOffset",
                kX,
                "SELECT id FROM x ORDER BY id LIMIT 3 OFFSET 2",
                {{"3"}, {"4"}, {"5"}}},
        SqlCase{"TiesAtTheCutKeepEarliest",
                kX,
                "SELECT id FROM x WHERE x = 5 ORDER BY x LIMIT 2",
                {{"1"}, {"4"}}},
        SqlCase{"ShortRowsTakeDefault", kShort, "SELECT id FROM s WHERE c = 7", {{"1"}, {"2"}}},
        SqlCase{"ShortRowNotNullDefaultNull",
                kShortNotNull,
                "SELECT * FROM s",
                {},
                "NOT NULL constraint failed: c"},
        SqlCase{
            "VirtualOverflow", kVirtual, "SELECT v FROM g WHERE id = 1", {}, "integer overflow"},
        SqlCase{"VirtualComputed", kVirtual, "SELECT v FROM g WHERE id = 2", {{"7"}}},
        SqlCase{"SelfJoin",
                kT,
                "SELECT * FROM t JOIN t AS u ON t.id = u.id",
                {{"1", "3", "1", "3"},
                 {"2", "1", "2", "1"},
                 {"3", "3", "3", "3"},
                 {"4", "2", "4", "2"}}},
        SqlCase{"JoinOfStoredTables",
                kT,
                "SELECT t.id, u.a FROM t JOIN t AS u ON t.id = u.id WHERE t.id < 3 ORDER BY t.id",
                {{"1", "3"}, {"2", "1"}}},
        SqlCase{"SubqueryRuns", kT, "SELECT id FROM t WHERE a IN (SELECT 1)", {{"2"}}},
        SqlCase{"WithEntryRuns", kT, "WITH w AS (SELECT 1 AS one) SELECT * FROM w", {{"1"}}}),
    sql_case_name);

// NaN compares equal to every number, so there is no one right order: every row comes
// back once, on every sort path, without the sort going astray.
TEST_F(SelectTest, NanAndMixedNumbersPassEverySort) {
  run_all(kMixed);
  // The queries differ in LIMIT, OFFSET, direction and use of an alias so that they reach
  // different sort code. No order is asserted, because NaN leaves none to rely on.
  for (const char* sql : {"SELECT id FROM m ORDER BY r", "SELECT id FROM m ORDER BY r LIMIT 3",
                          "SELECT id FROM m ORDER BY r DESC LIMIT 4 OFFSET 1",
                          "SELECT id, r AS q FROM m ORDER BY q LIMIT 2"}) {
    Rows rows = rows_of(sql);
    std::vector<std::string> ids;
    for (const auto& row : rows) ids.push_back(row.front());
    // Sorting the ids brings duplicates next to each other, which is what adjacent_find looks for.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << sql;
    EXPECT_FALSE(ids.empty()) << sql;
  }
  // The loop would accept a lost row, so the query without a limit is also counted against the
  // five inserted.
  EXPECT_EQ(rows_of("SELECT id FROM m ORDER BY r").size(), 5u);
}

// Generated rows with NULLs, NOCASE duplicates, repeated values and short rows.
class FusedRoutesTest : public SelectTest {
 protected:
  void SetUp() override {
    // The base fixture must be set up first, since the statements below run through it.
    SelectTest::SetUp();
    run("CREATE TABLE f (id INTEGER PRIMARY KEY, x INTEGER, name TEXT COLLATE NOCASE, r REAL, "
        "c INTEGER DEFAULT 4)");
    // The last entry is a marker: it is written without quotes further down and becomes an SQL
    // NULL, while the others become text. "b" and "B", like "A" and "a", are equal under NOCASE
    // and create ties.
    const char* names[] = {"b", "A", "a", "B", "c", "NULL"};
    std::string values;
    for (int i = 1; i <= 300; ++i) {
      // Every seventh x is NULL and the others lie between 0 and 10; i = 1 gives 37 % 11 = 4. With
      // 300 rows each value repeats many times, so a LIMIT is likely to cut through a group of
      // ties, where the routes could differ.
      std::string x = i % 7 == 0 ? "NULL" : std::to_string((i * 37) % 11);
      std::string name =
          names[i % 6] == std::string("NULL") ? "NULL" : fmt::format("'{}'", names[i % 6]);
      // Every fifth r is NULL. The others run from 0.5 to 8.5; i = 1 gives 13 % 9 = 4 and so 4.5.
      std::string r = i % 5 == 0 ? "NULL" : fmt::format("{}.5", (i * 13) % 9);
      // The last value, i % 3, is 0, 1 or 2, so no row of this loop has c = 4.
      values +=
          fmt::format("{}({}, {}, {}, {}, {})", values.empty() ? "" : ", ", i, x, name, r, i % 3);
    }
    run("INSERT INTO f VALUES " + values);
    // These two rows omit r and c, which makes them the only ones with c = 4, taken from the
    // default. The query on c = 4 therefore returns fewer rows than its LIMIT of 5. 'z' and 'Z'
    // add one more NOCASE tie.
    run("INSERT INTO f (id, x, name) VALUES (301, 2, 'z'), (302, NULL, 'Z')");
  }
};

// The general strategy serves as the reference, so no expected rows are written out. Ties must
// come out in the same order too, and the last query compares row order even without an ORDER BY.
// A new fused route needs a query here that makes the planner choose it.
TEST_F(FusedRoutesTest, EachRouteGivesTheGeneralPathsRowsInOrder) {
  for (const char* sql : {
           "SELECT COUNT(*) FROM f",
           "SELECT COUNT(*) AS n FROM f LIMIT 0",
           "SELECT COUNT(*) AS n FROM f OFFSET 1",
           "SELECT id, x FROM f ORDER BY x LIMIT 10",
           "SELECT id, x FROM f ORDER BY x DESC LIMIT 7 OFFSET 3",
           "SELECT id, x FROM f ORDER BY x DESC NULLS FIRST LIMIT 9",
           "SELECT id, name FROM f ORDER BY name LIMIT 12",
           "SELECT id, name FROM f WHERE x > 3 ORDER BY name DESC LIMIT 12",
           "SELECT id, r FROM f ORDER BY r LIMIT 20",
           "SELECT * FROM f ORDER BY c LIMIT 15",
           "SELECT id, c FROM f WHERE c = 4 ORDER BY id LIMIT 5",
           "SELECT id FROM f ORDER BY id LIMIT 6 OFFSET 290",
           "SELECT id, x FROM f WHERE id > 100 LIMIT 5",
       }) {
    QueryResult chosen = select_with(sql, StrategyChoice::Chosen);
    QueryResult general = select_with(sql, StrategyChoice::GeneralOnly);
    EXPECT_EQ(chosen.columns, general.columns) << sql;
    // ASSERT stops the test on a size mismatch, since the loops below index both results with the
    // bounds of the first.
    ASSERT_EQ(chosen.rows.size(), general.rows.size()) << sql;
    for (std::size_t i = 0; i < chosen.rows.size(); ++i) {
      ASSERT_EQ(chosen.rows[i].size(), general.rows[i].size()) << sql;
      for (std::size_t j = 0; j < chosen.rows[i].size(); ++j) {
        EXPECT_TRUE(identical(chosen.rows[i][j], general.rows[i][j])) << sql << " row " << i;
      }
    }
  }
}

// The inserted row must be visible to a SELECT in the same transaction before any commit, and must
// be gone after ROLLBACK. The lookup is by primary key both times, so the two results differ
// through the transaction alone.
TEST_F(SelectTest, WriteTransactionSeesItsOwnRows) {
  run_all(kT);
  run("BEGIN");
  run("INSERT INTO t VALUES (5, 9)");
  EXPECT_EQ(rows_of("SELECT a FROM t WHERE id = 5"), (Rows{{"9"}}));
  run("ROLLBACK");
  EXPECT_EQ(rows_of("SELECT a FROM t WHERE id = 5"), Rows{});
}

}  // namespace
}  // namespace keldorn::sql::testing
