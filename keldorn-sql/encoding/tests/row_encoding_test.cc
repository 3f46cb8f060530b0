/*
 * Pins down the stored row format, first by exact bytes and then by round trips over random
 * values. A row is a two-byte count with a layout flag in its top bit, a bitmap of NULLs, and one
 * tagged cell for each value that is not NULL. row_of and decode_all are the encoder and decoder
 * most tests lean on; cell lookup, single-column reads, in-place edits and row templates are
 * checked against them. Rows of the earlier layout, with the flag clear, are spelled out in hex
 * because the encoder writes only the current one.
 */
#include <gtest/gtest.h>

#include <bit>
#include <numeric>
#include <string>
#include <vector>

#include "keldorn-sql/encoding/insert_row_template.h"
#include "keldorn-sql/encoding/row_cell_cursor.h"
#include "keldorn-sql/encoding/row_column.h"
#include "keldorn-sql/encoding/row_decoder.h"
#include "keldorn-sql/encoding/row_editor.h"
#include "keldorn-sql/encoding/row_encoder.h"
#include "keldorn-sql/encoding/tests/byte_helpers.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/tests/random_values.h"
#include "keldorn-sql/types/value_format.h"

namespace keldorn::sql {
namespace {

using testing::hex;
using testing::to_hex;

ByteBuffer row_of(const std::vector<Value>& values) {
  ByteBuffer out;
  auto ok = encode_row(values, out);
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(ok.has_value()) << ok.error().message();
  return out;
}

Row decode_all(const ByteBuffer& row) {
  auto header = read_row_header(row);
  EXPECT_TRUE(header.has_value());
  // A failed header gives zero positions, and decoding goes on to report its own error.
  std::vector<std::size_t> positions(header ? header->column_count : 0);
  // The positions run 0, 1, 2 and so on, which meets the decoder's need for ascending order.
  std::iota(positions.begin(), positions.end(), 0);
  auto values = decode_columns(row, positions);
  EXPECT_TRUE(values.has_value()) << values.error().message();
  // An empty row is returned on failure, so a caller that expected columns stops at its size
  // check.
  return values ? *values : Row{};
}

struct RowCase {
  std::vector<Value> values;
  const char* bytes;
};

// In the first case 03 80 is the little-endian count 3 with the flag 0x8000, and bitmap 02 marks
// column 1 as NULL. Tag 04 is followed directly by the integer's eight bytes, while tag 02, text,
// has a four-byte length 2 before "ab". The NULL has no cell at all.
TEST(RowEncoding, ReproducesTheByteExamples) {
  const std::vector<RowCase> cases = {
      {{Value::integer(1), Value(), Value::text("ab")},
       "03 80 02 04 01 00 00 00 00 00 00 00 02 02 00 00 00 61 62"},
      {{}, "00 80"},
      {{Value(), Value(), Value()}, "03 80 07"},
      {{Value::array({Value::integer(7), Value(), Value::text("x")})},
       "01 80 00 0E 16 00 00 00 03 00 00 00 00 04 07 00 00 00 00 00 00 00 FF 00 02 01 00 00 00 "
       "78"},
      {{Value::array({})}, "01 80 00 0E 04 00 00 00 00 00 00 00"},
      {{Value::vector(std::vector<float>{})}, "01 80 00 0F 02 00 00 00 00 00"},
      {{Value::boolean(true), Value::date(-1), Value::interval({1, 2, 3})},
       "03 80 00 03 01 07 FF FF FF FF 09 01 00 00 00 02 00 00 00 03 00 00 00 00 00 00 00"},
  };
  // The expected text goes through hex and back so that its spacing cannot cause a mismatch.
  for (const auto& c : cases) EXPECT_EQ(to_hex(row_of(c.values)), to_hex(hex(c.bytes)));
}

TEST(RowEncoding, ColumnCountLimit) {
  // 32767 is the largest count that fits in the 15 bits below the layout flag.
  std::vector<Value> values(32767, Value::integer(1));
  ByteBuffer out;
  EXPECT_TRUE(encode_row(values, out).has_value());
  // The added value is a NULL: it would take no cell, but it still counts as a column and makes
  // 32768.
  values.emplace_back();
  auto refused = encode_row(values, out);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid value: encoded row exceeds 32767 physical columns");
  // NULL exists only as a bit in the row's bitmap, so encoding it as a cell is an error.
  EXPECT_FALSE(encode_cell(Value(), out).has_value());
}

TEST(RowEncoding, DecodeInvertsEncodeOnRandomRows) {
  testing::RandomValues random(17);
  for (int i = 0; i < 2000; ++i) {
    std::vector<Value> values;
    for (std::size_t n = random.pick(12); n > 0; --n) values.push_back(random.any());
    ByteBuffer row = row_of(values);
    Row back = decode_all(row);
    ASSERT_EQ(back.size(), values.size());
    for (std::size_t j = 0; j < values.size(); ++j) {
      // Unlike key rows, stored rows keep -0.0 as it is, so the originals are compared without
      // folding.
      ASSERT_TRUE(identical(back[j], values[j]))
          << value_debug(values[j]) << " came back as " << value_debug(back[j]);
    }
  }
}

// A row's cells, written in place, are byte for byte the cells encode_cell appends one
// after another, on either side of the width sized without an allocation, and a cell
// slice of the wrong size is refused without a write past it.
TEST(RowEncoding, CellsWrittenInPlaceEqualTheAppendedCells) {
  testing::RandomValues random(29);
  for (int i = 0; i < 2000; ++i) {
    std::vector<Value> values;
    // Every eighth row has a width that starts two below kSizedRowColumns, to cross that limit;
    // the others are narrow.
    const std::size_t width = i % 8 == 0 ? kSizedRowColumns - 2 + random.pick(5) : random.pick(12);
    for (std::size_t n = width; n > 0; --n) values.push_back(random.any());
    const ByteBuffer row = row_of(values);
    // Two bytes of count, then one bitmap bit per column rounded up to whole bytes. Nine columns
    // need (9 + 7) / 8 = 2 bitmap bytes, so their cells start at offset 4.
    const std::size_t head = 2 + (values.size() + 7) / 8;
    ByteBuffer appended;
    for (const Value& v : values) {
      // A NULL adds no bytes to the row's cells, so it must add none here.
      if (v.is_null()) continue;
      ASSERT_TRUE(encode_cell(v, appended).has_value());
    }
    ASSERT_EQ(row.size(), head + appended.size());
    EXPECT_EQ(to_hex(ByteBuffer(row.begin() + static_cast<std::ptrdiff_t>(head), row.end())),
              to_hex(appended));
  }
  // One value of fixed width, one text with a length prefix and one vector, so that the size check
  // is met by cells of different shape.
  for (const Value& v :
       {Value::integer(7), Value::text("abc"), Value::vector(std::vector<float>{1.0f, 2.0f})}) {
    const std::size_t size = encoded_cell_size(v);
    // One byte too few and one too many: write_cell wants the exact size that encoded_cell_size
    // gives, not merely enough room.
    for (std::size_t wrong : {size - 1, size + 1}) {
      ByteBuffer cell(wrong, 0xAB);
      auto written = write_cell(v, cell);
      ASSERT_FALSE(written.has_value()) << value_debug(v) << " into " << wrong;
      EXPECT_TRUE(written.error().message().ends_with("slice has the wrong size (internal error)"))
          << written.error().message();
    }
    ByteBuffer cell(size);
    ASSERT_TRUE(write_cell(v, cell).has_value());
    ByteBuffer appended;
    ASSERT_TRUE(encode_cell(v, appended).has_value());
    EXPECT_EQ(to_hex(cell), to_hex(appended));
  }
}

// Vectors come back bit for bit on both sides of the length the decoder stages on the
// stack, beside the other columns of their row.
TEST(RowEncoding, VectorsOfEveryStagingLengthDecodeExactly) {
  // 1023, 1024 and 1025 stand on and around one staging limit, 0 is the empty vector, and 4000
  // lies well past the limit.
  for (const std::size_t length : {0u, 1u, 384u, 1023u, 1024u, 1025u, 4000u}) {
    std::vector<float> floats(length);
    for (std::size_t i = 0; i < length; ++i) {
      // Starting at the bits of 1.0f, each step of 977 gives a different float. The last of 4000
      // adds 3907023, less than the 2^23 patterns between 1.0 and 2.0, so no NaN or infinity comes
      // up.
      floats[i] = std::bit_cast<float>(static_cast<std::uint32_t>(0x3F800000u + 977u * i));
    }
    // The sign of a zero is lost to ==, so this element passes only because the check below
    // compares bits.
    if (length > 1) floats[1] = -0.0f;
    const std::vector<Value> values = {Value::integer(7), Value::vector(floats), Value::text("x")};
    Row back = decode_all(row_of(values));
    ASSERT_EQ(back.size(), 3u) << length;
    ASSERT_EQ(back[1].tag(), ValueTag::Vector) << length;
    const auto got = back[1].as_vector();
    ASSERT_EQ(got.size(), length);
    for (std::size_t i = 0; i < length; ++i) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(floats[i]))
          << "length " << length << " index " << i;
    }
    // The text after the vector is found only if the decoder stepped over exactly the vector's
    // bytes.
    EXPECT_EQ(back[2].as_text(), "x");
  }
}

