// What the plan lines show that a script cannot check: the literal forms of every
// value kind, index lines the planner builds only from some schemas, the ANALYZE
// annotation's format, and EXPLAIN ANALYZE really running its statement (its timing
// matched by pattern).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

#include "keldorn-sql/executor/explain/explain_statement.h"
#include "keldorn-sql/executor/explain/plan_line.h"
#include "keldorn-sql/executor/tests/insert_test_support.h"

namespace keldorn::sql {
namespace {

// Fixes the exact text per kind. The real cases pin plain notation at both ends, 1e20 and 1e-7,
// and "it's" pins that inner quotes stay single. The timestamp is in microseconds since 1970:
// 1,705,314,600 seconds is 2024-01-15 10:30:00.
TEST(RenderSqlLiteral, EachValueKindHasItsForm) {
  struct Case {
    Value value;
    std::string text;
  };
  const float elements[] = {1.0f, 2.0f, 3.0f};
  const std::uint8_t blob[] = {1, 2};
  for (const Case& c :
       {Case{Value::null(), "NULL"}, Case{Value::integer(-7), "-7"}, Case{Value::real(2.0), "2"},
        Case{Value::real(0.5), "0.5"}, Case{Value::real(1e20), "100000000000000000000"},
        Case{Value::real(1e-7), "0.0000001"}, Case{Value::real(std::nan("")), "NaN"},
        Case{Value::real(std::numeric_limits<double>::infinity()), "inf"},
        Case{Value::real(-std::numeric_limits<double>::infinity()), "-inf"},
        Case{Value::text("it's"), "'it's'"}, Case{Value::blob(blob), "BLOB"},
        Case{Value::boolean(true), "true"}, Case{Value::boolean(false), "false"},
        Case{Value::date(0), "DATE '1970-01-01'"},
        Case{Value::timestamp(1'705'314'600'000'000), "TIMESTAMP '2024-01-15 10:30:00'"},
        Case{Value::interval(Interval{1, 2, 3'000'000}), "INTERVAL '1 mon 2 days 00:00:03'"},
        Case{Value::json("{\"a\":1}"), "JSON '{\"a\":1}'"},
        Case{Value::vector(elements), "VECTOR(3)"}}) {
    EXPECT_EQ(render_sql_literal(c.value), c.text);
  }
}

// Columns id, a, b and c take positions 0 to 3, with id as the primary key, so key_columns {1, 2,
// 3} in the next test reads as a, b, c.
TableSchema abc_table() {
  TableSchema table;
  table.name = "t";
  for (std::string name : {"id", "a", "b", "c"}) {
    ColumnSchema column;
    column.name = name;
    column.position = static_cast<std::uint16_t>(table.columns.size());
    table.columns.push_back(std::move(column));
  }
  table.primary_key = {0};
  return table;
}

// Plans are built by hand and passed straight to the formatter, so the planner has no part in the
// result.
TEST(DescribeScanPlan, IndexLinesShowEqualitiesThenTheNextColumnsBounds) {
  const TableSchema table = abc_table();
  ScanPlan::IndexScan index;
  index.index_name = "t_abc";
  index.key_columns = {1, 2, 3};
  index.eq_count = 2;
  index.range_bounds = {RangeBound{BinaryOperator::Gt, Value::integer(1)},
                        RangeBound{BinaryOperator::Lt, Value::integer(9)}};
  EXPECT_EQ(describe_scan_plan("t", std::nullopt, ScanPlan{index}, table, std::nullopt),
            "SEARCH TABLE t USING INDEX t_abc (a = ?, b = ?, c > ?, c < ?)");
  // No key columns are set, so the line has no parentheses. The alias "T" equals the table name
  // once case is folded and adds no "AS".
  ScanPlan::IndexScan expression;
  expression.index_name = "t_lower";
  EXPECT_EQ(describe_scan_plan("t", "T", ScanPlan{expression}, table, 12),
            "SEARCH TABLE t USING INDEX t_lower of 12 rows");
  // One value pairs with the one key column, and the alias "x" does differ, so "AS x" appears. The
  // value is text although nothing here gives id a type: the formatter only prints it.
  ScanPlan::PkPrefix prefix;
  prefix.prefix_values = {Value::text("k")};
  EXPECT_EQ(describe_scan_plan("t", "x", ScanPlan{prefix}, table, std::nullopt),
            "SEARCH TABLE t AS x USING PRIMARY KEY PREFIX (id = 'k')");
  // A row count of 0 is a present value and must be shown, unlike std::nullopt in the cases
  // before.
  EXPECT_EQ(describe_scan_plan("t", std::nullopt, ScanPlan{ScanPlan::InvertedScan{}}, table, 0),
            "SEARCH TABLE t USING INVERTED INDEX of 0 rows");
}

// Covers both shapes of the annotation, with and without "scanned=", and that the second line is
// left as it was. 1,234,567 ns rounds up to 1.235 ms.
TEST(FormatActualTime, AppendsToTheFirstLineOnly) {
  QueryResult plan = plan_result({"SCAN TABLE t rows=4", "FILTER"});
  format_actual_time(plan, AnalyzeFigures{std::nullopt, 1'234'567, 0});
  EXPECT_EQ(plan.rows[0][0].as_text(), "SCAN TABLE t rows=4 (actual time=1.235ms emitted=0)");
  EXPECT_EQ(plan.rows[1][0].as_text(), "FILTER");
  QueryResult scanned = plan_result({"DELETE FROM SCAN TABLE t rows=4"});
  // Exactly three seconds checks the whole-second part of the conversion, with a remainder of
  // zero.
  format_actual_time(scanned, AnalyzeFigures{9, 3'000'000'000, 4});
  EXPECT_EQ(scanned.rows[0][0].as_text(),
            "DELETE FROM SCAN TABLE t rows=4 (actual time=3000.000ms scanned=9 emitted=4)");
  // A plan without rows must pass through without its first row being read.
  QueryResult empty = plan_result({});
  format_actual_time(empty, AnalyzeFigures{});
  EXPECT_TRUE(empty.rows.empty());
}

class ExplainAnalyzeTest : public testing::InsertTest {
 protected:
  // Executes the statement and returns the first cell of its result. A failed execution or an
  // empty result is recorded as a test failure and gives an empty string, so the caller's own
  // check still runs. Each call runs the SQL again, which matters for statements that change data.
  std::string first_line(std::string_view sql) {
    auto result = conn->execute(sql, {});
    EXPECT_TRUE(result.has_value()) << sql << ": " << result.error().message();
    if (!result) return {};
    const auto& rows = std::get<QueryResult>(result->node).rows;
    EXPECT_FALSE(rows.empty());
    return rows.empty() ? std::string() : std::string(rows[0][0].as_text());
  }
};

// An empty table has nothing to scan, so the expected line has no "scanned=" at all, not
// "scanned=0".
TEST_F(ExplainAnalyzeTest, RunsTheStatementAndCountsWhatItRead) {
  run("CREATE TABLE empty (id INTEGER PRIMARY KEY)");
  EXPECT_TRUE(std::regex_match(
      first_line("EXPLAIN ANALYZE SELECT * FROM empty"),
      std::regex(R"(SCAN TABLE empty rows=0 \(actual time=\d+\.\d{3}ms emitted=0\))")))
      << first_line("EXPLAIN ANALYZE SELECT * FROM empty");

  run("CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER)");
  run("INSERT INTO t VALUES (1, 1), (2, 2), (3, 3)");
  // Held in a variable because a second run would find the matching rows already gone. Rows 1 and
  // 2 satisfy a < 3, hence emitted=2, while rows=3 is the table's size before the delete. The
  // pattern accepts the line with or without a scanned figure.
  const std::string deleted = first_line("EXPLAIN ANALYZE DELETE FROM t WHERE a < 3");
  EXPECT_TRUE(std::regex_match(
      deleted,
      std::regex(
          R"(DELETE FROM SCAN TABLE t rows=3 \(actual time=\d+\.\d{3}ms( scanned=\d+)? emitted=2\))")))
      << deleted;
  // Only the third row remains, which shows that ANALYZE really carried out the delete.
  EXPECT_EQ(row_texts("t"), std::vector<std::string>{"3|3"});
}

// The refusal depends on the inner statement: within the same read-only transaction, ANALYZE of a
// SELECT still runs and returns its one row.
TEST_F(ExplainAnalyzeTest, AChangeInsideAReadOnlyTransactionIsRefusedBeforeItRuns) {
  run("CREATE TABLE t (id INTEGER PRIMARY KEY)");
  run("INSERT INTO t VALUES (1)");
  run("BEGIN READ ONLY");
  auto refused = conn->execute("EXPLAIN ANALYZE DELETE FROM t", {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "unsupported: EXPLAIN ANALYZE of a mutating statement inside a read-only transaction");
  EXPECT_NE(first_line("EXPLAIN ANALYZE SELECT * FROM t").find("emitted=1"), std::string::npos);
  run("COMMIT");
  // Read after the transaction ends, the row is still there, so the refused delete changed
  // nothing.
  EXPECT_EQ(row_texts("t"), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace keldorn::sql
