/*
 * Checks the contract between value_eq and hash_of: two values that compare equal must hash alike,
 * or a hash table keyed by them would miss matches. Hand-picked pairs pin down the delicate cases
 * (Integer against Real, signed zeros, NaN, intervals, nested arrays), and a cross product of
 * random values then looks for counterexamples. The last test counts allocations around comparing,
 * hashing and copying, so these stay free of heap work.
 */
#include "keldorn-sql/types/value_hash.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "keldorn-sql/types/collation.h"
#include "keldorn-sql/types/tests/allocation_counter.h"
#include "keldorn-sql/types/tests/random_values.h"
#include "keldorn-sql/types/value_format.h"
#include "keldorn-sql/types/value_order.h"

namespace keldorn::sql {
namespace {

TEST(ValueHash, EqualValuesHashAlike) {
  EXPECT_EQ(hash_of(Value::integer(1)), hash_of(Value::real(1.0)));
  EXPECT_EQ(hash_of(Value::real(-0.0)), hash_of(Value::real(0.0)));
  // The two texts are built separately, so the hash has to come from their bytes and not from
  // where those are stored.
  EXPECT_EQ(hash_of(Value::text(std::string(40, 'q'))), hash_of(Value::text(std::string(40, 'q'))));
  // One month and 30 days differ field by field, so they hash apart just as value_eq tells them
  // apart. Normalizing under Collation::IntervalLength first brings both to one key.
  EXPECT_NE(hash_of(Value::interval({1, 0, 0})), hash_of(Value::interval({0, 30, 0})));
  EXPECT_EQ(hash_of(normalize_key_value(Value::interval({1, 0, 0}), Collation::IntervalLength)),
            hash_of(normalize_key_value(Value::interval({0, 30, 0}), Collation::IntervalLength)));
  // Class numbers keep kinds apart even with equal payload bytes.
  EXPECT_NE(hash_of(Value::text("a")), hash_of(Value::json("a")));
  std::uint8_t a[] = {'a'};
  EXPECT_NE(hash_of(Value::text("a")), hash_of(Value::blob(a)));
  // Delimited strings: ["ab", ""] and ["a", "b"] differ.
  EXPECT_NE(hash_of(Value::array({Value::text("ab"), Value::text("")})),
            hash_of(Value::array({Value::text("a"), Value::text("b")})));
}

TEST(ValueEq, FollowsSqlEquality) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  // Null equals Null here, unlike the SQL = operator, which yields NULL for that pair.
  EXPECT_TRUE(value_eq(Value(), Value()));
  EXPECT_TRUE(value_eq(Value::integer(1), Value::real(1.0)));
  EXPECT_TRUE(value_eq(Value::real(-0.0), Value::real(0.0)));
  EXPECT_FALSE(value_eq(Value::real(nan), Value::real(nan)));
  EXPECT_FALSE(value_eq(Value::text("a"), Value::json("a")));
  EXPECT_FALSE(value_eq(Value::interval({1, 0, 0}), Value::interval({0, 30, 0})));
  // Equality recurses into elements, so the Integer/Real rule holds inside arrays as well.
  EXPECT_TRUE(value_eq(Value::array({Value::integer(2)}), Value::array({Value::real(2.0)})));
  std::vector<float> pz = {0.0f};
  std::vector<float> nz = {-0.0f};
  // Vector elements keep the sign of zero apart, though the same two numbers as Reals are equal
  // above.
  EXPECT_FALSE(value_eq(Value::vector(pz), Value::vector(nz)));
  EXPECT_FALSE(value_eq(Value(), Value::integer(0)));
}

// An array equals itself through one shared buffer, NaN elements and all; two arrays
// built apart compare element by element, where NaN equals nothing.
TEST(ValueEq, ASharedArrayEqualsItselfEvenHoldingNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Value holding_nan = Value::array({Value::integer(1), Value::real(nan)});
  // Copying shares the payload, so this is a second Value over the same element buffer.
  const Value shared = holding_nan;
  EXPECT_TRUE(value_eq(holding_nan, holding_nan));
  EXPECT_TRUE(value_eq(holding_nan, shared));
  EXPECT_FALSE(value_eq(holding_nan, Value::array({Value::integer(1), Value::real(nan)})));
  // The inner arrays are built apart as well, so the comparison goes down to the two NaNs and
  // fails there.
  EXPECT_FALSE(value_eq(Value::array({Value::array({Value::real(nan)})}),
                        Value::array({Value::array({Value::real(nan)})})));
  EXPECT_TRUE(value_eq(Value::array({}), Value::array({})));
}

// Over random pairs, value_eq implies equal hashes. Pairs are drawn from a small pool
// so that equal pairs (across Integer/Real too) are frequent.
TEST(ValueHash, AgreesWithEqualityOnRandomValues) {
  testing::RandomValues random(3);
  std::vector<Value> pool;
  for (int i = 0; i < 400; ++i) {
    switch (random.pick(4)) {
      case 0:
        pool.push_back(Value::integer(static_cast<std::int64_t>(random.pick(4))));
        break;
      case 1:
        pool.push_back(Value::real(static_cast<double>(random.pick(4))));
        break;
      default:
        pool.push_back(random.any());
    }
  }
  std::size_t equal_pairs = 0;
  // The cross product visits each pair in both directions and each value against itself.
  for (const Value& a : pool) {
    for (const Value& b : pool) {
      if (!value_eq(a, b)) continue;
      ++equal_pairs;
      ASSERT_EQ(hash_of(a), hash_of(b)) << value_debug(a) << " " << value_debug(b);
    }
  }
  // A value paired with itself accounts for at most pool.size() matches (400). Exceeding that
  // proves that separate pool entries were equal too, so the hash check was not satisfied by
  // self-pairs alone.
  EXPECT_GT(equal_pairs, pool.size());
}

TEST(ValueHash, CompareAndHashAllocateNothing) {
  std::vector<Value> values = {Value::text(std::string(100, 'a')),
                               Value::text("short"),
                               Value::array({Value::integer(1), Value::text(std::string(30, 'z'))}),
                               Value::interval({1, 2, 3}),
                               Value::real(1.5),
                               Value::integer(9)};
  std::vector<float> f = {1, 2, 3};
  values.push_back(Value::vector(f));
  // Read after the values are built, so their own allocations are left out of the count.
  std::size_t before = testing::allocations_on_this_thread();
  // Collects the results so that the calls have a visible use. Each of the seven values equals
  // itself, which alone adds seven.
  std::uint64_t sink = 0;
  for (const Value& a : values) {
    for (const Value& b : values) {
      sink += static_cast<std::uint64_t>(compare_values(a, b) < 0);
      sink += static_cast<std::uint64_t>(compare_values_by_class(a, b) < 0);
      sink += static_cast<std::uint64_t>(compare_values_total(a, b) < 0);
      sink += value_eq(a, b);
    }
    sink += hash_of(a);
    Value copy = a;  // copies share their payload
    sink += copy.is_null();
  }
  EXPECT_EQ(testing::allocations_on_this_thread(), before);
  EXPECT_NE(sink, 0u);
}

}  // namespace
}  // namespace keldorn::sql