// The message is held without the "invalid value: " prefix, which the test adds for each case.
struct RowErrorCase {
  const char* bytes;
  const char* message;
};

TEST(RowDecoding, ReportsEachMalformedRow) {
  // Each row breaks at one point, roughly from the header inwards. For example 09 80 announces
  // nine columns, which need two bitmap bytes, but one follows. A text cell with length 5 holds
  // only 61. The row starting 01 00 has its flag clear, so its integer carries a length, and 4 is
  // not the 8 an integer needs. An array that announces three elements has just two markers.
  const std::vector<RowErrorCase> cases = {
      {"", "row data too short"},
      {"09 80 00", "truncated null bitmap"},
      {"01 80 00", "truncated column data"},
      {"01 80 00 02 05 00", "truncated column data"},
      {"01 80 00 02 05 00 00 00 61", "truncated column value"},
      {"01 80 00 04 01 02", "truncated column value"},
      {"01 80 00 00 00 00 00 00", "unknown column type tag: 0"},
      {"01 80 00 10 00 00 00 00", "unknown column type tag: 16"},
      {"01 00 00 04 04 00 00 00 01 02 03 04", "invalid fixed-width column length"},
      {"01 80 00 02 02 00 00 00 C3 28", "invalid UTF-8 in column"},
      {"01 80 00 0A 02 00 00 00 C3 28", "invalid UTF-8 in JSON column"},
      {"01 80 00 0E 02 00 00 00 01 00", "truncated array length"},
      {"01 80 00 0E 06 00 00 00 03 00 00 00 FF FF", "truncated array elements"},
      {"01 80 00 0E 05 00 00 00 01 00 00 00 01", "invalid array element marker"},
      {"01 80 00 0E 05 00 00 00 01 00 00 00 00", "truncated array element"},
      {"01 80 00 0E 07 00 00 00 01 00 00 00 00 04 01", "truncated fixed-width array element"},
      {"01 80 00 0E 08 00 00 00 01 00 00 00 00 02 01 00", "truncated array element length"},
      {"01 80 00 0E 0A 00 00 00 01 00 00 00 00 02 01 00 00 00",
       "truncated variable-width array element"},
      {"01 80 00 0E 0A 00 00 00 01 00 00 00 00 00 00 00 00 00", "unknown column type tag: 0"},
      {"01 80 00 0F 01 00 00 00 02", "truncated vector"},
      {"01 80 00 0F 06 00 00 00 02 00 00 00 80 3F", "truncated vector payload"},
  };
  for (const auto& c : cases) {
    auto bytes = hex(c.bytes);
    std::vector<std::size_t> positions = {0};
    auto decoded = decode_columns(bytes, positions);
    ASSERT_FALSE(decoded.has_value()) << c.bytes;
    // The kind is checked apart from the text because callers may branch on it.
    EXPECT_EQ(decoded.error().kind(), SqlErrorKind::InvalidValue);
    EXPECT_EQ(decoded.error().message(), std::string("invalid value: ") + c.message) << c.bytes;
  }
}

