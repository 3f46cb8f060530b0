/*
 * Checks how a scan settles which columns of a row it decodes. An expression is reduced to column
 * positions, build_scan_layout turns positions into a layout of key columns, stored cells,
 * defaults and virtual columns, and restrict_scan_layout takes positions out again. The last tests
 * start from a whole SELECT and expect either one layout or a filter layout with its completion.
 * Two numberings run side by side: a position counts the table's columns, a physical slot counts
 * the cells stored in the row value. Each test builds its own schema, so none depends on another
 * having run.
 */
#include "keldorn-sql/executor/helpers/scan_layout.h"

#include <gtest/gtest.h>

#include "keldorn-sql/conversions/value_text.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/row_encoder.h"
#include "keldorn-sql/executor/helpers/scan_column_refs.h"
#include "keldorn-sql/executor/helpers/scan_layout_select.h"
#include "keldorn-sql/executor/helpers/scan_row_decoder.h"
#include "keldorn-sql/executor/tests/scan_test_support.h"

namespace keldorn::sql {
namespace {

using namespace scan_testing;

using Positions = std::vector<std::size_t>;

// Sets names and positions only, with no types and no primary key, which is enough for name
// lookup. A name may carry its qualifier inside the string, as in "t.x", the way the join cases
// need it.
TableSchema joined_columns(std::vector<std::string> names) {
  TableSchema t;
  for (std::size_t i = 0; i < names.size(); ++i) {
    ColumnSchema c;
    c.name = names[i];
    c.position = static_cast<std::uint16_t>(i);
    t.columns.push_back(c);
  }
  return t;
}

struct RefCase {
  std::string name;
  std::vector<std::string> columns;
  std::string expr;
  Positions expected;
};

// The plain TEST further down can use the same suite name because GoogleTest registers these
// instances under the prefix "Cases/".
class ReferencedColumns : public ::testing::TestWithParam<RefCase> {};

// The comparison is of whole vectors, so order and duplicates count as well as membership.
TEST_P(ReferencedColumns, FindsTheColumnsTheExpressionReads) {
  const RefCase& c = GetParam();
  TableSchema t = joined_columns(c.columns);
  EXPECT_EQ(referenced_columns(*parsed_expr(c.expr), t.columns), c.expected);
}

// In "c + a * a" the walk meets c first and a twice, yet the answer is {0, 2}: ascending, each
// position once. A qualified name that has no exact match falls back to a bare column of that
// name, but only if there is exactly one: "t.x" finds x in {a, x} and nothing in {x, x}.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReferencedColumns,
    ::testing::Values(RefCase{"SortedUnique", {"a", "b", "c"}, "c + a * a", {0, 2}},
                      RefCase{"BareFindsJoined", {"t.x", "u.y"}, "y > 1", {1}},
                      RefCase{"QualifiedExact", {"t.x", "u.x"}, "u.x = 1", {1}},
                      RefCase{"QualifiedFallsBackToOneBare", {"a", "x"}, "t.x = 1", {1}},
                      RefCase{"QualifiedWithTwoBareFindsNone", {"x", "x"}, "t.x = 1", {}},
                      RefCase{"UnknownContributesNothing", {"a"}, "nosuch + 1", {}},
                      RefCase{"NamesDeclaredInCapitals",
                              {"Foo", "t.Bar", "u.Baz"},
                              "foo + bar + t.bar + u.baz",
                              {0, 1, 2}},
                      RefCase{"SubqueryNotEntered", {"a", "b"}, "a IN (SELECT b FROM u)", {0}},
                      RefCase{"CaseLikeBetweenFunction",
                              {"a", "b", "c", "d"},
                              "CASE WHEN a LIKE 'x' THEN lower(b) END BETWEEN c AND 1",
                              {0, 1, 2}},
                      RefCase{"ParameterAndLiteralNothing", {"a"}, "$1 + 2", {}}),
    [](const auto& info) { return info.param.name; });

// The chain leans left, so the first term lies 100000 levels deep, and a walk using one stack
// frame per level could overflow the stack. Column b occurs in the last term alone, so position 1
// in the answer depends on that term being visited.
TEST(ReferencedColumns, SurvivesAHundredThousandAndedTerms) {
  TableSchema t = joined_columns({"a", "b"});
  Expr chain = *parsed_expr("a = 1");
  for (int i = 0; i < 100000; ++i) {
    // Moving the chain into its new parent keeps each step cheap; copying it would repeat the
    // whole tree built so far.
    chain = Expr(Expr::BinaryOp{Box<Expr>(std::move(chain)), BinaryOperator::And,
                                Box<Expr>(*parsed_expr(i == 99999 ? "b = 2" : "a = 2"))});
  }
  EXPECT_EQ(referenced_columns(chain, t.columns), (Positions{0, 1}));
}

// Only c, position 2, is asked for. Its expression reads a, so position 1 joins the needed set and
// is the one cell to fetch, while c itself is computed and is absent from value_columns. The key
// id was not requested and lands in other_key_columns.
TEST(ScanLayout, VirtualColumnPullsInWhatItReads) {
  TableSchema t = table_of({{"id"}, {"a"}, {"c", ValueTag::Integer, "a * 3 + 1"}});
  ColumnScanLayout layout = build_scan_layout(t, Positions{2});
  EXPECT_EQ(layout.needed, (Positions{1, 2}));
  EXPECT_EQ(layout.value_columns, (Positions{1}));
  ASSERT_EQ(layout.virtual_columns.size(), 1u);
  EXPECT_EQ(layout.virtual_columns[0].position, 2u);
  // "a * 3 + 1" is kept as column 1, factor 3, addend 1, so a = 5 would give 16 without walking
  // the expression.
  const auto* form = std::get_if<LinearForm>(&layout.virtual_columns[0].form);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->column, 1u);
  EXPECT_EQ(form->factor, 3);
  EXPECT_EQ(form->addend, 1);
  EXPECT_TRUE(layout.key_columns.empty());
  EXPECT_EQ(layout.other_key_columns, (std::vector<KeyColumnSlot>{{0, 0}}));
}

