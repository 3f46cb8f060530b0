// The per-row machinery on its own, with a counting runner in place of a database:
// which subqueries become slots, how often each slot runs its subquery, the rewrite of
// a declined subquery, the binder's name rules, and a very deep expression.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/conversions/value_text.h"
#include "keldorn-sql/eval/collated_comparison.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/executor/correlated/apply_subqueries.h"
#include "keldorn-sql/executor/correlated/correlated_applier.h"
#include "keldorn-sql/executor/correlated/outer_refs.h"
#include "keldorn-sql/executor/correlated/prepare_subqueries.h"
#include "keldorn-sql/executor/correlated/subquery_analysis.h"
#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/parser/tests/test_support.h"

namespace keldorn::sql::testing {
namespace {

ColumnSchema column(std::string name, std::uint16_t position) {
  ColumnSchema c;
  c.name = std::move(name);
  c.position = position;
  return c;
}

// Positions are handed out from 0 in list order, so table("o", {"id", "k"}) puts id at 0 and k at
// 1. The expected captures in the tests below are these numbers.
TableSchema table(std::string name, std::vector<std::string> columns) {
  TableSchema t;
  t.name = std::move(name);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    t.columns.push_back(column(columns[i], static_cast<std::uint16_t>(i)));
  }
  return t;
}

// The WHERE clause of "SELECT 1 FROM o WHERE <condition>".
Expr condition(const std::string& text) {
  // The FROM list names o and w under the alias ww so that conditions may mention both. Only the
  // WHERE expression is kept; its outer names are resolved later, against the scope each test
  // supplies.
  auto parsed = parser::testing::parse_deep_statement("SELECT 1 FROM o, w AS ww WHERE " + text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error().message());
  const auto& query = std::get<SelectQuery>(parsed->node);
  // The expression is returned by value, a copy that outlives the local parse result. The text
  // must parse to a plain SELECT body, since std::get throws on another alternative.
  return *std::get<Box<SelectStmt>>(query.body.node)->where_clause;
}

// Gives each test a fresh catalog, outer scope and run counter. The outer row is o (id, k), and
// the tests put extra values behind these two columns to stand for what the executor appends.
class SlotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    catalog.tables.emplace("t", table("t", {"k", "v"}));
    catalog.tables.emplace("o", table("o", {"id", "k"}));
    catalog.tables.emplace("w", table("w", {"id", "k"}));
    outer = table("o", {"id", "k"});
    slots.catalog = &catalog;
    slots.ctes = &ctes;
    slots.scope = scope_for_source("o", std::nullopt, outer.columns);
    // The outer columns take positions 0 and 1, so 2 is the first position behind them.
    slots.base = 2;
  }

  // Each run answers one row holding the number of runs so far.
  InnerSubqueryRunner counting() {
    // The lambda holds the fixture pointer, so a runner must not outlive its test. The counter
    // goes up before the answer is built, which makes the first answer 1 and the second 2.
    return [this](const SelectStmt&) -> SqlResult<SubqueryRows> {
      ++runs;
      return SubqueryRows{{"c"}, {Row{Value::integer(runs)}}, {0}};
    };
  }

  // Names resolve only to the columns of o, as the map is built from outer.columns. Values further
  // along the row are reachable by position alone. The map is a local that stays alive for the
  // whole evaluation, because the context keeps a pointer to it.
  SqlResult<Value> eval_on(const Expr& e, const CorrelatedApplier& applier, Row row) {
    ColumnMap map = build_column_map(outer.columns);
    EvalContext context;
    context.columns = &map;
    context.row = row;
    return eval_expr(e, EvalCall{context, &applier});
  }

  Catalog catalog;
  CteScope ctes;
  TableSchema outer;
  // Holds pointers to catalog and ctes. Both are declared earlier and therefore destroyed later
  // than the slots that refer to them.
  SubquerySlots slots;
  int runs = 0;
};

// The captured o.k goes through 1, 2, 1. The first two values each need a run and the third row
// finds the answer for 1 again, so three rows cost two runs.
TEST_F(SlotsTest, CorrelatedSlotRunsOncePerDistinctCapture) {
  Expr e = condition("(SELECT v FROM t WHERE t.k = o.k) > 0");
  ASSERT_TRUE(prepare_subquery_exprs(slots, e).has_value());
  ASSERT_EQ(slots.slots.size(), 1u);
  // Position 1 is o.k, the one outer column the subquery reads; o.id is not captured and so cannot
  // split the cache.
  EXPECT_EQ(slots.slots[0].captures, std::vector<std::size_t>{1});
  EXPECT_TRUE(slots.slots[0].cache_enabled);
  CorrelatedApplier applier(slots, counting());
  for (std::int64_t k : {1, 2, 1}) {
    ASSERT_TRUE(eval_on(e, applier, {Value::integer(9), Value::integer(k)}).has_value());
  }
  EXPECT_EQ(runs, 2);
}

