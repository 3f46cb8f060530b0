/*
 * Runs whole SQL statements containing subqueries and compares the rows, as text, or the error
 * message with what is expected. A case in the table pairs a setup script with one query, and a
 * single parameterized test executes the script before the query. The fixture is built anew for
 * each case, so scripts can reuse table names. The cases cover NULL logic, lazy branches, join
 * conditions, derived tables, name lookup, collation and correlation. A separate test checks
 * result column names.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/executor/tests/subquery_fixture.h"

namespace keldorn::sql::testing {
namespace {

// A non-empty error selects the error check and leaves rows unused. Rows hold display text, so
// NULL and booleans are written as "NULL", "TRUE" and "FALSE".
struct SubquerySqlCase {
  const char* name;
  std::vector<const char*> setup;
  const char* sql;
  TextRows rows;
  std::string error = {};
};

// GoogleTest finds this overload through the namespace of the argument and shows the SQL when a
// case fails, instead of a dump of the struct's bytes.
void PrintTo(const SubquerySqlCase& c, std::ostream* os) {
  *os << c.sql;
}

class SubquerySqlTest : public SubqueryTest,
                        public ::testing::WithParamInterface<SubquerySqlCase> {};

// Setup has to come first, as both checks need its tables. Cases that yield several rows sort
// them, so the comparison does not depend on scan order.
TEST_P(SubquerySqlTest, GivesItsRowsOrError) {
  const SubquerySqlCase& c = GetParam();
  run_all(c.setup);
  if (!c.error.empty()) {
    EXPECT_EQ(error_of(c.sql), c.error);
  } else {
    EXPECT_EQ(rows_of(c.sql), c.rows);
  }
}

// t(x) = {1, NULL}; two: two rows; u: a, b; empty: no rows.
const std::vector<const char*> kBase = {
    "CREATE TABLE t (id INTEGER PRIMARY KEY, x INTEGER)",
    "INSERT INTO t VALUES (1, 1), (2, NULL)",
    "CREATE TABLE two (id INTEGER PRIMARY KEY, y INTEGER)",
    "INSERT INTO two VALUES (1, 10), (2, 20)",
    "CREATE TABLE u (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, v INTEGER)",
    "INSERT INTO u VALUES (1, 1, 2, 5), (2, 3, 4, 9)",
    "CREATE TABLE empty (id INTEGER PRIMARY KEY, y INTEGER)",
    "CREATE TABLE p (id INTEGER PRIMARY KEY, a INTEGER)",
    "INSERT INTO p VALUES (1, 1), (2, 2), (3, 3)",
    "CREATE TABLE q (id INTEGER PRIMARY KEY, a INTEGER)",
    "INSERT INTO q VALUES (1, 1), (2, 0), (3, 3)",
};

// All jt.x are 0, so a branch guarded by x > 0 is not taken, while the 7 in ju.y makes the
// matching test take it. Without the branch, 0 = ju.y holds for two ju rows, and three jt rows
// give six pairs. Both jt and jv have a column k, which the ambiguity case needs.
const std::vector<const char*> kJoin = {
    "CREATE TABLE jt (id INTEGER PRIMARY KEY, k INTEGER, x INTEGER)",
    "INSERT INTO jt VALUES (1, 1, 0), (2, 2, 0), (3, 3, 0)",
    "CREATE TABLE ju (id INTEGER PRIMARY KEY, y INTEGER)",
    "INSERT INTO ju VALUES (1, 0), (2, 0), (3, 7)",
    "CREATE TABLE jv (id INTEGER PRIMARY KEY, x INTEGER, k INTEGER)",
    "INSERT INTO jv VALUES (1, 1, 1), (2, 3, 2)",
    "CREATE TABLE two (id INTEGER PRIMARY KEY, y INTEGER)",
    "INSERT INTO two VALUES (1, 10), (2, 20)",
};

// Only n.name is NOCASE. The left operand's collation governs IN, so 'ABC' and 'abc' both match
// the single 'abc' in b.
const std::vector<const char*> kCollate = {
    "CREATE TABLE n (id INTEGER PRIMARY KEY, name TEXT COLLATE NOCASE)",
    "INSERT INTO n VALUES (1, 'ABC'), (2, 'abc'), (3, 'x')",
    "CREATE TABLE b (id INTEGER PRIMARY KEY, name TEXT)",
    "INSERT INTO b VALUES (1, 'abc')",
};

// Rows 1 and 3 of o share k = 1, and row 4 has a NULL that equals nothing: its count is 0 and NOT
// EXISTS keeps it. The 5 occurs only in i, so WHERE k = 5 selects all four outer rows if k is the
// inner column and none if it is the outer one.
const std::vector<const char*> kOuter = {
    "CREATE TABLE o (id INTEGER PRIMARY KEY, k INTEGER)",
    "INSERT INTO o VALUES (1, 1), (2, 2), (3, 1), (4, NULL)",
    "CREATE TABLE i (id INTEGER PRIMARY KEY, k INTEGER)",
    "INSERT INTO i VALUES (1, 1), (2, 5)",
};

// Groups 1, 2 and 3 have 2, 1 and 3 rows. As c.n holds 2 and 1, IN keeps groups 1 and 2, and NOT
// IN keeps group 3.
const std::vector<const char*> kGroups = {
    "CREATE TABLE g (id INTEGER PRIMARY KEY, grp INTEGER)",
    "INSERT INTO g VALUES (1, 1), (2, 1), (3, 2), (4, 3), (5, 3), (6, 3)",
    "CREATE TABLE c (id INTEGER PRIMARY KEY, n INTEGER)",
    "INSERT INTO c VALUES (1, 2), (2, 1)",
};

// The setup lists are copied in here, so they must be defined above this table: globals in one
// source file are initialized in order. For the NULL cases, 5 NOT IN {1, NULL} is NULL because the
// NULL might be 5, whereas over an empty set even NULL gives a definite FALSE or TRUE. A scalar
// subquery's column count is checked even if it returns no rows, but a second row is an error only
// when the subquery is actually run.
const std::vector<SubquerySqlCase> kCases = {
    {"NotInOverNullIsNull", kBase, "SELECT 5 NOT IN (SELECT x FROM t)", {{"NULL"}}},
    {"InFindsMember", kBase, "SELECT 1 IN (SELECT x FROM t)", {{"TRUE"}}},
    {"NullInEmptyIsFalse", kBase, "SELECT NULL IN (SELECT x FROM t WHERE false)", {{"FALSE"}}},
    {"NullNotInEmptyIsTrue", kBase, "SELECT NULL NOT IN (SELECT x FROM t WHERE false)", {{"TRUE"}}},
    {"IntegerInRealMember", kBase, "SELECT 1 IN (SELECT 1.0)", {{"TRUE"}}},
    {"AnyOverEmptyIsFalse",
     kBase,
     "SELECT x = ANY (SELECT y FROM empty) FROM t ORDER BY id",
     {{"FALSE"}, {"FALSE"}}},
    {"NullAllOverEmptyIsTrue", kBase, "SELECT NULL <> ALL (SELECT y FROM empty)", {{"TRUE"}}},
    {"ScalarOfTwoColumns",
     kBase,
     "SELECT (SELECT a, b FROM u WHERE false)",
     {},
     "subquery must return exactly one column"},
    {"ScalarOfTwoRowsInWhere",
     kBase,
     "SELECT id FROM t WHERE x = (SELECT y FROM two)",
     {},
     "scalar subquery returned more than one row"},
    {"ScalarOverEmptyIsNull", kBase, "SELECT (SELECT y FROM empty)", {{"NULL"}}},
    {"ExistsAcceptsTwoColumns", kBase, "SELECT EXISTS (SELECT a, b FROM u)", {{"TRUE"}}},
    {"NotExistsOverEmpty", kBase, "SELECT NOT EXISTS (SELECT y FROM empty)", {{"TRUE"}}},
    {"LazyBranchNeverTaken",
     kBase,
     "SELECT id, CASE WHEN a > 0 THEN 1 ELSE (SELECT y FROM two) END FROM p ORDER BY id",
     {{"1", "1"}, {"2", "1"}, {"3", "1"}}},
    {"LazyBranchTaken",
     kBase,
     "SELECT id, CASE WHEN a > 0 THEN 1 ELSE (SELECT y FROM two) END FROM q ORDER BY id",
     {},
     "scalar subquery returned more than one row"},
    {"LazyCoalesceInWhere",
     kBase,
     "SELECT id FROM p WHERE COALESCE(a, (SELECT y FROM two)) > 1 ORDER BY id",
     {{"2"}, {"3"}}},
    {"ScalarWithoutFrom", kBase, "SELECT (SELECT 1)", {{"1"}}},
    {"InWhereRunsAsSet",
     kBase,
     "SELECT id FROM p WHERE a IN (SELECT a FROM u) ORDER BY id",
     {{"1"}, {"3"}}},
    {"NotInWhereWithNull", kBase, "SELECT id FROM p WHERE a NOT IN (SELECT x FROM t)", {}},
    {"ScalarInSelectList",
     kBase,
     "SELECT id, (SELECT max(v) FROM u) FROM p WHERE id = 1",
     {{"1", "9"}}},
    {"AllOverRows", kBase, "SELECT id FROM p WHERE a >= ALL (SELECT a FROM u)", {{"3"}}},
    {"HavingInSubquery",
     kGroups,
     "SELECT grp FROM g GROUP BY grp HAVING COUNT(*) IN (SELECT n FROM c) ORDER BY grp",
     {{"1"}, {"2"}}},
    {"HavingNotInSubquery",
     kGroups,
     "SELECT grp FROM g GROUP BY grp HAVING COUNT(*) NOT IN (SELECT n FROM c) ORDER BY grp",
     {{"3"}}},
    {"JoinOnUncorrelatedIn",
     kJoin,
     "SELECT jt.id, ju.id FROM jt JOIN ju ON ju.id IN (SELECT x FROM jv) AND jt.k = ju.id "
     "ORDER BY jt.id",
     {{"1", "1"}, {"3", "3"}}},
    {"JoinOnCorrelatedRefused",
     kJoin,
     "SELECT * FROM jt JOIN ju ON ju.id = (SELECT max(x) FROM jv WHERE jv.k = jt.k)",
     {},
     "unsupported: a subquery in a JOIN condition that reads a joined row"},
    {"JoinOnLazyBranchNeverTaken",
     kJoin,
     "SELECT a.id, b.id FROM jt a JOIN ju b ON CASE WHEN a.x > 0 THEN (SELECT y FROM two) ELSE "
     "0 END = b.y ORDER BY a.id, b.id",
     {{"1", "1"}, {"1", "2"}, {"2", "1"}, {"2", "2"}, {"3", "1"}, {"3", "2"}}},
    {"JoinOnLazyBranchTaken",
     kJoin,
     "SELECT a.id FROM ju a JOIN jt b ON CASE WHEN a.y > 0 THEN (SELECT y FROM two) ELSE 0 END "
     "= b.x",
     {},
     "scalar subquery returned more than one row"},
    {"DerivedJoinDerived",
     kBase,
     "SELECT * FROM (SELECT 1 AS a) AS d JOIN (SELECT 1 AS b) AS e ON d.a = e.b",
     {{"1", "1"}}},
    {"DerivedOverMissingTable",
     kBase,
     "SELECT * FROM (SELECT * FROM NoSuch) AS d",
     {},
     "table 'NoSuch' not found"},
    {"DerivedFiltered",
     kBase,
     "SELECT d.a * 10 FROM (SELECT a FROM p WHERE a > 1) AS d WHERE d.a < 3",
     {{"20"}}},
    {"TableJoinDerived",
     kBase,
     "SELECT p.id, d.m FROM p JOIN (SELECT max(a) AS m FROM u) AS d ON p.a = d.m",
     {{"3", "3"}}},
    {"AmbiguousOuterName",
     kJoin,
     "SELECT jt.id FROM jt JOIN jv ON jt.k = jv.k WHERE EXISTS (SELECT 1 FROM two WHERE two.y "
     "= k)",
     {},
     "column 'k' is ambiguous"},
    {"QualifierWithoutColumn",
     kJoin,
     "SELECT id FROM jt WHERE EXISTS (SELECT 1 FROM two WHERE two.y = jt.nope)",
     {},
     "column 'jt.nope' not found"},
    {"NocaseLeftMatchesBinarySubquery",
     kCollate,
     "SELECT id FROM n WHERE name IN (SELECT name FROM b) ORDER BY id",
     {{"1"}, {"2"}}},
    {"CorrelatedExists",
     kOuter,
     "SELECT id FROM o WHERE EXISTS (SELECT 1 FROM i WHERE i.k = o.k) ORDER BY id",
     {{"1"}, {"3"}}},
    {"CorrelatedNotExists",
     kOuter,
     "SELECT id FROM o WHERE NOT EXISTS (SELECT 1 FROM i WHERE i.k = o.k) ORDER BY id",
     {{"2"}, {"4"}}},
    {"CorrelatedCountZero",
     kOuter,
     "SELECT id FROM o WHERE 0 = (SELECT COUNT(*) FROM i WHERE i.k = o.k) ORDER BY id",
     {{"2"}, {"4"}}},
    {"CorrelatedScalarInSelectList",
     kOuter,
     "SELECT id, (SELECT COUNT(*) FROM i WHERE i.k = o.k) FROM o ORDER BY id",
     {{"1", "1"}, {"2", "0"}, {"3", "1"}, {"4", "0"}}},
    {"CorrelatedLocalNameWins",
     kOuter,
     "SELECT id FROM o WHERE EXISTS (SELECT 1 FROM i WHERE k = 5) ORDER BY id",
     {{"1"}, {"2"}, {"3"}, {"4"}}},
};

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Subqueries, SubquerySqlTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The heading is rendered from the parsed expression: max comes back as MAX. An alias replaces
// that text.
TEST_F(SubqueryTest, UnaliasedScalarItemIsNamedByItsText) {
  run_all(kBase);
  EXPECT_EQ(columns_of("SELECT (SELECT max(v) FROM u)"),
            std::vector<std::string>{"(SELECT MAX(v) FROM u)"});
  EXPECT_EQ(columns_of("SELECT id, (SELECT max(v) FROM u) AS m FROM p WHERE id = 1"),
            (std::vector<std::string>{"id", "m"}));
}

}  // namespace
}  // namespace keldorn::sql::testing