// Columns outside the request are not forgotten: they go to the matching other_ lists, so b's
// default and its cell position 2 appear there.
TEST(ScanLayout, DefaultsListedWhereTheirColumnIs) {
  TableSchema t =
      table_of({{"id"}, {"a", ValueTag::Integer, "", "7"}, {"b", ValueTag::Integer, "", "8"}});
  ColumnScanLayout layout = build_scan_layout(t, Positions{1});
  ASSERT_EQ(layout.defaults.size(), 1u);
  EXPECT_EQ(layout.defaults[0].name, "a");
  ASSERT_EQ(layout.other_defaults.size(), 1u);
  EXPECT_EQ(layout.other_defaults[0].name, "b");
  EXPECT_EQ(layout.other_value_columns, (Positions{2}));
}

TEST(ScanLayout, CellsFollowPhysicalSlotOrder) {
  // Column a was dropped and added again: it now sits in the last slot.
  TableParts parts;
  parts.name = "t";
  for (std::string name : {"id", "b", "a"}) {
    ColumnSchema c;
    c.name = name;
    c.data_type = DataType::of(ValueTag::Integer);
    c.position = static_cast<std::uint16_t>(parts.columns.size());
    parts.columns.push_back(c);
  }
  // With id as the key, the stored cells begin at b: b has slot 0 and a has slot 1.
  parts.primary_key = {0};
  auto t = build_physical_layout(parts);
  ASSERT_TRUE(t.has_value());
  // The request is deliberately out of order, 2 before 1; the layout must still list cells in the
  // order they are stored.
  ColumnScanLayout layout = build_scan_layout(*t, Positions{2, 1});
  EXPECT_EQ(layout.value_columns, (Positions{1, 2}));
  EXPECT_EQ(layout.value_slots, (Positions{0, 1}));
}

struct LinearCase {
  std::string name;
  std::string expr;
  // The numbers follow the order of the alternatives in GeneratedForm, so reordering that variant
  // changes what these cases mean. Factor and addend are compared for the linear form only.
  int form;  // variant index: 0 evaluated, 1 linear, 2 sum
  std::int64_t factor = 0;
  std::int64_t addend = 0;
};

class LinearForms : public ::testing::TestWithParam<LinearCase> {};

// Linear cases must be written over column a, because position 1 is expected for all of them.
TEST_P(LinearForms, RecognisesTheShapes) {
  const LinearCase& c = GetParam();
  TableSchema t = table_of({{"id"}, {"a"}, {"b"}});
  GeneratedForm form = match_linear_column_expr(*parsed_expr(c.expr), t);
  ASSERT_EQ(static_cast<int>(form.index()), c.form);
  if (const auto* linear = std::get_if<LinearForm>(&form)) {
    EXPECT_EQ(linear->column, 1u);
    EXPECT_EQ(linear->factor, c.factor);
    EXPECT_EQ(linear->addend, c.addend);
  }
}