// With nothing captured, no outer row can change an answer, so each of the two slots runs once and
// three rows still cost two runs. The bare k inside the first subquery is t.k, while the k left of
// IN is read from the outer row.
TEST_F(SlotsTest, UncorrelatedSlotRunsOnce) {
  Expr e = condition("k IN (SELECT k FROM t) AND EXISTS (SELECT 1 FROM t WHERE t.k = 3)");
  ASSERT_TRUE(prepare_subquery_exprs(slots, e).has_value());
  ASSERT_EQ(slots.slots.size(), 2u);
  EXPECT_TRUE(slots.slots[0].captures.empty());
  EXPECT_TRUE(slots.slots[1].captures.empty());
  CorrelatedApplier applier(slots, counting());
  for (std::int64_t k : {1, 2, 3}) {
    ASSERT_TRUE(eval_on(e, applier, {Value::integer(k), Value::integer(k)}).has_value());
  }
  EXPECT_EQ(runs, 2);
}

// Ids 1 and 2 take the THEN branch and leave the counter at 0. Id 0 fails id > 0, reaches the ELSE
// branch and causes the single run.
TEST_F(SlotsTest, LazySlotRunsOnlyForRowsReachingItsBranch) {
  Expr e = condition("CASE WHEN id > 0 THEN 1 ELSE (SELECT v FROM t) END = 1");
  EXPECT_TRUE(has_lazy_subquery(e));
  ASSERT_TRUE(prepare_subquery_exprs(slots, e).has_value());
  CorrelatedApplier applier(slots, counting());
  for (std::int64_t id : {1, 2}) {
    ASSERT_TRUE(eval_on(e, applier, {Value::integer(id), Value::null()}).has_value());
  }
  EXPECT_EQ(runs, 0);
  ASSERT_TRUE(eval_on(e, applier, {Value::integer(0), Value::null()}).has_value());
  EXPECT_EQ(runs, 1);
}

// A repeated capture must not bring back an old random() value, yet one row must see one value
// however often the expression is evaluated. Both rows capture k = 1: the first is evaluated twice
// for one run, and the second, with another identity, needs its own, giving 2.
TEST_F(SlotsTest, VolatileCorrelatedSlotIsNotCachedButKeptPerRowIdentity) {
  Expr e = condition("(SELECT random() FROM t WHERE t.k = o.k) IS NULL");
  ASSERT_TRUE(prepare_subquery_exprs(slots, e).has_value());
  ASSERT_EQ(slots.slots.size(), 1u);
  EXPECT_FALSE(slots.slots[0].cache_enabled);
  EXPECT_TRUE(slots.slots[0].per_row);
  // Storage is indexed by row identity and has to be sized before evaluation. Three entries admit
  // identities 0 to 2, of which this test uses 0 and 1.
  slots.slots[0].row_values.assign(3, std::nullopt);
  // The last argument is the position of the row identity in the outer row: 0 and 1 are o's
  // columns, 2 follows them, and 3 holds the identity.
  CorrelatedApplier applier(slots, counting(), 3);
  Row first{Value::integer(1), Value::integer(1), Value::null(), Value::integer(0)};
  Row second{Value::integer(2), Value::integer(1), Value::null(), Value::integer(1)};
  ASSERT_TRUE(eval_on(e, applier, first).has_value());
  ASSERT_TRUE(eval_on(e, applier, first).has_value());
  ASSERT_TRUE(eval_on(e, applier, second).has_value());
  EXPECT_EQ(runs, 2);
}

// Each broken row must come back as a plan error instead of reading outside the row or the per-row
// storage. The three rows have a null identity, an identity that is too large, and no identity at
// all.
TEST_F(SlotsTest, PlanFailuresOfTheProvider) {
  Expr e = condition("(SELECT random() FROM t WHERE t.k = o.k) IS NULL");
  ASSERT_TRUE(prepare_subquery_exprs(slots, e).has_value());
  CorrelatedApplier no_entries(slots, counting(), 3);
  Row empty_group{Value::integer(1), Value::integer(1), Value::null(), Value::null()};
  EXPECT_EQ(eval_on(e, no_entries, empty_group).error().message(),
            "plan error: missing empty-group subquery slot");
  // One entry leaves 0 as the only valid identity, so the 5 in the next row is out of range.
  slots.slots[0].row_values.assign(1, std::nullopt);
  Row far{Value::integer(1), Value::integer(1), Value::null(), Value::integer(5)};
  EXPECT_EQ(eval_on(e, no_entries, far).error().message(),
            "plan error: subquery row identity outside its statement");
  Row short_row{Value::integer(1), Value::integer(1)};
  EXPECT_EQ(eval_on(e, no_entries, short_row).error().message(),
            "plan error: missing subquery row identity");
}