TEST(RowDecoding, ReadsTheEarlierLayoutAndChosenColumns) {
  // Flag clear: every cell carries a length, fixed kinds included.
  auto old_row = hex("02 00 00 04 08 00 00 00 05 00 00 00 00 00 00 00 03 01 00 00 00 01");
  Row back = decode_all(old_row);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_TRUE(identical(back[0], Value::integer(5)));
  EXPECT_TRUE(identical(back[1], Value::boolean(true)));

  ByteBuffer row = row_of({Value::integer(1), Value(), Value::text("ab"), Value::real(2.0)});
  // One result comes back per position asked for, in the same order. Position 7 lies past the four
  // stored columns and gives NULL, not an error.
  std::vector<std::size_t> positions = {1, 3, 7};
  auto some = decode_columns(row, positions);
  ASSERT_TRUE(some.has_value());
  EXPECT_TRUE(some->at(0).is_null());
  EXPECT_TRUE(identical(some->at(1), Value::real(2.0)));
  EXPECT_TRUE(some->at(2).is_null());  // beyond the stored count

  // Positions that stop ascending are not served.
  std::vector<std::size_t> unordered = {2, 0, 3};
  // Each position is paired with the slot at the same index, so the value of column 2 goes to slot
  // 0.
  std::vector<std::size_t> slots = {0, 1, 2};
  // -1 marks a slot that was not written, which NULL could not do since it may also be a decoded
  // result.
  std::vector<Value> into(3, Value::integer(-1));
  ASSERT_TRUE(decode_columns_into(row, unordered, slots, into).has_value());
  EXPECT_EQ(into[0].as_text(), "ab");
  EXPECT_EQ(into[1].as_integer(), -1);
  // Column 3 stays unread although it lies after column 2: the pass ends at the step back to 0 and
  // does not resume.
  EXPECT_EQ(into[2].as_integer(), -1);
}

