/*
 * Exercises the Value type itself: how payloads are stored, shared and released, and how they read
 * back. Short byte strings live inside the Value, while longer ones and arrays sit in
 * reference-counted buffers, so the tests work on both sides of that limit and let originals go
 * before their copies. The rest covers identical(), which compares representation and not SQL
 * equality, the mark on shared Jsonb payloads, and the names and debug text of types and values.
 */
#include "keldorn-sql/types/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "keldorn-sql/types/data_type.h"
#include "keldorn-sql/types/jsonb_mark.h"
#include "keldorn-sql/types/value_format.h"

namespace keldorn::sql {
namespace {

TEST(Value, ScalarsKeepTheirPayloads) {
  EXPECT_TRUE(Value().is_null());
  EXPECT_EQ(Value::integer(-7).as_integer(), -7);
  EXPECT_EQ(Value::real(2.5).as_real(), 2.5);
  EXPECT_TRUE(Value::boolean(true).as_boolean());
  EXPECT_EQ(Value::time(5).tag(), ValueTag::Time);
  EXPECT_EQ(Value::date(-3).as_date(), -3);
  EXPECT_EQ(Value::timestamp(9).as_timestamp(), 9);
  EXPECT_EQ(Value::interval({1, 2, 3}).as_interval(), (Interval{1, 2, 3}));
}

TEST(Value, TextsInlineAndOnTheHeapReadBackAlike) {
  // The lengths run from empty to well beyond short, so texts stored in place and in a shared
  // buffer both occur.
  for (std::size_t n : {0, 1, 23, 24, 25, 200}) {
    std::string s(n, 'x');
    // A leading zero byte shows that the length is stored; code that stopped at a terminator would
    // read an empty text.
    if (n > 0) s[0] = '\0';
    Value v = Value::text(s);
    EXPECT_EQ(v.as_text(), s) << n;
    Value copy = v;
    Value moved = std::move(v);
    // Moving out leaves Null behind, a state the tests may rely on. The copy was taken earlier and
    // keeps its text.
    EXPECT_TRUE(v.is_null());
    EXPECT_EQ(copy.as_text(), s);
    EXPECT_EQ(moved.as_text(), s);
    // A copy of a long text shares the buffer rather than copying it.
    if (n > Value::kInlineCapacity) {
      // Equal data pointers prove sharing, since equal contents alone would also pass for a deep
      // copy.
      EXPECT_EQ(copy.as_text().data(), moved.as_text().data());
    }
  }
}

TEST(Value, SharedPayloadsSurviveTheirOriginal) {
  Value copy;
  {
    Value arr = Value::array({Value::integer(1), Value::text(std::string(40, 'y'))});
    copy = arr;
    // The count goes from two to one, which leaves `copy` as the sole owner of the array and of
    // the long text inside it.
    arr = Value::integer(3);  // drops one reference
  }
  ASSERT_EQ(copy.as_array().size(), 2u);
  EXPECT_EQ(copy.as_array()[1].as_text(), std::string(40, 'y'));
  // With a single reference left, an assignment that released before retaining would free the
  // payload it is about to keep.
  copy = copy;  // self-assignment keeps the value
  EXPECT_EQ(copy.as_array().size(), 2u);

  std::vector<float> f = {1.0f, -2.0f};
  Value vec = Value::vector(f);
  Value other = vec;
  EXPECT_EQ(other.as_vector()[1], -2.0f);
}

TEST(Value, IdenticalComparesRepresentation) {
  double nan = std::nan("");
  // Reals compare by bit pattern, which reverses value_eq twice: the same NaN matches itself, and
  // 0.0 differs from -0.0.
  EXPECT_TRUE(identical(Value::real(nan), Value::real(nan)));
  EXPECT_FALSE(identical(Value::real(0.0), Value::real(-0.0)));
  EXPECT_FALSE(identical(Value::integer(1), Value::real(1.0)));
  EXPECT_FALSE(identical(Value::text("a"), Value::json("a")));
  EXPECT_TRUE(identical(Value::array({Value::text("a")}), Value::array({Value::text("a")})));
  // An array of one Null is not an empty array.
  EXPECT_FALSE(identical(Value::array({}), Value::array({Value()})));
}

// The mark is a property of the shared payload: copies made before and after it is set
// see it, a payload built another way never has it, and inline payloads and other kinds
// of value are never marked.
TEST(Value, JsonbWellFormedMarkBelongsToTheSharedPayload) {
  // One byte over the inline capacity is the smallest payload that gets a shared buffer, and the
  // mark lives in that buffer's header.
  const std::vector<std::uint8_t> large(Value::kInlineCapacity + 1, 0x10);
  Value marked = well_formed_jsonb(large);
  EXPECT_TRUE(jsonb_well_formed(marked));
  Value copied = marked;
  Value moved = std::move(copied);
  EXPECT_TRUE(jsonb_well_formed(moved));
  // The mark is no part of a value's identity: the same bytes without it are still identical.
  EXPECT_TRUE(identical(marked, Value::jsonb(large)));

  Value unmarked = Value::jsonb(large);
  const Value earlier_copy = unmarked;
  EXPECT_FALSE(jsonb_well_formed(unmarked));
  // Marking through one Value shows in a copy taken earlier, because both point at the same
  // header. The same bytes built afresh get a header of their own, which is unmarked.
  mark_jsonb_well_formed(unmarked);
  EXPECT_TRUE(jsonb_well_formed(earlier_copy));
  EXPECT_FALSE(jsonb_well_formed(Value::jsonb(large)));

  // Exactly the inline capacity still fits inside the Value, so there is no header to mark.
  const std::vector<std::uint8_t> small(Value::kInlineCapacity, 0x10);
  const std::string text(Value::kInlineCapacity + 1, 'x');
  for (const Value& never : {well_formed_jsonb(small), Value::text(text), Value::json(text),
                             Value::blob(large), Value::integer(1), Value::null()}) {
    // Marking has no effect on these, whether for their tag or their size.
    mark_jsonb_well_formed(never);
    EXPECT_FALSE(jsonb_well_formed(never)) << value_debug(never);
  }
}

TEST(DataType, DisplayNames) {
  const std::vector<std::pair<DataType, std::string>> cases = {
      {DataType::of(ValueTag::Null), "NULL"},
      {DataType::of(ValueTag::Integer), "INTEGER"},
      {DataType::of(ValueTag::Real), "REAL"},
      {DataType::of(ValueTag::Text), "TEXT"},
      {DataType::of(ValueTag::Blob), "BLOB"},
      {DataType::of(ValueTag::Boolean), "BOOLEAN"},
      {DataType::of(ValueTag::Time), "TIME"},
      {DataType::of(ValueTag::Date), "DATE"},
      {DataType::of(ValueTag::Timestamp), "TIMESTAMP"},
      {DataType::of(ValueTag::Interval), "INTERVAL"},
      {DataType::of(ValueTag::Json), "JSON"},
      {DataType::of(ValueTag::Jsonb), "JSONB"},
      {DataType::of(ValueTag::TsVector), "TSVECTOR"},
      {DataType::of(ValueTag::TsQuery), "TSQUERY"},
      {DataType::of(ValueTag::Array), "ARRAY"},
      {DataType::vector(3), "VECTOR(3)"},
      {DataType::vector(384), "VECTOR(384)"},
  };
  // The function and the fmt formatter must give the same name.
  for (const auto& [type, name] : cases) {
    EXPECT_EQ(fmt_data_type(type), name);
    EXPECT_EQ(fmt::format("{}", type), name);
  }
}

TEST(DataType, OfAValue) {
  std::vector<float> f(5);
  // The dimension of a vector type is taken from the element count.
  EXPECT_EQ(value_data_type(Value::vector(f)), DataType::vector(5));
  EXPECT_EQ(value_data_type(Value::text("x")), DataType::of(ValueTag::Text));
}

TEST(Value, DebugForm) {
  EXPECT_EQ(fmt::format("{}", Value()), "Null");
  EXPECT_EQ(fmt::format("{}", Value::integer(5)), "Integer(5)");
  EXPECT_EQ(fmt::format("{}", Value::text("ab")), "Text('ab')");
  EXPECT_EQ(fmt::format("{}", Value::array({Value::integer(1), Value()})),
            "Array([Integer(1), Null])");
  // Both digits of a byte are printed, so 0x00 shows as 00 and the text has twice as many digits
  // as the blob has bytes.
  std::uint8_t b[] = {0x00, 0xab};
  EXPECT_EQ(fmt::format("{}", Value::blob(b)), "Blob(00ab)");
}

}  // namespace
}  // namespace keldorn::sql
