/*
 * Checks that collated keys, key equality and key hashes agree. Each parameter row gives two
 * values and a collation; the test builds both keys, compares them with the expected answer, then
 * compares the hash taken straight from a value with the hash of its built key.
 */
#include "keldorn-sql/types/collated_key.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "keldorn-sql/types/tests/order_constants.h"

namespace keldorn::sql {
namespace {

using testing::kNaN;

// Hashes a value without building its key first. The seed 7 must equal the one used for the built
// key in the test, or the two hashes could not be compared.
std::uint64_t key_hash(const Value& v, std::uint8_t collation) {
  ValueHasher hasher(7);
  hash_key_value(v, collation, hasher);
  return hasher.finish();
}

// The name becomes part of the test's name, so it must be unique and hold only letters and digits.
struct KeyCase {
  std::string name;
  std::uint8_t collation;
  Value a;
  Value b;
  bool one_key;
};

class CollatedKeyTest : public ::testing::TestWithParam<KeyCase> {};

// One key exactly when the keys are equal, and equal keys hash alike whether or not
// the key had to be built.
TEST_P(CollatedKeyTest, EqualKeysHashAlike) {
  const KeyCase& c = GetParam();
  const Value ka = collated_key(c.a, c.collation);
  const Value kb = collated_key(c.b, c.collation);
  EXPECT_EQ(keys_equal(ka, kb), c.one_key);
  // Hashes are compared only for equal keys, because different keys may collide legally.
  if (c.one_key) {
    EXPECT_EQ(key_hash(c.a, c.collation), key_hash(c.b, c.collation));
  }
  ValueHasher built(7);
  hash_value(ka, built);
  EXPECT_EQ(key_hash(c.a, c.collation), built.finish());
  // A value that is its own key must come back unchanged, not merely equal.
  if (is_own_key(c.a, c.collation)) {
    EXPECT_TRUE(identical(ka, c.a));
  }
}

// 9007199254740993 is 2^53 + 1, which a double cannot hold, so converting it to real would wrongly
// make it equal to 9007199254740992.0. The interval rows take a month as 30 days and a day as
// 86400000000 microseconds. Collation 1 folds case, but not for text inside an array.
INSTANTIATE_TEST_SUITE_P(
    Keys, CollatedKeyTest,
    ::testing::Values(KeyCase{"IntegerAndEqualReal", 0, Value::integer(2), Value::real(2.0), true},
                      KeyCase{"LargeIntegerAndNearestReal", 0, Value::integer(9007199254740993),
                              Value::real(9007199254740992.0), false},
                      KeyCase{"SignedZeros", 0, Value::real(0.0), Value::real(-0.0), true},
                      KeyCase{"NaNPatternsAreOneKey", 0, Value::real(kNaN), Value::real(-kNaN),
                              true},
                      KeyCase{"NaNInsideArrays", 0, Value::array({Value::real(kNaN)}),
                              Value::array({Value::real(kNaN)}), true},
                      KeyCase{"NaNAndNumber", 0, Value::real(kNaN), Value::real(1.0), false},
                      KeyCase{"Nulls", 0, Value::null(), Value::null(), true},
                      KeyCase{"NocaseFolds", 1, Value::text("Ab"), Value::text("aB"), true},
                      KeyCase{"BinaryKeepsCase", 0, Value::text("Ab"), Value::text("aB"), false},
                      KeyCase{"RtrimTrailing", 2, Value::text("x"), Value::text("x   "), true},
                      KeyCase{"RtrimLeading", 2, Value::text("x"), Value::text(" x"), false},
                      KeyCase{"IntervalByLength", 0, Value::interval({1, 0, 0}),
                              Value::interval({0, 30, 0}), true},
                      KeyCase{"IntervalInsideArray", 1, Value::array({Value::interval({0, 1, 0})}),
                              Value::array({Value::interval({0, 0, 86400000000})}), true},
                      KeyCase{"TextInsideArrayNotFolded", 1, Value::array({Value::text("a")}),
                              Value::array({Value::text("A")}), false}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

// Null and NaN each form one key with themselves in the rows above, yet match nothing here; zero
// and empty text are ordinary values.
TEST(CollatedKey, NullAndNaNMatchNothing) {
  EXPECT_TRUE(matches_nothing(Value::null()));
  EXPECT_TRUE(matches_nothing(Value::real(kNaN)));
  EXPECT_FALSE(matches_nothing(Value::real(0.0)));
  EXPECT_FALSE(matches_nothing(Value::text("")));
}

}  // namespace
}  // namespace keldorn::sql
