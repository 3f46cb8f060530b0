/*
 * Pins down three orders over values: compare_values for sorting, compare_values_by_class, and
 * compare_values_total. A table of pairs fixes the edge cases of the first two, including where
 * they disagree. The total order is then tested for exact numeric comparison and a fixed place for
 * NaN, which the first two lack. Finally it is run through the standard sorts, an ordered
 * container and a brute-force check of its algebraic laws on random values.
 */
#include "keldorn-sql/types/value_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/tests/order_constants.h"
#include "keldorn-sql/types/tests/random_values.h"
#include "keldorn-sql/types/value_format.h"

namespace keldorn::sql {
namespace {

using testing::kEqual;
using testing::kGreater;
using testing::kLess;

using testing::kNaN;

// Lets the tests write braced lists. Value::vector copies the floats, so the parameter may die on
// return.
Value vec(std::vector<float> f) {
  return Value::vector(f);
}
Value ints(std::vector<std::int64_t> xs) {
  std::vector<Value> v;
  for (auto x : xs) v.push_back(Value::integer(x));
  return Value::array(std::move(v));
}

// One pair with its expected result under each order, stated for a against b. The test derives the
// results for b against a.
struct OrderCase {
  const char* what;
  Value a;
  Value b;
  std::weak_ordering sorting;   // compare_values
  std::weak_ordering by_class;  // compare_values_by_class
};

TEST(ValueOrder, EdgeCases) {
  // NaN ties with both 5 and 1.0 although those two differ, so ties are not transitive under
  // either order and neither suits std::sort on such data. A month ties with 30 days by length,
  // but by class the month fields decide, 1 against 0. Vectors compare their sizes first, so [5.0]
  // precedes [1.0, 2.0]; arrays compare elements first, so [2] follows [1,5]. Text bytes count as
  // unsigned: 0xC3 is 195, above 'z' at 122, where a signed char would be negative.
  const std::vector<OrderCase> cases = {
      {"1 vs 1.0", Value::integer(1), Value::real(1.0), kEqual, kEqual},
      {"2 vs 1.5", Value::integer(2), Value::real(1.5), kGreater, kGreater},
      {"NaN vs 5", Value::real(kNaN), Value::integer(5), kEqual, kEqual},
      {"NaN vs 1.0", Value::real(kNaN), Value::real(1.0), kEqual, kEqual},
      {"1 month vs 30 days", Value::interval({1, 0, 0}), Value::interval({0, 30, 0}), kEqual,
       kGreater},
      {"bool before number", Value::boolean(true), Value::integer(-100), kLess, kLess},
      {"number before time", Value::real(1e300), Value::time(0), kLess, kLess},
      {"json before text", Value::json("z"), Value::text("a"), kLess, kLess},
      {"text before blob", Value::text("z"), Value::blob({}), kLess, kLess},
      {"null smallest", Value(), Value::boolean(false), kLess, kLess},
      {"null equals null", Value(), Value(), kEqual, kEqual},
      {"[5.0] < [1.0, 2.0]", vec({5.0f}), vec({1.0f, 2.0f}), kLess, kLess},
      {"[-0.0] < [0.0]", vec({-0.0f}), vec({0.0f}), kLess, kLess},
      {"[1,2] < [1,2,0]", ints({1, 2}), ints({1, 2, 0}), kLess, kLess},
      {"[2] > [1,5]", ints({2}), ints({1, 5}), kGreater, kGreater},
      {"date -inf smallest", Value::date(std::numeric_limits<std::int32_t>::min()), Value::date(-1),
       kLess, kLess},
      {"text bytes unsigned", Value::text("\xC3\xA9"), Value::text("z"), kGreater, kGreater},
      {"text prefix first", Value::text("ab"), Value::text("abc"), kLess, kLess},
      {"interval field order", Value::interval({0, 1, 0}), Value::interval({0, 0, 100}), kGreater,
       kGreater},
  };
  // Writing 0 <=> x reverses an ordering: less becomes greater, and equal stays equal.
  for (const auto& c : cases) {
    EXPECT_EQ(compare_values(c.a, c.b), c.sorting) << c.what;
    EXPECT_EQ(compare_values_by_class(c.a, c.b), c.by_class) << c.what;
    // Both orders are antisymmetric.
    EXPECT_EQ(compare_values(c.b, c.a), 0 <=> c.sorting) << c.what;
    EXPECT_EQ(compare_values_by_class(c.b, c.a), 0 <=> c.by_class) << c.what;
  }
}

TEST(ValueOrder, ArraysUseTheirOrderRecursively) {
  // The arrays differ just in their interval element, so the outer result shows which order was
  // handed down to the elements.
  Value month = Value::array({Value::interval({1, 0, 0})});
  Value days = Value::array({Value::interval({0, 30, 0})});
  EXPECT_EQ(compare_values(month, days), kEqual);
  EXPECT_EQ(compare_values_by_class(month, days), kGreater);
}

TEST(ValueOrder, VectorsUseIeeeTotalOrder) {
  float inf = std::numeric_limits<float>::infinity();
  float nan = std::numeric_limits<float>::quiet_NaN();
  // The sign bit decides first, so a negative NaN lies below -inf and a positive one above inf.
  // Each neighbouring pair must be strictly less, including -0.0 before 0.0.
  std::vector<float> ascending = {-nan, -inf, -1.0f, -0.0f, 0.0f, 1.0f, inf, nan};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_EQ(compare_values(vec({ascending[i]}), vec({ascending[i + 1]})), kLess) << i;
  }
}

TEST(TotalOrder, ExactNumericsAndNaNLast) {
  // 2^53 + 1 = 9007199254740993 has no double of its own; converting it rounds to
  // 9007199254740992, the Real it is compared with below.
  const std::int64_t big = (std::int64_t{1} << 53) + 1;
  // Through a double these are equal; exactly they are not.
  EXPECT_EQ(compare_values(Value::integer(big), Value::real(9007199254740992.0)), kEqual);
  EXPECT_EQ(compare_values_total(Value::integer(big), Value::real(9007199254740992.0)), kGreater);
  // NaN ranks above the largest numbers of either numeric kind.
  EXPECT_EQ(compare_values_total(Value::real(kNaN), Value::real(1e308)), kGreater);
  EXPECT_EQ(compare_values_total(Value::integer(std::numeric_limits<std::int64_t>::max()),
                                 Value::real(kNaN)),
            kLess);
  // The sign of a NaN does not count for Reals, in contrast to the elements of a vector.
  EXPECT_EQ(compare_values_total(Value::real(kNaN), Value::real(-kNaN)), kEqual);
  EXPECT_EQ(compare_values_total(Value::integer(1), Value::real(1.0)), kEqual);
  // Truncating 1.5 to an integer would make this a tie, so the fraction has to be taken into
  // account. The next line checks the same below zero, where rounding -1.5 down would tie with -2.
  EXPECT_EQ(compare_values_total(Value::integer(1), Value::real(1.5)), kLess);
  EXPECT_EQ(compare_values_total(Value::integer(-2), Value::real(-1.5)), kLess);
  // The smallest 64-bit integer is exactly -2^63, which a double holds, so this is a true tie.
  EXPECT_EQ(compare_values_total(Value::integer(std::numeric_limits<std::int64_t>::min()),
                                 Value::real(-9223372036854775808.0)),
            kEqual);
  // The largest integer is 2^63 - 1, and as a double it would round up to 2^63 and tie. The Real
  // 2^63 does not fit a 64-bit integer either, so converting in either direction fails here.
  EXPECT_EQ(compare_values_total(Value::integer(std::numeric_limits<std::int64_t>::max()),
                                 Value::real(9223372036854775808.0)),
            kLess);
  // Intervals tie by length, as in compare_values and not as in the by-class order.
  EXPECT_EQ(compare_values_total(Value::interval({1, 0, 0}), Value::interval({0, 30, 0})), kEqual);
}

// Rows of NaNs, mixed Integer/Real and other kinds, sorted through every sort path that
// exists at this layer: std::sort and std::stable_sort with the total-order row
// comparator, and an ordered container keyed by it. Run under ASan, a comparator that
// is not a strict weak ordering shows up as out-of-bounds reads here.
TEST(TotalOrder, SortsRowsFullOfNaNAndMixedNumerics) {
  testing::RandomValues random(7);
  std::vector<Row> rows;
  for (int i = 0; i < 600; ++i) {
    Row row;
    for (int c = 0; c < 3; ++c) {
      switch (random.pick(5)) {
        case 0:
          row.push_back(Value::real(kNaN));
          break;
        case 1:
          row.push_back(Value::integer(static_cast<std::int64_t>(random.pick(5))));
          break;
        case 2:
          // Halving gives fractions that fall between the integers of the branch above, as well as
          // Reals that tie with them.
          row.push_back(Value::real(static_cast<double>(random.pick(10)) / 2));
          break;
        case 3:
          row.push_back(Value::real(-0.0));
          break;
        default:
          row.push_back(random.any());
      }
    }
    rows.push_back(std::move(row));
  }
  // A lambda has a type of its own, which the multimap below takes as its comparator type.
  auto less = [](const Row& a, const Row& b) { return TotalRowLess{}(a, b); };

  // Each pass sorts a fresh copy of the unsorted rows: std::sort first, then std::stable_sort.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<Row> sorted = rows;
    if (pass == 0)
      std::sort(sorted.begin(), sorted.end(), less);
    else
      std::stable_sort(sorted.begin(), sorted.end(), less);
    ASSERT_EQ(sorted.size(), rows.size());
    ASSERT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), less));
    // The first column is in compare_values order as well: the total order refines it.
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
      // Equal is allowed because compare_values ties pairs that the total order separates, such as
      // NaN and a number.
      EXPECT_NE(compare_values(sorted[i][0], sorted[i + 1][0]), kGreater)
          << value_debug(sorted[i][0]) << " " << value_debug(sorted[i + 1][0]);
    }
  }

  // A multimap keeps equivalent keys, so the size must come out as the number of rows even when
  // rows repeat.
  std::multimap<Row, int, decltype(less)> by_row(less);
  for (std::size_t i = 0; i < rows.size(); ++i) by_row.emplace(rows[i], static_cast<int>(i));
  EXPECT_EQ(by_row.size(), rows.size());
  EXPECT_TRUE(std::is_sorted(by_row.begin(), by_row.end(),
                             [&](const auto& a, const auto& b) { return less(a.first, b.first); }));
}

// The total order is transitive and consistent over random values of every kind.
TEST(TotalOrder, IsAStrictWeakOrdering) {
  testing::RandomValues random(11);
  std::vector<Value> values;
  for (int i = 0; i < 120; ++i) values.push_back(random.any());
  for (const Value& a : values) {
    // Also covers values holding NaN: a value must tie with itself, or sorting has no consistent
    // answer.
    EXPECT_EQ(compare_values_total(a, a), kEqual);
    for (const Value& b : values) {
      auto ab = compare_values_total(a, b);
      ASSERT_EQ(compare_values_total(b, a), 0 <=> ab);
      // Transitivity is checked for chains a <= b <= c. A pair in the wrong direction is skipped
      // here and met again when the loops swap a and b.
      if (ab > 0) continue;
      for (const Value& c : values) {
        auto bc = compare_values_total(b, c);
        if (bc > 0) continue;
        ASSERT_TRUE(compare_values_total(a, c) <= 0)
            << value_debug(a) << " " << value_debug(b) << " " << value_debug(c);
      }
    }
  }
}

}  // namespace
}  // namespace keldorn::sql
