/*
 * Checks that stored key and row bytes decode to the right columns, as whole rows through
 * decode_row and as chosen columns through decode_row_projected. Small helpers build a schema,
 * encode values into key and row bytes and compare the result column by column. Schemas and
 * decoded whole rows are in logical column order, while stored rows are indexed by physical slot,
 * which leaves out key columns but still counts dropped ones. The closing random test uses
 * decode_row as the yardstick for projected plans.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/row_encoder.h"
#include "keldorn-sql/encoding/row_projection.h"
#include "keldorn-sql/encoding/table_row_decoder.h"
#include "keldorn-sql/types/tests/random_values.h"
#include "keldorn-sql/types/value_format.h"

namespace keldorn::sql {
namespace {

// primary_key holds logical column indexes in key order, whereas dropped holds physical slot
// numbers. With three integer columns, key {0} and dropped {0}, c1 lands in slot 1 and c2 in slot
// 2.
TableSchema schema_of(std::vector<ValueTag> types, std::vector<std::uint16_t> primary_key,
                      std::vector<std::uint16_t> dropped = {}) {
  TableParts parts;
  parts.name = "t";
  for (std::size_t i = 0; i < types.size(); ++i) {
    ColumnSchema column;
    column.name = "c" + std::to_string(i);
    column.data_type = DataType::of(types[i]);
    column.position = static_cast<std::uint16_t>(i);
    parts.columns.push_back(std::move(column));
  }
  parts.primary_key = std::move(primary_key);
  parts.dropped_positions = std::move(dropped);
  auto schema = build_physical_layout(std::move(parts));
  EXPECT_TRUE(schema.has_value());
  return *schema;
}

// Takes cells in slot order without the key columns; fewer cells than the schema has slots stand
// for a row stored before a column was added.
ByteBuffer encoded_row(const std::vector<Value>& physical) {
  ByteBuffer out;
  EXPECT_TRUE(encode_row(physical, out).has_value());
  return out;
}

ByteBuffer encoded_key(const std::vector<Value>& values) {
  ByteBuffer out;
  encode_key_row(values, out);
  return out;
}

// A size mismatch leaves this helper before the loop can index past the shorter row, but the
// calling test goes on. Failures report lines in here, so looping callers set SCOPED_TRACE.
void expect_row(const Row& got, const Row& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(identical(got[i], expected[i]))
        << "column " << i << ": " << value_debug(got[i]) << " vs " << value_debug(expected[i]);
  }
}

TEST(DecodeRow, KeyFromTheKeyAndTheRestFromTheirSlots) {
  // Key (b, a); c lives in slot 1 behind a dropped slot 0.
  auto schema = schema_of({ValueTag::Integer, ValueTag::Text, ValueTag::Real}, {1, 0}, {0});
  // Primary key {1, 0} puts the text of c1 ahead of the integer of c0 in the key, yet the decoded
  // row starts with c0. The 99 in the dropped slot must not show up.
  auto key = encoded_key({Value::text("k"), Value::integer(7)});
  auto row = encoded_row({Value::integer(99), Value::real(1.5)});
  auto values = decode_row(schema, key, row, {});
  ASSERT_TRUE(values.has_value()) << values.error().message();
  expect_row(*values, {Value::integer(7), Value::text("k"), Value::real(1.5)});
}

TEST(DecodeRow, RowFromBeforeAddColumnReadsNullWithoutDefault) {
  auto schema = schema_of({ValueTag::Integer, ValueTag::Text, ValueTag::Integer}, {0});
  auto values =
      decode_row(schema, encoded_key({Value::integer(1)}), encoded_row({Value::text("x")}), {});
  ASSERT_TRUE(values.has_value());
  expect_row(*values, {Value::integer(1), Value::text("x"), Value()});
}

TEST(DecodeRow, ExtraCellsAreIgnored) {
  auto schema = schema_of({ValueTag::Integer, ValueTag::Text}, {0});
  auto row = encoded_row({Value::text("x"), Value::integer(5), Value::blob({})});
  auto values = decode_row(schema, encoded_key({Value::integer(1)}), row, {});
  ASSERT_TRUE(values.has_value());
  expect_row(*values, {Value::integer(1), Value::text("x")});
}

TEST(DecodeRow, FormatErrorsArePassedOn) {
  auto schema = schema_of({ValueTag::Integer, ValueTag::Text}, {0});
  auto key = encoded_key({Value::integer(1)});
  EXPECT_EQ(decode_row(schema, key, {}, {}).error().message(), "invalid value: row data too short");
  ByteBuffer truncated_key = {0x04};
  auto row = encoded_row({Value::text("x")});
  EXPECT_FALSE(decode_row(schema, truncated_key, row, {}).has_value());
}

// positions are physical slots, in output order. For {1, 3}, None gives width 2 with the columns
// in 0 and 1; First gives width 3 with the key in 0 and the columns in 1 and 2; InSlot gives width
// 3 with the columns in 0 and 1 and the key in 2.
ProjectionPlan projection(const TableSchema& schema, std::vector<std::size_t> positions,
                          KeyPlacement placement, bool with_template) {
  ProjectionPlan plan;
  plan.key_placement = placement;
  plan.integer_key = schema.columns[schema.key_columns.at(0)].data_type.tag == ValueTag::Integer;
  std::size_t first = placement == KeyPlacement::First ? 1 : 0;
  plan.width = positions.size() + (placement == KeyPlacement::None ? 0 : 1);
  plan.key_slot = placement == KeyPlacement::InSlot ? positions.size() : 0;
  plan.fallback_positions = positions;
  for (std::size_t i = 0; i < positions.size(); ++i) plan.fallback_slots.push_back(first + i);
  if (with_template) {
    // This can come back empty when the layout allows no template; the fallback lists are filled
    // either way.
    plan.row_template = make_row_template(schema, plan.fallback_positions, plan.fallback_slots);
  }
  return plan;
}

TEST(DecodeRowProjected, IntegerKeyMustCarryTheIntegerTag) {
  auto schema = schema_of({ValueTag::Integer, ValueTag::Integer}, {0});
  auto plan = projection(schema, {0}, KeyPlacement::First, true);
  auto row = encoded_row({Value::integer(3)});
  std::vector<Value> scratch;
  for (const ByteBuffer& key : {ByteBuffer{}, encoded_key({Value::text("a")})}) {
    auto got = decode_row_projected(plan, schema, key, row, scratch, {});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "invalid value: not an integer key");
  }
}

TEST(DecodeRowProjected, TemplateStepsAsideForShortRowsAndNulls) {
  auto schema = schema_of(
      {ValueTag::Integer, ValueTag::Integer, ValueTag::Real, ValueTag::Boolean, ValueTag::Text},
      {0});
  // The row's slots are 0 integer, 1 real, 2 boolean and 3 text, so this projects c2 and c4. The
  // variable-width text comes last, with no projected slot behind it.
  auto plan = projection(schema, {1, 3}, KeyPlacement::None, true);
  ASSERT_TRUE(plan.row_template.has_value());
  auto key = encoded_key({Value::integer(1)});
  std::vector<Value> scratch;
  struct Case {
    const char* name;
    std::vector<Value> stored;
    Row expected;
  };
  std::vector<Case> cases = {
      {"TemplateFits",
       {Value::integer(2), Value::real(2.5), Value::boolean(true), Value::text("t")},
       {Value::real(2.5), Value::text("t")}},
      {"NullBeforeLastProjected",
       {Value(), Value::real(2.5), Value::boolean(true), Value::text("t")},
       {Value::real(2.5), Value::text("t")}},
      {"RowFromBeforeAddColumn",
       {Value::integer(2), Value::real(2.5), Value::boolean(true)},
       {Value::real(2.5), Value()}},
  };
  // One plan and one scratch vector serve the cases in turn, so nothing left over from an earlier
  // decode may leak into a later row.
  for (const Case& c : cases) {
    auto got = decode_row_projected(plan, schema, key, encoded_row(c.stored), scratch, {});
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    SCOPED_TRACE(c.name);
    expect_row(*got, c.expected);
  }
}

TEST(DecodeRowProjected, NoTemplateOverDroppedOrVariableSlots) {
  auto dropped = schema_of({ValueTag::Integer, ValueTag::Integer, ValueTag::Integer}, {0}, {0});
  EXPECT_FALSE(
      make_row_template(dropped, std::vector<std::size_t>{2}, std::vector<std::size_t>{0}));
  // Slot 1 lies behind the text in slot 0 and gets no template. Slot 0 is text itself but has
  // nothing in front of it, so it gets one.
  auto text_first = schema_of({ValueTag::Integer, ValueTag::Text, ValueTag::Integer}, {0});
  EXPECT_FALSE(
      make_row_template(text_first, std::vector<std::size_t>{1}, std::vector<std::size_t>{0}));
  EXPECT_TRUE(
      make_row_template(text_first, std::vector<std::size_t>{0}, std::vector<std::size_t>{0}));
}

// Random schemas and rows: every projected decode, with and without its template and
// in every key placement, gives the columns a whole-row decode gives.
TEST(DecodeRowProjected, AgreesWithWholeRowDecode) {
  testing::RandomValues random(20261215);
  // The order matters: pick(7) below draws from the first seven entries, the fixed-width ones.
  const std::vector<ValueTag> kTypes = {
      ValueTag::Integer,  ValueTag::Real, ValueTag::Boolean, ValueTag::Date, ValueTag::Timestamp,
      ValueTag::Interval, ValueTag::Time, ValueTag::Text,    ValueTag::Blob, ValueTag::Array};
  for (int round = 0; round < 300; ++round) {
    std::size_t n = 2 + random.pick(7);
    std::vector<ValueTag> types;
    for (std::size_t i = 0; i < n; ++i) {
      // The key first and, most often, fixed-width types so that templates apply.
      types.push_back(i == 0 ? (random.pick(4) ? ValueTag::Integer : ValueTag::Text)
                             : kTypes[random.pick(random.pick(3) ? 7 : kTypes.size())]);
    }
    std::vector<std::uint16_t> dropped;
    std::size_t slots = n - 1;
    if (random.pick(4) == 0) {
      // The extra 1 lets the dropped slot fall behind the last live one too. With n = 4 there are
      // 3 live slots, so the dropped one is 0 to 3 and the row has 4 slots.
      dropped.push_back(static_cast<std::uint16_t>(random.pick(slots + 1)));
      ++slots;
    }
    auto schema = schema_of(types, {0}, dropped);
    // Rows from before ADD COLUMN hold fewer slots.
    std::size_t stored = random.pick(3) == 0 ? random.pick(slots + 1) : slots;
    // Cells start out as NULL, and the continue below leaves them so. stored can be 0, which gives
    // a row without cells.
    std::vector<Value> physical(stored);
    for (std::size_t slot = 0; slot < stored; ++slot) {
      std::size_t logical = schema.physical_to_logical[slot];
      if (random.pick(5) == 0) continue;  // NULL
      physical[slot] = logical == kDroppedSlot ? random.any() : random.of(types[logical]);
    }
    Value key_value = random.of(types[0]);
    auto key = encoded_key({key_value});
    auto row = encoded_row(physical);
    auto full = decode_row(schema, key, row, {});
    ASSERT_TRUE(full.has_value()) << full.error().message();

    std::vector<std::size_t> positions;
    // Running to slots rather than stored also projects columns that a short row lacks.
    for (std::size_t slot = 0; slot < slots; ++slot) {
      if (schema.physical_to_logical[slot] != kDroppedSlot && random.pick(2)) {
        positions.push_back(slot);
      }
    }
    if (positions.empty()) continue;
    for (KeyPlacement placement : {KeyPlacement::None, KeyPlacement::InSlot, KeyPlacement::First}) {
      for (bool with_template : {true, false}) {
        auto plan = projection(schema, positions, placement, with_template);
        Row expected(plan.width);
        if (placement == KeyPlacement::First) expected[0] = (*full)[0];
        if (placement == KeyPlacement::InSlot) expected[plan.key_slot] = (*full)[0];
        for (std::size_t i = 0; i < positions.size(); ++i) {
          // positions are physical and full is logical, hence the mapping. With column 0 as the
          // key and nothing dropped, position 2 reads full[3].
          expected[plan.fallback_slots[i]] = (*full)[schema.physical_to_logical[positions[i]]];
        }
        std::vector<Value> scratch;
        auto got = decode_row_projected(plan, schema, key, row, scratch, {});
        ASSERT_TRUE(got.has_value()) << got.error().message();
        SCOPED_TRACE(::testing::Message() << "round " << round << " template " << with_template);
        expect_row(*got, expected);
      }
    }
    std::vector<Value> scratch;
    // The second field is true when the schema has no dropped slot.
    auto whole = decode_row_projected(RowDecodePlan{WholeRowPlan{nullptr, dropped.empty()}}, schema,
                                      key, row, scratch, {});
    ASSERT_TRUE(whole.has_value());
    expect_row(*whole, *full);
  }
}

}  // namespace
}  // namespace keldorn::sql
