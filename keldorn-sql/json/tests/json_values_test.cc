/*
 * Covers the conversions between SQL values and JSON trees, in both directions and for both the
 * text kind and the binary kind. A tree is written to a value and read back to show what each kind
 * keeps, and refused inputs are matched by their exact messages.
 */
#include "keldorn-sql/json/json_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "keldorn-sql/json/json_writer.h"
#include "keldorn-sql/json/tests/jsonb_test_support.h"

namespace keldorn::sql {
namespace {

using testing::from_hex;

constexpr DataType kJson = DataType::of(ValueTag::Json);
constexpr DataType kJsonb = DataType::of(ValueTag::Jsonb);

// Folds success and failure into one string, so a single comparison covers either outcome.
std::string compact_or_error(const SqlResult<JsonTree>& r) {
  return r ? json_text(*r) : r.error().message();
}

TEST(ValueToJson, RefusesOtherKindsAndTrailingBytes) {
  CancellationPoll none;
  EXPECT_EQ(compact_or_error(value_to_json(Value::null(), none)),
            "type mismatch: expected JSON or JSONB, got NULL");
  const float v[] = {1, 2, 3};
  EXPECT_EQ(compact_or_error(value_to_json(Value::vector(v), none)),
            "type mismatch: expected JSON or JSONB, got VECTOR(3)");
  // 10 is a complete true, which leaves the 00 after it unread.
  EXPECT_EQ(compact_or_error(value_to_json(Value::jsonb(from_hex("10 00")), none)),
            "invalid value: trailing bytes in JSONB");
  // Building the value accepts the malformed text; the error appears when it is read as a tree.
  EXPECT_EQ(compact_or_error(value_to_json(Value::json("[1,]"), none)),
            "invalid value: invalid JSON: trailing comma at line 1 column 4");
}

TEST(JsonToValue, WritesTheTargetKind) {
  JsonTree tree = JsonTree::array({JsonTree::number("1.50"), JsonTree::string("x")});
  auto json = json_to_value(tree, kJson);
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(json->tag(), ValueTag::Json);
  EXPECT_EQ(json->as_text(), "[1.50,\"x\"]");
  auto jsonb = json_to_value(tree, kJsonb);
  ASSERT_TRUE(jsonb.has_value());
  EXPECT_EQ(jsonb->tag(), ValueTag::Jsonb);
  CancellationPoll none;
  // JSON keeps the number's text, while JSONB stores a floating-point value, so 1.50 comes back as
  // 1.5.
  EXPECT_EQ(compact_or_error(value_to_json(*jsonb, none)), "[1.5,\"x\"]");
  auto text = json_to_value(tree, DataType::of(ValueTag::Text));
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().text(), "cannot serialize JSON to TEXT");

  buffer::CancelFlag clear{0};
  CancellationPoll watched(&clear);
  auto again = json_to_value_interruptible(tree, kJsonb, watched);
  ASSERT_TRUE(again.has_value());
  // Watching a clear flag must give the same value as the plain call.
  EXPECT_TRUE(identical(*again, *jsonb));
}

TEST(ParseJsonbText, RefusesNulAndEncodes) {
  auto ok = parse_jsonb_text("{\"a\":1}");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->tag(), ValueTag::Jsonb);
  // 7B is an object with 11 payload bytes: 2 for the key (51 61) and 9 for the integer, a header
  // and eight bytes with the lowest first.
  EXPECT_EQ(testing::to_hex({ok->bytes().begin(), ok->bytes().end()}),
            "7B 51 61 30 01 00 00 00 00 00 00 00");
  for (const char* text : {"\"\\u0000\"", "{\"\\u0000\":1}"}) {
    auto nul = parse_jsonb_text(text);
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error().text(), "unsupported Unicode escape sequence \\u0000");
  }
  // The text is valid JSON, but 1e400 is beyond the range of a double, so only the encoding step
  // can refuse it.
  auto bad = parse_jsonb_text("[1e400]");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "unsupported number: 1e400");
}

}  // namespace
}  // namespace keldorn::sql
