/*
 * Checks how SQL values become JSON, first one value at a time through a table, then as key and
 * value pairs gathered into an object. The table compares compact text, so an expected string is
 * either the JSON or the message of the error. The object test also covers repeated and null keys,
 * keys that are not text, empty input and cancellation.
 */
#include "keldorn-sql/conversions/value_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/json/json_writer.h"
#include "keldorn-sql/json/tests/jsonb_test_support.h"

namespace keldorn::sql {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace value_json_test {

using testing::from_hex;

constexpr DataType kJson = DataType::of(ValueTag::Json);
constexpr DataType kJsonb = DataType::of(ValueTag::Jsonb);

// Folds both outcomes into one string, so a table row needs no separate field for a failure.
std::string compact_or_error(const SqlResult<JsonTree>& r) {
  return r ? json_text(*r) : r.error().message();
}
// The result is the compact JSON text, or the error message when the value has no JSON form.
struct ToJsonCase {
  const char* name;
  Value value;
  std::string result;
};

class SqlValueToJson : public ::testing::TestWithParam<ToJsonCase> {};

TEST_P(SqlValueToJson, ConvertsByKind) {
  // Built without a cancel flag, so the conversion runs to its end.
  CancellationPoll none;
  EXPECT_EQ(compact_or_error(sql_value_to_json(GetParam().value, none)), GetParam().result);
}

// Elements are widened to double before printing, so 0.1f shows as 0.10000000149011612. The
// infinite element becomes null, unlike a NaN real on its own, which is an error.
const float kVector[] = {0.1f, std::numeric_limits<float>::infinity(), -2.0f};
const std::uint8_t kBlob[] = {0x00, 0xFF};

// Text holding {"a":1} becomes a quoted JSON string, while a Json or Jsonb value with the same
// content is embedded as an object. Reals keep a fraction or an exponent, so 1.0 stays distinct
// from the integer 1.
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

TEST(ObjectAggToJson, LaterPairsWinAndNullKeysAreSkipped) {
  std::vector<std::pair<Value, Value>> pairs = {{Value::text("a"), Value::integer(1)},
                                                {Value::null(), Value::integer(2)},
                                                {Value::text("a"), Value::integer(3)}};
  // The null pointer means there is no cancel flag. The second "a" replaces 1 with 3, and the pair
  // with the null key leaves no trace.
  auto r = object_agg_to_json(pairs, kJson, nullptr);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->as_text(), "{\"a\":3}");

  // Keys that are not text take their text form: 1, TRUE, and for the JSON string its quotes as
  // well. A null value is kept, though a null key is not. The result is not in input order but in
  // byte order: the quote (0x22), then 1 (0x31), then T (0x54).
  std::vector<std::pair<Value, Value>> keyed = {{Value::integer(1), Value::boolean(true)},
                                                {Value::boolean(true), Value::null()},
                                                {Value::json("\"x\""), Value::integer(0)}};
  auto k = object_agg_to_json(keyed, kJson, nullptr);
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->as_text(), "{\"\\\"x\\\"\":0,\"1\":true,\"TRUE\":null}");

  // No pairs give an empty object rather than NULL, and in JSONB that takes a single byte.
  auto empty = object_agg_to_json({}, kJsonb, nullptr);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->bytes().size(), 1u);

  // The flag is already set before the call, so the same pairs that succeeded above must now end
  // in the cancellation error.
  buffer::CancelFlag set{1};
  auto cancelled = object_agg_to_json(pairs, kJson, &set);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().message(), "storage error: the operation was cancelled");
}

}  // namespace value_json_test
}  // namespace
}  // namespace keldorn::sql
