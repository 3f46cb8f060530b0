/*
 * Checks how the column list of a SELECT is compiled for a scan and what the compiled form yields
 * for one stored row. The SQL is parsed, its columns go to compile_plain_projection together with
 * a schema, and the result is either empty or one alternative of a variant whose kind, layout and
 * template are examined. The ProjectScanRow cases then apply it to an encoded key and row and
 * compare the outcome as text. Output column names are checked separately.
 */
#include "keldorn-sql/executor/helpers/scan_projection.h"

#include <gtest/gtest.h>

#include "keldorn-sql/executor/tests/scan_test_support.h"

namespace keldorn::sql {
namespace {

using namespace scan_testing;

// id INTEGER key, n INTEGER, s TEXT, r REAL; d with a DEFAULT; v VIRTUAL.
TableSchema wide() {
  return table_of({{"id"},
                   {"n"},
                   {"s", ValueTag::Text},
                   {"r", ValueTag::Real},
                   {"d", ValueTag::Integer, "", "5"},
                   {"v", ValueTag::Integer, "n * 2"}});
}

TableSchema plain() {
  return table_of({{"id"}, {"n"}, {"s", ValueTag::Text}, {"r", ValueTag::Real}});
}

// The names are looked up by variant index, so their order must follow the alternatives of
// ScanProjection or the forms get mislabelled. "none" means the list was not compiled.
std::string kind_of(const std::optional<ScanProjection>& p) {
  if (!p) return "none";
  static const char* names[] = {"SingleKeyColumns", "Columns", "WholeRow", "Expressions"};
  return names[p->index()];
}

struct PlanCase {
  std::string name;
  bool wide_table;
  std::string sql;
  std::string kind;
};

class PlanScanProjection : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanScanProjection, PicksTheForm) {
  const PlanCase& c = GetParam();
  TableSchema t = c.wide_table ? wide() : plain();
  EXPECT_EQ(kind_of(compile_plain_projection(select_of(c.sql).columns, t)), c.kind);
}

// N matches n, so a full list in schema order still counts as the whole row. Reordering keeps the
// single-key form, while a repeated column, a DEFAULT or a VIRTUAL one moves the list to Columns.
// A wildcard beside an expression is not compiled, although each compiles alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanScanProjection,
    ::testing::Values(PlanCase{"Wildcard", false, "SELECT * FROM t", "WholeRow"},
                      PlanCase{"EveryColumnInOrder", false, "SELECT id, N, s, r FROM t",
                               "WholeRow"},
                      PlanCase{"Reordered", false, "SELECT s, id FROM t", "SingleKeyColumns"},
                      PlanCase{"Repeated", false, "SELECT n, n FROM t", "Columns"},
                      PlanCase{"DefaultColumn", true, "SELECT d FROM t", "Columns"},
                      PlanCase{"VirtualColumn", true, "SELECT v FROM t", "Columns"},
                      PlanCase{"Arithmetic", false, "SELECT n + 1 FROM t", "Expressions"},
                      PlanCase{"JsonGet", false, "SELECT s -> 'a' FROM t", "Expressions"},
                      PlanCase{"JsonPathExists", false, "SELECT s @? '$.a' FROM t", "none"},
                      PlanCase{"Function", false, "SELECT lower(s) FROM t", "none"},
                      PlanCase{"Cast", false, "SELECT CAST(n AS TEXT) FROM t", "none"},
                      PlanCase{"Like", false, "SELECT s LIKE 'a' FROM t", "none"},
                      PlanCase{"Parameter", false, "SELECT $1 FROM t", "none"},
                      PlanCase{"Subquery", false, "SELECT (SELECT 1) FROM t", "none"},
                      PlanCase{"WildcardWithExpression", false, "SELECT *, n + 1 FROM t", "none"}),
    [](const auto& info) { return info.param.name; });

// Positions 0 and 1 form the key here, which rules out the single-key form that the same kind of
// reordered list gets on a one-column key.
TEST(PlanScanProjection, CompositeKeyTakesColumns) {
  TableSchema t = table_of({{"a"}, {"b"}, {"c"}}, {0, 1});
  EXPECT_EQ(kind_of(compile_plain_projection(select_of("SELECT c, a FROM t").columns, t)),
            "Columns");
}