TEST(RowDecoding, LocatesEachStoredCellOnRandomRows) {
  testing::RandomValues random(31);
  for (int i = 0; i < 300; ++i) {
    std::vector<Value> values;
    for (std::size_t n = random.pick(8); n > 0; --n) {
      // Extra NULLs are mixed in so that a lookup often has to pass over columns that have a bit
      // but no cell.
      values.push_back(random.pick(3) == 0 ? Value() : random.any());
    }
    ByteBuffer row = row_of(values);
    // The two indexes past the end check that a missing column is an empty result and not an
    // error.
    for (std::size_t index = 0; index < values.size() + 2; ++index) {
      auto located = locate_cell(row, index);
      ASSERT_TRUE(located.has_value()) << located.error().message();
      // The outer result says whether the row could be read, the inner one whether a cell is
      // there. NULL and past the end look the same at this level.
      if (index >= values.size() || values[index].is_null()) {
        EXPECT_FALSE(located->has_value()) << index;
        continue;
      }
      ASSERT_TRUE(located->has_value()) << index;
      const LocatedCell& cell = **located;
      EXPECT_TRUE(cell.fixed_width);
      EXPECT_EQ(row[cell.tag_position], cell.bounds.tag);
      // Decoding from the reported tag and bounds proves that they cover the payload exactly,
      // without the length prefix.
      auto back = decode_cell_value(
          cell.bounds.tag,
          std::span(row).subspan(cell.bounds.payload_start, cell.bounds.payload_size));
      ASSERT_TRUE(back.has_value());
      ASSERT_TRUE(identical(*back, values[index])) << index;
    }
  }
}

TEST(RowDecoding, LocatesCellsOfTheEarlierLayoutAndRefusesTruncatedRows) {
  auto old_row = hex("02 00 00 04 08 00 00 00 05 00 00 00 00 00 00 00 03 01 00 00 00 01");
  auto second = locate_cell(old_row, 1);
  ASSERT_TRUE(second.has_value() && second->has_value());
  EXPECT_FALSE((*second)->fixed_width);
  // Two count bytes and one bitmap byte put the first cell at 3. It takes a tag, a four-byte
  // length and eight payload bytes, 13 in all, so the second tag is at 16.
  EXPECT_EQ((*second)->tag_position, 16u);
  EXPECT_EQ((*second)->bounds.payload_size, 1u);
  ByteBuffer row = row_of({Value::integer(1), Value::integer(2)});
  // Dropping the last byte cuts into column 1, the one asked for, and must give an error rather
  // than a short cell.
  auto cut = locate_cell(std::span(row).first(row.size() - 1), 1);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().message(), "invalid value: truncated column value");
}

// Each column read in place gives the value stored, NULL for a NULL, and absent past
// the stored count; a cut row fails as the full decode does.
TEST(RowDecoding, DecodesOneColumnInPlaceOnRandomRows) {
  testing::RandomValues random(37);
  for (int i = 0; i < 300; ++i) {
    std::vector<Value> values;
    for (std::size_t n = random.pick(8); n > 0; --n) {
      values.push_back(random.pick(3) == 0 ? Value() : random.any());
    }
    ByteBuffer row = row_of(values);
    for (std::size_t index = 0; index < values.size() + 2; ++index) {
      auto cell = decode_row_column(row, index);
      ASSERT_TRUE(cell.has_value()) << cell.error().message();
      // Unlike locate_cell, this read tells a column past the stored count from a stored NULL.
      if (index >= values.size()) {
        EXPECT_EQ(cell->kind, CellView::Kind::Absent) << index;
      } else if (values[index].is_null()) {
        EXPECT_EQ(cell->kind, CellView::Kind::Null) << index;
      } else {
        EXPECT_EQ(cell->kind, CellView::Kind::Stored) << index;
      }
      // Absent and Null both materialize as NULL, so the difference shows only in the view's kind.
      auto back = materialize_value(*cell);
      ASSERT_TRUE(back.has_value()) << back.error().message();
      ASSERT_TRUE(identical(*back, index < values.size() ? values[index] : Value())) << index;
    }
  }
  ByteBuffer row = row_of({Value::integer(1), Value::integer(2)});
  auto cut = decode_row_column(std::span(row).first(row.size() - 1), 1);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().message(), "invalid value: truncated column value");
  // One byte is less than the two-byte count, so the row fails before any column is looked for.
  auto headless = decode_row_column(std::span(row).first(1), 0);
  ASSERT_FALSE(headless.has_value());
  EXPECT_EQ(headless.error().message(), "invalid value: row data too short");
}

