/*
 * Table-driven checks pin down how an index entry is split between key and value, and which rows
 * an index predicate admits. Each entry case builds its key with encode_index_key and its value
 * with index_entry_value, then compares both as hex against bytes made by the plain row encoder.
 * Columns named in expressions are resolved by a small evaluator that looks them up in the
 * people() schema, so rows must follow that column order: id, name, nick. The evaluator reaches
 * the code under test through the shared kContext; the last test passes an empty context to show
 * that expression keys depend on it.
 */
#include "keldorn-sql/encoding/index_entry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/tests/byte_helpers.h"

namespace keldorn::sql {
namespace {

using testing::to_hex;

// Evaluates a column reference over the row, and a literal as itself.
class ColumnEvaluator final : public ExpressionEvaluator {
 public:
  SqlResult<Value> eval_const_expr(const Expr&) const override { return Value(); }
  // Handles literals and column references only. A literal is tried first, and anything else must
  // be a Column, because the pointer is dereferenced directly. The row must cover the whole
  // schema, since it is indexed by the column's position rather than by the order of index parts.
  SqlResult<Value> eval_row_expr(const Expr& e, std::span<const Value> row,
                                 const TableSchema& schema,
                                 const buffer::CancelFlag*) const override {
    if (const auto* literal = e.get_if<Expr::Literal>()) return literal->value;
    const auto& name = e.get_if<Expr::Column>()->name;
    for (const ColumnSchema& c : schema.columns) {
      if (c.name == name) return row[c.position];
    }
    return std::unexpected(SqlError::column_not_found(name));
  }
  SqlResult<Value> eval_binary_op(const Value&, BinaryOperator, const Value&,
                                  const buffer::CancelFlag*) const override {
    return Value();
  }
};

// Declared before kContext, which keeps its address for the whole run.
const ColumnEvaluator kEvaluator;
const RowContext kContext{&kEvaluator, nullptr};

// Builds the schema for the tests: id is INTEGER, name and nick are TEXT, and id at position 0 is
// the primary key. The layout result is dereferenced unchecked, so these parts must stay valid for
// build_physical_layout.
TableSchema people() {
  TableParts parts;
  parts.name = "people";
  for (const char* name : {"id", "name", "nick"}) {
    ColumnSchema c;
    c.name = name;
    c.data_type = DataType::of(parts.columns.empty() ? ValueTag::Integer : ValueTag::Text);
    // Taken before the push, so the size is the index of the column being added: 0, 1, then 2.
    c.position = static_cast<std::uint16_t>(parts.columns.size());
    parts.columns.push_back(c);
  }
  parts.primary_key = {0};
  return *build_physical_layout(std::move(parts));
}

// Encodes the values in order with no collation applied, so expected keys for collated indexes
// must be given already folded, such as "abc" for a stored "ABC".
ByteBuffer key_of(std::vector<Value> values) {
  ByteBuffer out;
  encode_key_row(values, out);
  return out;
}

ExprPtr column_expr(const char* name) {
  return std::make_shared<const Expr>(Expr::Column{name});
}

IndexDef index_over(std::vector<IndexKeyPart> parts, bool unique) {
  IndexDef index;
  index.name = "i";
  index.key_parts = std::move(parts);
  index.unique = unique;
  return index;
}

// One index definition and row with the expected results. An empty value means the entry should
// store nothing beside its key; unique_key_has_null is the flag encode_index_key should return.
struct EntryCase {
  const char* name;
  IndexDef index;
  std::vector<Value> row;
  ByteBuffer key;
  ByteBuffer value;
  bool unique_key_has_null;
};

class IndexEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(IndexEntryTest, BuildsKeyAndValue) {
  const EntryCase& c = GetParam();
  // Must match the primary key of people(), which is column 0 alone.
  std::vector<Value> pk = {c.row[0]};
  ByteBuffer key = {0xAA};  // cleared first
  auto has_null = encode_index_key(c.index, c.row, pk, people(), key, kContext);
  ASSERT_TRUE(has_null.has_value()) << has_null.error().message();
  EXPECT_EQ(to_hex(key), to_hex(c.key));
  EXPECT_EQ(*has_null, c.unique_key_has_null);
  // This call gets no evaluation context, so it works from the stored columns alone and cannot see
  // what an expression part yields.
  EXPECT_EQ(to_hex(index_entry_value(c.index, c.row, pk)), to_hex(c.value));
}

std::vector<EntryCase> entry_cases() {
  Value id = Value::integer(7);
  Value ann = Value::text("ann");
  ColumnKey name_key{1, Collation::Binary};
  ExpressionKey nick_expr{column_expr("nick"), "nick"};
  // A unique key without nulls holds the indexed parts alone and the id goes into the value. A
  // non-unique key, or a unique one with a null part, gets the id appended, so ("ann", 7) becomes
  // 02 61 6E 6E 00 04 81 07. The value is empty when a column part is null, but keeps the id when
  // only an expression is. Negative zero is folded even under Binary, although the plain encoder
  // gives -0.0 and 0.0 different bytes.
  return {
      {"UniqueWithoutNull",
       index_over({name_key}, true),
       {id, ann, Value()},
       key_of({ann}),
       key_of({id}),
       false},
      {"UniqueWithNullPart",
       index_over({name_key}, true),
       {id, Value(), Value()},
       key_of({Value(), id}),
       {},
       true},
      {"NonUniqueAppendsKey",
       index_over({name_key}, false),
       {id, ann, Value()},
       key_of({ann, id}),
       {},
       false},
      {"NocaseFoldsLetters",
       index_over({ColumnKey{1, Collation::NoCase}}, true),
       {id, Value::text("ABC"), Value()},
       key_of({Value::text("abc")}),
       key_of({id}),
       false},
      {"RtrimDropsTrailingSpaces",
       index_over({ColumnKey{1, Collation::Rtrim}}, true),
       {id, Value::text("ab  "), Value()},
       key_of({Value::text("ab")}),
       key_of({id}),
       false},
      {"ExpressionPartNeverCollated",
       index_over({ColumnKey{1, Collation::NoCase}, nick_expr}, true),
       {id, Value::text("A"), Value::text("B")},
       key_of({Value::text("a"), Value::text("B")}),
       key_of({id}),
       false},
      {"NullExpressionPartKeepsValue",
       index_over({name_key, nick_expr}, true),
       {id, ann, Value()},
       key_of({ann, Value(), id}),
       key_of({id}),
       true},
      {"NegativeZeroFolded",
       index_over({ColumnKey{1, Collation::Binary}}, true),
       {id, Value::real(-0.0), Value()},
       key_of({Value::real(0.0)}),
       key_of({id}),
       false},
  };
}

INSTANTIATE_TEST_SUITE_P(Table, IndexEntryTest, ::testing::ValuesIn(entry_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Rows 1 and 2 differ in id, yet both keys must be 02 61 62 63 00. This works only because the
// index is unique and its part is not null; otherwise the appended ids would keep the keys apart.
TEST(IndexEntry, NocaseKeysOfDifferentCaseCollide) {
  auto index = index_over({ColumnKey{1, Collation::NoCase}}, true);
  ByteBuffer upper;
  ByteBuffer lower;
  std::vector<Value> a = {Value::integer(1), Value::text("ABC"), Value()};
  std::vector<Value> b = {Value::integer(2), Value::text("abc"), Value()};
  ASSERT_TRUE(encode_index_key(index, a, std::span(a).first(1), people(), upper, kContext));
  ASSERT_TRUE(encode_index_key(index, b, std::span(b).first(1), people(), lower, kContext));
  EXPECT_EQ(upper, lower);
}

struct PredicateCase {
  const char* name;
  ExprPtr predicate;
  bool expected;
};

class PredicateTest : public ::testing::TestWithParam<PredicateCase> {};

TEST_P(PredicateTest, RowTruth) {
  std::vector<Value> row = {Value::integer(1), Value::text("x"), Value()};
  auto got = eval_predicate(GetParam().predicate.get(), row, people(), kContext);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, GetParam().expected);
}

ExprPtr literal(Value v) {
  return std::make_shared<const Expr>(Expr::Literal{std::move(v)});
}

// A null pointer stands for an index without a predicate and admits the row. A NULL result rejects
// it, as do integer 0 and FALSE, while real 0.0 and non-numeric text count as true.
INSTANTIATE_TEST_SUITE_P(
    Table, PredicateTest,
    ::testing::Values(PredicateCase{"Absent", nullptr, true},
                      PredicateCase{"Null", literal(Value()), false},
                      PredicateCase{"Zero", literal(Value::integer(0)), false},
                      PredicateCase{"Two", literal(Value::integer(2)), true},
                      PredicateCase{"False", literal(Value::boolean(false)), false},
                      PredicateCase{"Text", literal(Value::text("abc")), true},
                      PredicateCase{"RealZero", literal(Value::real(0.0)), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IndexEntry, ExpressionKeysNeedTheEvaluator) {
  auto index = index_over({ExpressionKey{column_expr("nick"), "nick"}}, false);
  std::vector<Value> row = {Value::integer(1), Value::text("x"), Value::text("y")};
  ByteBuffer key;
  // The empty context carries no evaluator, so the expression part has to end in an Unsupported
  // error instead of a key.
  auto missing = encode_index_key(index, row, std::span(row).first(1), people(), key, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), SqlErrorKind::Unsupported);
}

}  // namespace
}  // namespace keldorn::sql
