// Evaluating a filter row after row allocates nothing once the site is set up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/parser/convert_expr.h"
#include "keldorn-sql/types/tests/allocation_counter.h"

namespace keldorn::sql {
namespace {

struct FilterCase {
  const char* name;
  const char* sql;
};

class AllocationFreeFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(AllocationFreeFilter, RowsEvaluateWithoutAllocating) {
  std::vector<std::vector<Value>> rows;
  for (int i = 0; i < 64; ++i) {
    // Column a cycles through 0 to 9, and b starts with x on even rows and y on odd ones: x0, y1,
    // x2 and so on.
    rows.push_back({Value::integer(i % 10), Value::text((i % 2 ? "y" : "x") + std::to_string(i)),
                    Value::text(std::string(40, 'x'))});
  }
  std::vector<ColumnSchema> columns(3);
  columns[0].name = "a";
  columns[1].name = "b";
  columns[2].name = "long_text";
  const ColumnMap map = build_column_map(columns);
  auto filter = parse_expression(GetParam().sql);
  ASSERT_TRUE(filter.has_value()) << filter.error().message();
  EvalContext context;
  context.columns = &map;
  int kept = 0;
  // Read after the rows, map, parsed filter and context exist, so their allocations stay out of
  // the difference. There is no warm-up row: a one-time allocation during the first evaluation
  // would fail the test too.
  const std::size_t before = sql::testing::allocations_on_this_thread();
  for (const auto& row : rows) {
    context.row = row;
    auto v = eval_expr(*filter, context);
    if (v && v->tag() == ValueTag::Boolean && v->as_boolean()) ++kept;
  }
  EXPECT_EQ(sql::testing::allocations_on_this_thread() - before, 0u);
  // Errors and NULLs are not counted as kept, so this shows that the filter really produced TRUE
  // for some row and did not merely stay cheap by failing.
  EXPECT_GT(kept, 0);
}

// Over the 64 rows, CompareAndLike keeps the even rows whose last digit is 6 or 8, which makes 12.
// CaseAndCoalesce keeps the rows with a = 4, which makes 6.
INSTANTIATE_TEST_SUITE_P(
    Eval, AllocationFreeFilter,
    ::testing::Values(FilterCase{"CompareAndLike", "a > 5 AND b LIKE 'x%'"},
                      FilterCase{"InListAndBetween", "a IN (1, 2, 7) OR a BETWEEN 8 AND 9"},
                      FilterCase{"LongTextComparison", "long_text = b OR long_text LIKE '%x'"},
                      FilterCase{"CaseAndCoalesce",
                                 "CASE WHEN a > 3 THEN COALESCE(NULL, a = 4) ELSE FALSE END"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorn::sql