TEST(RowDecoding, RefusesArraysNestedTooDeep) {
  Value v = Value::array({});
  // 200 wrappings around the empty array make 201 levels. The encoder accepts this depth, and the
  // decoder refuses it past 128.
  for (std::size_t i = 0; i < 200; ++i) v = Value::array({v});
  ByteBuffer row = row_of({v});
  std::vector<std::size_t> positions = {0};
  auto decoded = decode_columns(row, positions);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().message(), "invalid value: array nesting deeper than 128 levels");
}

TEST(RowEditing, SetEncodedColumnReplacesAndWidens) {
  ByteBuffer row = row_of({Value::integer(1), Value(), Value::text("ab")});
  ByteBuffer out;

  // Column 1 was NULL, so its bit is cleared and a new cell goes between the cells of its
  // neighbours. Each edit here reads the untouched `row` and replaces what `out` held.
  ASSERT_TRUE(set_encoded_column(row, 1, Value::text("new"), out).has_value());
  EXPECT_EQ(to_hex(out),
            to_hex(row_of({Value::integer(1), Value::text("new"), Value::text("ab")})));

  // Setting a column to NULL removes its cell and sets its bit, but the column count stays at 3.
  ASSERT_TRUE(set_encoded_column(row, 0, Value(), out).has_value());
  EXPECT_EQ(to_hex(out), to_hex(row_of({Value(), Value(), Value::text("ab")})));

  // Column 10 of a three-column row widens it to 11, and columns 3 to 9, which nobody set, must
  // read as NULL.
  ASSERT_TRUE(set_encoded_column(row, 10, Value::integer(9), out).has_value());
  Row widened = decode_all(out);
  ASSERT_EQ(widened.size(), 11u);
  for (std::size_t i = 3; i < 10; ++i) EXPECT_TRUE(widened[i].is_null()) << i;
  EXPECT_EQ(widened[10].as_integer(), 9);
  // Byte 2 is the first bitmap byte. Columns 3 to 7 are its upper five bits, which together make
  // 0xF8.
  EXPECT_EQ(out[2] & 0xF8, 0xF8);  // the old last byte's unused bits now say NULL

  // Index 32767 would need a count of 32768, one more than a row may have.
  auto refused = set_encoded_column(row, 32767, Value::integer(1), out);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "invalid value: encoded row column index must be less than 32767");
  // One byte is too short for the count, and nine columns with a single bitmap byte lack the
  // second.
  EXPECT_FALSE(set_encoded_column(hex("05"), 0, Value(), out).has_value());
  EXPECT_FALSE(set_encoded_column(hex("09 80 00"), 0, Value(), out).has_value());
}

TEST(RowEditing, SetEncodedColumnRewritesTheEarlierLayout) {
  // The flag is clear, so both cells carry lengths: the integer 5 with length 8, and the text "z"
  // with length 1.
  auto old_row = hex("02 00 00 04 08 00 00 00 05 00 00 00 00 00 00 00 02 01 00 00 00 7A");
  ByteBuffer out;
  ASSERT_TRUE(set_encoded_column(old_row, 2, Value::boolean(false), out).has_value());
  ByteBuffer expected = row_of({Value::integer(5), Value::text("z"), Value::boolean(false)});
  // Three columns use bits 0 to 2. A fresh encoding leaves bits 3 to 7 clear, while widening sets
  // them, so the expected byte is 0xF8.
  expected[2] = 0xF8;  // widened: the unused bitmap bits are set
  EXPECT_EQ(to_hex(out), to_hex(expected));
  // A fixed kind whose length prefix disagrees with its width is not re-laid out.
  auto bad = hex("01 00 00 04 04 00 00 00 01 02 03 04");
  auto refused = set_encoded_column(bad, 1, Value::integer(1), out);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid value: invalid fixed-width column length");
}

TEST(RowEditing, SetEncodedColumnMatchesAFreshEncodingOnRandomRows) {
  testing::RandomValues random(29);
  for (int i = 0; i < 500; ++i) {
    std::vector<Value> values;
    for (std::size_t n = random.pick(8); n > 0; --n) values.push_back(random.any());
    std::size_t index = random.pick(10);
    Value replacement = random.pick(4) == 0 ? Value() : random.any();
    ByteBuffer out;
    ASSERT_TRUE(set_encoded_column(row_of(values), index, replacement, out).has_value());
    std::vector<Value> expected = values;
    // resize fills the gap with default values, which are NULL, just as widening must.
    if (index >= expected.size()) expected.resize(index + 1);
    expected[index] = replacement;
    // Values are compared and not bytes, since a widened row may differ from a fresh one in its
    // unused bitmap bits.
    Row back = decode_all(out);
    ASSERT_EQ(back.size(), expected.size());
    for (std::size_t j = 0; j < expected.size(); ++j) {
      ASSERT_TRUE(identical(back[j], expected[j])) << j;
    }
  }
}