// The rewrite rests on two equivalences that also hold for NULL and for empty sets: x IN S is x =
// ANY S, and x NOT IN S is x <> ALL S. Negation thus changes both the quantifier and the operator.
TEST_F(SlotsTest, AggregateLeftSideBecomesQuantifiedOverAnArrayCapture) {
  Expr in = condition("COUNT(*) IN (SELECT k FROM t)");
  ASSERT_TRUE(prepare_subquery_exprs(slots, in).has_value());
  const auto* q = in.get_if<Expr::Quantified>();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->quantifier, Quantifier::Any);
  EXPECT_EQ(q->op, BinaryOperator::Eq);
  EXPECT_TRUE(slots.slots.back().is_array_capture);
  Expr not_in = condition("COUNT(*) NOT IN (SELECT k FROM t)");
  ASSERT_TRUE(prepare_subquery_exprs(slots, not_in).has_value());
  q = not_in.get_if<Expr::Quantified>();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->quantifier, Quantifier::All);
  EXPECT_EQ(q->op, BinaryOperator::NotEq);
}

// Declining one subquery must not end the walk. Both are offered to the runner; the EXISTS keeps
// its node and the IN becomes a set.
TEST_F(SlotsTest, DeclinedSubqueryStaysAndTheOthersAreRewritten) {
  Expr e = condition("EXISTS (SELECT 1 FROM t) AND k IN (SELECT k FROM w)");
  int asked = 0;
  // An empty optional inside a successful result means declined, which is different from an error
  // and from a subquery that returned no rows.
  SubqueryRunner runner = [&](const SelectStmt& s) -> SqlResult<std::optional<SubqueryRows>> {
    ++asked;
    if (*s.from == "t") return std::optional<SubqueryRows>();
    return std::optional<SubqueryRows>(SubqueryRows{{"k"}, {Row{Value::integer(1)}}, {}});
  };
  auto applied = apply_subqueries(e, runner);
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(asked, 2);
  const auto& and_node = *applied->get_if<Expr::BinaryOp>();
  EXPECT_EQ(and_node.left->kind(), Expr::Kind::Exists);
  EXPECT_EQ(and_node.right->kind(), Expr::Kind::InSet);
}

// Integer 1, real 1.0 and the second integer 1 compare equal and leave one member. The NULL is
// recorded as a flag and not as a member, since it matches nothing but turns a failed match into
// NULL.
TEST_F(SlotsTest, InSetKeepsOneMemberPerValueAndNotesNulls) {
  SubqueryRows rows{
      {"x"},
      {Row{Value::integer(1)}, Row{Value::real(1.0)}, Row{Value::null()}, Row{Value::integer(1)}},
      {1}};
  auto set = in_set_from_rows(Expr(Expr::Column{"k"}), rows, true);
  ASSERT_TRUE(set.has_value());
  const auto& in = *set->get_if<Expr::InSet>();
  EXPECT_EQ(in.values->size(), 1u);
  EXPECT_TRUE(in.has_null);
  EXPECT_TRUE(in.negated);
  EXPECT_EQ(in.collation, Collation::NoCase);
}

// The captures are positions in the joined outer row. A non-empty error means binding must fail
// with exactly that message, and captures is then not compared.
struct BindCase {
  const char* name;
  const char* condition;
  std::vector<std::size_t> captures;
  std::string error = {};
};

class BinderTest : public SlotsTest, public ::testing::WithParamInterface<BindCase> {};

TEST_P(BinderTest, FindsTheOuterPositionsRead) {
  // The outer row: o (id, k) then w (id, k) under the alias ww.
  CorrelationScope scope = scope_for_source("o", std::nullopt, outer.columns);
  // The second source continues the numbering, so ww.id is 2 and ww.k is 3. Having id and k in
  // both sources is what makes a bare id ambiguous when no inner table supplies it.
  add_scope_source(scope, {"ww"}, outer.columns);
  Expr e = condition(GetParam().condition);
  BindEnvironment env{&catalog, &ctes, &scope, nullptr};
  auto refs = outer_refs_of_expr(env, e);
  if (!GetParam().error.empty()) {
    ASSERT_FALSE(refs.has_value());
    EXPECT_EQ(refs.error().message(), GetParam().error);
    return;
  }
  ASSERT_TRUE(refs.has_value()) << refs.error().message();
  EXPECT_EQ(*refs, GetParam().captures);
}

