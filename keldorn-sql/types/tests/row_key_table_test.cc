#include "keldorn-sql/types/row_key_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "keldorn-sql/types/tests/order_constants.h"

namespace keldorn::sql {
namespace {

using testing::kNaN;

TEST(RowKeyTableTest, KeepsIndicesAndKeysAcrossGrowth) {
  // Enough keys for many rebuilds of the slots; every key keeps its first index and
  // is found again, and a key never inserted is not.
  constexpr std::int64_t kKeys = 20'000;
  RowKeyTable table;
  for (std::int64_t i = 0; i < kKeys; ++i) {
    const Row key{Value::integer(i), Value::text("k" + std::to_string(i % 7))};
    const RowKeyTable::Placed placed = table.insert(key, row_key_hash(key));
    ASSERT_TRUE(placed.inserted) << i;
    ASSERT_EQ(placed.index, static_cast<std::size_t>(i));
  }
  EXPECT_EQ(table.size(), static_cast<std::size_t>(kKeys));
  for (std::int64_t i = 0; i < kKeys; ++i) {
    Row key{Value::integer(i), Value::text("k" + std::to_string(i % 7))};
    const std::uint64_t hash = row_key_hash(key);
    ASSERT_EQ(table.find(key, hash), static_cast<std::size_t>(i)) << i;
    const RowKeyTable::Placed again = table.insert(std::move(key), hash);
    ASSERT_FALSE(again.inserted) << i;
    ASSERT_EQ(again.index, static_cast<std::size_t>(i));
  }
  const Row absent{Value::integer(kKeys), Value::text("k0")};
  EXPECT_FALSE(table.find(absent, row_key_hash(absent)));
  EXPECT_EQ(table.size(), static_cast<std::size_t>(kKeys));
}

TEST(RowKeyTableTest, BuiltKeysAreHeldOnceAcrossGrowthAndLeaveNoValuesWhenFound) {
  // Three passes over the same 5,000 two-value keys, built in place: the first holds
  // each, the later ones find it, drop what they built and keep the held values as
  // they were, key after key.
  constexpr std::int64_t kKeys = 5'000;
  RowKeyTable table;
  for (int pass = 0; pass < 3; ++pass) {
    for (std::int64_t i = 0; i < kKeys; ++i) {
      table.add_built_value(Value::integer(i % 100));
      table.add_built_value(Value::integer(i / 100));
      const RowKeyTable::Placed placed = table.place_built();
      ASSERT_EQ(placed.inserted, pass == 0) << pass << " " << i;
      ASSERT_EQ(placed.index, static_cast<std::size_t>(i)) << pass << " " << i;
    }
    ASSERT_EQ(table.values().size(), static_cast<std::size_t>(2 * kKeys));
  }
  for (std::int64_t i = 0; i < kKeys; ++i) {
    const Row key{Value::integer(i % 100), Value::integer(i / 100)};
    ASSERT_EQ(table.find(key, row_key_hash(key)), static_cast<std::size_t>(i));
    ASSERT_EQ(table.values()[2 * i].as_integer(), i % 100);
  }
  // A built key and an inserted one meet as one key.
  const Row inserted{Value::text("x")};
  EXPECT_TRUE(table.insert(inserted, row_key_hash(inserted)).inserted);
  table.add_built_value(Value::text("x"));
  EXPECT_EQ(table.place_built().index, static_cast<std::size_t>(kKeys));
}

struct EqualityCase {
  std::string name;
  Value first;
  Value second;
  // Whether the second is found as the first's key, under keys_equal and value_eq.
  bool collated_one_key;
  bool sql_one_key;
};

class RowKeyTableEqualityTest
    : public ::testing::TestWithParam<std::tuple<EqualityCase, KeyEquality>> {};

TEST_P(RowKeyTableEqualityTest, SecondKeyIsFoundOnlyWhenTheEqualityFindsItEqual) {
  const auto& [c, equality] = GetParam();
  const bool one_key = equality == KeyEquality::Collated ? c.collated_one_key : c.sql_one_key;
  RowKeyTable table(equality);
  const Row first{c.first};
  const Row second{c.second};
  EXPECT_TRUE(table.insert(first, row_key_hash(first)).inserted);
  EXPECT_EQ(table.find(second, row_key_hash(second)).has_value(), one_key);
  // The one-value probe hashes and answers as the row probe does.
  EXPECT_EQ(single_value_key_hash(c.second), row_key_hash(second));
  EXPECT_EQ(table.find_single(c.second, single_value_key_hash(c.second)).has_value(), one_key);
  table.add_built_value(c.second);
  const RowKeyTable::Placed placed = table.place_built();
  EXPECT_EQ(placed.inserted, !one_key);
  EXPECT_EQ(table.size(), one_key ? 1u : 2u);
  EXPECT_EQ(table.values().size(), table.size());
}

std::vector<EqualityCase> equality_cases() {
  return {
      {"IntegerAndEqualReal", Value::integer(2), Value::real(2.0), true, true},
      {"NegativeAndPositiveZero", Value::real(-0.0), Value::real(0.0), true, true},
      {"TwoNaNs", Value::real(kNaN), Value::real(-kNaN), true, false},
      {"LargeIntegerAndNearestReal", Value::integer(9007199254740993),
       Value::real(9007199254740992.0), false, true},
      {"TwoNulls", Value::null(), Value::null(), true, true},
      {"TextsOfOtherCase", Value::text("a"), Value::text("A"), false, false},
      {"IntegerAndText", Value::integer(1), Value::text("1"), false, false},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, RowKeyTableEqualityTest,
                         ::testing::Combine(::testing::ValuesIn(equality_cases()),
                                            ::testing::Values(KeyEquality::Collated,
                                                              KeyEquality::Sql)),
                         [](const auto& info) {
                           return std::get<0>(info.param).name +
                                  (std::get<1>(info.param) == KeyEquality::Collated ? "Collated"
                                                                                    : "Sql");
                         });

}  // namespace
}  // namespace keldorn::sql
