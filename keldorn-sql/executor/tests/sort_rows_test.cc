/*
 * Tests ORDER BY on whole rows from the smallest part upward: the comparison of two key values,
 * the comparison of two key rows over a list of terms, then sort_rows, and last the functions that
 * keep only the first rows. The cases for sort_rows have written-out results. After that sort_rows
 * itself becomes the reference: its leading rows are what sort_first_rows and merge_sort_rows must
 * return for generated data. Rows are compared as text made by show, so the result of a stable
 * sort can be read straight from a failure.
 */
#include "keldorn-sql/executor/helpers/sort_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "keldorn-sql/conversions/value_text.h"
#include "keldorn-sql/executor/helpers/expression_collations.h"
#include "keldorn-sql/executor/helpers/order_comparators.h"
#include "keldorn-sql/executor/helpers/sort_first_rows.h"
#include "keldorn-sql/executor/helpers/sort_key_rows.h"
#include "keldorn-sql/executor/tests/sort_test_support.h"

namespace keldorn::sql {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace sort_rows_test {

using namespace testing_sort;

// Renders rows as "(1,NULL)(2,x)", and no rows as an empty string. Text is not quoted, so the text
// 1 and the integer 1 would look the same in an expected value.
std::string show(const std::vector<Row>& rows) {
  std::string out;
  for (const Row& row : rows) {
    out += "(";
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) out += ",";
      out += row[i].is_null() ? "NULL" : display_value(row[i]);
    }
    out += ")";
  }
  return out;
}

// --- the comparator -------------------------------------------------------------

struct KeyCase {
  std::string name;
  Value a;
  Value b;
  bool descending;
  // Places NULL independently of the direction: descending reverses values but does not move NULL.
  bool nulls_first;
  std::uint8_t collation;
  int expected;  // -1, 0, 1
};

class SortKeyCompareTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SortKeyCompareTest, Compares) {
  const KeyCase& c = GetParam();
  std::weak_ordering r = compare_sort_keys(c.a, c.b, c.descending, c.nulls_first, c.collation);
  // A weak_ordering compares only with literal zero and has no integer value, so it is reduced to
  // -1, 0 or 1 for the table.
  int got = r < 0 ? -1 : (r > 0 ? 1 : 0);
  EXPECT_EQ(got, c.expected);
}

Value interval(std::int32_t months, std::int32_t days, std::int64_t micros) {
  return Value::interval(Interval{months, days, micros});
}

