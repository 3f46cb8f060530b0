/*
 * Plans SELECT statements over a small docs table and checks which strategy choose_select_strategy
 * picks. Each PlanCase row gives the SQL, a schema builder and the expected outcome. The
 * parameterised test expands $Q, parses, plans, then compares either the error text or the
 * strategy code with the plan fields that go with it. The two plain tests at the end check what a
 * row cannot express: the bytes of a filter key and the order of the leftover conjuncts. No table
 * data is involved, only the statement and the schema.
 */
#include <gtest/gtest.h>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/executor/helpers/choose_select_strategy.h"
#include "keldorn-sql/executor/tests/scan_test_support.h"

namespace keldorn::sql {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace vector_plan_test {

using namespace scan_testing;

// Columns are given by their position in the schema. The order of filters matters too: a filter in
// the plan names its attribute by its place in this list, not by its column number.
IndexDef ann_index(std::uint16_t column, AnnMetric metric, std::vector<std::uint16_t> filters) {
  IndexDef index;
  index.name = "e_ann";
  index.key_parts.push_back(ColumnKey{column, Collation::Binary});
  index.kind.node = IndexKind::Inverted{InvertedKind{InvertedKind::Ann{metric}}};
  index.ann_filter_cols = std::move(filters);
  return index;
}

// docs(id INTEGER PRIMARY KEY, category TEXT NOCASE, n INTEGER, price REAL,
// embedding VECTOR(4)) with an l2 index on embedding filtered by category and n.
TableSchema docs(std::vector<std::uint16_t> key = {0}, ValueTag key_type = ValueTag::Integer,
                 bool with_index = true) {
  // The key and its type are parameters because both can rule out the ANN plan, as the
  // TextPrimaryKey and TwoColumnPrimaryKey rows show. NOCASE on category is what the collation
  // rows depend on.
  TableSchema t = table_of({{"id", key_type},
                            {"category", ValueTag::Text, {}, {}, true, Collation::NoCase},
                            {"n", ValueTag::Integer},
                            {"price", ValueTag::Real},
                            {"embedding", ValueTag::Vector}},
                           std::move(key), "docs");
  // The column list above carries only the VECTOR tag, so the dimension is set here. It has to
  // equal the component count of kQ; the ShortQueryVector rows use 3 to break that match.
  t.columns[4].data_type = DataType::vector(4);
  // Price, column 3, is left out of the filters, so a condition on it can only become a residual
  // here.
  if (with_index) t.indexes.push_back(ann_index(4, AnnMetric::L2, {1, 2}));
  return t;
}

// The same with price among the filter columns.
TableSchema priced_docs() {
  // Starts without the default index, so that the table has a single ANN index and the one with
  // price is the one under test.
  TableSchema t = docs({0}, ValueTag::Integer, false);
  t.indexes.push_back(ann_index(4, AnnMetric::L2, {1, 2, 3}));
  return t;
}

// Four different components, so that a reordered or shortened vector fails the comparison in
// ChoosesTheStrategy.
constexpr const char* kQ = "CAST('[1,2,3,4]' AS VECTOR(4))";

// Expands only the first $Q, which is enough as no statement here holds two. A pattern without one
// comes back unchanged, as in the rows that write out a VECTOR(3).
std::string q(const std::string& pattern) {
  std::string out = pattern;
  const auto at = out.find("$Q");
  if (at != std::string::npos) out.replace(at, 2, kQ);
  return out;
}

// The rows fill this by position, so a new field belongs at the end with a default. Which fields
// are compared depends on error first and on code second.
struct PlanCase {
  const char* name;
  std::string sql;  // $Q stands for the 4-component query vector
  // Not compared when error is set; those rows carry General only to fill the place.
  SelectStrategyCode code;
  // Compared for AnnTopK only. For n = 3 AND price = 9007199254740993 it is 1, because the price
  // conjunct gets no filter and goes to the residual.
  std::size_t filters = 0;
  // Distinct keys in each filter. IN ('a', 'b', 'a') gives 2, and IN ('ABC', 'abc') gives 1 under
  // NOCASE. For n = 2.5 it is 0: no INTEGER equals 2.5, yet the conjunct still counts as served,
  // by a filter that admits no row.
  std::vector<std::size_t> keys_per_filter = {};
  // Compared for AnnTopK only. ResidualAlone has a WHERE clause and still says false, which there
  // asserts nothing.
  bool residual = false;
  // The window after planning, not as written: OFFSET -3 is expected as 0.
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;
  std::string error = {};
  // A plain function pointer, so a row can name priced_docs or a lambda without captures, and each
  // test builds its own schema.
  TableSchema (*table)() = [] { return docs(); };
};

class VectorPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(VectorPlanTest, ChoosesTheStrategy) {
  const auto& c = GetParam();
  const TableSchema table = c.table();
  const SelectStmt select = select_of(q(c.sql));
  auto strategy = choose_select_strategy(select, table);
  // A failed plan has no strategy to look into, so the test ends after the message. The text is
  // compared whole, including the types or dimensions it names.
  if (!c.error.empty()) {
    ASSERT_FALSE(strategy.has_value());
    EXPECT_EQ(strategy.error().message(), c.error);
    return;
  }
  ASSERT_TRUE(strategy.has_value()) << strategy.error().message();
  // This must stop the test on a mismatch, since the blocks below dereference the plan that
  // belongs to the expected code.
  ASSERT_EQ(strategy->code, c.code);
  if (c.code == SelectStrategyCode::AnnTopK) {
    const AnnTopKPlan& plan = *strategy->ann;
    EXPECT_EQ(plan.filters.size(), c.filters);
    // The size check above reports a difference but lets the test go on, so the loop stops at the
    // shorter of the two lists instead of reading past the end.
    for (std::size_t i = 0; i < c.keys_per_filter.size() && i < plan.filters.size(); ++i) {
      EXPECT_EQ(plan.filters[i].keys.size(), c.keys_per_filter[i]) << i;
    }
    EXPECT_EQ(plan.residual.has_value(), c.residual);
    EXPECT_EQ(plan.limit, c.limit);
    EXPECT_EQ(plan.offset, c.offset);
    // These can be constants because every AnnTopK row orders by embedding <-> $Q, and embedding
    // is column 4 with dimension 4 in both schemas.
    EXPECT_EQ(plan.query_vector, (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(plan.vector_column, 4u);
    EXPECT_EQ(plan.dim, 4);
  }
  if (c.code == SelectStrategyCode::VectorTopK) {
    // The exact plan holds its window as signed integers while the row holds unsigned ones; the
    // casts keep the comparison between like types.
    EXPECT_EQ(strategy->vector_order->limit, static_cast<std::int64_t>(c.limit));
    EXPECT_EQ(strategy->vector_order->offset, static_cast<std::int64_t>(c.offset));
  }
}

using C = SelectStrategyCode;
// The trailing space separates the table name from the clause each row appends.
const std::string kSel = "SELECT * FROM docs ";

// The rows show three levels. General is for statements outside the nearest-rows shape, such as
// DESC, no LIMIT or LIMIT 0. VectorTopK takes those that fit the shape but not the index. AnnTopK
// needs a matching metric and a suitable key and, if there is a WHERE, at least one conjunct
// turned into filter keys: price > 5 alone gives VectorTopK, but together with category = 'x' it
// gives AnnTopK with a residual. The lambda at the end makes each row's name part of the test
// name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, VectorPlanTest,
    ::testing::Values(
        PlanCase{"IndexedNoFilter",
                 kSel + "ORDER BY embedding <-> $Q LIMIT 5",
                 C::AnnTopK,
                 0,
                 {},
                 false,
                 5,
                 0},
        PlanCase{"CosineWithOnlyAnL2Index",
                 kSel + "ORDER BY embedding <=> $Q LIMIT 5",
                 C::VectorTopK,
                 0,
                 {},
                 false,
                 5,
                 0},
        PlanCase{"Descending", kSel + "ORDER BY embedding <-> $Q DESC LIMIT 5", C::General},
        PlanCase{"QualifiedColumn", kSel + "ORDER BY docs.embedding <-> $Q LIMIT 5", C::General},
        PlanCase{"ColumnOnTheRight", kSel + "ORDER BY $Q <-> embedding LIMIT 5", C::General},
        PlanCase{"NoLimit", kSel + "ORDER BY embedding <-> $Q", C::General},
        PlanCase{"LimitZero", kSel + "ORDER BY embedding <-> $Q LIMIT 0", C::General},
        PlanCase{"NegativeOffset",
                 kSel + "ORDER BY embedding <-> $Q LIMIT 5 OFFSET -3",
                 C::AnnTopK,
                 0,
                 {},
                 false,
                 5,
                 0},
        PlanCase{"OffsetKept",
                 kSel + "ORDER BY embedding <-> $Q LIMIT 3 OFFSET 2",
                 C::AnnTopK,
                 0,
                 {},
                 false,
                 3,
                 2},
        PlanCase{"LimitText",
                 kSel + "ORDER BY embedding <-> $Q LIMIT 'a'",
                 C::General,
                 0,
                 {},
                 false,
                 0,
                 0,
                 "type mismatch: expected INTEGER, got TEXT"},
        PlanCase{"ShortQueryVector",
                 kSel + "ORDER BY embedding <-> CAST('[1,2,3]' AS VECTOR(3)) LIMIT 5",
                 C::General,
                 0,
                 {},
                 false,
                 0,
                 0,
                 "invalid value: ANN query vector dim 3 does not match column dim 4"},
        PlanCase{"ShortQueryVectorWithoutIndex",
                 kSel + "ORDER BY embedding <-> CAST('[1,2,3]' AS VECTOR(3)) LIMIT 5",
                 C::General,
                 0,
                 {},
                 false,
                 0,
                 0,
                 "invalid value: ANN query vector dim 3 does not match column dim 4",
                 [] { return docs({0}, ValueTag::Integer, false); }},
        PlanCase{"FilterAndResidual",
                 kSel + "WHERE category = 'x' AND price > 5 ORDER BY embedding <-> $Q LIMIT 5",
                 C::AnnTopK,
                 1,
                 {1},
                 true,
                 5,
                 0},
        PlanCase{"ResidualAlone",
                 kSel + "WHERE price > 5 ORDER BY embedding <-> $Q LIMIT 5",
                 C::VectorTopK,
                 0,
                 {},
                 false,
                 5,
                 0},
        PlanCase{"OrIsNotSplit",
                 kSel + "WHERE category = 'x' OR category = 'y' ORDER BY embedding <-> $Q LIMIT 5",
                 C::VectorTopK,
                 0,
                 {},
                 false,
                 5,
                 0},
        PlanCase{"InListRepeats",
                 kSel + "WHERE category IN ('a', 'b', 'a') ORDER BY embedding <-> $Q LIMIT 5",
                 C::AnnTopK,
                 1,
                 {2},
                 false,
                 5,
                 0},
        PlanCase{"NoCaseCollapses",
                 kSel + "WHERE category IN ('ABC', 'abc') ORDER BY embedding <-> $Q LIMIT 5",
                 C::AnnTopK,
                 1,
                 {1},
                 false,
                 5,
                 0},
        PlanCase{"IntegerColumnHalf",
                 kSel + "WHERE n = 2.5 ORDER BY embedding <-> $Q LIMIT 5",
                 C::AnnTopK,
                 1,
                 {0},
                 false,
                 5,
                 0},
        PlanCase{"IntegerColumnWhole",
                 kSel + "WHERE n = 2.0 ORDER BY embedding <-> $Q LIMIT 5",
                 C::AnnTopK,
                 1,
                 {1},
                 false,
                 5,
                 0},
        PlanCase{"IntegerColumnHuge",
                 kSel + "WHERE n = 1e300 ORDER BY embedding <-> $Q LIMIT 5",
                 C::VectorTopK,
                 0,
                 {},
                 false,
                 5,
                 0},
        // 2^53 + 1 has no REAL of its value: the conjunct stays residual, not 2^53.
        PlanCase{"RealColumnIntegerAboveTwo53",
                 kSel + "WHERE price = 9007199254740993 ORDER BY embedding <-> $Q LIMIT 5",
                 C::VectorTopK,
                 0,
                 {},
                 false,
                 5,
                 0,
                 {},
                 priced_docs},
        PlanCase{"RealColumnIntegerBelowMinusTwo53",
                 kSel + "WHERE price = -9007199254740993 ORDER BY embedding <-> $Q LIMIT 5",
                 C::VectorTopK,
                 0,
                 {},
                 false,
                 5,
                 0,
                 {},
                 priced_docs},
        PlanCase{"RealColumnIntegerTwo53",
                 kSel + "WHERE price = 9007199254740992 ORDER BY embedding <-> $Q LIMIT 5",
                 C::AnnTopK,
                 1,
                 {1},
                 false,
                 5,
                 0,
                 {},
                 priced_docs},
        PlanCase{
            "RealColumnIntegerAboveTwo53BesideAFilter",
            kSel + "WHERE n = 3 AND price = 9007199254740993 ORDER BY embedding <-> $Q LIMIT 5",
            C::AnnTopK,
            1,
            {1},
            true,
            5,
            0,
            {},
            priced_docs},
        // 2^53 as a REAL equals both 2^53 and 2^53 + 1: no one key serves it.
        PlanCase{"IntegerColumnRealTwo53",
                 kSel + "WHERE n = 9007199254740992.0 ORDER BY embedding <-> $Q LIMIT 5",
                 C::VectorTopK,
                 0,
                 {},
                 false,
                 5,
                 0},
        PlanCase{"IntegerColumnRealMinusTwo53",
                 kSel + "WHERE n = -9007199254740992.0 ORDER BY embedding <-> $Q LIMIT 5",
                 C::VectorTopK,
                 0,
                 {},
                 false,
                 5,
                 0},
        PlanCase{"IntegerColumnRealTwo53InAList",
                 kSel + "WHERE n IN (1, 9007199254740992.0) ORDER BY embedding <-> $Q LIMIT 5",
                 C::VectorTopK,
                 0,
                 {},
                 false,
                 5,
                 0},
        PlanCase{"IntegerColumnRealBelowTwo53",
                 kSel + "WHERE n = 9007199254740991.0 ORDER BY embedding <-> $Q LIMIT 5",
                 C::AnnTopK,
                 1,
                 {1},
                 false,
                 5,
                 0},
        // The keys are NOCASE keys: only a NOCASE comparison may use them.
        PlanCase{"AnotherCollationOnTheValue",
                 kSel + "WHERE category = 'ABC' COLLATE BINARY ORDER BY embedding <-> $Q LIMIT 5",
                 C::VectorTopK,
                 0,
                 {},
                 false,
                 5,
                 0},
        PlanCase{"AnotherCollationOnTheColumn",
                 kSel + "WHERE category COLLATE BINARY = 'ABC' ORDER BY embedding <-> $Q LIMIT 5",
                 C::VectorTopK,
                 0,
                 {},
                 false,
                 5,
                 0},
        PlanCase{
            "AnotherCollationOnAListItem",
            kSel + "WHERE category IN ('a', 'b' COLLATE RTRIM) ORDER BY embedding <-> $Q LIMIT 5",
            C::VectorTopK,
            0,
            {},
            false,
            5,
            0},
        PlanCase{"TheColumnsCollationSpelledOut",
                 kSel + "WHERE category = 'ABC' COLLATE NOCASE ORDER BY embedding <-> $Q LIMIT 5",
                 C::AnnTopK,
                 1,
                 {1},
                 false,
                 5,
                 0},
        // A value drawn once would stand for the draw the WHERE makes at every row.
        PlanCase{"VolatileValue",
                 kSel + "WHERE n = abs(random()) % 3 ORDER BY embedding <-> $Q LIMIT 5",
                 C::VectorTopK,
                 0,
                 {},
                 false,
                 5,
                 0},
        PlanCase{"ConstantArithmetic",
                 kSel + "WHERE n IN (-2, 1 + 2) ORDER BY embedding <-> $Q LIMIT 5",
                 C::AnnTopK,
                 1,
                 {2},
                 false,
                 5,
                 0},
        // A NaN equals no price, not even a stored NaN.
        PlanCase{"RealColumnNaN",
                 kSel + "WHERE price = CAST('nan' AS REAL) ORDER BY embedding <-> $Q LIMIT 5",
                 C::AnnTopK,
                 1,
                 {0},
                 false,
                 5,
                 0,
                 {},
                 priced_docs},
        PlanCase{"EqualsNull",
                 kSel + "WHERE category = NULL ORDER BY embedding <-> $Q LIMIT 5",
                 C::VectorTopK,
                 0,
                 {},
                 false,
                 5,
                 0},
        PlanCase{"TextPrimaryKey",
                 kSel + "ORDER BY embedding <-> $Q LIMIT 5",
                 C::VectorTopK,
                 0,
                 {},
                 false,
                 5,
                 0,
                 {},
                 [] { return docs({0}, ValueTag::Text); }},
        PlanCase{"TwoColumnPrimaryKey",
                 kSel + "ORDER BY embedding <-> $Q LIMIT 5",
                 C::VectorTopK,
                 0,
                 {},
                 false,
                 5,
                 0,
                 {},
                 [] {
                   // The key is id and n. Both are INTEGER, so it is the number of key columns
                   // that rules out the ANN plan; the exact plan still takes the query.
                   return docs({0, 2});
                 }},
        PlanCase{"Aggregate", "SELECT max(price) + 1 FROM docs ORDER BY embedding <-> $Q LIMIT 5",
                 C::General},
        // The fused aggregate is tried before the vector strategies. It evaluates an ORDER
        // BY expression on its one row, so it takes one that reads nothing of a row; a
        // distance to the stored vector leaves the aggregate to the general path.
        PlanCase{
            "FusedAggregateFirst",
            "SELECT max(price) FROM docs ORDER BY $Q <-> CAST('[0,0,0,1]' AS VECTOR(4)) LIMIT 5",
            C::StreamAggregate},
        PlanCase{"AggregateOrderedByADistance",
                 "SELECT max(price) FROM docs ORDER BY embedding <-> $Q LIMIT 5", C::General},
        PlanCase{"WindowFunction",
                 "SELECT row_number() OVER () FROM docs ORDER BY embedding <-> $Q LIMIT 5",
                 C::General},
        PlanCase{"RowDependentQuery",
                 kSel + "ORDER BY embedding <-> embedding LIMIT 5",
                 C::VectorTopK,
                 0,
                 {},
                 false,
                 5,
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The rows above only count keys; this test compares the bytes. The literal 2.0 is a REAL, but the
// key must be the one the INTEGER 2 encodes to, since n holds integers.
TEST(VectorPlanTest, IntegerFilterKeyIsTheIntegersKey) {
  const SelectStmt select = select_of(q(kSel + "WHERE n = 2.0 ORDER BY embedding <-> $Q LIMIT 5"));
  auto strategy = choose_select_strategy(select, docs());
  // The second operand is evaluated only when planning succeeded, and both must hold before the
  // plan is dereferenced below.
  ASSERT_TRUE(strategy.has_value() && strategy->ann);
  ByteBuffer two;
  encode_key_value_collated(Value::integer(2), Collation::Binary, two);
  ASSERT_EQ(strategy->ann->filters.size(), 1u);
  // The filter list is {1, 2}, so n, which is column 2, is attribute 1.
  EXPECT_EQ(strategy->ann->filters[0].attribute, 1u);
  EXPECT_EQ(*strategy->ann->filters[0].keys.begin(), two);
}

// The names a, b and c belong to no schema here, as and_conjuncts works on expressions alone.
// Comparing with a parsed expression checks the nesting of the ANDs as well as their order.
TEST(VectorPlanTest, ResidualKeepsTheUnservedConjunctsInOrder) {
  std::vector<Expr> conjuncts = {*parsed_expr("a > 1"), *parsed_expr("b < 2"),
                                 *parsed_expr("c = 3")};
  EXPECT_EQ(and_conjuncts(conjuncts), *parsed_expr("a > 1 AND b < 2 AND c = 3"));
  // An empty list gives no expression rather than a constant TRUE, so a caller can tell that
  // nothing is left to test.
  EXPECT_FALSE(and_conjuncts({}).has_value());
}

}  // namespace vector_plan_test
}  // namespace
}  // namespace keldorn::sql
