/*
 * Feeds parsed SELECT texts and hand-built items to the projection of rows and compares a one-line
 * rendering of the outcome, so that column names, values and error messages are all checked by one
 * string. The path is a schema from layout, a statement from select_of, then project_select_rows
 * with an optional cancel flag and an optional slot source. Items that read a row by slot number
 * are built directly and tried alone, beside expressions and out of range. The last two tests turn
 * to ORDER BY: the key values computed for each row, and the collation chosen for a term.
 */
#include <gtest/gtest.h>

#include "keldorn-sql/executor/helpers/select_projection.h"
#include "keldorn-sql/executor/tests/scan_test_support.h"
#include "keldorn-sql/executor/tests/sort_test_support.h"

namespace keldorn::sql {
namespace {

using scan_testing::row_text;
using scan_testing::select_of;
using testing_sort::I;
using testing_sort::layout;
using testing_sort::N;
using testing_sort::T;

// Declines every slot by returning nullopt, so it supplies no values. Passing it still differs
// from passing null: an out-of-range slot is then reported in other words, as InputRefBeyondTheRow
// shows.
struct NoSlots : SlotSource {
  std::optional<SqlResult<Value>> slot_value(std::size_t, const EvalCall&) const override {
    return std::nullopt;
  }
};

// Renders a success as the column names, a colon and the rows, such as "a,b:[1, 2][3, 4]", and a
// failure as its bare message. With no rows the names remain, as in "b:".
std::string result_text(const SqlResult<QueryResult>& r) {
  if (!r) return r.error().message();
  std::string out;
  for (std::size_t i = 0; i < r->columns.size(); ++i) out += (i ? "," : "") + r->columns[i];
  out += ":";
  for (const Row& row : r->rows) out += row_text(row);
  return out;
}

struct ProjectionCase {
  std::string name;
  std::vector<std::string> columns;  // layout names, all BINARY
  std::string select;                // its select list is projected
  std::vector<Row> rows;
  std::string expected;
  bool with_applier = false;
};

class SortProjectionTest : public ::testing::TestWithParam<ProjectionCase> {};

TEST_P(SortProjectionTest, Projects) {
  const ProjectionCase& c = GetParam();
  std::vector<std::pair<std::string, Collation>> cols;
  for (const std::string& n : c.columns) cols.push_back({n, Collation::Binary});
  std::vector<ColumnSchema> in = layout(cols);
  SelectStmt select = select_of(c.select);
  NoSlots applier;
  buffer::CancelFlag flag{0};
  auto r =
      project_select_rows(in, select.columns, c.rows, &flag, c.with_applier ? &applier : nullptr);
  EXPECT_EQ(result_text(r), c.expected);
}

// Rows may be wider than the schema: in StarCutsAppendedValues each row has three values for two
// columns, and the star must drop the trailing 9. An expression without an alias is named by its
// own text, so "a + 1" over a = 1 gives "a + 1:[2]". A bare id that matches both t.id and u.id is
// an error, while the qualified names resolve.
INSTANTIATE_TEST_SUITE_P(
    Cases, SortProjectionTest,
    ::testing::Values(
        ProjectionCase{"StarPassesThrough",
                       {"a", "b"},
                       "SELECT * FROM t",
                       {{I(1), I(2)}, {I(3), I(4)}},
                       "a,b:[1, 2][3, 4]"},
        ProjectionCase{"StarCutsAppendedValues",
                       {"a", "b"},
                       "SELECT * FROM t",
                       {{I(1), I(2), I(9)}, {I(3), I(4), I(9)}},
                       "a,b:[1, 2][3, 4]"},
        ProjectionCase{"Identity", {"a", "b"}, "SELECT a, b FROM t", {{I(1), I(2)}}, "a,b:[1, 2]"},
        ProjectionCase{
            "SwappedBySlots", {"a", "b"}, "SELECT b, a FROM t", {{I(1), I(2)}}, "b,a:[2, 1]"},
        ProjectionCase{
            "SameColumnTwice", {"a", "b"}, "SELECT a, a FROM t", {{I(1), I(2)}}, "a,a:[1, 1]"},
        ProjectionCase{
            "AliasNamesTheColumn", {"a", "b"}, "SELECT a AS x FROM t", {{I(1), I(2)}}, "x:[1]"},
        ProjectionCase{"ExpressionNamedByItsText",
                       {"a", "b"},
                       "SELECT a + 1 FROM t",
                       {{I(1), I(2)}},
                       "a + 1:[2]"},
        ProjectionCase{"StarAndExpression",
                       {"a", "b"},
                       "SELECT *, a * 10 AS z FROM t",
                       {{I(1), I(2)}},
                       "a,b,z:[1, 2, 10]"},
        ProjectionCase{"QualifiedIdentity",
                       {"t.id", "u.id"},
                       "SELECT t.id, u.id FROM t, u",
                       {{I(1), I(2)}},
                       "t.id,u.id:[1, 2]"},
        ProjectionCase{"AmbiguousBareName",
                       {"t.id", "u.id"},
                       "SELECT id FROM t, u",
                       {{I(1), I(2)}},
                       "column 'id' is ambiguous"},
        ProjectionCase{
            "UnknownName", {"a"}, "SELECT nosuch FROM t", {{I(1)}}, "column 'nosuch' not found"},
        ProjectionCase{"NullsKept", {"a", "b"}, "SELECT b FROM t", {{I(1), N()}}, "b:[NULL]"},
        ProjectionCase{"NoRows", {"a", "b"}, "SELECT b FROM t", {}, "b:"},
        // Columns projected bare beside expressions that read them: each expression sees
        // the row's own values, whatever order the items come in.
        ProjectionCase{"BareColumnsBesideExpressionsOnThem",
                       {"a", "b"},
                       "SELECT b || 'x' AS bx, a, b, upper(b) AS u FROM t",
                       {{T("p"), T("q")}, {T("r"), T("s")}},
                       "bx,a,b,u:['qx', 'p', 'q', 'Q']['sx', 'r', 's', 'S']"},
        ProjectionCase{"ColumnTwiceBesideAnExpression",
                       {"a", "b"},
                       "SELECT a, a + 1 AS n, a FROM t",
                       {{I(1), I(2)}, {I(5), N()}},
                       "a,n,a:[1, 2, 1][5, 6, 5]"}),
    [](const ::testing::TestParamInfo<ProjectionCase>& info) { return info.param.name; });

// Builds an item that reads the row by zero-based slot and not by column name. The alias is fixed,
// so callers with several such items overwrite it to tell the output columns apart.
SelectItem input_ref_item(std::size_t index) {
  SelectItem item;
  item.expr = Expr(Expr::InputRef{index, std::nullopt});
  item.alias = "r";
  return item;
}

TEST(SortProjectionSlotTest, InputRefBeyondTheRow) {
  std::vector<ColumnSchema> in = layout({{"a", Collation::Binary}});
  std::vector<SelectItem> items = {input_ref_item(5)};
  auto r = project_select_rows(in, items, {{I(1)}}, nullptr, nullptr);
  // The row has one value, so slot 5 is out of range. The next call repeats this with a slot
  // source and gets a different message, which pins both wordings.
  EXPECT_EQ(result_text(r), "plan error: input slot 5 is outside the projection row");
  NoSlots applier;
  auto general = project_select_rows(in, items, {{I(1)}}, nullptr, &applier);
  EXPECT_EQ(result_text(general), "plan error: internal input slot 5 is outside the execution row");
  // An appended value within the rows' width is read through its slot.
  auto appended =
      project_select_rows(in, items, {{I(1), N(), N(), N(), N(), T("x")}}, nullptr, nullptr);
  // The limit is the width of the row and not of the schema: the schema has one column, but the
  // row has six values, so slot 5 is its last one.
  EXPECT_EQ(result_text(appended), "r:['x']");
}

// Input references beside expressions, read by their slots: one read twice is copied,
// one read once moved after the expressions that read it too, and rows of any width,
// far wider than the output among them, keep their own values.
TEST(SortProjectionSlotTest, InputRefsBesideExpressions) {
  std::vector<ColumnSchema> in = layout({{"a", Collation::Binary}, {"b", Collation::Binary}});
  const std::string long_text(40, 'x');
  SelectStmt select = select_of("SELECT a + 1 AS n, b FROM t");
  // Once the last item is changed below, the items read slot 2, a + 1, slot 3 twice, b and slot 4.
  // The first row then gives the long text, 2, 'q', 'q', 'p', 'z'. If slot 3 were moved out at its
  // first use, the second use would have lost its value.
  std::vector<SelectItem> items = {input_ref_item(2), select.columns[0], input_ref_item(3),
                                   input_ref_item(3), select.columns[1], input_ref_item(2)};
  items[2].alias = "s";
  items[3].alias = "s2";
  items[5].expr = Expr(Expr::InputRef{4, std::nullopt});
  items[5].alias = "t";
  std::vector<Row> rows = {{I(1), T("p"), T(long_text), T("q"), T("z")},
                           {I(2), N(), N(), T(long_text), I(7)}};
  Row wide = {I(3), T("w"), T("u"), N(), T(long_text)};
  // Slots 5 to 63 are all filled with 9, which no expected column contains, so a value taken from
  // the wrong part of the row would show up in the output.
  wide.resize(64, I(9));
  rows.push_back(wide);
  auto r = project_select_rows(in, items, rows, nullptr, nullptr);
  const std::string quoted = "'" + long_text + "'";
  EXPECT_EQ(result_text(r), "r,n,s,s2,b,t:[" + quoted + ", 2, 'q', 'q', 'p', 'z'][NULL, 3, " +
                                quoted + ", " + quoted + ", NULL, 7]['u', 4, NULL, NULL, 'w', " +
                                quoted + "]");
  // The slot source is null here, yet the message is the one the single-item test gets with a slot
  // source: an expression beside the reference changes how the bad slot is reported.
  const std::vector<SelectItem> past = {input_ref_item(9), select.columns[0]};
  auto beyond = project_select_rows(in, past, {{I(1), I(2)}}, nullptr, nullptr);
  EXPECT_EQ(result_text(beyond), "plan error: internal input slot 9 is outside the execution row");
}

TEST(SortProjectionCancelTest, FlagSetGivesInterruptedOnEveryPath) {
  std::vector<ColumnSchema> in = layout({{"a", Collation::Binary}, {"b", Collation::Binary}});
  buffer::CancelFlag flag{1};
  // A star, reordered plain columns and a computed expression must each notice a flag that is set
  // before the call, even with a single row to project.
  for (const char* sql : {"SELECT * FROM t", "SELECT b, a FROM t", "SELECT a + 1 FROM t"}) {
    SelectStmt select = select_of(sql);
    auto r = project_select_rows(in, select.columns, {{I(1), I(2)}}, &flag, nullptr);
    EXPECT_EQ(result_text(r), "storage error: the operation was cancelled") << sql;
  }
  // Set mid-way through 300 rows: seen before the end.
  std::vector<Row> rows(300, Row{I(1), I(2)});
  struct SetOnRow : SlotSource {
    buffer::CancelFlag* flag;
    // Mutable because slot_value is const in the interface, while the tenth call has to be
    // recognised.
    mutable int calls = 0;
    std::optional<SqlResult<Value>> slot_value(std::size_t, const EvalCall&) const override {
      if (++calls == 10) flag->store(1);
      return SqlResult<Value>(Value::integer(0));
    }
  };
  buffer::CancelFlag later{0};
  SetOnRow applier;
  applier.flag = &later;
  std::vector<SelectItem> items = {input_ref_item(0)};
  // Slot 7 lies outside the two-value rows, so its value has to come from the slot source, whose
  // tenth call raises the flag. With 300 rows, a projection that looked at the flag only at the
  // start would return all of them.
  items[0].expr = Expr(Expr::InputRef{7, std::nullopt});
  auto r = project_select_rows(in, items, rows, &later, &applier);
  EXPECT_EQ(result_text(r), "storage error: the operation was cancelled");
}

TEST(SortOrderKeysTest, OutputReferencesGiveNullAndExpressionsTheirValue) {
  std::vector<ColumnSchema> in = layout({{"name", Collation::Binary}});
  SelectStmt select = select_of("SELECT name FROM t ORDER BY 1, lower(name)");
  ASSERT_EQ(select.order_by.size(), 2u);
  std::vector<Row> rows = {{T("AbC")}};
  auto keys = eval_exprs_per_row(rows, select.order_by, in, nullptr, nullptr);
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->size(), 1u);
  // The ordinal 1 refers to the output, which these input rows do not hold, so its place is filled
  // with NULL. The key row thus keeps one value per term, and lower(name) stays at index 1.
  EXPECT_EQ(row_text((*keys)[0]), "[NULL, 'abc']");
}

struct CollationCase {
  std::string name;
  std::string sql;
  // The collation byte in decimal, or the error message when the term does not resolve.
  std::string expected;
};

class SortOrderCollationTest : public ::testing::TestWithParam<CollationCase> {};

TEST_P(SortOrderCollationTest, Resolves) {
  // Output (n NOCASE, m BINARY) over input (name RTRIM, other BINARY).
  std::vector<std::string> out_names = {"n", "m"};
  // Matched to the names by position: n gets 1, m gets 0. This output map stays the same for every
  // case, even where the statement selects only n.
  std::vector<std::uint8_t> out_collations = {1, 0};
  ColumnMap output = build_column_map(out_names, out_collations);
  std::vector<ColumnSchema> in = layout({{"name", Collation::Rtrim}, {"other", Collation::Binary}});
  ColumnMap input = build_column_map(in);
  SelectStmt select = select_of(GetParam().sql);
  ASSERT_EQ(select.order_by.size(), 1u);
  auto c = order_item_collation(select.order_by[0], output, input);
  EXPECT_EQ(c ? std::to_string(*c) : c.error().message(), GetParam().expected);
}

// An ordinal or output name takes the collation of the output column, so 1 gives n's 1 and m gives
// 0. The term "name" is no output name and falls through to the input column, whose RTRIM is 2. An
// explicit COLLATE wins over the column's own collation, and a function call such as lower(name)
// does not inherit one.
INSTANTIATE_TEST_SUITE_P(
    Cases, SortOrderCollationTest,
    ::testing::Values(
        CollationCase{"Ordinal", "SELECT name AS n, other AS m FROM t ORDER BY 1", "1"},
        CollationCase{"OrdinalOutOfRange", "SELECT name AS n, other AS m FROM t ORDER BY 3",
                      "invalid value: ORDER BY position 3 out of range"},
        CollationCase{"OutputName", "SELECT name AS n, other AS m FROM t ORDER BY m", "0"},
        CollationCase{"Explicit", "SELECT name AS n FROM t ORDER BY other COLLATE NOCASE", "1"},
        CollationCase{"DerivedFromInput", "SELECT name AS n FROM t ORDER BY name", "2"},
        CollationCase{"ExpressionIsBinary", "SELECT name AS n FROM t ORDER BY lower(name)", "0"}),
    [](const ::testing::TestParamInfo<CollationCase>& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::sql