// NULL against 5 gives -1 whenever nulls_first is set, also under descending, while 1 against 2
// turns from -1 to 1. Collation 0 compares text by bytes, so "B" (66) comes before "a" (97); 1
// ignores case, 2 ignores trailing spaces, and 3 acts like 0 on text. Numbers sort before text
// under any case rule tested here, and one month equals thirty days.
INSTANTIATE_TEST_SUITE_P(
    Rules, SortKeyCompareTest,
    ::testing::Values(KeyCase{"NullFirstAscending", N(), I(5), false, true, 0, -1},
                      KeyCase{"NullLastDescending", N(), I(5), true, false, 0, 1},
                      KeyCase{"NullsFirstKeptUnderDesc", N(), I(5), true, true, 0, -1},
                      KeyCase{"NullsLastKeptUnderAsc", I(5), N(), false, false, 0, -1},
                      KeyCase{"TwoNullsEqual", N(), N(), true, true, 0, 0},
                      KeyCase{"DescInvertsValues", I(1), I(2), true, false, 0, 1},
                      KeyCase{"IntegerEqualsReal", I(1), R(1.0), false, true, 0, 0},
                      KeyCase{"NoCaseEqual", T("Apple"), T("apple"), false, true, 1, 0},
                      KeyCase{"NoCaseOrders", T("apple"), T("Banana"), false, true, 1, -1},
                      KeyCase{"BinaryUpperFirst", T("B"), T("a"), false, true, 0, -1},
                      KeyCase{"RtrimEqual", T("x"), T("x   "), false, true, 2, 0},
                      KeyCase{"IntervalMonthIsThirtyDays", interval(1, 0, 0), interval(0, 30, 0),
                              false, true, 0, 0},
                      KeyCase{"IntegerBeforeTextUnderNoCase", I(9), T("a"), false, true, 1, -1},
                      KeyCase{"IntervalByteComparesTextBinary", T("B"), T("a"), false, true, 3,
                              -1}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

TEST(SortKeyRowCompareTest, MissingCollationsAreBinaryAndNoTermsAreEqual) {
  std::vector<OrderByItem> terms;
  terms.push_back(term(column("a")));
  terms.push_back(term(column("b")));
  // One entry for two terms. Under 1 the first values "x" and "X" tie, so the second term decides;
  // with no entry it compares bytes, and "B" is less than "a". Ignoring case there would give the
  // opposite answer.
  std::vector<std::uint8_t> collations = {1};
  Row left = {T("x"), T("B")};
  Row right = {T("X"), T("a")};
  EXPECT_TRUE(compare_order_by_rows(left, right, terms, collations) < 0);
  EXPECT_TRUE(compare_order_by_rows(left, right, {}, {}) == 0);
  // One key value for two terms must be refused, since the comparison reads a value for each term.
  EXPECT_FALSE(check_key_rows(std::vector<Row>{Row{T("x")}}, 2));
}

// --- sort_rows ------------------------------------------------------------------

struct RowsCase {
  std::string name;
  std::vector<std::pair<std::string, Collation>> columns;
  std::vector<Row> rows;
  std::vector<OrderByItem> terms;
  std::string expected;  // rows as shown, or the error message
};

class SortRowsTest : public ::testing::TestWithParam<RowsCase> {};

TEST_P(SortRowsTest, Sorts) {
  const RowsCase& c = GetParam();
  std::vector<ColumnSchema> cols = layout(c.columns);
  ColumnMap map = build_column_map(cols);
  // Each case runs with a null flag and with an unset one; the presence of a flag must not change
  // the rows or the error.
  for (bool with_flag : {false, true}) {
    buffer::CancelFlag flag{0};
    auto sorted = sort_rows(c.rows, c.terms, map, with_flag ? &flag : nullptr);
    EXPECT_EQ(sorted ? show(*sorted) : sorted.error().message(), c.expected)
        << (with_flag ? "with flag" : "without flag");
  }
}

std::vector<RowsCase> rows_cases() {
  const auto bin = Collation::Binary;
  const auto nocase = Collation::NoCase;
  // Without an explicit NULL placement, NULL comes first ascending and last descending.
  // ordinal_term counts from zero while messages count from one: ordinal_term(1) means the second
  // column, and over a single column it reports position 2. The ordinal is checked even when there
  // are no rows. In the stability cases the rows that tie differ elsewhere, as "A" and "a" do or
  // the ids 1 and 3, so a swap is visible.
  return {
      {"NoCaseStable",
       {{"name", nocase}},
       {{T("b")}, {T("A")}, {T("a")}},
       {term(column("name"))},
       "(A)(a)(b)"},
      {"NoCaseNullsFirst",
       {{"name", nocase}},
       {{T("b")}, {N()}, {T("A")}},
       {term(column("name"))},
       "(NULL)(A)(b)"},
      {"ExplicitNoCaseOverBinary",
       {{"name", bin}},
       {{T("C")}, {T("b")}},
       {term(collate(column("name"), Collation::NoCase))},
       "(b)(C)"},
      {"BinaryUpperFirst", {{"name", bin}}, {{T("a")}, {T("B")}}, {term(column("name"))}, "(B)(a)"},
      {"NullsFirstAscending",
       {{"x", bin}},
       {{I(2)}, {N()}, {I(1)}},
       {term(column("x"))},
       "(NULL)(1)(2)"},
      {"NullsLastDescending",
       {{"x", bin}},
       {{I(2)}, {N()}, {I(1)}},
       {term(column("x"), true)},
       "(2)(1)(NULL)"},
      {"DescNullsFirst",
       {{"x", bin}},
       {{I(2)}, {N()}, {I(1)}},
       {term(column("x"), true, true)},
       "(NULL)(2)(1)"},
      {"AscNullsLast",
       {{"x", bin}},
       {{I(2)}, {N()}, {I(1)}},
       {term(column("x"), false, false)},
       "(1)(2)(NULL)"},
      {"TextAndIntegerUnderNoCase",
       {{"v", nocase}},
       {{T("b")}, {I(2)}, {T("A")}, {I(1)}},
       {term(column("v"))},
       "(1)(2)(A)(b)"},
      {"TwoTermsDescThenAsc",
       {{"a", bin}, {"b", bin}},
       {{I(1), I(2)}, {I(2), N()}, {I(1), N()}, {I(2), I(1)}},
       {term(column("a"), true), term(column("b"))},
       "(2,NULL)(2,1)(1,NULL)(1,2)"},
      {"ByOrdinal",
       {{"a", bin}, {"b", bin}},
       {{I(1), I(9)}, {I(2), I(8)}},
       {ordinal_term(1)},
       "(2,8)(1,9)"},
      {"ByOutputName",
       {{"a", bin}, {"total", bin}},
       {{I(1), I(9)}, {I(2), I(8)}},
       {name_term("total")},
       "(2,8)(1,9)"},
      {"UnknownOutputName",
       {{"a", bin}},
       {{I(1)}, {I(2)}},
       {name_term("nosuch")},
       "column 'nosuch' not found"},
      {"OrdinalOutOfRange",
       {{"a", bin}},
       {{I(1)}},
       {ordinal_term(1)},
       "invalid value: ORDER BY position 2 out of range"},
      {"OrdinalOutOfRangeNoRows",
       {{"a", bin}},
       {},
       {ordinal_term(2)},
       "invalid value: ORDER BY position 3 out of range"},
      {"NoRows", {{"a", bin}}, {}, {term(column("a"))}, ""},
      {"TiesKeepInputOrder",
       {{"k", bin}, {"id", bin}},
       {{I(1), I(1)}, {I(0), I(2)}, {I(1), I(3)}, {I(0), I(4)}},
       {term(column("k"))},
       "(0,2)(0,4)(1,1)(1,3)"},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, SortRowsTest, ::testing::ValuesIn(rows_cases()),
                         [](const ::testing::TestParamInfo<RowsCase>& info) {
                           return info.param.name;
                         });

TEST(SortRowsCancelTest, SetFlagGivesInterrupted) {
  std::vector<ColumnSchema> cols = layout({{"a", Collation::Binary}});
  ColumnMap map = build_column_map(cols);
  buffer::CancelFlag flag{1};
  std::vector<Row> rows = {{I(2)}, {I(1)}};
  std::vector<OrderByItem> terms = {term(column("a"))};
  auto sorted = sort_rows(rows, terms, map, &flag);
  ASSERT_FALSE(sorted);
  EXPECT_EQ(sorted.error().message(), "storage error: the operation was cancelled");
  // sort_first_rows changes the vector it is given, so it works on a copy.
  std::vector<Row> keep_rows = rows;
  EXPECT_FALSE(sort_first_rows(keep_rows, cols, 1, terms, 1, &flag, nullptr));
}

// --- every LIMIT path against the full stable sort -------------------------------

enum class Path { SingleKey, CachedKey, KeyRows, Applier, MergeSortRows };

std::string path_name(Path p) {
  switch (p) {
    case Path::SingleKey:
      return "SingleKey";
    case Path::CachedKey:
      return "CachedKey";
    case Path::KeyRows:
      return "KeyRows";
    case Path::Applier:
      return "Applier";
    case Path::MergeSortRows:
      return "MergeSortRows";
  }
  return "?";
}

// Answers no slot, so it contributes no values: the rows kept with it must equal those of the
// plain sort.
struct NoSlots : SlotSource {
  std::optional<SqlResult<Value>> slot_value(std::size_t, const EvalCall&) const override {
    return std::nullopt;
  }
};

// Layout (k INTEGER, name TEXT NOCASE, id INTEGER): few distinct keys, NULLs, letter
// case, Integer and Real mixed, and the input position in id.
std::vector<Row> generated_rows(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  const char* names[] = {"a", "A", "b", "B", "c"};
  std::vector<Row> rows;
  for (std::size_t i = 0; i < n; ++i) {
    // About one key in six is NULL; the others are 0 to 3, half of them Integer and half Real. The
    // integer 2 and the real 2.0 tie, so ties across the two types are frequent.
    Value k = rng() % 6 == 0 ? N()
              : rng() % 2    ? I(static_cast<std::int64_t>(rng() % 4))
                             : R(static_cast<double>(rng() % 4));
    Value name = rng() % 7 == 0 ? N() : T(names[rng() % 5]);
    // The id is the input position and is not sorted on, so two rows with equal keys still print
    // differently and a broken tie order shows.
    rows.push_back(Row{k, name, I(static_cast<std::int64_t>(i))});
  }
  return rows;
}

std::vector<OrderByItem> path_terms(Path p, bool descending) {
  switch (p) {
    case Path::SingleKey:
      return {term(column("k"), descending)};
    case Path::CachedKey:
      return {term(column("name"), descending)};
    default:
      // The two terms run in opposite directions, so a direction applied to the whole key row, and
      // not to each term, would give a wrong order.
      return {term(column("name"), descending), term(column("k"), !descending)};
  }
}

struct PrefixCase {
  Path path;
  std::size_t n;
  bool descending;
  bool with_flag;
};

class SortPrefixPathTest : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(SortPrefixPathTest, EqualsTheFullStableSortPrefix) {
  const PrefixCase& c = GetParam();
  std::vector<ColumnSchema> cols =
      layout({{"k", Collation::Binary}, {"name", Collation::NoCase}, {"id", Collation::Binary}});
  ColumnMap map = build_column_map(cols);
  std::vector<OrderByItem> terms = path_terms(c.path, c.descending);
  buffer::CancelFlag flag{0};
  const buffer::CancelFlag* cancel = c.with_flag ? &flag : nullptr;
  for (unsigned seed = 1; seed <= 3; ++seed) {
    std::vector<Row> rows = generated_rows(c.n, seed);
    // The reference is sorted once per seed without a flag and serves every keep value below.
    auto full = sort_rows(rows, terms, map, nullptr);
    ASSERT_TRUE(full);
    // For n = 10 the values are 1, 2, 7, 3 and 9. All of them are between 1 and n - 1 for the
    // sizes in use; the check below matters for smaller sizes, where n / 3 can be 0 or 7 can reach
    // n.
    for (std::size_t keep : {std::size_t{1}, std::size_t{2}, std::size_t{7}, c.n / 3, c.n - 1}) {
      if (keep == 0 || keep >= c.n) continue;
      // sort_first_rows cuts this vector down in place, so each keep starts from all the rows.
      std::vector<Row> got = rows;
      NoSlots applier;
      if (c.path == Path::MergeSortRows) {
        // merge_sort_rows takes its keys and collations ready made, so they are computed here for
        // all the rows before the call.
        auto key_rows = eval_sort_key_rows(rows, terms, map, nullptr);
        ASSERT_TRUE(key_rows);
        auto merged = merge_sort_rows(rows, *key_rows, terms, order_term_collations(terms, map),
                                      keep, cancel);
        ASSERT_TRUE(merged);
        got = std::move(*merged);
      } else {
        ASSERT_TRUE(sort_first_rows(got, cols, cols.size(), terms, keep, cancel,
                                    c.path == Path::Applier ? &applier : nullptr));
      }
      std::vector<Row> expected(full->begin(), full->begin() + static_cast<long>(keep));
      // The printed rows include the id, so this checks the choice among ties at the cut as well
      // as the order of the keys.
      EXPECT_EQ(show(got), show(expected)) << "seed " << seed << " keep " << keep;
    }
  }
}

// Crosses 5 paths, 3 sizes, 2 directions and 2 flag settings into 60 cases, each of which compares
// 15 prefixes: 3 seeds with 5 keep values.
std::vector<PrefixCase> prefix_cases() {
  std::vector<PrefixCase> cases;
  for (Path p :
       {Path::SingleKey, Path::CachedKey, Path::KeyRows, Path::Applier, Path::MergeSortRows}) {
    for (std::size_t n : {10u, 300u, 2500u}) {
      for (bool desc : {false, true}) {
        for (bool flag : {false, true}) cases.push_back({p, n, desc, flag});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Paths, SortPrefixPathTest, ::testing::ValuesIn(prefix_cases()),
                         [](const ::testing::TestParamInfo<PrefixCase>& info) {
                           return path_name(info.param.path) + "_" + std::to_string(info.param.n) +
                                  (info.param.descending ? "_desc" : "_asc") +
                                  (info.param.with_flag ? "_flag" : "_noflag");
                         });

TEST(SortFirstRowsTest, OrdinalBeyondTheRowWidthFailsFirst) {
  std::vector<ColumnSchema> cols = layout({{"a", Collation::Binary}, {"b", Collation::Binary}});
  std::vector<Row> rows = {{I(1), I(2)}, {I(3), I(4)}};
  std::vector<OrderByItem> terms = {ordinal_term(2)};
  auto r = sort_first_rows(rows, cols, 2, terms, 1, nullptr, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid value: ORDER BY position 3 out of range");
  // Only one row was to be kept, so two remaining rows show that the failed call did not cut the
  // vector.
  EXPECT_EQ(rows.size(), 2u);
}

// NaN, and integers near 2^53 beside the real 2^53, make the comparison inconsistent, so no
// particular order is expected. What must hold is that the full sort returns as many rows as it
// got and that the limited one returns exactly 100 of the 3000.
TEST(SortFirstRowsTest, NaNAndMixedNumbersPassEveryPath) {
  std::vector<ColumnSchema> cols = layout({{"k", Collation::Binary}});
  ColumnMap map = build_column_map(cols);
  std::vector<Row> rows;
  const std::int64_t big = std::int64_t{1} << 53;
  for (int i = 0; i < 3000; ++i) {
    switch (i % 5) {
      case 0:
        rows.push_back({R(std::nan(""))});
        break;
      case 1:
        rows.push_back({I(big + i % 3)});
        break;
      case 2:
        rows.push_back({R(static_cast<double>(big))});
        break;
      case 3:
        rows.push_back({N()});
        break;
      default:
        rows.push_back({I(i % 7)});
        break;
    }
  }
  buffer::CancelFlag flag{0};
  // The casts give both list elements the same type; a bare nullptr beside a pointer would leave
  // the type of the braced list undeducible.
  for (const buffer::CancelFlag* cancel : {static_cast<const buffer::CancelFlag*>(nullptr),
                                           static_cast<const buffer::CancelFlag*>(&flag)}) {
    for (bool desc : {false, true}) {
      std::vector<OrderByItem> terms = {term(column("k"), desc)};
      auto full = sort_rows(rows, terms, map, cancel);
      ASSERT_TRUE(full);
      EXPECT_EQ(full->size(), rows.size());
      std::vector<Row> got = rows;
      ASSERT_TRUE(sort_first_rows(got, cols, 1, terms, 100, cancel, nullptr));
      EXPECT_EQ(got.size(), 100u);
    }
  }
}

}  // namespace sort_rows_test
}  // namespace
}  // namespace keldorn::sql