// in_place is true only where the new cell takes exactly the bytes of the old one, its length
// prefix included.
struct OverwriteCase {
  Value old_value;
  Value new_value;
  bool in_place;
};

TEST(RowEditing, OverwritesCellsOfTheSameSizeInPlace) {
  // An integer and a real both take a tag and eight bytes, so only tag and payload change. The
  // text "abcdefgh" also has eight payload bytes, but its four-byte length makes the cell longer
  // than an integer's. A blob and a text of two bytes have the same shape. NULL has no cell to
  // write.
  const std::vector<OverwriteCase> cases = {
      {Value::text("abc"), Value::text("xyz"), true},
      {Value::text("abc"), Value::text("abcd"), false},
      {Value::integer(5), Value::real(2.5), true},
      {Value::integer(5), Value(), false},
      {Value::text("abcdefgh"), Value::integer(1), false},  // variable to fixed
      {Value::blob(std::vector<std::uint8_t>{1, 2}), Value::text("hi"), true},
  };
  for (const auto& c : cases) {
    ByteBuffer row = row_of({c.old_value});
    const ByteBuffer original = row;
    // Offset 3 is the first cell's tag: two count bytes and one bitmap byte come before it.
    auto changed = overwrite_cell_at(row, 3, true, c.new_value);
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(*changed, c.in_place) << value_debug(c.old_value) << " " << value_debug(c.new_value);
    if (c.in_place) {
      EXPECT_EQ(to_hex(row), to_hex(row_of({c.new_value})));
    } else {
      // A refusal must leave the row as it was, so the caller can still re-encode it from the same
      // bytes.
      EXPECT_EQ(row, original);
    }
  }
  ByteBuffer row = row_of({Value::integer(5)});
  // Six bytes leave the tag and two payload bytes, so the old integer's end cannot be found, and
  // the result is an error and not false.
  auto truncated = overwrite_cell_at(std::span(row).first(6), 3, true, Value::integer(6));
  ASSERT_FALSE(truncated.has_value());
  EXPECT_EQ(truncated.error().message(), "invalid value: truncated column data");
}

// One cell set through a row handle: where it fits in place (the row's length and every
// other byte stay), else by re-encoding, in a buffer or inside a page.
struct CellSetCase {
  const char* name;
  std::vector<Value> row;
  std::size_t cell;
  Value value;
  // True when the new cell has the old one's size. It then decides whether the page write succeeds
  // and whether the in-place attempt reports a change.
  bool keeps_length;
};

TEST(RowCellCursor, SetRowCellOverwritesInPlaceOrReencodes) {
  const std::vector<CellSetCase> cases = {
      {"IntegerToInteger", {Value::integer(1), Value::text("ab")}, 0, Value::integer(-9), true},
      {"TextOfTheSameLength", {Value::text("abc"), Value::integer(2)}, 0, Value::text("xyz"), true},
      {"LongerText", {Value::text("abc"), Value::integer(2)}, 0, Value::text("abcdef"), false},
      {"ToNull", {Value::integer(1), Value::integer(2)}, 1, Value(), false},
      {"FromNull", {Value(), Value::integer(2)}, 0, Value::integer(3), false},
  };
  for (const CellSetCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Value> expected_values = c.row;
    // The resize covers a cell past the row's end; here each cell lies within its row, so the size
    // stays the same.
    expected_values.resize(std::max(c.row.size(), c.cell + 1));
    expected_values[c.cell] = c.value;
    ByteBuffer owned = row_of(c.row);
    EncodedRowHandle in_buffer;
    // Bound to an owned buffer, the handle can put a longer or shorter row in its place, so each
    // case succeeds here.
    in_buffer.in_buffer(owned);
    ByteBuffer scratch;
    ASSERT_TRUE(set_row_cell(in_buffer, c.cell, c.value, scratch).has_value());
    EXPECT_EQ(to_hex(owned), to_hex(row_of(expected_values)));
    // Later reads through the same handle see the new cell.
    auto read = read_cell_value(in_buffer, c.cell);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(identical(*read, c.value));

    ByteBuffer page = row_of(c.row);
    EncodedRowHandle in_page;
    // Bound to a page, the handle has a fixed stretch of bytes. A row that gets shorter, as in
    // ToNull, is refused just like one that grows.
    in_page.in_page(page);
    auto set = set_row_cell(in_page, c.cell, c.value, scratch);
    if (c.keeps_length) {
      ASSERT_TRUE(set.has_value());
      EXPECT_EQ(to_hex(page), to_hex(row_of(expected_values)));
    } else {
      ASSERT_FALSE(set.has_value());
      EXPECT_EQ(set.error().message(),
                "invalid value: fixed-width UPDATE changed the encoded row length");
    }
    ByteBuffer tried = row_of(c.row);
    auto in_place = try_set_cell_in_place(tried, c.cell, c.value);
    ASSERT_TRUE(in_place.has_value());
    EXPECT_EQ(*in_place, c.keeps_length);
    // When the size does not fit, the attempt reports false, not an error, and changes no byte.
    EXPECT_EQ(to_hex(tried), to_hex(c.keeps_length ? row_of(expected_values) : row_of(c.row)));
  }
}

