// The output names of RETURNING lists, which the SQL scripts do not see: wildcards give
// the table's column names once per wildcard, an expression its alias or its rendering.
// A write through a view has no table rows to return and answers its row count.
#include <gtest/gtest.h>

#include "keldorn-sql/executor/tests/insert_test_support.h"

namespace keldorn::sql::testing {
namespace {

struct NamesCase {
  std::string name;
  std::string sql;
  std::vector<std::string> columns;
  std::size_t rows = 0;
};

class ReturningNamesTest : public InsertTest, public ::testing::WithParamInterface<NamesCase> {};

TEST_P(ReturningNamesTest, NamesTheOutputColumns) {
  run_all({"CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER)", "INSERT INTO t VALUES (1, 10)"});
  auto result = conn->execute(GetParam().sql, {});
  ASSERT_TRUE(result.has_value()) << result.error().message();
  const auto* rows = std::get_if<QueryResult>(&result->node);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->columns, GetParam().columns);
  EXPECT_EQ(rows->rows.size(), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Statements, ReturningNamesTest,
    ::testing::Values(
        NamesCase{"DeleteStar", "DELETE FROM t RETURNING *", {"id", "a"}, 1},
        NamesCase{"UpdateOldAndNew",
                  "UPDATE t SET a = 2 RETURNING old.*, new.*",
                  {"id", "a", "id", "a"},
                  1},
        NamesCase{
            "ExpressionRendering", "INSERT INTO t VALUES (2, 3) RETURNING a + 1", {"a + 1"}, 1},
        NamesCase{"Alias", "INSERT INTO t VALUES (2, 3) RETURNING a + 1 AS b, id", {"b", "id"}, 1},
        NamesCase{"NothingChanged",
                  "INSERT INTO t VALUES (1, 5) ON CONFLICT DO NOTHING RETURNING id, old.a",
                  {"id", "old.a"},
                  0}),
    [](const ::testing::TestParamInfo<NamesCase>& info) { return info.param.name; });

TEST_F(ReturningNamesTest, WriteThroughViewAnswersItsCount) {
  run_all({"CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER)", "CREATE VIEW v AS SELECT * FROM t",
           "CREATE TRIGGER ins INSTEAD OF INSERT ON v FOR EACH ROW BEGIN INSERT INTO t VALUES "
           "(new.id, new.a); END"});
  auto result = conn->execute("INSERT INTO v VALUES (1, 2), (3, 4) RETURNING *", {});
  ASSERT_TRUE(result.has_value()) << result.error().message();
  const auto* count = std::get_if<ExecutionResult::RowsAffected>(&result->node);
  ASSERT_NE(count, nullptr) << "no row count";
  EXPECT_EQ(count->count, 2u);
  EXPECT_EQ(row_texts("t"), (std::vector<std::string>{"1|2", "3|4"}));
}

}  // namespace
}  // namespace keldorn::sql::testing
