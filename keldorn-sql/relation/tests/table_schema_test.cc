/*
 * Tests the slot layout, the width checks and the schemas of unstored relations. The parts helper
 * makes a table of n integer columns, which the tests pass to build_physical_layout with varying
 * keys and dropped positions. A parameterized suite covers the slot map and its refusals, and
 * single tests cover the limits on both sides of their boundary.
 */
#include "keldorn-sql/relation/table_schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/relation/relation_schema.h"

namespace keldorn::sql {
namespace {

// Positions are set to the index because validate_column_positions reads them. Even for 65536
// columns the last index, 65535, still fits the cast.
std::vector<ColumnSchema> columns(std::size_t n) {
  std::vector<ColumnSchema> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i].name = "c" + std::to_string(i);
    out[i].data_type = DataType::of(ValueTag::Integer);
    out[i].position = static_cast<std::uint16_t>(i);
  }
  return out;
}

TableParts parts(std::size_t n, std::vector<std::uint16_t> primary_key = {},
                 std::vector<std::uint16_t> dropped = {}) {
  TableParts p;
  p.name = "t";
  p.columns = columns(n);
  p.primary_key = std::move(primary_key);
  p.dropped_positions = std::move(dropped);
  return p;
}

// Short form for the expected maps in the table of cases.
constexpr std::size_t D = kDroppedSlot;

// One layout and its outcome. An empty error means the build must succeed; otherwise it holds the
// message without its "invalid value: " prefix. It must not be null, since the test reads its
// first character. The name becomes part of the test's name, so it has to be unique and made of
// letters, digits or underscores.
struct LayoutCase {
  const char* name;
  std::size_t column_count;
  std::vector<std::uint16_t> primary_key;
  std::vector<std::uint16_t> dropped;
  std::vector<std::size_t> physical_to_logical;  // expected when error is empty
  const char* error;
};

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, BuildsTheSlotMap) {
  const LayoutCase& c = GetParam();
  auto schema = build_physical_layout(parts(c.column_count, c.primary_key, c.dropped));
  if (*c.error) {
    ASSERT_FALSE(schema.has_value());
    EXPECT_EQ(schema.error().message(), std::string("invalid value: ") + c.error);
    return;
  }
  ASSERT_TRUE(schema.has_value()) << schema.error().message();
  EXPECT_EQ(schema->physical_to_logical, c.physical_to_logical);
  // Compared in order, so a key of {1, 0} must not come back sorted.
  EXPECT_EQ(std::vector<std::size_t>(c.primary_key.begin(), c.primary_key.end()),
            schema->key_columns);
  // The two maps must be inverses: going from a value column to its slot and back gives the same
  // column.
  for (std::size_t i = 0; i < schema->value_columns.size(); ++i) {
    EXPECT_EQ(schema->physical_to_logical[schema->physical_positions[i]], schema->value_columns[i]);
  }
}

// In DropThenAdd the value columns 1, 2 and 3 and one dropped position make four slots; slot 1 is
// dropped, so column 1 sits in slot 0 and columns 2 and 3 follow in slots 2 and 3. In
// DroppedPastTheSlotsRefused three columns and one dropped position also make four slots, numbered
// 0 to 3, so position 4 is just outside.
INSTANTIATE_TEST_SUITE_P(
    Table, LayoutTest,
    ::testing::Values(
        LayoutCase{"NoKeyEveryColumnPhysical", 3, {}, {}, {0, 1, 2}, ""},
        LayoutCase{"CompositeKeyKeepsKeyOrder", 3, {1, 0}, {}, {2}, ""},
        LayoutCase{"DroppedAroundTwoColumns", 3, {0}, {0, 2}, {D, 1, D, 2}, ""},
        LayoutCase{"DropThenAdd", 4, {0}, {1}, {1, D, 2, 3}, ""},
        LayoutCase{"RepeatedDroppedRefused",
                   3,
                   {},
                   {2, 2},
                   {},
                   "invalid dropped physical column positions"},
        LayoutCase{"DescendingDroppedRefused",
                   3,
                   {},
                   {2, 1},
                   {},
                   "invalid dropped physical column positions"},
        LayoutCase{"DroppedPastTheSlotsRefused",
                   3,
                   {},
                   {4},
                   {},
                   "invalid dropped physical column positions"},
        LayoutCase{"TooManyColumns", 65536, {}, {}, {}, "schema exceeds 65535 logical columns"}),
    [](const auto& info) { return std::string(info.param.name); });

// The last accepted width; the TooManyColumns case above has one column more.
TEST(Layout, LargestTableBuilds) {
  EXPECT_TRUE(build_physical_layout(parts(65535)).has_value());
}

// A Stored generated column must leave the flag false, so a generated_kind alone is not enough to
// set it.
TEST(Layout, OnlyVirtualColumnsCount) {
  auto p = parts(2);
  p.columns[1].generated_kind = GeneratedKind::Stored;
  EXPECT_FALSE(build_physical_layout(std::move(p))->has_virtual_columns);
  auto q = parts(2);
  q.columns[1].generated_kind = GeneratedKind::Virtual;
  EXPECT_TRUE(build_physical_layout(std::move(q))->has_virtual_columns);
}

// Both widths can be laid out, and only the check for stored records tells them apart: 32767 is
// the largest count 15 bits can hold.
TEST(WidthCheck, RowHeaderLimitsPhysicalColumns) {
  auto fits = build_physical_layout(parts(32767));
  ASSERT_TRUE(fits.has_value());
  EXPECT_TRUE(validate_column_positions(*fits).has_value());
  auto wide = build_physical_layout(parts(32768));
  ASSERT_TRUE(wide.has_value());
  auto checked = validate_column_positions(*wide);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().message(), "invalid value: encoded row exceeds 32767 physical columns");
}

TEST(WidthCheck, ReportsBrokenDroppedPositions) {
  auto schema = build_physical_layout(parts(2));
  ASSERT_TRUE(schema.has_value());
  // Changed after the build, which would have refused it. Two columns and one dropped position
  // make three slots, so 5 is out of range.
  schema->dropped_positions = {5};
  auto checked = validate_column_positions(*schema);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().message(), "invalid value: invalid dropped physical column positions");
}

TEST(RelationSchema, NamesTypesAndCollations) {
  std::vector<std::string> names = {"a", "b", "c"};
  // One collation for three columns: the first takes it and the others fall back to Binary.
  std::vector<Collation> collations = {Collation::NoCase};
  auto schema = build_relation_schema("cte", names, collations);
  ASSERT_TRUE(schema.has_value());
  ASSERT_EQ(schema->columns.size(), 3u);
  EXPECT_EQ(schema->columns[0].collation, Collation::NoCase);
  EXPECT_EQ(schema->columns[2].collation, Collation::Binary);
  EXPECT_EQ(schema->columns[1].data_type, DataType::of(ValueTag::Null));
  EXPECT_TRUE(schema->columns[1].nullable);
  EXPECT_EQ(schema->physical_to_logical, (std::vector<std::size_t>{0, 1, 2}));
}

TEST(RelationSchema, ColumnLimit) {
  // All names are equal, which the builder accepts; only the count matters here.
  std::vector<std::string> names(65535, "x");
  EXPECT_TRUE(build_relation_schema("r", names, {}).has_value());
  names.push_back("y");
  auto refused = build_relation_schema("r", names, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid value: schema exceeds 65535 logical columns");
}

}  // namespace
}  // namespace keldorn::sql
