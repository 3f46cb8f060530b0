#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "keldorn-sql/json/jsonb_check.h"
#include "keldorn-sql/json/jsonb_decoder.h"
#include "keldorn-sql/json/jsonb_settle.h"
#include "keldorn-sql/json/tests/jsonb_test_support.h"
#include "keldorn-sql/types/jsonb_mark.h"

namespace keldorn::sql {
namespace {

using testing::from_hex;
using testing::to_hex;

struct SettleCase {
  const char* name;
  std::string hex;      // bytes bound unchecked
  std::string stored;   // the settled bytes, when accepted
  std::string error{};  // the decoder's message, when refused
};

class JsonbSettling : public ::testing::TestWithParam<SettleCase> {};

// Twenty bytes of "x" as a JSONB string, which takes a value past the inline capacity.
const std::string kLongString = "5C 14 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78";

// One check per unmarked value; canonical bytes are kept (and marked where they lie,
// when held in a shared payload), out-of-order or repeated keys are written in order (a
// later duplicate wins, as in the decoded tree), and refused bytes give the decoder's
// own message.
TEST_P(JsonbSettling, ChecksOnceAndMarks) {
  const SettleCase& c = GetParam();
  const Value bound = Value::jsonb(from_hex(c.hex));
  CancellationPoll poll;
  const std::uint64_t before = jsonb_checks_on_this_thread();
  auto settled = settle_jsonb(bound, poll);
  EXPECT_EQ(jsonb_checks_on_this_thread() - before, 1u);
  if (!c.error.empty()) {
    ASSERT_FALSE(settled.has_value());
    EXPECT_EQ(settled.error().message(), c.error);
    auto decoded = decode_jsonb(bound.bytes());
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message(), c.error);
    return;
  }
  ASSERT_TRUE(settled.has_value()) << settled.error().message();
  const Value& stored = *settled ? **settled : bound;
  const auto bytes = stored.bytes();
  EXPECT_EQ(to_hex(std::vector<std::uint8_t>(bytes.begin(), bytes.end())),
            to_hex(from_hex(c.stored)));
  EXPECT_EQ(settled->has_value(), from_hex(c.stored) != from_hex(c.hex));
  EXPECT_EQ(jsonb_well_formed(stored), bytes.size() > Value::kInlineCapacity);
  EXPECT_EQ(needs_jsonb_settling(stored), bytes.size() <= Value::kInlineCapacity);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, JsonbSettling,
    ::testing::Values(
        SettleCase{"Scalar", "10", "10"},
        SettleCase{"AscendingKeys", "76 51 61 10 51 62 20", "76 51 61 10 51 62 20"},
        SettleCase{"DescendingKeys", "76 51 62 10 51 61 20", "76 51 61 20 51 62 10"},
        SettleCase{"DuplicateKeys", "76 51 61 10 51 61 20", "73 51 61 20"},
        SettleCase{"NestedInArray", "68 00 76 51 62 10 51 61 20", "68 00 76 51 61 20 51 62 10"},
        SettleCase{"LongAscendingKeys", "7C 1B 51 61 20 51 62 " + kLongString,
                   "7C 1B 51 61 20 51 62 " + kLongString},
        SettleCase{"LongDescendingKeys", "7C 1B 51 62 " + kLongString + " 51 61 20",
                   "7C 1B 51 61 20 51 62 " + kLongString},
        SettleCase{"TrailingBytes", "10 10", "", "invalid value: trailing bytes in JSONB"},
        SettleCase{"TruncatedHeader", "6C", "", "invalid value: truncated JSONB header"},
        SettleCase{"BadTypeTag", "80", "", "invalid value: invalid JSONB type tag"},
        SettleCase{"KeyNotString", "72 10 10", "", "invalid value: JSONB object key not string"},
        SettleCase{"LongTruncated", "7C 1B 51 61 20 51 62 5C 14 78", "",
                   "invalid value: JSONB payload truncated"}),
    [](const ::testing::TestParamInfo<SettleCase>& info) { return std::string(info.param.name); });

TEST(JsonbSettlingValues, MarkedAndOtherValuesPassUnchecked) {
  CancellationPoll poll;
  const Value marked = well_formed_jsonb(from_hex("7C 1B 51 61 20 51 62 " + kLongString));
  const std::uint64_t before = jsonb_checks_on_this_thread();
  for (const Value& v : {marked, Value::text("{}"), Value::integer(1), Value::null(),
                         Value::array({marked, Value::null()})}) {
    EXPECT_FALSE(needs_jsonb_settling(v));
    auto settled = settle_jsonb(v, poll);
    ASSERT_TRUE(settled.has_value());
    EXPECT_FALSE(settled->has_value());
  }
  EXPECT_EQ(jsonb_checks_on_this_thread(), before);
}

// Elements of an array are stored cells too: each unmarked one is settled, and one
// refused element refuses the array.
TEST(JsonbSettlingValues, ArrayElementsSettleEachInTurn) {
  CancellationPoll poll;
  const Value unordered = Value::jsonb(from_hex("76 51 62 10 51 61 20"));
  const Value array = Value::array({Value::integer(1), unordered, Value::array({unordered})});
  EXPECT_TRUE(needs_jsonb_settling(array));
  auto settled = settle_jsonb(array, poll);
  ASSERT_TRUE(settled.has_value()) << settled.error().message();
  ASSERT_TRUE(settled->has_value());
  const auto elements = (*settled)->as_array();
  ASSERT_EQ(elements.size(), 3u);
  EXPECT_TRUE(identical(elements[0], Value::integer(1)));
  const Value canonical = Value::jsonb(from_hex("76 51 61 20 51 62 10"));
  EXPECT_TRUE(identical(elements[1], canonical));
  ASSERT_EQ(elements[2].as_array().size(), 1u);
  EXPECT_TRUE(identical(elements[2].as_array()[0], canonical));

  auto refused = settle_jsonb(Value::array({unordered, Value::jsonb(from_hex("10 10"))}), poll);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid value: trailing bytes in JSONB");
}

}  // namespace
}  // namespace keldorn::sql
