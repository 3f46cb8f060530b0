/*
 * Checks how pk_values_from_filter turns a filter into the values of a whole primary key, or into
 * nothing when the filter fixes too little or says more than the key. The builders assemble
 * expression trees by hand, so no SQL is parsed, and table() lays out a matching schema.
 * filter_cases() pairs schemas and filters with expected results, which the one parameterized test
 * compares slot by slot. A slot holds either a constant or a reference to a statement parameter.
 */
#include "keldorn-sql/planner/pk_equalities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keldorn::sql {
namespace {

Expr column(std::string name) {
  return Expr(Expr::Column{std::move(name)});
}
Expr literal(std::int64_t v) {
  return Expr(Expr::Literal{Value::integer(v)});
}
Expr parameter(std::uint64_t n) {
  return Expr(Expr::Parameter{n});
}
Expr binary(Expr left, BinaryOperator op, Expr right) {
  return Expr(Expr::BinaryOp{Box<Expr>(std::move(left)), op, Box<Expr>(std::move(right))});
}
Expr eq(Expr left, Expr right) {
  return binary(std::move(left), BinaryOperator::Eq, std::move(right));
}
Expr both(Expr left, Expr right) {
  return binary(std::move(left), BinaryOperator::And, std::move(right));
}

// The entries of key are positions in columns and index it unchecked, so they must be in range.
// Only key columns get key_collation. The columns must form a layout that build_physical_layout
// accepts, since its result is dereferenced at once.
TableSchema table(std::vector<std::pair<const char*, ValueTag>> columns,
                  std::vector<std::uint16_t> key, Collation key_collation = Collation::Binary) {
  TableParts parts;
  parts.name = "t";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    ColumnSchema c;
    c.name = columns[i].first;
    c.data_type = DataType::of(columns[i].second);
    c.position = static_cast<std::uint16_t>(i);
    parts.columns.push_back(c);
  }
  // Has to come before key is moved into parts on the next line.
  for (std::uint16_t k : key) parts.columns[k].collation = key_collation;
  parts.primary_key = std::move(key);
  return *build_physical_layout(std::move(parts));
}

struct FilterCase {
  const char* name;
  TableSchema schema;
  Expr filter;
  // Slots in key order, not filter order: b = 2 AND a = 1 on the key (a, b) expects [1, 2]. Empty
  // when the filter isn't exactly one equality per key column.
  std::optional<std::vector<KeySlotValue>> expected;
};

class PkValuesTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(PkValuesTest, FindsTheWholeKeyOrNothing) {
  const FilterCase& c = GetParam();
  auto got = pk_values_from_filter(c.filter, c.schema);
  // The ASSERT checks end the test on a mismatch, so the dereferences, the indexing and std::get
  // below them run on matching shapes.
  ASSERT_EQ(got.has_value(), c.expected.has_value());
  if (!got) return;
  ASSERT_EQ(got->size(), c.expected->size());
  for (std::size_t i = 0; i < got->size(); ++i) {
    const auto& a = (*got)[i];
    const auto& b = (*c.expected)[i];
    ASSERT_EQ(a.index(), b.index());
    if (const auto* v = std::get_if<Value>(&a)) {
      EXPECT_TRUE(identical(*v, std::get<Value>(b)));
    } else {
      EXPECT_EQ(std::get<ParameterRef>(a), std::get<ParameterRef>(b));
    }
  }
}

std::vector<FilterCase> filter_cases() {
  auto by_id = table({{"id", ValueTag::Integer}, {"v", ValueTag::Text}}, {0});
  auto composite = table({{"a", ValueTag::Integer}, {"b", ValueTag::Integer}}, {0, 1});
  // 'a' equals 'A' under NoCase, so one key value can't stand for the equality and the case
  // expects nothing.
  auto nocase = table({{"k", ValueTag::Text}}, {0}, Collation::NoCase);
  auto interval = table({{"k", ValueTag::Interval}}, {0}, Collation::IntervalLength);
  // Without key columns the answer is no result, not an empty list of slots.
  auto no_key = table({{"id", ValueTag::Integer}}, {});
  using V = std::vector<KeySlotValue>;
  return {
      {"SingleEquality", by_id, eq(column("id"), literal(5)), V{Value::integer(5)}},
      {"ConstantOnTheLeft", by_id, eq(literal(5), column("ID")), V{Value::integer(5)}},
      {"Parameter", by_id, eq(column("id"), parameter(2)), V{ParameterRef{2}}},
      {"SameColumnTwice", by_id, both(eq(column("id"), parameter(1)), eq(column("id"), literal(7))),
       std::nullopt},
      {"Disjunction", by_id,
       binary(eq(column("id"), literal(5)), BinaryOperator::Or, eq(column("id"), literal(6))),
       std::nullopt},
      {"NonKeyColumn", by_id, both(eq(column("id"), literal(1)), eq(column("v"), literal(2))),
       std::nullopt},
      {"ColumnAgainstColumn", by_id, eq(column("id"), column("v")), std::nullopt},
      {"OtherComparison", by_id, binary(column("id"), BinaryOperator::Lt, literal(5)),
       std::nullopt},
      {"CompositeInEitherOrder", composite,
       both(eq(column("b"), literal(2)), eq(column("a"), literal(1))),
       V{Value::integer(1), Value::integer(2)}},
      {"CompositePartOnly", composite, eq(column("a"), literal(1)), std::nullopt},
      {"NocaseTextKey", nocase, eq(column("k"), Expr(Expr::Literal{Value::text("a")})),
       std::nullopt},
      {"IntervalKey", interval, eq(column("k"), literal(1)), std::nullopt},
      {"NoPrimaryKey", no_key, eq(column("id"), literal(1)), std::nullopt},
  };
}

INSTANTIATE_TEST_SUITE_P(Table, PkValuesTest, ::testing::ValuesIn(filter_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorn::sql