// Names are looked up from the innermost block outwards. In MiddleBlockIsLocal, v belongs to the
// enclosing t, which is still inside the subquery, so nothing is captured. An output alias is
// visible to ORDER BY but not to WHERE: the same id is local in the first case and falls through
// to o and ww in the second, where it is ambiguous.
INSTANTIATE_TEST_SUITE_P(
    Names, BinderTest,
    ::testing::Values(
        BindCase{"NoOuterColumn", "EXISTS (SELECT 1 FROM t WHERE t.k = 1)", {}},
        BindCase{"ReportedOnce", "EXISTS (SELECT 1 FROM t WHERE t.k = o.k AND t.v = o.k)", {1}},
        BindCase{"LocalNameWins", "EXISTS (SELECT 1 FROM t WHERE k = 1)", {}},
        BindCase{"QualifiedBindsEachSource",
                 "EXISTS (SELECT 1 FROM t WHERE t.k = o.k OR ww.id = 3)",
                 {1, 2}},
        BindCase{"MiddleBlockIsLocal",
                 "EXISTS (SELECT 1 FROM t WHERE EXISTS (SELECT 1 FROM w AS z WHERE z.k = v))",
                 {}},
        BindCase{"AliasHidesTableName", "EXISTS (SELECT 1 FROM t AS x WHERE x.k = o.id)", {0}},
        BindCase{"OwnColumnsAreNotCaptures", "id > 0 AND k IN (SELECT k FROM t)", {}},
        BindCase{"AmbiguousBareName",
                 "EXISTS (SELECT 1 FROM t AS x WHERE x.k = id)",
                 {},
                 "column 'id' is ambiguous"},
        BindCase{"QualifierWithoutColumn",
                 "EXISTS (SELECT 1 FROM t WHERE t.k = o.nope)",
                 {},
                 "column 'o.nope' not found"},
        BindCase{"MissingTable", "EXISTS (SELECT 1 FROM nowhere)", {}, "table 'nowhere' not found"},
        BindCase{"OrderByAliasIsLocal", "EXISTS (SELECT t.v AS id FROM t ORDER BY id)", {}},
        BindCase{"WhereSeesNoOutputAlias",
                 "EXISTS (SELECT t.v AS id FROM t WHERE id = 1)",
                 {},
                 "column 'id' is ambiguous"}),
    [](const auto& info) { return std::string(info.param.name); });

// Handing over a row makes the walk substitute values in the expression itself: with the row (4,
// 7), o.k becomes a bound 7.
TEST_F(SlotsTest, BindingARowReplacesOuterReferencesByTheirValues) {
  Expr e = condition("EXISTS (SELECT o.k FROM t WHERE t.k = o.k)");
  BindEnvironment env{&catalog, &ctes, &slots.scope, nullptr};
  Row row{Value::integer(4), Value::integer(7)};
  auto refs = outer_refs_of_expr(env, e, std::span<const Value>(row));
  ASSERT_TRUE(refs.has_value());
  const auto& select = *e.get_if<Expr::Exists>()->subquery;
  const auto& where = *select.where_clause->get_if<Expr::BinaryOp>();
  ASSERT_EQ(where.right->kind(), Expr::Kind::BoundColumn);
  EXPECT_EQ(where.right->get_if<Expr::BoundColumn>()->value.as_integer(), 7);
  // The output name stays the one written.
  EXPECT_EQ(select.columns[0].alias, std::optional<std::string>("o.k"));
  // One value cannot fill the two-column scope, so binding reports an error. A new expression is
  // parsed because the first one no longer contains its outer references.
  Row short_row{Value::integer(4)};
  Expr again = condition("EXISTS (SELECT 1 FROM t WHERE t.k = o.k)");
  EXPECT_EQ(outer_refs_of_expr(env, again, std::span<const Value>(short_row)).error().message(),
            "invalid value: outer correlation row does not match its schema");
}

// OR groups to the left, so the subquery lies beneath about 100000 nested nodes. A walk that used
// a call frame per level could exhaust the stack, so each pass is tried on this tree.
TEST_F(SlotsTest, DeepOrChainWithASubqueryIsWalkedEverywhere) {
  std::string text = "k IN (SELECT k FROM t)";
  for (int i = 0; i < 100000; ++i) text += " OR k = 1";
  Expr e = condition(text);
  EXPECT_FALSE(has_lazy_subquery(e));
  EXPECT_FALSE(contains_volatile_call(e));
  BindEnvironment env{&catalog, &ctes, &slots.scope, nullptr};
  // Binding works in place, so it gets a copy and e stays as parsed for the passes that follow.
  Expr bound = e;
  auto refs = outer_refs_of_expr(env, bound);
  ASSERT_TRUE(refs.has_value());
  EXPECT_TRUE(refs->empty());
  SubqueryRunner runner = standard_runner(counting());
  auto applied = apply_subqueries(e, runner);
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(runs, 1);
  ASSERT_TRUE(prepare_subquery_exprs(slots, e).has_value());
  EXPECT_EQ(slots.slots.size(), 1u);
}

}  // namespace
}  // namespace keldorn::sql::testing