// A lone "a + 5" has no factor and stays evaluated, as do a real factor and a subtraction. "3 * A"
// shows that the column matches regardless of case.
INSTANTIATE_TEST_SUITE_P(Cases, LinearForms,
                         ::testing::Values(LinearCase{"ColumnTimes", "a * 3", 1, 3, 0},
                                           LinearCase{"TimesColumn", "3 * A", 1, 3, 0},
                                           LinearCase{"ScaledPlus", "a * 3 + 1", 1, 3, 1},
                                           LinearCase{"LiteralFirstPlus", "2 * t.a + 5", 1, 2, 5},
                                           LinearCase{"Sum", "a + b", 2},
                                           LinearCase{"PlusLiteralOnly", "a + 5", 0},
                                           LinearCase{"RealFactor", "a * 1.5", 0},
                                           LinearCase{"Minus", "a - b", 0}),
                         [](const auto& info) { return info.param.name; });

TEST(RestrictScanLayout, DropsOnlyThePositionsGiven) {
  TableSchema t = table_of({{"id"}, {"a", ValueTag::Integer, "", "1"}, {"b"}});
  ColumnScanLayout full = build_scan_layout(t, Positions{0, 1, 2});
  ColumnScanLayout unchanged = restrict_scan_layout(full, Positions{});
  EXPECT_EQ(unchanged.needed, full.needed);
  EXPECT_EQ(unchanged.value_columns, full.value_columns);

  // Dropping everything empties the lists but leaves the counts at 3 columns and 1 key column,
  // since these describe the table and not the selection.
  ColumnScanLayout empty = restrict_scan_layout(full, full.needed);
  EXPECT_TRUE(empty.needed.empty());
  EXPECT_TRUE(empty.key_columns.empty());
  EXPECT_TRUE(empty.value_slots.empty());
  EXPECT_TRUE(empty.defaults.empty());
  EXPECT_EQ(empty.column_count, 3u);
  EXPECT_EQ(empty.key_column_count, 1u);

  // Removing position 1 must take a's default with it, or the default would still be listed for a
  // column this layout no longer fills.
  ColumnScanLayout rest = restrict_scan_layout(full, Positions{1});
  EXPECT_EQ(rest.needed, (Positions{0, 2}));
  EXPECT_EQ(rest.value_columns, (Positions{2}));
  EXPECT_TRUE(rest.defaults.empty());
}

// The key column is not stored in the row value, so the cells' physical slots (a: 0,
// b: 1) are not the column positions (a: 1, b: 2). A template entry names the position
// it fills, and is dropped by that.
TEST(RestrictScanLayout, TheTemplateReadsOnlyTheColumnsLeft) {
  TableSchema t = table_of({{"id"}, {"a", ValueTag::Integer, "", "1"}, {"b"}});
  ColumnScanLayout full = build_scan_layout(t, Positions{0, 1, 2});
  ASSERT_TRUE(full.value_template.has_value());
  ColumnScanLayout rest = restrict_scan_layout(full, Positions{1});
  ASSERT_TRUE(rest.value_template.has_value());
  // The entry left is b, named by position 2 although its physical slot is 1. Matching the dropped
  // 1 against physical slots would have removed b and kept a.
  ASSERT_EQ(rest.value_template->entries.size(), 1u);
  EXPECT_EQ(rest.value_template->entries[0].slot, 2u);

  std::vector<std::uint8_t> key;
  encode_key_row(std::vector<Value>{Value::integer(3)}, key);
  std::vector<std::uint8_t> row;
  // The row value holds a = 5 and b = 7 only; id = 3 travels in the key.
  ASSERT_TRUE(encode_row(std::vector<Value>{Value::integer(5), Value::integer(7)}, row));
  std::vector<Value> values;
  // The output keeps the table's full width of three. The stored 5 is passed over and its place
  // stays null, while b still lands at index 2.
  ASSERT_TRUE(decode_scan_row_vec(rest, key, row, values, nullptr).has_value());
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(display_value(values[0]), "3");
  EXPECT_TRUE(values[1].is_null()) << "a is filled elsewhere";
  EXPECT_EQ(display_value(values[2]), "7");
}

