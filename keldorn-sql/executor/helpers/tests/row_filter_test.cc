/*
 * Holds RowFilter to the verdicts of eval_expr, so no expected verdict is written down in the
 * cases. Each test parses or builds a clause, makes a column map from the fixed schema, constructs
 * the filter, and compares its verdict or error text with that of the evaluator for every sample
 * row. The cases state separately which clauses the filter must compile.
 */
#include "keldorn-sql/executor/helpers/row_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "keldorn-sql/eval/collated_comparison.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/parser/convert_expr.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/condition_truth.h"

namespace keldorn::sql {
namespace {

struct FilterCase {
  const char* name;
  const char* where;
  bool compiled;
};

void PrintTo(const FilterCase& c, std::ostream* os) {
  *os << c.where;
}

// Builds the schema whose order the sample rows follow: n, r, t, nc. Moving a column here means
// moving its value in each row as well.
std::vector<ColumnSchema> columns() {
  std::vector<ColumnSchema> out;
  auto add = [&](const char* name, ValueTag tag, Collation collation) {
    ColumnSchema c;
    c.name = name;
    c.data_type = DataType::of(tag);
    c.collation = collation;
    // The size is read before the push, so n gets position 0 and nc, the fourth column, gets 3.
    c.position = static_cast<std::uint16_t>(out.size());
    out.push_back(c);
  };
  add("n", ValueTag::Integer, Collation::Binary);
  add("r", ValueTag::Real, Collation::Binary);
  add("t", ValueTag::Text, Collation::Binary);
  add("nc", ValueTag::Text, Collation::NoCase);
  return out;
}

// NULLs, Integer against Real, NaN, letter case, and values of another kind than the
// column's, as a non-strict table may hold.
std::vector<std::vector<Value>> rows() {
  const Value nan = Value::real(std::nan(""));
  return {
      {Value::integer(2), Value::real(2.0), Value::text("abc"), Value::text("ABC")},
      {Value::integer(3), Value::real(0.5), Value::text("ABC"), Value::text("abd")},
      {Value::null(), nan, Value::null(), Value::text("b")},
      {Value::integer(-1), Value::null(), Value::text("b"), Value::null()},
      {Value::real(2.5), Value::integer(7), Value::integer(5), Value::text("Abc")},
      {Value::text("2"), Value::real(-0.0), Value::text(""), Value::text("")},
  };
}

// The evaluator's verdict on the whole clause: "true", "false", or its error.
std::string evaluated(const Expr& where, const ColumnMap& map, const std::vector<Value>& row) {
  EvalContext context;
  context.columns = &map;
  context.row = row;
  auto value = eval_expr(where, context);
  // An error becomes its message, so a row on which the evaluator fails is matched only by a
  // filter that fails with the same text.
  if (!value) return value.error().message();
  // The clause's value is reduced to pass or not pass, so a NULL result has no text of its own
  // here.
  return condition_truth(*value) ? "true" : "false";
}

class RowFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(RowFilterTest, AgreesWithTheEvaluator) {
  const FilterCase& c = GetParam();
  // The parser is given no schema, so nosuch = 1 has to parse too, and a complaint about the name
  // can only arise later.
  auto where = parse_expression(c.where);
  ASSERT_TRUE(where.has_value()) << where.error().message();
  std::vector<ColumnSchema> schema = columns();
  ColumnMap map = build_column_map(schema);
  RowFilter filter(*where, map, nullptr);
  // Matching verdicts alone would not show that a clause had stopped compiling, so the flag is
  // checked by itself.
  EXPECT_EQ(filter.compiled(), c.compiled);
  std::size_t i = 0;
  for (const auto& row : rows()) {
    auto passes = filter.passes(row);
    std::string got = !passes ? passes.error().message() : (*passes ? "true" : "false");
    EXPECT_EQ(got, evaluated(*where, map, row)) << "row " << i;
    ++i;
  }
}

// Comparisons of a column with a constant, null tests of a column, and AND or OR chains of these
// are expected to compile; arithmetic, two columns, COLLATE and an AND inside an OR are not. In
// IntegerBounds n = 2 meets all four bounds and n = 3 fails n < 3, while the real 2.5 fails only n
// <= 2, so bounds narrowed to a range of integers must still turn 2.5 away.
INSTANTIATE_TEST_SUITE_P(
    Clauses, RowFilterTest,
    ::testing::Values(
        FilterCase{"Greater", "n > 2", true}, FilterCase{"ConstantOnTheLeft", "2 < n", true},
        FilterCase{"IntegralReal", "n = 2.0", true}, FilterCase{"NotEqual", "n <> 3", true},
        FilterCase{"RealColumn", "r >= 1", true}, FilterCase{"RealAgainstZero", "r <= 0", true},
        FilterCase{"BinaryText", "t = 'abc'", true}, FilterCase{"NocaseText", "nc = 'ABC'", true},
        FilterCase{"NocaseOnTheRight", "'abc' <= nc", true},
        FilterCase{"TextAgainstNumber", "t > 5", true},
        FilterCase{"NumberAgainstText", "n < 'x'", true},
        FilterCase{"AgainstNull", "n = NULL", true},
        FilterCase{"IntegerBounds", "n >= 0 AND n < 3 AND 3 >= n AND n <= 2", true},
        FilterCase{"IntegerEquality", "n = 3", true},
        FilterCase{"Conjunction", "nc > 'b' AND n <= 5 AND r <> 2", true},
        FilterCase{"ColumnAgainstColumn", "r < n", false},
        FilterCase{"ExplicitCollate", "t = 'ABC' COLLATE NOCASE", false},
        FilterCase{"NullTestInTheChain", "n > 1 AND t IS NULL", true},
        FilterCase{"NotNullTests", "r IS NOT NULL AND nc IS NOT NULL", true},
        FilterCase{"NullTestOfAnExpression", "n + 1 IS NULL", false},
        FilterCase{"Disjunction", "n > 2 OR t = 'b'", true},
        FilterCase{"NullTestOrComparison", "r IS NULL OR r > 1", true},
        FilterCase{"ThreeWayDisjunction", "n < 0 OR nc = 'abd' OR t > 5", true},
        FilterCase{"DisjunctionInTheChain", "n > 1 AND (t IS NULL OR t = 'ABC') AND nc IS NOT NULL",
                   true},
        FilterCase{"DisjunctionOfAnExpression", "n > 2 OR n + 1 = 3", false},
        FilterCase{"DisjunctionOfAConjunction", "n > 2 OR (t = 'b' AND r < 1)", false},
        FilterCase{"UnknownColumn", "nosuch = 1", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A prepared IN set (what an IN subquery becomes once it has run) over one column,
// alone or beside a comparison: every row gets the evaluator's verdict.
struct InSetCase {
  const char* name;
  const char* column;
  std::vector<Value> members;
  bool negated;
  // The collation handed to the set, which may differ from the column's own: NocaseColumn passes
  // Binary for nc, and SetCollationOnBinaryColumn passes NoCase for t.
  Collation collation;
  const char* also;  // a further conjunct, or null
};

void PrintTo(const InSetCase& c, std::ostream* os) {
  *os << c.name;
}

class RowFilterInSetTest : public ::testing::TestWithParam<InSetCase> {};

TEST_P(RowFilterInSetTest, AgreesWithTheEvaluator) {
  const InSetCase& c = GetParam();
  auto needle = parse_expression(c.column);
  ASSERT_TRUE(needle.has_value());
  // The members are Values already, so only the needle, a column name, goes through the parser.
  Expr where = build_in_set(std::move(*needle), c.members, c.negated, c.collation);
  // The set moves into the left side of an AND and the result replaces where, so the filter and
  // the evaluator both judge the joined clause.
  if (c.also != nullptr) {
    auto other = parse_expression(c.also);
    ASSERT_TRUE(other.has_value());
    where = Expr(Expr::BinaryOp{Box<Expr>(std::move(where)), BinaryOperator::And,
                                Box<Expr>(std::move(*other))});
  }
  std::vector<ColumnSchema> schema = columns();
  ColumnMap map = build_column_map(schema);
  RowFilter filter(where, map, nullptr);
  // There is no flag in these cases: every set, alone or beside r > 1, has to compile.
  EXPECT_TRUE(filter.compiled());
  std::size_t i = 0;
  for (const auto& row : rows()) {
    auto passes = filter.passes(row);
    std::string got = !passes ? passes.error().message() : (*passes ? "true" : "false");
    EXPECT_EQ(got, evaluated(where, map, row)) << "row " << i;
    ++i;
  }
}

// RealMemberMeetsInteger sets the member 3.0 against the Integer 3 of the second row.
// NegatedWithNull matters because in standard SQL n NOT IN (2, NULL) is false for 2 and unknown,
// not true, for 3, so neither passes.
INSTANTIATE_TEST_SUITE_P(
    Sets, RowFilterInSetTest,
    ::testing::Values(
        InSetCase{"Integers",
                  "n",
                  {Value::integer(2), Value::integer(-1)},
                  false,
                  Collation::Binary,
                  nullptr},
        InSetCase{
            "RealMemberMeetsInteger", "n", {Value::real(3.0)}, false, Collation::Binary, nullptr},
        InSetCase{"NegatedWithNull",
                  "n",
                  {Value::integer(2), Value::null()},
                  true,
                  Collation::Binary,
                  nullptr},
        InSetCase{"NocaseColumn", "nc", {Value::text("abc")}, false, Collation::Binary, nullptr},
        InSetCase{"SetCollationOnBinaryColumn",
                  "t",
                  {Value::text("ABC")},
                  false,
                  Collation::NoCase,
                  nullptr},
        InSetCase{"MixedKinds",
                  "t",
                  {Value::text("b"), Value::integer(5), Value::real(2.0)},
                  false,
                  Collation::Binary,
                  nullptr},
        InSetCase{"EmptySet", "r", {}, false, Collation::Binary, nullptr},
        InSetCase{"BesideAComparison",
                  "n",
                  {Value::integer(2), Value::integer(3)},
                  false,
                  Collation::Binary,
                  "r > 1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorn::sql