TEST(PlanScanProjection, RepeatedColumnLayoutHoldsItOnce) {
  auto p = compile_plain_projection(select_of("SELECT n, n FROM t").columns, plain());
  ASSERT_TRUE(p.has_value());
  const auto& columns = std::get<ColumnsProjection>(*p);
  // The list names n twice, so it is not distinct, yet the layout decodes position 1 a single
  // time.
  EXPECT_FALSE(columns.distinct);
  ASSERT_NE(columns.layout, nullptr);
  EXPECT_EQ(columns.layout->needed, (std::vector<std::size_t>{1}));
}

TEST(PlanScanProjection, TemplateOffsetsAndTheVariableCell) {
  auto p = compile_plain_projection(select_of("SELECT id, n, s FROM t").columns, plain());
  ASSERT_TRUE(p.has_value());
  const auto& single = std::get<SingleKeyColumnsProjection>(*p);
  EXPECT_TRUE(single.key_then_cells);
  ASSERT_TRUE(single.plan.row_template.has_value());
  const auto& entries = single.plan.row_template->entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].fixed_width);
  EXPECT_EQ(entries[0].offset, 0u);
  EXPECT_FALSE(entries[1].fixed_width);
  // An INTEGER cell takes nine bytes, a tag and eight of payload, so s starts at 0 + 9 = 9.
  EXPECT_EQ(entries[1].offset, 9u);

  // Here r lies behind the TEXT cell of s, whose length differs from row to row. No fixed offset
  // exists for r, so the plan carries no template.
  auto behind = compile_plain_projection(select_of("SELECT id, r FROM t").columns, plain());
  ASSERT_TRUE(behind.has_value());
  EXPECT_FALSE(std::get<SingleKeyColumnsProjection>(*behind).plan.row_template.has_value());
}

TEST(SelectOutputNames, WildcardAliasAndText) {
  TableSchema t = plain();
  auto names =
      select_output_names(select_of("SELECT *, n + 1 AS b, n * 2 FROM t").columns, t.columns);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "n", "s", "r", "b", "n * 2"}));
}

struct ApplyCase {
  std::string name;
  std::string sql;
  Bytes row;
  // Holds the row's text or, for a failure, the bare error message.
  std::string expected;
};

class ProjectScanRow : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ProjectScanRow, GivesTheGeneralPathsRow) {
  const ApplyCase& c = GetParam();
  TableSchema t = wide();
  auto p = compile_plain_projection(select_of(c.sql).columns, t);
  ASSERT_TRUE(p.has_value());
  std::vector<Value> scratch;
  auto out = project_scan_row(*p, t, key_of({I(3)}), c.row, scratch, nullptr);
  EXPECT_EQ(out ? row_text(*out) : out.error().message(), c.expected);
}

// The fifth cell is a NULL in v's place, yet v comes out as n * 2. In the short row (1, 'x'), r
// has no default and reads NULL, d reads 5 and v is 1 * 2 = 2. A NULL n is shorter than an integer
// cell, so 'y' must be found away from its template offset. The key is 3, hence n + id = 4 + 3 =
// 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectScanRow,
    ::testing::Values(
        ApplyCase{"Whole", "SELECT * FROM t", row_of({I(1), T("x"), R(0.5), I(9), N()}),
                  "[3, 1, 'x', 0.5, 9, 2]"},
        ApplyCase{"WholeShortRowReadsDefault", "SELECT * FROM t", row_of({I(1), T("x")}),
                  "[3, 1, 'x', NULL, 5, 2]"},
        ApplyCase{"Picked", "SELECT s, id FROM t", row_of({I(1), T("x"), R(0.5), I(9), N()}),
                  "['x', 3]"},
        ApplyCase{"PickedNullBeforeTheCell", "SELECT s, id FROM t",
                  row_of({N(), T("y"), R(0.5), I(9), N()}), "['y', 3]"},
        ApplyCase{"DefaultOfShortRow", "SELECT d, d FROM t", row_of({I(1)}), "[5, 5]"},
        ApplyCase{"VirtualPicked", "SELECT v FROM t", row_of({I(4)}), "[8]"},
        ApplyCase{"Expression", "SELECT n + id, v FROM t", row_of({I(4)}), "[7, 8]"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::sql