// Success and "no layout" are separate answers: the call succeeds, and the null pointer or empty
// optional inside says that no special layout applies.
TEST(SelectScanLayout, NoLayoutWithoutVirtualOrDefault) {
  TableSchema t = table_of({{"id"}, {"a"}});
  SelectStmt select = select_of("SELECT a FROM t WHERE a > 1");
  auto layout = select_scan_layout(t, select, nullptr);
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(*layout, nullptr);
  auto layouts = table_scan_layout(t, select, nullptr);
  ASSERT_TRUE(layouts.has_value());
  EXPECT_FALSE(layouts->has_value());
}

struct NeededCase {
  std::string name;
  std::string sql;
  Positions needed;
};

class SelectNeeded : public ::testing::TestWithParam<NeededCase> {};

TEST_P(SelectNeeded, CollectsWhatTheSelectReads) {
  // The default on a is what makes a layout exist here; without it or a virtual column the pointer
  // would be null, as in the test above.
  TableSchema t = table_of({{"id"}, {"a", ValueTag::Integer, "", "0"}, {"b"}, {"c"}});
  auto layout = select_scan_layout(t, select_of(GetParam().sql), nullptr);
  ASSERT_TRUE(layout.has_value());
  ASSERT_NE(*layout, nullptr);
  EXPECT_EQ((*layout)->needed, GetParam().needed);
}

// Ordering by the alias x or the ordinal 1 refers to the select list, so only a, position 1, is
// needed. GROUP BY and HAVING columns do count.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectNeeded,
    ::testing::Values(
        NeededCase{"Wildcard", "SELECT * FROM t", {0, 1, 2, 3}},
        NeededCase{"ListWhereOrder", "SELECT a FROM t WHERE b > 1 ORDER BY c", {1, 2, 3}},
        NeededCase{"OrderByAliasAddsNothing", "SELECT a AS x FROM t ORDER BY x", {1}},
        NeededCase{"OrderByOrdinalAddsNothing", "SELECT a FROM t ORDER BY 1", {1}},
        NeededCase{"GroupHaving", "SELECT a FROM t GROUP BY b HAVING c > 0", {1, 2, 3}}),
    [](const auto& info) { return info.param.name; });

// The filter reads just id, which comes from the key, so its layout has no value slots. The
// completion layout covers the remaining columns 1 and 2 and does not repeat id.
TEST(TableScanLayout, WhereOnTheKeyDecodesNoCellForTheFilter) {
  TableSchema t = table_of({{"id"}, {"a", ValueTag::Integer, "", "0"}, {"b"}});
  auto layouts = table_scan_layout(t, select_of("SELECT a, b FROM t WHERE id > 1"), nullptr);
  ASSERT_TRUE(layouts.has_value());
  ASSERT_TRUE(layouts->has_value());
  const ScanLayoutSet& l = **layouts;
  ASSERT_TRUE(l.filter.has_value());
  EXPECT_EQ(l.filter->filter_layout->needed, (Positions{0}));
  EXPECT_TRUE(l.filter->filter_layout->value_slots.empty());
  EXPECT_EQ(l.filter->completion_layout->needed, (Positions{1, 2}));
  // With no WHERE there is nothing to test first, so the set carries no filter part.
  auto plain = table_scan_layout(t, select_of("SELECT a FROM t"), nullptr);
  ASSERT_TRUE(plain.has_value() && plain->has_value());
  EXPECT_FALSE((*plain)->filter.has_value());
}

// A nonzero flag must surface as an error rather than as an absent layout, which a caller would
// take for an ordinary table.
TEST(TableScanLayout, SetFlagInterruptsBothEntries) {
  TableSchema t = table_of({{"id"}, {"a", ValueTag::Integer, "", "0"}});
  buffer::CancelFlag flag{1};
  SelectStmt select = select_of("SELECT a FROM t WHERE a = 1");
  auto one = select_scan_layout(t, select, &flag);
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error().message(), SqlError::storage(StorageError::interrupted()).message());
  auto both = table_scan_layout(t, select, &flag);
  ASSERT_FALSE(both.has_value());
  EXPECT_EQ(both.error().kind(), SqlErrorKind::Storage);
}

}  // namespace
}  // namespace keldorn::sql
