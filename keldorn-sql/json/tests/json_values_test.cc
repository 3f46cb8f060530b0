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

std::string compact_or_error(const SqlResult<JsonTree>& r) {
  return r ? json_text(*r) : r.error().message();
}

struct ToJsonCase {
  const char* name;
  Value value;
  std::string result;
};

class SqlValueToJson : public ::testing::TestWithParam<ToJsonCase> {};

TEST_P(SqlValueToJson, ConvertsByKind) {
  CancellationPoll none;
  EXPECT_EQ(compact_or_error(sql_value_to_json(GetParam().value, none)), GetParam().result);
}

const float kVector[] = {0.1f, std::numeric_limits<float>::infinity(), -2.0f};
const std::uint8_t kBlob[] = {0x00, 0xFF};

INSTANTIATE_TEST_SUITE_P(
    Kinds, SqlValueToJson,
    ::testing::Values(
        ToJsonCase{"Null", Value::null(), "null"},
        ToJsonCase{"Boolean", Value::boolean(true), "true"},
        ToJsonCase{"SmallestInteger", Value::integer(std::numeric_limits<std::int64_t>::min()),
                   "-9223372036854775808"},
        ToJsonCase{"IntegralReal", Value::real(1.0), "1.0"},
        ToJsonCase{"LargeReal", Value::real(1e20), "1e20"},
        ToJsonCase{"NegativeZero", Value::real(-0.0), "-0.0"},
        ToJsonCase{"NaN", Value::real(std::numeric_limits<double>::quiet_NaN()),
                   "invalid value: non-finite number"},
        ToJsonCase{"Text", Value::text("{\"a\":1}"), "\"{\\\"a\\\":1}\""},
        ToJsonCase{"Blob", Value::blob(kBlob), "\"00ff\""},
        ToJsonCase{"EmptyBlob", Value::blob({}), "\"\""},
        ToJsonCase{"JsonDocument", Value::json("{\"a\":1}"), "{\"a\":1}"},
        ToJsonCase{"JsonbDocument", Value::jsonb(from_hex("7B 51 61 30 01 00 00 00 00 00 00 00")),
                   "{\"a\":1}"},
        ToJsonCase{"Array", Value::array({Value::null(), Value::integer(1)}), "[null,1]"},
        ToJsonCase{"Vector", Value::vector(kVector), "[0.10000000149011612,null,-2.0]"},
        ToJsonCase{"TimeAsItsDisplayText", Value::time(0), "\"00:00:00\""}),
    [](const ::testing::TestParamInfo<ToJsonCase>& info) { return std::string(info.param.name); });

TEST(ValueToJson, RefusesOtherKindsAndTrailingBytes) {
  CancellationPoll none;
  EXPECT_EQ(compact_or_error(value_to_json(Value::null(), none)),
            "type mismatch: expected JSON or JSONB, got NULL");
  const float v[] = {1, 2, 3};
  EXPECT_EQ(compact_or_error(value_to_json(Value::vector(v), none)),
            "type mismatch: expected JSON or JSONB, got VECTOR(3)");
  EXPECT_EQ(compact_or_error(value_to_json(Value::jsonb(from_hex("10 00")), none)),
            "invalid value: trailing bytes in JSONB");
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
  EXPECT_EQ(compact_or_error(value_to_json(*jsonb, none)), "[1.5,\"x\"]");
  auto text = json_to_value(tree, DataType::of(ValueTag::Text));
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().text(), "cannot serialize JSON to TEXT");

  buffer::CancelFlag clear{0};
  CancellationPoll watched(&clear);
  auto again = json_to_value_interruptible(tree, kJsonb, watched);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(identical(*again, *jsonb));
}

TEST(ObjectAggToJson, LaterPairsWinAndNullKeysAreSkipped) {
  std::vector<std::pair<Value, Value>> pairs = {{Value::text("a"), Value::integer(1)},
                                                {Value::null(), Value::integer(2)},
                                                {Value::text("a"), Value::integer(3)}};
  auto r = object_agg_to_json(pairs, kJson, nullptr);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->as_text(), "{\"a\":3}");

  std::vector<std::pair<Value, Value>> keyed = {{Value::integer(1), Value::boolean(true)},
                                                {Value::boolean(true), Value::null()},
                                                {Value::json("\"x\""), Value::integer(0)}};
  auto k = object_agg_to_json(keyed, kJson, nullptr);
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->as_text(), "{\"\\\"x\\\"\":0,\"1\":true,\"TRUE\":null}");

  auto empty = object_agg_to_json({}, kJsonb, nullptr);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->bytes().size(), 1u);

  buffer::CancelFlag set{1};
  auto cancelled = object_agg_to_json(pairs, kJson, &set);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().message(), "storage error: the operation was cancelled");
}

TEST(ParseJsonbText, RefusesNulAndEncodes) {
  auto ok = parse_jsonb_text("{\"a\":1}");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->tag(), ValueTag::Jsonb);
  EXPECT_EQ(testing::to_hex({ok->bytes().begin(), ok->bytes().end()}),
            "7B 51 61 30 01 00 00 00 00 00 00 00");
  for (const char* text : {"\"\\u0000\"", "{\"\\u0000\":1}"}) {
    auto nul = parse_jsonb_text(text);
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error().text(), "unsupported Unicode escape sequence \\u0000");
  }
  auto bad = parse_jsonb_text("[1e400]");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "unsupported number: 1e400");
}

}  // namespace
}  // namespace keldorn::sql