TEST(RowCellCursor, ReadsCellsAndRefusesMalformedRows) {
  ByteBuffer row = row_of({Value::integer(4), Value(), Value::text("hi")});
  // One cursor serves the reads of columns 2, 1 and 7, so it must also manage a step back within
  // the same row.
  RowCellCursor cursor;
  auto text = read_cell_ref(cursor, row, 2);
  ASSERT_TRUE(text.has_value());
  EXPECT_FALSE(text->null);
  EXPECT_EQ(std::string(text->payload.begin(), text->payload.end()), "hi");
  auto null = read_cell_ref(cursor, row, 1);
  ASSERT_TRUE(null.has_value());
  EXPECT_TRUE(null->null);
  auto absent = read_cell_ref(cursor, row, 7);
  ASSERT_TRUE(absent.has_value());
  // The cursor gives NULL for a missing column, without the separate Absent kind of
  // decode_row_column.
  EXPECT_TRUE(absent->null) << "a cell past the stored count reads as NULL";

  for (const auto& [bytes, message] : std::vector<std::pair<ByteBuffer, std::string>>{
           {hex("03"), "invalid value: row data too short"},
           {hex("09 80"), "invalid value: truncated null bitmap"},
           {hex("01 80 00 04 01 02"), "invalid value: truncated column value"}}) {
    // A new cursor for each row keeps anything remembered from one row out of the next.
    RowCellCursor fresh;
    auto read = read_cell_ref(fresh, bytes, 0);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), message);
  }
}

// Rows written through a template equal the general encoder's bytes.

TemplateSlot constant(Value v) {
  // A slot whose value is the same in each row and can therefore be written into the template's
  // image.
  return TemplateSlot{TemplateSlot::Constant{std::move(v)}};
}
TemplateSlot null_slot() {
  return TemplateSlot{TemplateSlot::Null{}};
}
// A placeholder: its eight bytes are zero in the image and are filled in for each row.
TemplateSlot integer() {
  return TemplateSlot{TemplateSlot::Integer{}};
}

ByteBuffer generally_encoded(const std::vector<Value>& values) {
  ByteBuffer out;
  EXPECT_TRUE(encode_row(values, out).has_value());
  return out;
}

// The values list the whole row, constants and NULLs included, so that the same list can go to the
// general encoder.
struct TemplateCase {
  const char* name;
  std::vector<TemplateSlot> slots;
  std::vector<Value> values;  // the row, one value per slot
};

class TemplateRows : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(TemplateRows, EqualTheGeneralEncoding) {
  const TemplateCase& c = GetParam();
  auto tmpl = build_row_template(c.slots.size(), c.slots);
  ASSERT_TRUE(tmpl.has_value()) << tmpl.error().message();
  // The leftover byte shows that the output is replaced and not appended to.
  ByteBuffer out = {0xAA};  // emptied first
  auto written = encode_row_with_template(*tmpl, c.values, out);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(to_hex(out), to_hex(generally_encoded(c.values)));
}

