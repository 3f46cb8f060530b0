// What the fused aggregate and group-by planners put in their plans, case by case:
// where each input is read (nothing, a key component, a stored cell), the DEFAULT a
// row stored before its column read, the columns decoded, whether the accumulators
// merge across threads, the predicate pushed to the stored bytes, and the ORDER BY
// ordinals. A statement of another shape gets no plan; a wrong ORDER BY reference fails.
#include "keldorn-sql/executor/helpers/stream_aggregate_plan.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "keldorn-sql/conversions/value_text.h"
#include "keldorn-sql/executor/tests/scan_test_support.h"

namespace keldorn::sql {
namespace {

using namespace scan_testing;

// p(id INTEGER PRIMARY KEY, a INTEGER, r REAL, name TEXT NOCASE DEFAULT 'x',
// d INTEGER DEFAULT 7, rnd INTEGER DEFAULT random(), w INTEGER VIRTUAL, dt DATE,
// iv INTERVAL, rd REAL DEFAULT 1.5).
TableSchema plan_table() {
  // The key id takes no cell, so a stored cell's index is the column's position less one. The
  // virtual w still counts: dt at position 7 is expected in cell6, not cell5. Adding or moving a
  // column here shifts the numbers in the expected texts of both case lists.
  return table_of({{"id"},
                   {"a"},
                   {"r", ValueTag::Real},
                   {"name", ValueTag::Text, {}, "'x'", true, Collation::NoCase},
                   {"d", ValueTag::Integer, {}, "7"},
                   {"rnd", ValueTag::Integer, {}, "random()"},
                   {"w", ValueTag::Integer, "a * 2"},
                   {"dt", ValueTag::Date},
                   {"iv", ValueTag::Interval},
                   {"rd", ValueTag::Real, {}, "1.5"}},
                  {0}, "p");
}

std::string location_text(const InputLocation& location) {
  switch (location.tag) {
    case InputTag::None:
      return "none";
    case InputTag::Key:
      return fmt::format("key{}", location.index);
    case InputTag::Cell:
      return fmt::format("cell{}", location.index);
  }
  // Reached only for a tag outside the three cases above; the question mark then fails the text
  // comparison.
  return "?";
}

// Joins the entries with spaces in aggregate order, so a plan is compared as one string. For
// SUM(d), COUNT(d) it gives "cell3=7 cell3=7"; the part after the equals sign appears only where
// the entry holds a default for short rows.
std::string entries_text(std::span<const AggregateEntry> entries) {
  std::string out;
  for (const AggregateEntry& entry : entries) {
    if (!out.empty()) out += " ";
    out += location_text(entry.input);
    if (entry.short_row_default) out += "=" + display_value(*entry.short_row_default);
  }
  return out;
}

// Positions 0, 1 and 3 give "0,1,3". An empty span gives an empty string, which is what COUNT(*)
// alone expects for its needed columns and a statement without ORDER BY for its ordinals.
std::string positions_text(std::span<const std::size_t> positions) {
  std::string out;
  for (std::size_t p : positions) out += fmt::format("{}{}", out.empty() ? "" : ",", p);
  return out;
}

// Only the kind of the pushed predicate is shown, not its column or constant; both accessors
// returning null means nothing was pushed.
std::string pushed_text(const PushedPredicate& pushed) {
  if (pushed.compare() != nullptr) return "compare";
  if (pushed.between() != nullptr) return "between";
  return "none";
}

// A plan in these cases has at least one aggregate and each prints as some text, even COUNT(*) as
// "none", so an empty inputs can stand for no plan without ambiguity.
struct AggregatePlanCase {
  const char* name;
  const char* sql;
  // Empty: not applicable. Otherwise each aggregate's input, "=default" when it has one.
  const char* inputs = "";
  // Table positions, not cell indexes: a is 1 here and cell0 in inputs.
  const char* needed = "";
  // False only for the case that decodes all ten columns, where the plan is expected to carry no
  // layout.
  bool layout = true;
  bool parallel = true;
  const char* pushed = "none";
  const char* error = nullptr;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the struct; a failing case then shows its SQL instead of raw bytes.
void PrintTo(const AggregatePlanCase& c, std::ostream* os) {
  *os << c.sql;
}

class StreamAggregatePlanTest : public ::testing::TestWithParam<AggregatePlanCase> {};

TEST_P(StreamAggregatePlanTest, HoldsThePlansContents) {
  const AggregatePlanCase& c = GetParam();
  const TableSchema table = plan_table();
  // The result has two levels: the outer one holds an error, the inner optional is empty when the
  // statement's shape is not taken. The checks below peel them in that order, and the double
  // dereference is valid only after both.
  auto plan = plan_stream_aggregate(select_of(c.sql), table, nullptr);
  if (c.error != nullptr) {
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().message(), c.error);
    return;
  }
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  // Wrapped in std::string because comparing the const char pointer with a literal would compare
  // addresses.
  if (std::string(c.inputs).empty()) {
    EXPECT_FALSE(plan->has_value()) << c.sql;
    return;
  }
  ASSERT_TRUE(plan->has_value()) << c.sql;
  const StreamAggregatePlan& p = **plan;
  EXPECT_EQ(entries_text(p.aggregates), c.inputs);
  EXPECT_EQ(positions_text(p.needed_columns), c.needed);
  EXPECT_EQ(p.layout != nullptr, c.layout);
  EXPECT_EQ(p.parallel, c.parallel);
  EXPECT_EQ(pushed_text(p.pushed), c.pushed);
  EXPECT_EQ(p.key_column_count, 1u);
  EXPECT_EQ(p.specs.size(), p.aggregates.size());
}

// The needed text joins the aggregates' inputs with the columns WHERE reads, in table order:
// SUM(a) with id = 3 needs 1 for a and 0 for id, giving "0,1". In these cases a predicate is
// pushed for a lone COUNT(*) under one comparison or BETWEEN; COUNT(a) or a conjunction leaves it
// "none", though a plan is still made. Aggregating a column whose DEFAULT is random() gives no
// plan, as no one constant could stand for it in short rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamAggregatePlanTest,
    ::testing::Values(
        AggregatePlanCase{"EveryKindOfInput", "SELECT COUNT(*), SUM(a), MIN(name), MAX(id) FROM p",
                          "none cell0 cell2=x key0", "0,1,3"},
        AggregatePlanCase{"WhereColumnsAreDecoded", "SELECT SUM(a) FROM p WHERE id = 3", "cell0",
                          "0,1"},
        AggregatePlanCase{"CountStarAloneNeedsNoColumn", "SELECT COUNT(*), COUNT(*) FROM p",
                          "none none", ""},
        AggregatePlanCase{"CountStarPushesAComparison", "SELECT COUNT(*) FROM p WHERE a > 2",
                          "none", "1", true, true, "compare"},
        AggregatePlanCase{"CountStarPushesABetween",
                          "SELECT COUNT(*) FROM p WHERE id BETWEEN 1 AND 10", "none", "0", true,
                          true, "between"},
        AggregatePlanCase{"CountStarUnderAConjunctionPushesNothing",
                          "SELECT COUNT(*) FROM p WHERE a > 2 AND id < 5", "none", "0,1"},
        AggregatePlanCase{"OtherAggregatesPushNothing", "SELECT COUNT(a) FROM p WHERE id = 3",
                          "cell0", "0,1"},
        AggregatePlanCase{"ShortRowsReadTheDefault", "SELECT SUM(d), COUNT(d) FROM p",
                          "cell3=7 cell3=7", "4"},
        AggregatePlanCase{"EveryColumnDecodesWholeRows",
                          "SELECT COUNT(id), COUNT(a), COUNT(r), COUNT(name), COUNT(d), COUNT(dt), "
                          "COUNT(iv), COUNT(rd) FROM p WHERE rnd > w",
                          "key0 cell0 cell1 cell2=x cell3=7 cell6 cell7 cell8=1.5",
                          "0,1,2,3,4,5,6,7,8,9", false, true},
        // Mergeability: AVG never, SUM of INTEGER only, MIN and MAX of ordered kinds.
        AggregatePlanCase{"AvgDoesNotMerge", "SELECT AVG(a) FROM p", "cell0", "1", true, false},
        AggregatePlanCase{"SumOfRealDoesNotMerge", "SELECT SUM(r) FROM p", "cell1", "2", true,
                          false},
        AggregatePlanCase{"SumOfIntegerMerges", "SELECT SUM(a), SUM(d) FROM p", "cell0 cell3=7",
                          "1,4"},
        AggregatePlanCase{"MinOfTextAndDateMerge", "SELECT MIN(name), MAX(dt) FROM p",
                          "cell2=x cell6", "3,7"},
        AggregatePlanCase{"MaxOfRealDoesNotMerge", "SELECT MAX(rd) FROM p", "cell8=1.5", "9", true,
                          false},
        AggregatePlanCase{"MinOfIntervalDoesNotMerge", "SELECT MIN(iv) FROM p", "cell7", "8", true,
                          false},
        // Not applicable.
        AggregatePlanCase{"CountDistinct", "SELECT COUNT(DISTINCT a) FROM p"},
        AggregatePlanCase{"Filter", "SELECT SUM(a) FILTER (WHERE a > 0) FROM p"},
        AggregatePlanCase{"ExpressionArgument", "SELECT SUM(a + 1) FROM p"},
        AggregatePlanCase{"BareColumnBeside", "SELECT a, COUNT(*) FROM p"},
        AggregatePlanCase{"Wildcard", "SELECT * FROM p"},
        AggregatePlanCase{"VirtualColumn", "SELECT SUM(w) FROM p"},
        AggregatePlanCase{"DefaultNotRowConstant", "SELECT SUM(rnd) FROM p"},
        AggregatePlanCase{"GroupBy", "SELECT COUNT(*) FROM p GROUP BY a"},
        AggregatePlanCase{"Having", "SELECT COUNT(*) FROM p HAVING COUNT(*) > 1"},
        AggregatePlanCase{"UnknownColumn", "SELECT SUM(nope) FROM p"},
        AggregatePlanCase{"TwoArguments", "SELECT MAX(a, d) FROM p"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamAggregatePlan, ACancelledStatementFailsBeforeTheLayoutIsBuilt) {
  const TableSchema table = plan_table();
  // Raised before planning starts, so the outcome does not depend on timing. Cancellation has to
  // come back as an error: an empty plan would mean the shape is not applicable and would hide it.
  buffer::CancelFlag cancel{1};
  auto plan = plan_stream_aggregate(select_of("SELECT SUM(a) FROM p"), table, &cancel);
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().message(), "storage error: the operation was cancelled");
}

struct GroupPlanCase {
  const char* name;
  const char* sql;
  // Empty: not applicable. Otherwise "key input[=default] | outputs | accumulator inputs".
  const char* plan = "";
  // Zero-based output positions in ORDER BY order; empty when the statement has none.
  const char* ordinals = "";
  const char* pushed = "none";
  const char* error = nullptr;
};

void PrintTo(const GroupPlanCase& c, std::ostream* os) {
  *os << c.sql;
}

class StreamGroupByPlanTest : public ::testing::TestWithParam<GroupPlanCase> {};

// Writes the group key's input, the outputs and the accumulator inputs, split by bars. SELECT d,
// MAX(id) grouped by d gives "cell3=7 | key acc0 | key0". The acc numbers index the accumulators,
// not the select list, so a key between two aggregates leaves them consecutive: "acc0 key acc1".
std::string group_plan_text(const StreamGroupByPlan& plan) {
  std::string out = location_text(plan.key_input);
  if (plan.key_default) out += fmt::format("={}", *plan.key_default);
  out += " |";
  for (const GroupOutput& output : plan.outputs) {
    out += output.group_key ? " key" : fmt::format(" acc{}", output.accumulator);
  }
  return out + " | " + entries_text(plan.accumulators);
}

TEST_P(StreamGroupByPlanTest, HoldsThePlansContents) {
  const GroupPlanCase& c = GetParam();
  const TableSchema table = plan_table();
  auto plan = plan_stream_group_by(select_of(c.sql), table);
  if (c.error != nullptr) {
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().message(), c.error);
    return;
  }
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  if (std::string(c.plan).empty()) {
    EXPECT_FALSE(plan->has_value()) << c.sql;
    return;
  }
  ASSERT_TRUE(plan->has_value()) << c.sql;
  const StreamGroupByPlan& p = **plan;
  EXPECT_EQ(group_plan_text(p), c.plan);
  std::vector<std::size_t> ordinals;
  for (const OrderByItem& item : p.order_by) {
    // Each ORDER BY term of a plan has to be resolved to an output position, whether it was
    // written as a name, an alias or a number; the check also guards the dereference below.
    ASSERT_TRUE(item.output_ordinal.has_value());
    ordinals.push_back(*item.output_ordinal);
  }
  EXPECT_EQ(positions_text(ordinals), c.ordinals);
  EXPECT_EQ(pushed_text(p.pushed), c.pushed);
  EXPECT_EQ(p.key_column_count, 1u);
}

// ORDER BY a DESC, n, 3 over COUNT(*) AS n, a, SUM(d) resolves to "1,0,2", and p.a shown twice
// resolves to the first, 0. A term with no matching output, such as d or a key left out of the
// select list, gives no plan; a position past the outputs, 3 of 2, is an error instead. WHERE is
// stricter than for plain aggregates: a BETWEEN or a conjunction gives no plan here, while a
// single comparison is pushed.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamGroupByPlanTest,
    ::testing::Values(
        GroupPlanCase{"GroupOfACell", "SELECT a, COUNT(*), SUM(d), MIN(name) FROM p GROUP BY a",
                      "cell0 | key acc0 acc1 acc2 | none cell3=7 cell2=x"},
        GroupPlanCase{"GroupOfTheKey", "SELECT COUNT(a), id FROM p GROUP BY id",
                      "key0 | acc0 key | cell0"},
        GroupPlanCase{"GroupKeyWithAnIntegerDefault", "SELECT d, MAX(id) FROM p GROUP BY d",
                      "cell3=7 | key acc0 | key0"},
        GroupPlanCase{"OneComparisonIsPushed", "SELECT a, COUNT(*) FROM p WHERE 3 < d GROUP BY a",
                      "cell0 | key acc0 | none", "", "compare"},
        GroupPlanCase{"OrderByOutputsAndTheGroupColumn",
                      "SELECT COUNT(*) AS n, a, SUM(d) FROM p GROUP BY a ORDER BY a DESC, n, 3",
                      "cell0 | acc0 key acc1 | none cell3=7", "1,0,2"},
        GroupPlanCase{"OrderByTheFirstKeyOutput",
                      "SELECT a, p.a, COUNT(*) FROM p GROUP BY a ORDER BY p.a",
                      "cell0 | key key acc0 | none", "0"},
        // Not applicable.
        GroupPlanCase{"TextGroup", "SELECT name, COUNT(*) FROM p GROUP BY name"},
        GroupPlanCase{"VirtualGroup", "SELECT w, COUNT(*) FROM p GROUP BY w"},
        GroupPlanCase{"GroupDefaultNotRowConstant", "SELECT rnd, COUNT(*) FROM p GROUP BY rnd"},
        GroupPlanCase{"TwoGroupItems", "SELECT a, d, COUNT(*) FROM p GROUP BY a, d"},
        GroupPlanCase{"QualifiedGroupItem", "SELECT a, COUNT(*) FROM p GROUP BY p.a"},
        GroupPlanCase{"GroupByPosition", "SELECT a, COUNT(*) FROM p GROUP BY 1"},
        GroupPlanCase{"Limit", "SELECT a, COUNT(*) FROM p GROUP BY a LIMIT 10"},
        GroupPlanCase{"Offset", "SELECT a, COUNT(*) FROM p GROUP BY a OFFSET 1"},
        GroupPlanCase{"Distinct", "SELECT DISTINCT a FROM p GROUP BY a"},
        GroupPlanCase{"Having", "SELECT a FROM p GROUP BY a HAVING COUNT(*) > 1"},
        GroupPlanCase{"TwoConjuncts", "SELECT a, COUNT(*) FROM p WHERE a = 1 AND d = 2 GROUP BY a"},
        GroupPlanCase{"BetweenIsNotPushed",
                      "SELECT a, COUNT(*) FROM p WHERE id BETWEEN 1 AND 3 GROUP BY a"},
        GroupPlanCase{"OtherColumnItem", "SELECT d, COUNT(*) FROM p GROUP BY a"},
        GroupPlanCase{"ExpressionItem", "SELECT a + 1, COUNT(*) FROM p GROUP BY a"},
        GroupPlanCase{"ConstantItem", "SELECT a, 1 FROM p GROUP BY a"},
        GroupPlanCase{"Wildcard", "SELECT * FROM p GROUP BY a"},
        GroupPlanCase{"DistinctArgument", "SELECT a, COUNT(DISTINCT d) FROM p GROUP BY a"},
        GroupPlanCase{"AccumulatorDefaultNotRowConstant", "SELECT a, SUM(rnd) FROM p GROUP BY a"},
        GroupPlanCase{"OrderByAnotherColumn", "SELECT a, COUNT(*) FROM p GROUP BY a ORDER BY d"},
        GroupPlanCase{"OrderByKeyNotInOutput", "SELECT COUNT(*) FROM p GROUP BY a ORDER BY a"},
        GroupPlanCase{"OrderByAnAggregate", "SELECT a, COUNT(*) FROM p GROUP BY a ORDER BY SUM(d)"},
        // Failing.
        GroupPlanCase{"OrdinalOutOfRange", "SELECT a, COUNT(*) FROM p GROUP BY a ORDER BY 3", "",
                      "", "none", "invalid value: ORDER BY position 3 out of range"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorn::sql
