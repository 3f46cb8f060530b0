// Joins of two materialised row lists through the join step: every kind, residual ON,
// duplicate and NULL keys, collations, cross-kind keys, both integer strategies.
#include <gtest/gtest.h>

#include <cmath>

#include "keldorn-sql/conversions/value_cast.h"
#include "keldorn-sql/eval/collated_comparison.h"
#include "keldorn-sql/executor/join/execute_join.h"
#include "keldorn-sql/executor/join/keys/join_key_extraction.h"
#include "keldorn-sql/executor/tests/group_test_support.h"

namespace keldorn::sql {
namespace {

using namespace keldorn::sql::testing;

// NaN equals nothing, itself included, so a NaN key on both sides must give no row.
const double kNaN = std::nan("");

// Column i describes value i of each row, so the two lists must agree in width.
struct Side {
  std::vector<ColumnSchema> columns;  // names already qualified ("a.k")
  std::vector<Row> rows;
};

// The table name must be the one the test SQL uses, since the column map built from these names is
// what a.k in the ON clause is resolved against.
Side side(std::string table, std::vector<ColumnSchema> columns, std::vector<Row> rows) {
  for (ColumnSchema& c : columns) c.name = table + "." + c.name;
  return Side{std::move(columns), std::move(rows)};
}

// The join of a and b as `sql` (SELECT * FROM a <join> b ...) writes it.
SqlResult<std::vector<Row>> join(const std::string& sql, const Side& a, const Side& b,
                                 JoinOrdering ordering = {},
                                 const buffer::CancelFlag* cancel = nullptr,
                                 std::uint64_t output_byte_limit = kJoinOutputByteLimit) {
  // Only the join clause is taken from the SQL. The select list is not applied, so the result is
  // always the full rows of a followed by those of b.
  ParsedSelect parsed = parse_select(sql);
  // SQL that does not parse, or that has no join or several, comes back as an error and so shows
  // up as a mismatch in the calling test.
  if (parsed.select == nullptr || parsed.select->joins.size() != 1) {
    return std::unexpected(SqlError::parse("test join"));
  }
  // This refers into parsed, and in.on points at the same clause, so parsed must live until
  // execute_join returns.
  const JoinClause& clause = parsed.select->joins.front();
  // Joined rows hold the columns of a first, so column j of b sits at a.columns.size() + j. The
  // column map, the key extraction and both widths below rely on this one layout.
  std::vector<ColumnSchema> layout = a.columns;
  layout.insert(layout.end(), b.columns.begin(), b.columns.end());
  const ColumnMap joined = build_column_map(layout);
  // The left width tells the extraction which side a column is on: with two columns in a,
  // positions 0 and 1 are left and the later ones right.
  const JoinKeySpec spec = extract_equi_join_keys(clause.on_clause, joined, a.columns.size());
  JoinInputs in;
  in.join_type = clause.join_type;
  in.on = &clause.on_clause;
  in.joined_columns = &joined;
  in.left_width = a.columns.size();
  in.right_width = b.columns.size();
  in.output_byte_limit = output_byte_limit;
  return execute_join(a.rows, b.rows, in, spec, ordering, cancel);
}

// Errors become text too, so one expected string can state either rows or a failure.
std::string joined(const SqlResult<std::vector<Row>>& r) {
  if (!r) return "error: " + r.error().message();
  return render_rows(*r);
}

// Beside real_keys this gives one match across kinds (1 and 1.0), a NULL on each side and one
// unmatched key on each side (2 and 3.0), enough to tell inner, left and right joins apart.
Side int_keys() {
  return side("a", {column("k")}, {{I(1)}, {N()}, {I(2)}});
}
Side real_keys() {
  return side("b", {column("k", ValueTag::Real)}, {{R(1.0)}, {N()}, {R(3)}});
}
// a(k, v), b(k, w) with duplicate and NULL keys.
Side dup_left() {
  // Key 1 meets one right row, key 2 meets two, and the NULL and key 4 meet none. v is ten times
  // the row number, so it names the left row even where the key is NULL.
  return side("a", {column("k"), column("v")},
              {{I(1), I(10)}, {I(2), I(20)}, {N(), I(30)}, {I(4), I(40)}});
}
Side dup_right() {
  // The two rows of key 2 have the row of key 1 between them, so right order differs from key
  // order. w numbers the rows 1 to 5 and shows which one was matched.
  return side("b", {column("k"), column("w")},
              {{I(2), I(1)}, {I(1), I(2)}, {I(2), I(3)}, {N(), I(4)}, {I(5), I(5)}});
}
// The columns stay although there are no rows, because a left join still needs the width of b to
// pad with two NULLs.
Side no_rows() {
  return side("b", {column("k"), column("w")}, {});
}
// The column is x in table a and y in any other, so the ON clause must compare a.x with b.y.
Side text_side(std::string table, Collation c, std::vector<Value> values) {
  std::vector<Row> rows;
  for (Value& v : values) rows.push_back({std::move(v)});
  return side(std::move(table), {column(table == "a" ? "x" : "y", ValueTag::Text, c)},
              std::move(rows));
}
// The type is only the declared one, and the values are not checked against it. One case uses this
// to put the Integer 2 into a Text column.
Side one(std::string table, ValueTag type, std::vector<Value> values) {
  std::vector<Row> rows;
  for (Value& v : values) rows.push_back({std::move(v)});
  return side(std::move(table), {column("k", type)}, std::move(rows));
}

// The expected text fixes the row order as well as the rows.
struct JoinCase {
  std::string name;
  std::string sql;
  Side a, b;
  std::string expected;
};

class JoinRowsTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinRowsTest, GivesTheRowsInOrder) {
  const JoinCase& c = GetParam();
  // The same text is expected under both orderings, so the route the join takes may change neither
  // the rows nor their order.
  EXPECT_EQ(joined(join(c.sql, c.a, c.b)), c.expected) << c.sql;
  // The left rows as one table's rows in key order: the merge route where it applies.
  EXPECT_EQ(joined(join(c.sql, c.a, c.b, JoinOrdering{true, 0})), c.expected) << c.sql;
}

// Rows come in left order, the matches of one left row in right order, a left row without a match
// padded in its own place, and unmatched right rows at the end. In ResidualOnFull the rows with
// key 1 meet on the key, but a.v = 20 fails for v = 10, so both come out padded, as (1, 10, NULL,
// NULL) and (NULL, NULL, 1, 2). In OnlyInequality the right row with the NULL key still matches,
// because only its w of 4 is compared.
INSTANTIATE_TEST_SUITE_P(
    Kinds, JoinRowsTest,
    ::testing::Values(
        JoinCase{"IntegerAgainstRealInner", "SELECT * FROM a JOIN b ON a.k = b.k", int_keys(),
                 real_keys(), "(1, 1.0)"},
        JoinCase{"IntegerAgainstRealLeft", "SELECT * FROM a LEFT JOIN b ON a.k = b.k", int_keys(),
                 real_keys(), "(1, 1.0), (NULL, NULL), (2, NULL)"},
        JoinCase{"IntegerAgainstRealRight", "SELECT * FROM a RIGHT JOIN b ON a.k = b.k", int_keys(),
                 real_keys(), "(1, 1.0), (NULL, NULL), (NULL, 3.0)"},
        JoinCase{"DuplicatesInner", "SELECT * FROM a JOIN b ON a.k = b.k", dup_left(), dup_right(),
                 "(1, 10, 1, 2), (2, 20, 2, 1), (2, 20, 2, 3)"},
        JoinCase{"DuplicatesWrittenRightFirst", "SELECT * FROM a JOIN b ON b.k = a.k", dup_left(),
                 dup_right(), "(1, 10, 1, 2), (2, 20, 2, 1), (2, 20, 2, 3)"},
        JoinCase{"DuplicatesLeft", "SELECT * FROM a LEFT JOIN b ON a.k = b.k", dup_left(),
                 dup_right(),
                 "(1, 10, 1, 2), (2, 20, 2, 1), (2, 20, 2, 3), (NULL, 30, NULL, NULL), "
                 "(4, 40, NULL, NULL)"},
        JoinCase{"DuplicatesRight", "SELECT * FROM a RIGHT JOIN b ON a.k = b.k", dup_left(),
                 dup_right(),
                 "(1, 10, 1, 2), (2, 20, 2, 1), (2, 20, 2, 3), (NULL, NULL, NULL, 4), "
                 "(NULL, NULL, 5, 5)"},
        JoinCase{"DuplicatesFull", "SELECT * FROM a FULL JOIN b ON a.k = b.k", dup_left(),
                 dup_right(),
                 "(1, 10, 1, 2), (2, 20, 2, 1), (2, 20, 2, 3), (NULL, 30, NULL, NULL), "
                 "(4, 40, NULL, NULL), (NULL, NULL, NULL, 4), (NULL, NULL, 5, 5)"},
        JoinCase{"ResidualOnInner", "SELECT * FROM a JOIN b ON a.k = b.k AND b.w > 1", dup_left(),
                 dup_right(), "(1, 10, 1, 2), (2, 20, 2, 3)"},
        JoinCase{"ResidualOnLeftPadsWhenNonePass",
                 "SELECT * FROM a LEFT JOIN b ON a.k = b.k AND b.w > 2", dup_left(), dup_right(),
                 "(1, 10, NULL, NULL), (2, 20, 2, 3), (NULL, 30, NULL, NULL), "
                 "(4, 40, NULL, NULL)"},
        JoinCase{"ResidualOnFull", "SELECT * FROM a FULL JOIN b ON a.k = b.k AND a.v = 20",
                 dup_left(), dup_right(),
                 "(1, 10, NULL, NULL), (2, 20, 2, 1), (2, 20, 2, 3), (NULL, 30, NULL, NULL), "
                 "(4, 40, NULL, NULL), (NULL, NULL, 1, 2), (NULL, NULL, NULL, 4), "
                 "(NULL, NULL, 5, 5)"},
        JoinCase{"OnlyInequality", "SELECT * FROM a JOIN b ON a.k < b.w AND a.v < 30", dup_left(),
                 dup_right(),
                 "(1, 10, 1, 2), (1, 10, 2, 3), (1, 10, NULL, 4), (1, 10, 5, 5), "
                 "(2, 20, 2, 3), (2, 20, NULL, 4), (2, 20, 5, 5)"},
        JoinCase{"SameSideEqualityIsResidual", "SELECT * FROM a JOIN b ON a.k = a.v / 10",
                 dup_left(), side("b", {column("w")}, {{I(7)}}),
                 "(1, 10, 7), (2, 20, 7), (4, 40, 7)"},
        JoinCase{"Cross", "SELECT * FROM a CROSS JOIN b", int_keys(), real_keys(),
                 "(1, 1.0), (1, NULL), (1, 3.0), (NULL, 1.0), (NULL, NULL), (NULL, 3.0), "
                 "(2, 1.0), (2, NULL), (2, 3.0)"},
        JoinCase{"LeftNoRightRows", "SELECT * FROM a LEFT JOIN b ON a.k = b.k", dup_left(),
                 no_rows(),
                 "(1, 10, NULL, NULL), (2, 20, NULL, NULL), (NULL, 30, NULL, NULL), "
                 "(4, 40, NULL, NULL)"},
        JoinCase{"RightNoRightRows", "SELECT * FROM a RIGHT JOIN b ON a.k = b.k", dup_left(),
                 no_rows(), ""},
        JoinCase{"InnerNoRightRows", "SELECT * FROM a JOIN b ON a.k = b.k", dup_left(), no_rows(),
                 ""},
        JoinCase{"RightNoLeftRows", "SELECT * FROM a RIGHT JOIN b ON a.k = b.k",
                 side("a", {column("k"), column("v")}, {}), dup_right(),
                 "(NULL, NULL, 2, 1), (NULL, NULL, 1, 2), (NULL, NULL, 2, 3), "
                 "(NULL, NULL, NULL, 4), (NULL, NULL, 5, 5)"},
        JoinCase{"TextRightKeyDeclinesIntegerJoin", "SELECT * FROM a JOIN b ON a.k = b.k",
                 one("a", ValueTag::Integer, {I(1), I(2)}),
                 one("b", ValueTag::Text, {T("x"), I(2)}), "(2, 2)"}),
    [](const auto& info) { return info.param.name; });

// The collation of the operand written first decides: a.x = b.y compares without case and joins
// 'A' to 'a', while b.y = a.x compares as Binary and joins nothing. Intervals meet by length, a
// month counting as 30 days, so 1 mon meets 30 days but not 31. The bare k could be a.k or b.k and
// must give an error, not a silent choice.
INSTANTIATE_TEST_SUITE_P(
    Keys, JoinRowsTest,
    ::testing::Values(
        JoinCase{"LeftWrittenNocaseJoins", "SELECT * FROM a JOIN b ON a.x = b.y",
                 text_side("a", Collation::NoCase, {T("A")}),
                 text_side("b", Collation::Binary, {T("a")}), "('A', 'a')"},
        JoinCase{"RightWrittenBinaryDoesNot", "SELECT * FROM a JOIN b ON b.y = a.x",
                 text_side("a", Collation::NoCase, {T("A")}),
                 text_side("b", Collation::Binary, {T("a")}), ""},
        JoinCase{"RtrimJoins", "SELECT * FROM a JOIN b ON a.x = b.y",
                 text_side("a", Collation::Rtrim, {T("x  ")}),
                 text_side("b", Collation::Binary, {T("x")}), "('x  ', 'x')"},
        JoinCase{"IntervalLengths", "SELECT * FROM a JOIN b ON a.k = b.k",
                 one("a", ValueTag::Interval, {months(1)}),
                 one("b", ValueTag::Interval, {days(30), days(31)}), "(1 mon, 30 days)"},
        // A text that spells no date equals none; one that does meets its date.
        JoinCase{"UnreadableTextAgainstDate", "SELECT * FROM a JOIN b ON a.k = b.k",
                 one("a", ValueTag::Text, {T("hello")}),
                 one("b", ValueTag::Date, {Value::date(19726), Value::date(19727)}), ""},
        JoinCase{"DateTextAgainstDate", "SELECT * FROM a JOIN b ON a.k = b.k",
                 one("a", ValueTag::Text, {T("2024-01-05")}),
                 one("b", ValueTag::Date, {Value::date(19726), Value::date(19727)}),
                 "('2024-01-05', 2024-01-05)"},
        JoinCase{"NanNeverJoins", "SELECT * FROM a JOIN b ON a.k = b.k",
                 one("a", ValueTag::Real, {R(kNaN), R(1.5)}),
                 one("b", ValueTag::Real, {R(kNaN), R(1.5)}), "(1.5, 1.5)"},
        JoinCase{"AmbiguousBareName", "SELECT * FROM a JOIN b ON k = 1",
                 one("a", ValueTag::Integer, {I(1)}), one("b", ValueTag::Integer, {I(1)}),
                 "error: column 'k' is ambiguous"}),
    [](const auto& info) { return info.param.name; });

// A left key meeting many equal right keys: both integer strategies keep right-row order.
class IntegerStrategyOrderTest : public ::testing::TestWithParam<int> {};

// Right keys repeat 9, 8, 7, so left 7 and 9 each meet a third of the right rows and left 3 meets
// none. With n = 9 the sevens are rows 2, 5 and 8, and the expected text is (7, 7, 2), (7, 7, 5),
// (7, 7, 8).
TEST_P(IntegerStrategyOrderTest, MatchesComeInRightRowOrder) {
  const int n = GetParam();
  Side a = side("a", {column("k")}, {{I(3)}, {I(7)}, {I(9)}});
  Side b = side("b", {column("k"), column("w")}, {});
  std::string expected;
  for (int i = 0; i < n; ++i) {
    // Unsorted right keys around the sevens force the merge route to sort.
    b.rows.push_back({I(9 - (i % 3)), I(i)});
    // These are the rows whose key is 9 - 2 = 7. Adding them as i grows writes the expected text
    // in right-row order.
    if (i % 3 == 2) {
      if (!expected.empty()) expected += ", ";
      expected += fmt::format("(7, 7, {})", i);
    }
  }
  auto hashed = join("SELECT * FROM a JOIN b ON a.k = b.k", a, b);
  auto merged = join("SELECT * FROM a JOIN b ON a.k = b.k", a, b, JoinOrdering{true, 0});
  ASSERT_TRUE(hashed && merged);
  // Equal output alone would also pass if both routes had the same wrong order, so the sevens are
  // checked against the text built above as well.
  EXPECT_EQ(render_rows(*hashed), render_rows(*merged));
  std::vector<Row> sevens;
  for (const Row& r : *merged) {
    // An inner join pads nothing, so the first column always holds an Integer here.
    if (r[0].as_integer() == 7) sevens.push_back(r);
  }
  EXPECT_EQ(render_rows(sevens), expected);
}

// The sizes give 3, 25 and 1033 right rows with key 7.
INSTANTIATE_TEST_SUITE_P(Sizes, IntegerStrategyOrderTest, ::testing::Values(9, 75, 3100),
                         [](const auto& info) { return fmt::format("Rows{}", info.param); });

// Text meeting a Date key declines the hash lookup; the equality re-check casts it.
TEST(JoinRowsCrossKind, TextJoinsTheDateItSpells) {
  // Day 19727 is 2024-01-05 and 19726 the day before, so one pair matches. The text 'hello' must
  // be passed over without failing the join.
  Side a = one("a", ValueTag::Text, {T("2024-01-05"), T("hello")});
  Side b = one("b", ValueTag::Date, {Value::date(19726), Value::date(19727)});
  EXPECT_EQ(joined(join("SELECT * FROM a JOIN b ON a.k = b.k", a, b)),
            "('2024-01-05', 2024-01-05)");
}

// Probes of Text or Integer keys against build keys of one date/time kind go through
// the typed index and its kept casts; each left row meets exactly the right rows that
// the comparison itself calls equal, pair by pair.
struct CrossKindCase {
  // The probes go in as they are, with their spelling kept, while the build texts are cast first,
  // so only the build side is sure to hold one kind beside its NULLs.
  std::string name;
  ValueTag probe_kind;
  Collation probe_collation;
  std::vector<Value> probes;
  ValueTag build_kind;
  std::vector<std::string> build;  // texts cast to build_kind; "" is NULL
};

class JoinRowsCrossKindTyped : public ::testing::TestWithParam<CrossKindCase> {};

// The expected rows come from comparing every left row with every right row. The left row is the
// outer loop because the join gives its rows in that order, and the two texts are compared whole.
TEST_P(JoinRowsCrossKindTyped, MeetsWhatTheComparisonMeets) {
  const CrossKindCase& c = GetParam();
  std::vector<Row> left, right;
  for (const Value& v : c.probes) left.push_back({v});
  for (const std::string& text : c.build) {
    if (text.empty()) {
      right.push_back({N()});
      continue;
    }
    auto v = cast_value(T(text), DataType::of(c.build_kind));
    // A build text that does not cast stops the case here. Skipping it would shrink the right side
    // unnoticed.
    ASSERT_TRUE(v.has_value()) << text;
    right.push_back({*v});
  }
  std::vector<Row> expected;
  // The probe column is the left operand of a.k = b.k, so its collation is the one the comparison
  // has to use.
  const auto collation = static_cast<std::uint8_t>(c.probe_collation);
  for (const Row& l : left) {
    for (const Row& r : right) {
      auto eq = eval_collated_equality(l[0], r[0], collation);
      // Probes that spell no value of the build kind, such as 'hello' or '25:00', must compare
      // without an error, as they must in the join.
      ASSERT_TRUE(eq.has_value()) << eq.error().message();
      if (*eq) expected.push_back({l[0], r[0]});
    }
  }
  // The column declares the same collation that the pairwise comparison used. If the two differed,
  // the expected rows would answer another question.
  const Side a = side("a", {column("k", c.probe_kind, c.probe_collation)}, left);
  const Side b = side("b", {column("k", c.build_kind)}, right);
  EXPECT_EQ(joined(join("SELECT * FROM a JOIN b ON a.k = b.k", a, b)), render_rows(expected));
}

// The tables hold no expected rows, so these cases prove that the join agrees with the comparison,
// not what the comparison should say. In TextAgainstDate the build side has 2024-01-05 twice, at
// rows 0 and 4, so a text equal to that date must give two rows, in that order.
INSTANTIATE_TEST_SUITE_P(
    Kinds, JoinRowsCrossKindTyped,
    ::testing::Values(
        CrossKindCase{
            "TextAgainstDate",
            ValueTag::Text,
            Collation::Binary,
            {T("2024-01-05"), T("2024-1-5"), T(" 2024-01-05 "), T("2024-01-05 00:00:00"),
             T("2024-01-05 10:30"), T("20240105"), T("hello"), T("infinity"), T("2024-01-06"), N()},
            ValueTag::Date,
            {"2024-01-05", "2024-01-06", "", "infinity", "2024-01-05"}},
        CrossKindCase{"NocaseTextAgainstDate",
                      ValueTag::Text,
                      Collation::NoCase,
                      {T("2024-01-05"), T("JAN 5 2024"), T("Infinity")},
                      ValueTag::Date,
                      {"2024-01-05", "infinity"}},
        CrossKindCase{"TextAgainstTimestamp",
                      ValueTag::Text,
                      Collation::Binary,
                      {T("2024-01-05 10:30:00"), T("2024-01-05 10:30"), T("2024-01-05"),
                       T("2024-01-05T10:30:00"), T("2024-01-05 10:30:00.000001")},
                      ValueTag::Timestamp,
                      {"2024-01-05 10:30:00", "2024-01-05 00:00:00"}},
        CrossKindCase{"TextAgainstTime",
                      ValueTag::Text,
                      Collation::Binary,
                      {T("10:30"), T("10:30:00"), T("10:30:00.000"), T("25:00"), T("10:31")},
                      ValueTag::Time,
                      {"10:30:00", "10:31:00"}},
        CrossKindCase{"TextAgainstInterval",
                      ValueTag::Text,
                      Collation::Binary,
                      {T("1 month"), T("30 days"), T("1 day"), T("24 hours"), T("P1D")},
                      ValueTag::Interval,
                      {"30 days", "1 day", "1 month"}},
        CrossKindCase{"IntegerAgainstDate",
                      ValueTag::Integer,
                      Collation::Binary,
                      {I(20240105), I(19727), I(0)},
                      ValueTag::Date,
                      {"2024-01-05", "1970-01-01"}}),
    [](const auto& info) { return info.param.name; });

// Each route holds its rows to the output limit: exactly the bytes of its rows pass,
// one byte less fails.
struct LimitCase {
  std::string name;
  std::string sql;
  Side a, b;
  // This must be the exact number of rows the join gives, because the byte limit is worked out
  // from it.
  std::size_t rows = 0;
};

class JoinOutputLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(JoinOutputLimitTest, ExactlyTheRowsBytesPass) {
  const LimitCase& c = GetParam();
  // A row costs its Row object plus one Value per joined column. The 42 rows of IntegerKeys have
  // two columns, so they cost 42 * (sizeof(Row) + 2 * sizeof(Value)). Text a value may hold
  // outside its own object is not part of the sum.
  const std::uint64_t bytes =
      c.rows * (sizeof(Row) + (c.a.columns.size() + c.b.columns.size()) * sizeof(Value));
  auto fits = join(c.sql, c.a, c.b, {}, nullptr, bytes);
  ASSERT_TRUE(fits.has_value()) << fits.error().message();
  EXPECT_EQ(fits->size(), c.rows);
  // The message names the limit that was passed in, so the expected text uses bytes - 1 too.
  EXPECT_EQ(
      joined(join(c.sql, c.a, c.b, {}, nullptr, bytes - 1)),
      fmt::format("error: unsupported: join output bytes exceeds the work limit of {}", bytes - 1));
}

// The declared type comes from the key itself. Equal keys on both sides make each left row meet
// every right row, so the row count is the product of the two counts.
Side repeated(std::string table, Value key, int count) {
  std::vector<Value> values(count, key);
  return one(std::move(table), key.tag(), std::move(values));
}

// The cross join gives 4 * 5 = 20 rows. For a.k < b.w, key 1 is below four of the w values, key 2
// below three, key 4 below one and NULL below none, which makes 8. The two keyed cases give 6 * 7
// = 42, once with Integer and once with Text keys.
INSTANTIATE_TEST_SUITE_P(
    Routes, JoinOutputLimitTest,
    ::testing::Values(LimitCase{"CrossProductBeforeItStarts", "SELECT * FROM a CROSS JOIN b",
                                dup_left(), dup_right(), 20},
                      LimitCase{"ConditionWithoutKeys", "SELECT * FROM a JOIN b ON a.k < b.w",
                                dup_left(), dup_right(), 8},
                      LimitCase{"IntegerKeys", "SELECT * FROM a JOIN b ON a.k = b.k",
                                repeated("a", I(1), 6), repeated("b", I(1), 7), 42},
                      LimitCase{"GeneralKeys", "SELECT * FROM a JOIN b ON a.k = b.k",
                                repeated("a", T("x"), 6), repeated("b", T("x"), 7), 42}),
    [](const auto& info) { return info.param.name; });

TEST(JoinRowsCancellation, SetFlagIsInterrupted) {
  // The flag is set before the join starts, and it must be noticed even though the left side has
  // only four rows.
  buffer::CancelFlag flag{1};
  EXPECT_EQ(joined(join("SELECT * FROM a JOIN b ON a.k = b.k", dup_left(), dup_right(), {}, &flag)),
            "error: storage error: the operation was cancelled");
}

// The ON condition of left row 10 sets the flag; left row 300's divides by zero. The
// probe loop must see the flag first; with the flag left clear the division is reached.
TEST(JoinRowsCancellation, FlagSetMidwayIsSeenWithin256Rows) {
  // Both sides hold the keys 0 to 599 once, so each left row has one candidate and the ON
  // condition is reached in left-row order.
  Side a = side("a", {column("k")}, {});
  Side b = side("b", {column("k")}, {});
  for (int i = 0; i < 600; ++i) {
    a.rows.push_back({I(i)});
    b.rows.push_back({I(i)});
  }
  // Rows 10 and 300 are 290 apart, more than 256, so a loop that looks at the flag at least every
  // 256 rows must look between them. The key equality stays in the condition so that the join runs
  // on keys and not over all pairs.
  ParsedSelect parsed = parse_select(
      "SELECT * FROM a JOIN b ON a.k = b.k AND CASE WHEN a.k = 10 THEN $1 ELSE 1 / (a.k - 300) "
      "END = 0");
  ASSERT_NE(parsed.select, nullptr);
  // This is a copy, because parameter_to_slot changes the expression in place.
  std::optional<Expr> on = parsed.select->joins.front().on_clause;
  ASSERT_TRUE(on.has_value());
  // The rewrite has to come before the key extraction and before in.on is set, so that both work
  // on the same changed expression.
  parameter_to_slot(*on);
  std::vector<ColumnSchema> layout = a.columns;
  layout.insert(layout.end(), b.columns.begin(), b.columns.end());
  const ColumnMap joined_map = build_column_map(layout);
  const JoinKeySpec spec = extract_equi_join_keys(on, joined_map, 1);
  // The CASE must be left over as a condition to evaluate for each candidate. If the keys were the
  // whole condition, neither the flag nor the division would be reached.
  ASSERT_FALSE(spec.keys_only);
  // The flag the join watches and the flag the applier sets are separate arguments, so the same
  // join can run with and without seeing the cancellation.
  auto run = [&](buffer::CancelFlag& watched, buffer::CancelFlag& set) {
    // Each run needs a fresh applier, since it acts on the first read only.
    SetFlagOnFirstRead applier(set);
    JoinInputs in;
    in.on = &on;
    in.joined_columns = &joined_map;
    in.left_width = 1;
    in.right_width = 1;
    in.applier = &applier;
    return joined(execute_join(a.rows, b.rows, in, spec, {}, &watched));
  };
  buffer::CancelFlag flag{0};
  // One flag plays both parts, so the cancellation from row 10 must end the join before row 300
  // can divide by zero.
  EXPECT_EQ(run(flag, flag), "error: storage error: the operation was cancelled");
  // Here the applier sets a flag the join does not watch. Reaching the division error proves that
  // row 300 is evaluated when nothing stops the loop, so the first result did come from the flag.
  buffer::CancelFlag clear{0}, elsewhere{0};
  EXPECT_EQ(run(clear, elsewhere), "error: division by zero");
}

}  // namespace
}  // namespace keldorn::sql
