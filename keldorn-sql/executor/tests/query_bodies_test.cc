// Set operations whose arms are INSERT, UPDATE or DELETE bodies, which SQL text cannot
// write but a query tree can hold: the left arm runs first, an arm without RETURNING
// counts as no columns and no rows, and a failing left arm stops the right one from
// running.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/executor/tests/insert_test_support.h"
#include "keldorn-sql/parser/sql_parse.h"

namespace keldorn::sql::testing {
namespace {

// Parses each arm as a statement of its own, joins the two by hand under one UNION ALL tree and
// executes that tree against two small tables. Each case gives the two arms and either an error
// message or the expected columns and rendered rows. What both tables hold afterwards is compared
// in either outcome, which shows whether the right arm ran and whether the left arm's changes
// outlived a failure.
SelectBody data_changing_body(std::string_view sql) {
  auto parsed = parse_statement(sql, false);
  EXPECT_TRUE(parsed.has_value()) << sql;
  Statement statement = std::move(*parsed);
  if (auto* del = statement.get_if<DeleteStmt>()) return SelectBody{Box<DeleteStmt>(*del)};
  if (auto* update = statement.get_if<UpdateStmt>()) return SelectBody{Box<UpdateStmt>(*update)};
  // Whatever is neither DELETE nor UPDATE is taken to be an INSERT, so callers pass one of these
  // three kinds.
  return SelectBody{Box<InsertStmt>(*statement.get_if<InsertStmt>())};
}

Statement union_all_of(std::string_view left, std::string_view right) {
  CompoundSelect compound;
  // Keeps the rows of both arms without merging duplicates.
  compound.all = true;
  compound.left = data_changing_body(left);
  compound.right = data_changing_body(right);
  SelectQuery query;
  query.body = SelectBody{Box<CompoundSelect>(std::move(compound))};
  return Statement{std::move(query)};
}

// One pair of arms with its outcome. When error is set, columns and rows are not looked at, while
// a_left and b_left are compared in either case.
struct ArmsCase {
  std::string name;
  std::string left;
  std::string right;
  std::string error;  // empty: the statement succeeds
  std::vector<std::string> columns;
  std::vector<std::string> rows;
  std::vector<std::string> a_left;
  std::vector<std::string> b_left;
};

class DataChangingArms : public InsertTest, public ::testing::WithParamInterface<ArmsCase> {};

TEST_P(DataChangingArms, RunInOrder) {
  run_all({"CREATE TABLE a (id INTEGER PRIMARY KEY)", "CREATE TABLE b (id INTEGER PRIMARY KEY)",
           "INSERT INTO a VALUES (1), (2)", "INSERT INTO b VALUES (3), (4)"});
  const ArmsCase& c = GetParam();
  auto result = conn->execute_statement(union_all_of(c.left, c.right));
  if (!c.error.empty()) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.error);
  } else {
    ASSERT_TRUE(result.has_value()) << result.error().message();
    // Arms without RETURNING must still give a query result, one with empty columns and rows,
    // rather than another kind of result.
    const auto* rows = std::get_if<QueryResult>(&result->node);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->columns, c.columns);
    std::vector<std::string> got;
    for (const Row& row : rows->rows) got.push_back(render_row(row));
    EXPECT_EQ(got, c.rows);
  }
  // Reached after an expected error as well, so those cases also state what the tables hold once
  // the statement has failed.
  EXPECT_EQ(row_texts("a"), c.a_left);
  EXPECT_EQ(row_texts("b"), c.b_left);
}

// With a holding 1, 2 and b holding 3, 4, ReturningRowsInArmOrder yields 3, 4 from the delete,
// then 11, 12 from 1 + 10 and 2 + 10. In FailingRightArmFailsTheStatement the left arm has emptied
// a before key 3 collides in b, so finding 1, 2 in a shows that the delete was undone.
INSTANTIATE_TEST_SUITE_P(Compounds, DataChangingArms,
                         ::testing::Values(ArmsCase{"WithoutReturningIsEmpty",
                                                    "DELETE FROM a WHERE id = 1",
                                                    "DELETE FROM b WHERE id = 4",
                                                    "",
                                                    {},
                                                    {},
                                                    {"2"},
                                                    {"3"}},
                                           ArmsCase{"ReturningRowsInArmOrder",
                                                    "DELETE FROM b RETURNING id",
                                                    "UPDATE a SET id = id + 10 RETURNING id",
                                                    "",
                                                    {"id"},
                                                    {"3", "4", "11", "12"},
                                                    {"11", "12"},
                                                    {}},
                                           ArmsCase{"FailingLeftArmStopsTheRight",
                                                    "DELETE FROM missing",
                                                    "DELETE FROM b",
                                                    "table 'missing' not found",
                                                    {},
                                                    {},
                                                    {"1", "2"},
                                                    {"3", "4"}},
                                           ArmsCase{"FailingRightArmFailsTheStatement",
                                                    "DELETE FROM a",
                                                    "INSERT INTO b VALUES (3)",
                                                    "duplicate primary key",
                                                    {},
                                                    {},
                                                    {"1", "2"},
                                                    {"3", "4"}}),
                         [](const ::testing::TestParamInfo<ArmsCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace keldorn::sql::testing
