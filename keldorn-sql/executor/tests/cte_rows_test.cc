// SELECT over the rows of a materialised WITH entry: which stage runs, what its WHERE
// keeps, and what it leaves to other paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/executor/cte/execute_select_on_cte_rows.h"
#include "keldorn-sql/executor/tests/group_test_support.h"

namespace keldorn::sql {
namespace {

using testing::I;
using testing::N;
using testing::T;

struct CteCase {
  const char* name;
  const char* sql;
  // Text as testing::outcome renders it: the rows in result order, or "error: " and the message.
  const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of CteCase.
// A failing case then prints its SQL rather than the bytes of the struct.
void PrintTo(const CteCase& c, std::ostream* os) {
  *os << c.sql;
}

// t(x, name): (1, 'A'), (NULL, 'a'), (0, 'b'), (2, 'a '), (3, 'B'); name is NOCASE.
MaterializedCte entry() {
  MaterializedCte cte;
  // Names, the values of each row and the collations line up by index, so a new column needs an
  // entry in all three.
  cte.columns = {"x", "name"};
  // The trailing space matters: name = 'a' matches 'A' and 'a' under NOCASE but not 'a ', hence
  // the expected count of 2.
  cte.rows = {{I(1), T("A")}, {N(), T("a")}, {I(0), T("b")}, {I(2), T("a ")}, {I(3), T("B")}};
  cte.collations = {Collation::Binary, Collation::NoCase};
  return cte;
}

std::string run(const char* sql, const buffer::CancelFlag* cancel = nullptr) {
  testing::ParsedSelect parsed = testing::parse_select(sql);
  // Equals no expected text, so a case that does not parse to a SELECT fails here and the null
  // pointer is not dereferenced.
  if (parsed.select == nullptr) return "not a SELECT";
  return testing::outcome(execute_select_on_cte_rows(*parsed.select, entry(), cancel));
}

class CteRows : public ::testing::TestWithParam<CteCase> {};

TEST_P(CteRows, RunsTheStatementOverTheEntry) {
  EXPECT_EQ(run(GetParam().sql), GetParam().expected);
}

// For the grouped case, the non-null x values 1, 0, 2, 3 give x % 2 = 1, 0, 0, 1, so both groups
// hold two rows and pass the HAVING. In LimitAndOffset the NULL sorts first, so OFFSET 1 skips it
// and the rows for 0 and 1 remain.
std::vector<CteCase> cases() {
  return {
      // Aggregated statements: the WHERE is applied before counting.
      {"CountAfterFilter", "SELECT count(*) FROM t WHERE x > 1", "(2)"},
      {"NullAndZeroDropRows", "SELECT count(*) FROM t WHERE x", "(3)"},
      {"IntegerWhereKeepsAll", "SELECT count(*) FROM t WHERE 2", "(5)"},
      {"TextWhereKeepsAll", "SELECT count(*) FROM t WHERE 'abc'", "(5)"},
      {"NoWhere", "SELECT count(*), sum(x) FROM t", "(5, 6)"},
      {"DeclaredNocaseFilters", "SELECT count(*) FROM t WHERE name = 'a'", "(2)"},
      {"GroupedWithHaving",
       "SELECT x % 2, count(*) FROM t WHERE x IS NOT NULL GROUP BY x % 2 HAVING count(*) > 1 "
       "ORDER BY 1",
       "(0, 2), (1, 2)"},
      {"WhereErrorEndsTheStatement", "SELECT count(*) FROM t WHERE x / 0 = 1",
       "error: division by zero"},
      // Statements with nothing to aggregate go through the general stage.
      {"PlainFilterAndOrder", "SELECT x FROM t WHERE x > 0 ORDER BY x DESC", "(3), (2), (1)"},
      {"AliasNamesTheEntry", "SELECT c.x FROM t AS c WHERE c.x = 2", "(2)"},
      {"LimitAndOffset", "SELECT name FROM t ORDER BY x LIMIT 2 OFFSET 1", "('b'), ('A')"},
      {"WindowGoesToTheGeneralStage",
       "SELECT x, count(*) OVER (), sum(x) OVER () FROM t WHERE x > 0",
       "(1, 3, 6), (2, 3, 6), (3, 3, 6)"},
      // Subqueries need the catalog: the dispatcher sends them through the FROM-item path.
      {"SubqueryIsNotRunHere", "SELECT x FROM t WHERE x IN (SELECT 1)",
       "error: plan error: a subquery over WITH entry rows outside the FROM-item path (internal "
       "error)"},
  };
}

INSTANTIATE_TEST_SUITE_P(Statements, CteRows, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CteRowsCancel, SetFlagEndsEitherStage) {
  // Already set before the call, so the outcome does not depend on timing. The two statements
  // cover the aggregated stage and the general one.
  buffer::CancelFlag flag{1};
  for (const char* sql : {"SELECT count(*) FROM t WHERE x > 1", "SELECT x FROM t"}) {
    testing::ParsedSelect parsed = testing::parse_select(sql);
    ASSERT_NE(parsed.select, nullptr);
    auto result = execute_select_on_cte_rows(*parsed.select, entry(), &flag);
    ASSERT_FALSE(result.has_value()) << sql;
    EXPECT_EQ(result.error().kind(), SqlErrorKind::Storage) << sql;
  }
}

TEST(CteRowsLayout, TooManyColumnsIsRefused) {
  MaterializedCte wide;
  // One name more than the limit of 65535. Rows and collations stay empty and the statement reads
  // no column, so the width alone causes the error.
  for (int i = 0; i < 65536; ++i) wide.columns.push_back("c" + std::to_string(i));
  testing::ParsedSelect parsed = testing::parse_select("SELECT count(*) FROM t");
  ASSERT_NE(parsed.select, nullptr);
  EXPECT_EQ(testing::outcome(execute_select_on_cte_rows(*parsed.select, wide, nullptr)),
            "error: invalid value: schema exceeds 65535 logical columns");
}

}  // namespace
}  // namespace keldorn::sql
