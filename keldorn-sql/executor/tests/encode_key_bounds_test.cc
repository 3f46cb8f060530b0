// The primary-key bytes an equality of a join or point read selects, from literals and
// parameters, or none where no stored key can equal the constant.
#include "keldorn-sql/executor/join/encode_key_bounds.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/executor/tests/group_test_support.h"

namespace keldorn::sql {
namespace {

using namespace keldorn::sql::testing;

// Key columns come first, so a column's position equals its place in the key: Integer and Text
// give k0, k1 and v, with primary_key {0, 1}. The trailing v stays outside the key.
TableSchema keyed_table(std::vector<ValueTag> key_types) {
  TableSchema t;
  t.name = "t";
  for (std::size_t i = 0; i < key_types.size(); ++i) {
    t.columns.push_back(column(fmt::format("k{}", i), key_types[i]));
    t.primary_key.push_back(static_cast<std::uint16_t>(i));
  }
  t.columns.push_back(column("v", ValueTag::Text));
  return t;
}

// Expected bytes come from the row encoder itself, so the cases check that a bound equals the key
// a row with these values encodes to, rather than pinning a byte layout.
std::string key_of(std::vector<Value> values) {
  std::vector<std::uint8_t> key;
  encode_key_row(values, key);
  return fmt::format("{:02x}", fmt::join(key, ""));
}

struct KeyBoundsCase {
  std::string name;
  std::vector<ValueTag> key_types;
  std::vector<OuterKeyPart> constants;
  std::string expected;  // hex bytes, "none", or "error: ..."
};

class EncodeKeyBoundsTest : public ::testing::TestWithParam<KeyBoundsCase> {};

// The result has two layers: a failed outer one is an error, and an empty inner one means no key
// can match. Both are flattened to text so one comparison covers the three outcomes. The scope has
// to be alive during the call, since parameter constants take their values from it.
TEST_P(EncodeKeyBoundsTest, GivesTheStoredKeyOrNone) {
  const KeyBoundsCase& c = GetParam();
  const std::vector<Value> params = {I(1), I(9)};
  StatementParamsScope scope(params);
  auto key = encode_key_bounds(c.constants, keyed_table(c.key_types));
  std::string got;
  if (!key) {
    got = "error: " + key.error().message();
  } else if (!*key) {
    got = "none";
  } else {
    got = fmt::format("{:02x}", fmt::join(**key, ""));
  }
  EXPECT_EQ(got, c.expected);
}

OuterKeyPart lit(Value v) {
  return OuterKeyPart{std::move(v)};
}
// Numbers count from 1: with the test's values 1 and 9, param(2) selects 9, while 0 and 3 are
// errors.
OuterKeyPart param(std::uint64_t n) {
  return OuterKeyPart{n};
}

const std::vector<ValueTag> kInt = {ValueTag::Integer};
const std::vector<ValueTag> kIntText = {ValueTag::Integer, ValueTag::Text};

// A constant must equal a storable key value exactly: 2.0 on an integer key becomes the key of 2,
// while 2.5 gives none, and the text "5" is not converted to a number. NULL gives none because an
// equality with it is never true. The number of constants must also match the key's columns, so
// one constant for a two-column key, or two for a single column, gives none.
INSTANTIATE_TEST_SUITE_P(
    Constants, EncodeKeyBoundsTest,
    ::testing::Values(
        KeyBoundsCase{"Literal", kInt, {lit(I(5))}, key_of({I(5)})},
        KeyBoundsCase{"Parameter", kInt, {param(2)}, key_of({I(9)})},
        KeyBoundsCase{"IntegralRealOnIntegerKey", kInt, {lit(R(2.0))}, key_of({I(2)})},
        KeyBoundsCase{"FractionalRealOnIntegerKey", kInt, {lit(R(2.5))}, "none"},
        KeyBoundsCase{"TextOnIntegerKey", kInt, {lit(T("5"))}, "none"},
        KeyBoundsCase{"IntervalOnIntegerKey", kInt, {lit(days(1))}, "none"},
        KeyBoundsCase{"NullOnIntegerKey", kInt, {lit(N())}, "none"},
        KeyBoundsCase{"ParameterPastTheCount",
                      kInt,
                      {param(3)},
                      "error: parameter count mismatch: expected 3, got 2"},
        KeyBoundsCase{"ParameterZero",
                      kInt,
                      {param(0)},
                      "error: parameter count mismatch: expected 0, got 2"},
        KeyBoundsCase{"CompositeKey", kIntText, {param(1), lit(T("x"))}, key_of({I(1), T("x")})},
        KeyBoundsCase{"PartOfCompositeKey", kIntText, {param(1)}, "none"},
        KeyBoundsCase{"MoreThanTheKey", kInt, {lit(I(1)), lit(I(2))}, "none"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::sql
