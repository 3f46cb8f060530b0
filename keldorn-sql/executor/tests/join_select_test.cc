// Joined SELECTs through Connection::execute, on the snapshot and inside a write
// transaction: join kinds, keys of mixed kinds, collations, name errors and the memory
// engine's join queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/executor/tests/select_fixture.h"

namespace keldorn::sql::testing {
namespace {

// Runs a table of joined SELECTs, each against a small schema built from a list of setup
// statements. The lists come first, and the instantiation at the end pairs each with a query, its
// expected rows or error text and, where needed, values for the $n parameters. One parameterized
// body passes every entry to the inherited check, so adding a case means adding data, not code.
// Several entries share a setup list, so changing a seeded row can alter the expected results of
// every query built on it.
class JoinSqlTest : public SqlCaseTest {};

// GoogleTest runs this body once per SqlCase and registers each run as a separate test, so a
// failure points to one query. Case names must stay unique within the suite.
TEST_P(JoinSqlTest, OnTheSnapshotAndInsideBegin) {
  check_on_snapshot_and_inside_begin(GetParam());
}

// Only the integer 1 and the real 1.0 compare equal across the two k columns. Each side also holds
// a NULL, and since NULL = NULL is not true, those rows never pair: the LEFT and RIGHT cases
// expect them as separate padded rows.
const std::vector<const char*> kMixed = {"CREATE TABLE a (id INTEGER PRIMARY KEY, k INTEGER)",
                                         "CREATE TABLE b (id INTEGER PRIMARY KEY, k REAL)",
                                         "INSERT INTO a VALUES (1, 1), (2, NULL), (3, 2)",
                                         "INSERT INTO b VALUES (1, 1.5), (2, NULL), (3, 3.5)",
                                         "INSERT INTO b VALUES (4, 1.0)"};
const std::vector<const char*> kText = {
    "CREATE TABLE a (id INTEGER PRIMARY KEY, x TEXT COLLATE NOCASE)",
    "CREATE TABLE b (id INTEGER PRIMARY KEY, y TEXT)", "INSERT INTO a VALUES (1, 'A')",
    "INSERT INTO b VALUES (1, 'a')"};
// The stored 'x  ' has two trailing spaces, which RTRIM ignores, so it equals 'x'. Trimming this
// literal would let the case pass under any collation.
const std::vector<const char*> kRtrim = {
    "CREATE TABLE a (id INTEGER PRIMARY KEY, x TEXT COLLATE RTRIM)",
    "CREATE TABLE b (id INTEGER PRIMARY KEY, y TEXT)", "INSERT INTO a VALUES (1, 'x  ')",
    "INSERT INTO b VALUES (1, 'x')"};
// Id 1 is shared, 2 exists only in a and 3 only in b, so a FULL JOIN on id shows one match and one
// padded row per side. The values interleave: 10 is below 15 and 25, but 20 only below 25, giving
// three pairs for a.v < b.w.
const std::vector<const char*> kTwo = {"CREATE TABLE a (id INTEGER PRIMARY KEY, v INTEGER)",
                                       "CREATE TABLE b (id INTEGER PRIMARY KEY, w INTEGER)",
                                       "INSERT INTO a VALUES (1, 10), (2, 20)",
                                       "INSERT INTO b VALUES (1, 15), (3, 25)"};
// Table b stays empty on purpose: a LEFT JOIN must still pad both rows of a, while a RIGHT JOIN
// has no rows to keep and returns none.
const std::vector<const char*> kNoRight = {"CREATE TABLE a (id INTEGER PRIMARY KEY, v INTEGER)",
                                           "CREATE TABLE b (id INTEGER PRIMARY KEY, w INTEGER)",
                                           "INSERT INTO a VALUES (1, 10), (2, 20)"};
// Atoms 1, 2 and 4 are in region 1 and atom 3 in region 2, so grouping edges by source region
// counts 4 and 1. Only atom 2 is superseded, leaving 1, 3 and 4 for the anti-join.
const std::vector<const char*> kMemory = {
    "CREATE TABLE atoms (id INTEGER PRIMARY KEY, region_id INTEGER, name TEXT)",
    "CREATE TABLE memory_edges (src_id INTEGER, dst_id INTEGER, kind TEXT, "
    "PRIMARY KEY (src_id, dst_id))",
    "CREATE TABLE supersedes (old_id INTEGER PRIMARY KEY, new_id INTEGER)",
    "INSERT INTO atoms VALUES (1, 1, 'one'), (2, 1, 'two'), (3, 2, 'three'), (4, 1, 'four')",
    "INSERT INTO memory_edges VALUES (1, 2, 'r'), (1, 3, 'r'), (2, 4, 'r'), (3, 1, 'r'), "
    "(4, 1, 'r')",
    "INSERT INTO supersedes VALUES (2, 4)"};

// Empty expected rows without an error text mean the query succeeds and returns nothing. Cases
// with parameters pass {} for the error to reach the last field. In the keyset case, $1 = 1 and $2
// = 2 resume after edge (1, 2), and $3 = 2 stops after (1, 3) and (2, 4).
INSTANTIATE_TEST_SUITE_P(
    Sql, JoinSqlTest,
    ::testing::Values(
        SqlCase{"IntegerMeetsRealInner",
                kMixed,
                "SELECT a.k, b.k FROM a JOIN b ON a.k = b.k",
                {{"1", "1.0"}}},
        SqlCase{"IntegerMeetsRealLeft",
                kMixed,
                "SELECT a.k, b.k FROM a LEFT JOIN b ON a.k = b.k",
                {{"1", "1.0"}, {"NULL", "NULL"}, {"2", "NULL"}}},
        SqlCase{"IntegerMeetsRealRight",
                kMixed,
                "SELECT a.k, b.k FROM a RIGHT JOIN b ON a.k = b.k",
                {{"1", "1.0"}, {"NULL", "1.5"}, {"NULL", "NULL"}, {"NULL", "3.5"}}},
        SqlCase{
            "LeftWrittenNocase", kText, "SELECT a.x, b.y FROM a JOIN b ON a.x = b.y", {{"A", "a"}}},
        SqlCase{"RightWrittenBinary", kText, "SELECT a.x, b.y FROM a JOIN b ON b.y = a.x", {}},
        SqlCase{"Rtrim", kRtrim, "SELECT b.y FROM a JOIN b ON a.x = b.y", {{"x"}}},
        SqlCase{"AmbiguousBareId",
                kTwo,
                "SELECT id FROM a JOIN b ON a.id = b.id",
                {},
                "column 'id' is ambiguous"},
        SqlCase{"MissingTable",
                kTwo,
                "SELECT * FROM a JOIN Nope ON a.id = Nope.id",
                {},
                "table 'Nope' not found"},
        SqlCase{"InequalityDecides",
                kTwo,
                "SELECT a.id, b.id FROM a JOIN b ON a.v < b.w",
                {{"1", "1"}, {"1", "3"}, {"2", "3"}}},
        SqlCase{"Cross",
                kTwo,
                "SELECT a.id, b.id FROM a CROSS JOIN b",
                {{"1", "1"}, {"1", "3"}, {"2", "1"}, {"2", "3"}}},
        SqlCase{"Full",
                kTwo,
                "SELECT a.id, b.id FROM a FULL JOIN b ON a.id = b.id",
                {{"1", "1"}, {"2", "NULL"}, {"NULL", "3"}}},
        SqlCase{"LeftNoRightRows",
                kNoRight,
                "SELECT a.id, b.id FROM a LEFT JOIN b ON a.id = b.id",
                {{"1", "NULL"}, {"2", "NULL"}}},
        SqlCase{"RightNoRightRows",
                kNoRight,
                "SELECT a.id, b.id FROM a RIGHT JOIN b ON a.id = b.id",
                {}},
        SqlCase{"SelectiveWhereOnFromTable",
                kTwo,
                "SELECT a.id, b.w FROM a LEFT JOIN b ON b.id = a.id WHERE a.id = 2",
                {{"2", "NULL"}}},
        SqlCase{"JoinThenGroupBy",
                kMemory,
                "SELECT s.region_id, COUNT(*) FROM memory_edges e JOIN atoms s "
                "ON s.id = e.src_id GROUP BY s.region_id",
                {{"1", "4"}, {"2", "1"}}},
        SqlCase{"EdgeListingKeyset",
                kMemory,
                "SELECT e.src_id, e.dst_id, s.name, d.name FROM memory_edges e "
                "JOIN atoms s ON s.id = e.src_id JOIN atoms d ON d.id = e.dst_id "
                "WHERE (e.src_id > $1 OR (e.src_id = $1 AND e.dst_id > $2)) "
                "ORDER BY e.src_id, e.dst_id LIMIT $3",
                {{"1", "3", "one", "three"}, {"2", "4", "two", "four"}},
                {},
                {Value::integer(1), Value::integer(2), Value::integer(2)}},
        SqlCase{"EdgeListingOfTwoSources",
                kMemory,
                "SELECT e.src_id, e.dst_id FROM memory_edges e "
                "JOIN atoms s ON s.id = e.src_id WHERE e.src_id IN ($1, $2) "
                "ORDER BY e.src_id, e.dst_id",
                {{"1", "2"}, {"1", "3"}, {"3", "1"}},
                {},
                {Value::integer(3), Value::integer(1)}},
        SqlCase{"EdgesWithinRegion",
                kMemory,
                "SELECT e.src_id, e.dst_id FROM memory_edges e "
                "JOIN atoms a ON a.id = e.src_id AND a.region_id = $1",
                {{"1", "2"}, {"1", "3"}, {"2", "4"}, {"4", "1"}},
                {},
                {Value::integer(1)}},
        SqlCase{"SupersedeFilter",
                kMemory,
                "SELECT a.id FROM atoms a LEFT JOIN supersedes s ON s.old_id = a.id "
                "WHERE s.old_id IS NULL",
                {{"1"}, {"3"}, {"4"}}}),
    sql_case_name);

}  // namespace
}  // namespace keldorn::sql::testing
