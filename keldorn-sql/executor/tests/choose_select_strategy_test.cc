// The strategy chooser's rule table, code by code: for each code a statement whose
// conditions hold, and beside it the statements one condition short, which fall to a
// later rule. The table is read from its schema only: no rows are needed to choose.
#include "keldorn-sql/executor/helpers/choose_select_strategy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "keldorn-sql/executor/tests/scan_test_support.h"

namespace keldorn::sql {
namespace {

using namespace scan_testing;
using C = SelectStrategyCode;

// t(id INTEGER PRIMARY KEY, g INTEGER, v INTEGER, name TEXT NOCASE, r REAL,
// w INTEGER VIRTUAL, embedding VECTOR(4)) with an L2 ANN index on embedding.
TableSchema strategy_table() {
  // Each entry starts with the column name, and what is left out takes its default. The expression
  // "v * 2" is what makes w virtual, and name carries NoCase, so the rule table can set a stored
  // column against a computed one and a collated column against plain ones.
  TableSchema t = table_of({{"id"},
                            {"g"},
                            {"v"},
                            {"name", ValueTag::Text, {}, {}, true, Collation::NoCase},
                            {"r", ValueTag::Real},
                            {"w", ValueTag::Integer, "v * 2"},
                            {"embedding", ValueTag::Vector}});
  // Column 6, counted from zero, is embedding, the last entry above. Its width of 4 matches the
  // vector that Q casts in the queries below. A column inserted ahead of it would shift this index
  // and the one in the key part, so both have to move together.
  t.columns[6].data_type = DataType::vector(4);
  IndexDef ann;
  ann.name = "t_ann";
  ann.key_parts.push_back(ColumnKey{6, Collation::Binary});
  // The metric decides between two rules: ordering by <-> finds this L2 index and gives AnnTopK,
  // while <=> has no index of its metric here and falls to the exact VectorTopK.
  ann.kind.node = IndexKind::Inverted{InvertedKind{InvertedKind::Ann{AnnMetric::L2}}};
  t.indexes.push_back(std::move(ann));
  return t;
}

// A statement with the outcome the chooser must give for it: either a code together with its row
// cap, or an error message.
struct RuleCase {
  const char* name;
  const char* sql;
  // Not compared when error is set, so the General written in those rows makes no claim about the
  // strategy.
  C code;
  // Left out, it demands that the strategy has no cap, rather than skipping the check. The
  // TopKScan rows rely on this: "LIMIT 10" there must leave the strategy's own row_cap empty.
  std::optional<std::uint64_t> row_cap = std::nullopt;
  // When set, choosing itself must fail with exactly this text. A null pointer means that a
  // strategy is expected.
  const char* error = nullptr;
};

// GoogleTest finds this overload through the argument's namespace and prints the statement when a
// case fails, where it would otherwise dump the bytes of the struct.
void PrintTo(const RuleCase& c, std::ostream* os) {
  *os << c.sql;
}

class StrategyRuleTest : public ::testing::TestWithParam<RuleCase> {};

// Checks one statement from parse to plan: the error path ends the case early, otherwise the code,
// the cap and the presence of all five optional plans are compared.
TEST_P(StrategyRuleTest, ChoosesTheRulesCode) {
  const RuleCase& c = GetParam();
  // Built anew for each case, so no case can see a schema that another one has changed.
  const TableSchema table = strategy_table();
  auto strategy = choose_select_strategy(select_of(c.sql), table);
  // Some faults in a statement must surface while the strategy is chosen, before anything is
  // executed: "ORDER BY 2" over one output column, or a LIMIT given as text.
  if (c.error != nullptr) {
    ASSERT_FALSE(strategy.has_value()) << c.sql;
    EXPECT_EQ(strategy.error().message(), c.error);
    return;
  }
  ASSERT_TRUE(strategy.has_value()) << strategy.error().message();
  // The cast lets a failure print both codes as numbers, which can be looked up against the
  // numbered groups in the case table; the statement is added to the message.
  EXPECT_EQ(static_cast<int>(strategy->code), static_cast<int>(c.code)) << c.sql;
  EXPECT_EQ(strategy->row_cap, c.row_cap);
  // Each code comes with its own plan and no other.
  EXPECT_EQ(strategy->stream_aggregate.has_value(), c.code == C::StreamAggregate);
  EXPECT_EQ(strategy->stream_group_by.has_value(), c.code == C::StreamGroupBy);
  EXPECT_EQ(strategy->ann.has_value(), c.code == C::AnnTopK);
  EXPECT_EQ(strategy->vector_order.has_value(), c.code == C::VectorTopK);
  // Taken together, these five checks also cover the codes that have no plan here: for General,
  // GeneralPkOrdered and CountFromCatalog all five must be empty. A rule that fills in its plan
  // and then gives way to a later rule would fail on the leftover.
  EXPECT_EQ(strategy->topk.has_value(), c.code == C::TopKScan);
}

// A macro and not a constant, because adjacent string literals join only at compile time: the
// query text before and after Q has to merge with it into one const char*. It is undefined again
// after the table.
#define Q "CAST('[1,2,3,4]' AS VECTOR(4))"

// Cases are grouped by the code they probe, and near misses sit beside the hits: COUNT(*) alone is
// answered from the catalog, but a WHERE or a second COUNT(*) moves it to StreamAggregate. The cap
// counts skipped rows too, so LIMIT 5 OFFSET 2 gives 7, while LIMIT 3 over a key range in key
// order gives 3. Names become test names, so they must be unique and free of spaces and
// punctuation. A new rule placed ahead of others can change the code of rows in later groups.
INSTANTIATE_TEST_SUITE_P(
    Rules, StrategyRuleTest,
    ::testing::Values(
        // ORDER BY references to the output are checked before any rule.
        RuleCase{"OrdinalOutOfRange", "SELECT id FROM t ORDER BY 2", C::General, std::nullopt,
                 "invalid value: ORDER BY position 2 out of range"},
        // 0 and 1: the general path, capped when rows may stream in key order.
        RuleCase{"GeneralWholeTable", "SELECT * FROM t", C::General},
        RuleCase{"GeneralKeyOrderCapped", "SELECT * FROM t LIMIT 5 OFFSET 2", C::GeneralPkOrdered,
                 7},
        RuleCase{"GeneralGroupedByText", "SELECT name, COUNT(*) FROM t GROUP BY name", C::General},
        // 2: COUNT(*) alone, whatever LIMIT, OFFSET and ORDER BY say.
        RuleCase{"CountStar", "SELECT COUNT(*) FROM t", C::CountFromCatalog},
        RuleCase{"CountStarAliasLimitZero", "SELECT COUNT(*) AS n FROM t LIMIT 0",
                 C::CountFromCatalog},
        // 3: aggregates without GROUP BY, folded as the scan goes.
        RuleCase{"CountStarUnderWhere", "SELECT COUNT(*) FROM t WHERE v > 0", C::StreamAggregate},
        RuleCase{"TwoCountStars", "SELECT COUNT(*), COUNT(*) FROM t", C::StreamAggregate},
        RuleCase{"EveryAggregate",
                 "SELECT COUNT(v), SUM(v), AVG(r), MIN(name), MAX(id) FROM t WHERE id BETWEEN 1 "
                 "AND 9",
                 C::StreamAggregate},
        RuleCase{"OrderLimitOffsetAndDistinctNotLookedAt",
                 "SELECT DISTINCT SUM(v) FROM t ORDER BY 1 LIMIT 1 OFFSET 0", C::StreamAggregate},
        RuleCase{"OrderByAnExpression", "SELECT MIN(name) FROM t ORDER BY MAX(v)",
                 C::StreamAggregate},
        RuleCase{"DistinctArgument", "SELECT COUNT(DISTINCT v) FROM t", C::General},
        RuleCase{"FilterClause", "SELECT SUM(v) FILTER (WHERE v > 0) FROM t", C::General},
        RuleCase{"ExpressionArgument", "SELECT SUM(v + 1) FROM t", C::General},
        RuleCase{"ExpressionOverAggregates", "SELECT SUM(v) + 1 FROM t", C::General},
        RuleCase{"ConstantBesideAggregate", "SELECT COUNT(*), 1 FROM t", C::General},
        RuleCase{"AggregateOfVirtualColumn", "SELECT SUM(w) FROM t", C::General},
        RuleCase{"QualifiedArgument", "SELECT MAX(t.v) FROM t", C::StreamAggregate},
        RuleCase{"AggregateBesideBareColumn", "SELECT g, SUM(v) FROM t", C::General},
        RuleCase{"AggregateWithHaving", "SELECT SUM(v) FROM t HAVING SUM(v) > 1", C::General},
        RuleCase{"AggregateOrdered", "SELECT SUM(v) FROM t ORDER BY 1", C::StreamAggregate},
        RuleCase{"AggregateOrderedOutOfRange", "SELECT SUM(v) FROM t ORDER BY 2", C::General,
                 std::nullopt, "invalid value: ORDER BY position 2 out of range"},
        RuleCase{"JsonAggregate", "SELECT JSON_AGG(v) FROM t", C::General},
        RuleCase{"WindowOverAggregate", "SELECT SUM(v) OVER () FROM t", C::General},
        // 4: one INTEGER group column.
        RuleCase{"GroupByInteger", "SELECT g, COUNT(*), SUM(v) FROM t GROUP BY g",
                 C::StreamGroupBy},
        RuleCase{"GroupByUnderOneComparison", "SELECT g, MAX(name) FROM t WHERE v > 3 GROUP BY g",
                 C::StreamGroupBy},
        RuleCase{"GroupByPosition", "SELECT g, MAX(name) FROM t GROUP BY 1", C::General},
        RuleCase{"GroupByWithLimit", "SELECT g, COUNT(*) FROM t GROUP BY g LIMIT 10", C::General},
        RuleCase{"GroupByWithOffset", "SELECT g, COUNT(*) FROM t GROUP BY g OFFSET 1", C::General},
        RuleCase{"GroupByDistinct", "SELECT DISTINCT COUNT(*) FROM t GROUP BY g", C::General},
        RuleCase{"GroupByUnderTwoConjuncts",
                 "SELECT g, COUNT(*) FROM t WHERE v = 1 AND id = 2 GROUP BY g", C::General},
        RuleCase{"GroupByUnderBetween",
                 "SELECT g, COUNT(*) FROM t WHERE v BETWEEN 1 AND 2 GROUP BY g", C::General},
        RuleCase{"GroupByText", "SELECT name, COUNT(*) FROM t GROUP BY name", C::General},
        RuleCase{"GroupByVirtual", "SELECT w, COUNT(*) FROM t GROUP BY w", C::General},
        RuleCase{"GroupedDistinctArgument", "SELECT g, COUNT(DISTINCT v) FROM t GROUP BY g",
                 C::General},
        RuleCase{"GroupedFilterClause", "SELECT g, SUM(v) FILTER (WHERE v > 0) FROM t GROUP BY g",
                 C::General},
        RuleCase{"GroupedAggregateOfVirtual", "SELECT g, SUM(w) FROM t GROUP BY g", C::General},
        RuleCase{"GroupByKeyColumn", "SELECT id, COUNT(v) FROM t GROUP BY id", C::StreamGroupBy},
        RuleCase{"GroupByKeyColumnExpression", "SELECT id + 1, COUNT(v) FROM t GROUP BY id",
                 C::General},
        RuleCase{"GroupedKeyAccumulatorOfText", "SELECT g, MIN(name) FROM t GROUP BY g",
                 C::StreamGroupBy},
        RuleCase{"GroupByTwoColumns", "SELECT g, v, COUNT(*) FROM t GROUP BY g, v", C::General},
        RuleCase{"GroupByExpression", "SELECT COUNT(*) FROM t GROUP BY g + 1", C::General},
        RuleCase{"GroupedOtherColumn", "SELECT v, COUNT(*) FROM t GROUP BY g", C::General},
        RuleCase{"GroupedOrdered", "SELECT g, COUNT(*) FROM t GROUP BY g ORDER BY g",
                 C::StreamGroupBy},
        RuleCase{"GroupedOrderedByOutput",
                 "SELECT g, COUNT(*) AS n FROM t GROUP BY g ORDER BY n, 1", C::StreamGroupBy},
        RuleCase{"GroupedOrderedByExpression",
                 "SELECT g, COUNT(*) FROM t GROUP BY g ORDER BY COUNT(*)", C::General},
        RuleCase{"GroupedOrderedByOtherColumn", "SELECT g, COUNT(*) FROM t GROUP BY g ORDER BY v",
                 C::General},
        RuleCase{"GroupedOrderedByKeyNotInOutput", "SELECT COUNT(*) FROM t GROUP BY g ORDER BY g",
                 C::General},
        RuleCase{"GroupedOrderedOutOfRange", "SELECT g, COUNT(*) FROM t GROUP BY g ORDER BY 3",
                 C::General, std::nullopt, "invalid value: ORDER BY position 3 out of range"},
        RuleCase{"GroupedHaving", "SELECT g FROM t GROUP BY g HAVING COUNT(*) > 1", C::General},
        // 5: ANN top-k through the index.
        RuleCase{"AnnTopK", "SELECT id FROM t ORDER BY embedding <-> " Q " LIMIT 3", C::AnnTopK},
        // 6: exact vector top-k where no index of the metric exists.
        RuleCase{"ExactVectorTopK", "SELECT id FROM t ORDER BY embedding <=> " Q " LIMIT 3",
                 C::VectorTopK},
        RuleCase{"VectorWithoutLimit", "SELECT id FROM t ORDER BY embedding <-> " Q, C::General},
        // 7: one walk keeping the best rows.
        RuleCase{"TopKScan", "SELECT id, name FROM t ORDER BY name LIMIT 10", C::TopKScan},
        RuleCase{"SortWithoutLimit", "SELECT id FROM t ORDER BY name", C::General},
        RuleCase{"TopKTwoOrderTerms", "SELECT id FROM t ORDER BY name, v LIMIT 2", C::General},
        RuleCase{"TopKDistinct", "SELECT DISTINCT name FROM t ORDER BY name LIMIT 2", C::General},
        RuleCase{"TopKGrouped", "SELECT name FROM t GROUP BY name ORDER BY name LIMIT 2",
                 C::General},
        RuleCase{"TopKWindow", "SELECT ROW_NUMBER() OVER () FROM t ORDER BY v LIMIT 2", C::General},
        RuleCase{"TopKOrderByExpression", "SELECT id FROM t ORDER BY lower(name) LIMIT 2",
                 C::General},
        RuleCase{"TopKOrderByVirtual", "SELECT id FROM t ORDER BY w LIMIT 2", C::General},
        RuleCase{"TopKOrderByOrdinal", "SELECT id, v FROM t ORDER BY 2 DESC LIMIT 2", C::TopKScan},
        RuleCase{"TopKBadLimit", "SELECT id FROM t ORDER BY v LIMIT 'a'", C::General, std::nullopt,
                 "type mismatch: expected INTEGER, got TEXT"},
        // The WHERE of a top-k walk: one predicate pushed down whole, read by a full walk.
        RuleCase{"TopKComparisonPushed", "SELECT id FROM t WHERE v > 1 ORDER BY name LIMIT 3",
                 C::TopKScan},
        RuleCase{"TopKBetweenPushed", "SELECT id FROM t WHERE r BETWEEN 1 AND 2 ORDER BY v LIMIT 3",
                 C::TopKScan},
        RuleCase{"TopKKeyOutsideARange", "SELECT id FROM t WHERE id <> 4 ORDER BY v LIMIT 3",
                 C::TopKScan},
        RuleCase{"TopKTwoConjuncts", "SELECT id FROM t WHERE v > 1 AND g > 2 ORDER BY name LIMIT 3",
                 C::General},
        RuleCase{"TopKDisjunction", "SELECT id FROM t WHERE v = 1 OR v = 2 ORDER BY name LIMIT 3",
                 C::General},
        RuleCase{"TopKCollatedWhere", "SELECT id FROM t WHERE name = 'a' ORDER BY v LIMIT 3",
                 C::General},
        RuleCase{"TopKKeyRange", "SELECT id FROM t WHERE id > 1 ORDER BY name LIMIT 3", C::General},
        RuleCase{"TopKKeyLookup", "SELECT id FROM t WHERE id = 1 ORDER BY name LIMIT 3",
                 C::General},
        RuleCase{"TopKKeyRangeInKeyOrder", "SELECT id FROM t WHERE id > 1 ORDER BY id LIMIT 3",
                 C::GeneralPkOrdered, 3}),
    [](const auto& info) { return std::string(info.param.name); });

#undef Q

}  // namespace
}  // namespace keldorn::sql