// Eight and nine slots stand on both sides of a second bitmap byte, which moves each cell by one.
// A NULL at an integer placeholder has no cell, so the image's fixed offsets no longer fit, yet
// the bytes must still be those of the general encoder.
INSTANTIATE_TEST_SUITE_P(
    Rows, TemplateRows,
    ::testing::Values(TemplateCase{"Empty", {}, {}},
                      TemplateCase{"OneInteger", {integer()}, {Value::integer(5)}},
                      TemplateCase{"NegativeInteger", {integer()}, {Value::integer(-1)}},
                      TemplateCase{"Extremes",
                                   {integer(), integer()},
                                   {Value::integer(INT64_MIN), Value::integer(INT64_MAX)}},
                      TemplateCase{"EightSlots", std::vector<TemplateSlot>(8, integer()),
                                   std::vector<Value>(8, Value::integer(3))},
                      TemplateCase{"NineSlots", std::vector<TemplateSlot>(9, integer()),
                                   std::vector<Value>(9, Value::integer(3))},
                      TemplateCase{"ConstantsAndNulls",
                                   {constant(Value::text("x")), integer(), null_slot(),
                                    constant(Value::null()), constant(Value::real(1.5))},
                                   {Value::text("x"), Value::integer(7), Value::null(),
                                    Value::null(), Value::real(1.5)}},
                      TemplateCase{"NoPlaceholders",
                                   {constant(Value::integer(4)), null_slot()},
                                   {Value::integer(4), Value::null()}},
                      TemplateCase{"AllNull",
                                   {null_slot(), null_slot(), null_slot()},
                                   {Value::null(), Value::null(), Value::null()}},
                      TemplateCase{"NullPlaceholderLeavesTheTemplate",
                                   {integer(), integer(), integer()},
                                   {Value::integer(1), Value::null(), Value::integer(3)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InsertRowTemplate, ImageHoldsZeroPlaceholdersAndTheirOffsets) {
  auto tmpl = build_row_template(3, std::vector{integer(), null_slot(), integer()});
  ASSERT_TRUE(tmpl.has_value());
  // Header 3 | 0x8000, bitmap with slot 1 set, then two INTEGER cells of zeros.
  EXPECT_EQ(to_hex(tmpl->image), to_hex(hex("0380 02 04 0000000000000000 04 0000000000000000")));
  ASSERT_EQ(tmpl->slots.size(), 2u);
  // Each pair is a slot's index and the offset of its payload. Slot 0 starts at 2 + 1 + 1 = 4,
  // after count, bitmap and tag. Its eight bytes end at 12, where the next tag stands, so slot 2
  // starts at 13. The NULL slot takes no space.
  EXPECT_EQ(tmpl->slots[0], (std::pair<std::uint64_t, std::uint64_t>{0, 4}));
  EXPECT_EQ(tmpl->slots[1], (std::pair<std::uint64_t, std::uint64_t>{2, 13}));

  ByteBuffer out;
  ASSERT_TRUE(encode_row_with_template(
                  *tmpl, std::vector{Value::integer(-1), Value::null(), Value::integer(2)}, out)
                  .has_value());
  // Only the two payloads differ from the image: -1 is eight ff bytes, and 2 is stored low byte
  // first.
  EXPECT_EQ(to_hex(out), to_hex(hex("0380 02 04 ffffffffffffffff 04 0200000000000000")));
}

// A constant NULL must become a bitmap bit like the NULL slot, with no cell, or the integer's
// offset would differ between the two.
TEST(InsertRowTemplate, NullConstantAndNullSlotGiveOneImage) {
  auto a = build_row_template(2, std::vector{constant(Value::null()), integer()});
  auto b = build_row_template(2, std::vector{null_slot(), integer()});
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->image, b->image);
  EXPECT_EQ(a->slots, b->slots);
}

TEST(InsertRowTemplate, RefusesOtherKindsAtPlaceholdersAndTooWideRows) {
  auto tmpl = build_row_template(2, new_template_slots(2));
  ASSERT_TRUE(tmpl.has_value());
  ByteBuffer out;
  // new_template_slots gives integer placeholders, and a real is refused there: it is neither
  // rounded nor passed to the general encoder.
  auto real =
      encode_row_with_template(*tmpl, std::vector{Value::integer(1), Value::real(2.5)}, out);
  ASSERT_FALSE(real.has_value());
  EXPECT_EQ(real.error().kind(), SqlErrorKind::TypeMismatch);
  EXPECT_EQ(real.error().message(), "type mismatch: expected Integer, got REAL");

  // This row is far wider than the template's two slots and is still encoded, so a row of another
  // width is not an error by itself. Only the general limit of 32767 columns stops it, as the next
  // row, one wider, shows.
  std::vector<Value> widest(kMaxRowColumns, Value::integer(1));
  EXPECT_TRUE(encode_row_with_template(*tmpl, widest, out).has_value());
  std::vector<Value> wider(kMaxRowColumns + 1, Value::integer(1));
  auto refused = encode_row_with_template(*tmpl, wider, out);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), SqlErrorKind::InvalidValue);
  EXPECT_NE(refused.error().message().find("encoded row exceeds 32767 physical columns"),
            std::string::npos);
}

TEST(InsertRowTemplate, RefusesAWidthItsSlotsDoNotMatch) {
  // The stated width must equal the number of slots, since the count in the header and the bitmap
  // both depend on it.
  EXPECT_FALSE(build_row_template(3, new_template_slots(2)).has_value());
  // Here width and slots agree, so it is the column limit that refuses the template, before a row
  // is ever written through it.
  EXPECT_FALSE(
      build_row_template(kMaxRowColumns + 1, new_template_slots(kMaxRowColumns + 1)).has_value());
}

}  // namespace
}  // namespace keldorn::sql
