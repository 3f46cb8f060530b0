/*
 * Tests push_key_predicate, which turns a WHERE clause made of one comparison or one BETWEEN on a
 * suitable column into a record, and otherwise gives nothing. A clause case parses its SQL, runs
 * it against the schema from table() with two parameters bound, and renders the record as one line
 * through pushed_text and site_text, so a single string comparison covers location, operator,
 * constants and their types. The remaining tests call the helpers directly: type compatibility,
 * literal coercion, the value for a column missing from a row, and name resolution. The expected
 * strings and positions depend on the column order in table().
 */
#include "keldorn-sql/planner/key_predicate.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "keldorn-sql/conversions/value_text.h"
#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/parser/convert_expr.h"

namespace keldorn::sql::key_predicate_cases {
namespace {

// Shorthand that table() expands into a ColumnSchema. A null default_sql means no DEFAULT clause,
// and a null virtual_sql means the column is not generated.
struct Col {
  const char* name;
  ValueTag type = ValueTag::Integer;
  Collation collation = Collation::Binary;
  const char* default_sql = nullptr;
  const char* virtual_sql = nullptr;
};

// ASSERT cannot be used in a function that returns a value, so a parse failure is recorded and the
// caller goes on with a default-constructed Expr instead of a null pointer.
ExprPtr parsed(std::string_view sql) {
  auto e = parse_expression(sql);
  EXPECT_TRUE(e.has_value()) << sql;
  return std::make_shared<const Expr>(e ? std::move(*e) : Expr());
}

// (id, k2) is the key; the other columns are stored in the row, but v is VIRTUAL.
TableSchema table() {
  // The order is part of the tests. Columns outside the key are numbered from slot 0 in this
  // order: n is 0, r is 1, name is 2, d is 4, ts is 5 and late is 8, so v takes up a number
  // although it is virtual. Inserting or moving a column changes the expected strings and the
  // positions used in the tests at the end.
  const std::vector<Col> cols = {
      {"id"},
      {"k2", ValueTag::Text},
      {"n"},
      {"r", ValueTag::Real},
      {"name", ValueTag::Text},
      {"nc", ValueTag::Text, Collation::NoCase},
      {"d", ValueTag::Date},
      {"ts", ValueTag::Timestamp},
      {"iv", ValueTag::Interval},
      {"v", ValueTag::Integer, Collation::Binary, nullptr, "n + 1"},
      {"late", ValueTag::Integer, Collation::Binary, "7"},
      {"stamped", ValueTag::Timestamp, Collation::Binary, "now()"},
      {"labelled", ValueTag::Text, Collation::Binary, "'x'"},
  };
  TableParts parts;
  parts.name = "t";
  for (std::size_t i = 0; i < cols.size(); ++i) {
    ColumnSchema c;
    c.name = cols[i].name;
    c.data_type = DataType::of(cols[i].type);
    c.collation = cols[i].collation;
    c.position = static_cast<std::uint16_t>(i);
    if (cols[i].default_sql != nullptr) {
      // The schema holds a default both as text and as a tree, so the two are filled from the same
      // string.
      c.default_sql = cols[i].default_sql;
      c.default_expr = parsed(cols[i].default_sql);
    }
    if (cols[i].virtual_sql != nullptr) {
      c.generated_sql = cols[i].virtual_sql;
      c.generated_expr = parsed(cols[i].virtual_sql);
      c.generated_kind = GeneratedKind::Virtual;
    }
    parts.columns.push_back(std::move(c));
  }
  // These are column positions: id is key part 0 and k2 is key part 1, which the expected strings
  // show as key 0/2 and key 1/2.
  parts.primary_key = {0, 1};
  auto schema = build_physical_layout(std::move(parts));
  EXPECT_TRUE(schema.has_value());
  return schema ? std::move(*schema) : TableSchema{};
}

// Add and Sub are here because offsets are printed with the same function. An operator outside the
// list prints as ?, which appears in no expected string, so it would fail the case.
std::string op_text(BinaryOperator op) {
  switch (op) {
    case BinaryOperator::Eq:
      return "=";
    case BinaryOperator::NotEq:
      return "<>";
    case BinaryOperator::Lt:
      return "<";
    case BinaryOperator::Gt:
      return ">";
    case BinaryOperator::LtEq:
      return "<=";
    case BinaryOperator::GtEq:
      return ">=";
    case BinaryOperator::Add:
      return "+";
    case BinaryOperator::Sub:
      return "-";
    default:
      return "?";
  }
}

// Where the column is read, in the table's terms: "key 0/2" or "slot 3".
template <typename Pushed>
std::string site_text(const Pushed& p) {
  // Comparisons and ranges are different types with the same location fields, hence the template.
  // The source decides which fields are read: the key index and column count for a key part, the
  // physical position otherwise.
  std::string out = p.source == KeySource::Key
                        ? fmt::format("key {}/{}", p.key_index, p.key_column_count)
                        : fmt::format("slot {}", p.physical_position);
  // The column late, with its default of 7, prints as slot 8 missing 7.
  if (p.missing_value) out += fmt::format(" missing {}", display_value(*p.missing_value));
  return out;
}

// The recognised record in one line, or "none".
std::string pushed_text(const PushedPredicate& pushed) {
  // The comparison form is tried first and the range form second; a record holding neither prints
  // as none.
  if (const KeyPredicate* p = pushed.compare()) {
    std::string offset;
    // An offset leaves the comparison operator as written. For 3 < n - 1 the line is slot 0 - 1
    // swapped < Integer 3 (as written): the operator still reads from 3 towards the column, and
    // the offset's own flag says the column side stood on the right. Without an offset, 5 < id is
    // mirrored to > and the predicate's flag is set instead.
    if (p->key_offset) {
      offset =
          fmt::format(" {} {}{}", op_text(p->key_offset->op), display_value(p->key_offset->literal),
                      p->key_offset->swapped ? " swapped" : "");
    }
    // The type is printed beside the constant because a Date and a Text of 2024-01-01 look the
    // same when displayed, and a cast that did not happen would go unnoticed.
    return fmt::format("{}{} {} {} {} ({})", site_text(*p), offset, op_text(p->op),
                       value_tag_name(p->constant.tag()), display_value(p->constant),
                       p->swapped ? "written swapped" : "as written");
  }
  if (const KeyRange* r = pushed.between()) {
    // The bounds are printed as the record holds them, so n BETWEEN 5 AND 1 shows that a reversed
    // pair is neither reordered nor dropped.
    return fmt::format("{} {}BETWEEN {} {} AND {} {}", site_text(*r), r->negated ? "NOT " : "",
                       value_tag_name(r->low.tag()), display_value(r->low),
                       value_tag_name(r->high.tag()), display_value(r->high));
  }
  return "none";
}

// The expected text is the full line from pushed_text, so a change to the format there has to be
// carried over to the cases below.
struct RecognitionCase {
  const char* name;
  const char* where;
  std::string expected;
};

class KeyPredicateTest : public ::testing::TestWithParam<RecognitionCase> {};

// Two parameters are bound: $1 = 10, $2 = '2024-03-01'.
TEST_P(KeyPredicateTest, RecognisesTheWholeClauseOrNothing) {
  const RecognitionCase& c = GetParam();
  const std::vector<Value> params = {Value::integer(10), Value::text("2024-03-01")};
  // Parameters are looked up while push_key_predicate runs, so the scope must be open by then.
  // With two values bound, id = $3 finds nothing and is not recognised.
  StatementParamsScope scope(params);
  const TableSchema t = table();
  const ExprPtr where = parsed(c.where);
  EXPECT_EQ(pushed_text(push_key_predicate(where.get(), t)), c.expected) << c.where;
}

// The record must stand for the entire clause, so id = 1 AND n = 2 gives none although each half
// would qualify alone. Text becomes a Date for the date column, or the clause is refused if it
// does not parse. Integer and Real constants mix and keep their own type, as n = 1.5 shows, while
// text and numbers do not mix. The column nc is refused because under NOCASE equal texts can have
// different bytes.
INSTANTIATE_TEST_SUITE_P(
    Clauses, KeyPredicateTest,
    ::testing::Values(
        RecognitionCase{"ConstantOnTheLeftMirrors", "5 < id",
                        "key 0/2 > Integer 5 (written swapped)"},
        RecognitionCase{"SecondKeyColumn", "k2 = 'a'", "key 1/2 = Text a (as written)"},
        RecognitionCase{"StoredColumn", "n <> 3", "slot 0 <> Integer 3 (as written)"},
        RecognitionCase{"ParameterOnTheRight", "n >= $1", "slot 0 >= Integer 10 (as written)"},
        RecognitionCase{"ParameterOnTheLeft", "$1 >= n", "slot 0 <= Integer 10 (written swapped)"},
        RecognitionCase{"MissingParameter", "id = $3", "none"},
        RecognitionCase{"DateFromText", "d >= '2024-01-01'",
                        "slot 4 >= Date 2024-01-01 (as written)"},
        RecognitionCase{"DateFromParameter", "d < $2", "slot 4 < Date 2024-03-01 (as written)"},
        RecognitionCase{"DateFromJunk", "d >= 'junk'", "none"},
        RecognitionCase{"RealAgainstInteger", "n = 1.5", "slot 0 = Real 1.5 (as written)"},
        RecognitionCase{"IntegerAgainstReal", "r < 2", "slot 1 < Integer 2 (as written)"},
        RecognitionCase{"TextAgainstInteger", "n = '1'", "none"},
        RecognitionCase{"IntegerAgainstText", "name = 1", "none"},
        RecognitionCase{"NullConstant", "n = NULL", "none"},
        RecognitionCase{"IntervalColumn", "iv = INTERVAL '1 day'", "none"},
        RecognitionCase{"OffsetKeepsTheOperator", "ts + INTERVAL '1 day' > $1",
                        "slot 5 + 1 day > Integer 10 (as written)"},
        RecognitionCase{"OffsetOnTheRight", "3 < n - 1",
                        "slot 0 - 1 swapped < Integer 3 (as written)"},
        RecognitionCase{"OffsetOnText", "name + 1 = 2", "none"},
        RecognitionCase{"OffsetByAColumn", "n + r = 2", "none"},
        RecognitionCase{"NameInAnyCase", "NAME = 'a'", "slot 2 = Text a (as written)"},
        RecognitionCase{"CollatedColumn", "nc = 'a'", "none"},
        RecognitionCase{"VirtualColumn", "v = 2", "none"},
        RecognitionCase{"QualifiedColumn", "t.n = 2", "none"},
        RecognitionCase{"UnknownColumn", "zz = 2", "none"},
        RecognitionCase{"TwoLiterals", "1 = 1", "none"},
        RecognitionCase{"NotAComparison", "n + 1", "none"},
        RecognitionCase{"Conjunction", "id = 1 AND n = 2", "none"},
        RecognitionCase{"Disjunction", "n = 1 OR n = 2", "none"},
        RecognitionCase{"AddedWithConstantDefault", "late = 7",
                        "slot 8 missing 7 = Integer 7 (as written)"},
        RecognitionCase{"AddedWithVolatileDefault", "stamped > '2024-01-01'", "none"},
        RecognitionCase{"OffsetWithTextDefault", "labelled + 1 = 2", "none"},
        RecognitionCase{"Between", "n BETWEEN 1 AND 5", "slot 0 BETWEEN Integer 1 AND Integer 5"},
        RecognitionCase{"NegativeConstant", "-3 < n", "slot 0 > Integer -3 (written swapped)"},
        RecognitionCase{"NegatedText", "name = -'a'", "none"},
        RecognitionCase{"BetweenNegativeBounds", "r BETWEEN -2 AND -0.5",
                        "slot 1 BETWEEN Integer -2 AND Real -0.5"},
        RecognitionCase{"NotBetween", "id NOT BETWEEN 1 AND 5",
                        "key 0/2 NOT BETWEEN Integer 1 AND Integer 5"},
        RecognitionCase{"BetweenReversedStaysAsWritten", "n BETWEEN 5 AND 1",
                        "slot 0 BETWEEN Integer 5 AND Integer 1"},
        RecognitionCase{"BetweenMixedNumbers", "r BETWEEN 1 AND 2.5",
                        "slot 1 BETWEEN Integer 1 AND Real 2.5"},
        RecognitionCase{"BetweenDates", "d BETWEEN '2024-01-01' AND '2024-02-01'",
                        "slot 4 BETWEEN Date 2024-01-01 AND Date 2024-02-01"},
        RecognitionCase{"BetweenAParameter", "n BETWEEN 1 AND $2", "none"},
        RecognitionCase{"BetweenNull", "n BETWEEN NULL AND 5", "none"},
        RecognitionCase{"BetweenText", "n BETWEEN 'a' AND 'b'", "none"},
        RecognitionCase{"BetweenCollated", "nc BETWEEN 'a' AND 'b'", "none"},
        RecognitionCase{"BetweenAnExpression", "n + 1 BETWEEN 1 AND 2", "none"}),
    [](const auto& info) { return std::string(info.param.name); });

// The type belongs to the column and kind to the constant compared with it.
struct CompatibilityCase {
  ValueTag type;
  ValueTag kind;
  bool compatible;
};

TEST(KeyValueCompatible, TakesTheColumnsKindAndNumbersTogether) {
  // Comparing tags for equality would not be enough: Integer and Real accept each other, while
  // Interval and Vector are refused even against their own kind.
  const CompatibilityCase cases[] = {
      {ValueTag::Integer, ValueTag::Integer, true},    {ValueTag::Integer, ValueTag::Real, true},
      {ValueTag::Real, ValueTag::Integer, true},       {ValueTag::Text, ValueTag::Text, true},
      {ValueTag::Date, ValueTag::Date, true},          {ValueTag::Integer, ValueTag::Text, false},
      {ValueTag::Text, ValueTag::Integer, false},      {ValueTag::Integer, ValueTag::Null, false},
      {ValueTag::Interval, ValueTag::Interval, false}, {ValueTag::Vector, ValueTag::Vector, false},
      {ValueTag::Boolean, ValueTag::Integer, false},
  };
  for (const CompatibilityCase& c : cases) {
    // All pairs share this one assertion, so the message has to name the pair that failed.
    EXPECT_EQ(key_value_compatible(DataType::of(c.type), c.kind), c.compatible)
        << value_tag_name(c.type) << " against " << value_tag_name(c.kind);
  }
}

TEST(CoerceKeyLiteral, CastsOnlyIntoDateAndTimeColumns) {
  // There are three outcomes: a cast value, nothing when the text is not a date, and the input
  // unchanged when no cast applies. An unchanged value need not fit the column: Text 12 comes back
  // for an Integer column, and it is key_value_compatible that rules out that pairing.
  auto date = coerce_key_literal(DataType::of(ValueTag::Date), Value::text("2024-01-02"));
  ASSERT_TRUE(date.has_value());
  EXPECT_EQ(date->tag(), ValueTag::Date);
  EXPECT_FALSE(coerce_key_literal(DataType::of(ValueTag::Date), Value::text("soon")).has_value());
  auto kept = coerce_key_literal(DataType::of(ValueTag::Integer), Value::text("12"));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->tag(), ValueTag::Text);
  auto real = coerce_key_literal(DataType::of(ValueTag::Date), Value::real(1.5));
  ASSERT_TRUE(real.has_value());
  EXPECT_EQ(real->tag(), ValueTag::Real);
}

TEST(MissingColumnValue, IsTheConstantDefaultOrNothing) {
  const TableSchema t = table();
  // Positions index the column list in table(): 2 is n, 10 is late and 11 is stamped.
  auto of = [&](std::size_t position) { return missing_column_value(t.columns[position], t); };
  // The result is an optional inside an optional. For n the outer one is present and the inner one
  // empty, as there is no default; late yields 7; stamped has no outer value, because now() gives
  // no constant to fill in.
  auto none = of(2);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  auto seven = of(10);
  ASSERT_TRUE(seven.has_value() && seven->has_value());
  EXPECT_EQ((*seven)->as_integer(), 7);
  EXPECT_FALSE(of(11).has_value());
}

TEST(ColumnRefPosition, ResolvesColumnsAndNothingElse) {
  const TableSchema t = table();
  const ColumnMap columns = build_column_map(t.columns);
  // This is the index in the table's column list, unlike the slot number 0 that n has in the
  // clause cases.
  EXPECT_EQ(column_ref_position(*parsed("n"), columns), 2u);
  EXPECT_EQ(column_ref_position(*parsed("zz"), columns), std::nullopt);
  // An expression that merely contains a column is not a reference to it.
  EXPECT_EQ(column_ref_position(*parsed("n + 1"), columns), std::nullopt);
}

}  // namespace
}  // namespace keldorn::sql::key_predicate_cases
