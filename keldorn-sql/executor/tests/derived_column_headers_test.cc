// The headers a SELECT shows over derived tables, LATERAL items and WITH entries: an
// item written as a qualified column keeps its text (d.i) as the header of the SELECT
// it stands in, while the columns of a FROM item built from such an item are named by
// the column alone, which is what a wildcard over that item then shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/executor/tests/insert_test_support.h"

namespace keldorn::sql::testing {
namespace {

struct HeaderCase {
  const char* name;
  const char* sql;
  std::vector<std::string> columns;
};

class DerivedColumnHeaders : public InsertTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(DerivedColumnHeaders, NameTheResultColumns) {
  run_all({"CREATE TABLE d (i INTEGER PRIMARY KEY, v INTEGER)",
           "CREATE TABLE e (i INTEGER PRIMARY KEY, w INTEGER)",
           "INSERT INTO d VALUES (1, 10), (2, 20)"});
  auto result = conn->execute(GetParam().sql, {});
  ASSERT_TRUE(result.has_value()) << result.error().message();
  const auto* rows = std::get_if<QueryResult>(&result->node);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->columns, GetParam().columns);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, DerivedColumnHeaders,
    ::testing::Values(
        HeaderCase{"TopLevelQualifiedItemKeepsItsText", "SELECT d.i FROM d", {"d.i"}},
        HeaderCase{
            "OuterQualifiedItemKeepsItsText", "SELECT x.i FROM (SELECT d.i FROM d) x", {"x.i"}},
        HeaderCase{"WildcardOverDerivedTable", "SELECT * FROM (SELECT d.i FROM d) x", {"i"}},
        HeaderCase{"WildcardOverJoinedDerivedTable",
                   "SELECT * FROM (SELECT d.i FROM d) x, d y WHERE x.i = y.i",
                   {"x.i", "y.i", "y.v"}},
        HeaderCase{"WildcardOverWithEntry",
                   "WITH c AS (SELECT d.i, d.v AS w FROM d) SELECT * FROM c",
                   {"i", "w"}},
        HeaderCase{"WildcardOverRecursiveWithEntry",
                   "WITH RECURSIVE n AS (SELECT d.i FROM d UNION ALL SELECT n.i + 10 FROM n "
                   "WHERE n.i < 10) SELECT * FROM n",
                   {"i"}},
        HeaderCase{"WildcardOverRecursiveWithEntryOfTheDirectForm",
                   "WITH RECURSIVE n AS (SELECT d.i, d.v FROM d WHERE d.i = 1 UNION ALL SELECT "
                   "i + 1, v FROM n WHERE i < 3) SELECT * FROM n",
                   {"i", "v"}},
        HeaderCase{"RecursiveWithEntryNamedByItsColumnList",
                   "WITH RECURSIVE n (k) AS (SELECT d.i FROM d UNION ALL SELECT k + 10 FROM n "
                   "WHERE k < 10) SELECT * FROM n",
                   {"k"}},
        HeaderCase{"WildcardOverLateralWithRows",
                   "SELECT * FROM d y, LATERAL (SELECT y.i, d.v FROM d WHERE d.i = y.i) x",
                   {"y.i", "y.v", "x.i", "x.v"}},
        HeaderCase{"WildcardOverLateralWithoutRows",
                   "SELECT * FROM e y, LATERAL (SELECT y.i, d.v FROM d WHERE d.i = y.i) x",
                   {"y.i", "y.w", "x.i", "x.v"}}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::sql::testing
