/*
 * Checks how text compares under the collations and how key values are normalized for them, with
 * inputs and results held in tables. Each text pair is compared in both operand orders.
 * Normalization is checked by reading the rewritten value back: texts are folded or trimmed, and
 * intervals get new fields that keep their length, even where that length does not fit in 64 bits.
 */
#include "keldorn-sql/types/collation.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "keldorn-sql/types/tests/order_constants.h"

namespace keldorn::sql {
namespace {

using testing::kEqual;
using testing::kGreater;
using testing::kLess;

struct TextCase {
  Collation collation;
  std::string_view a;
  std::string_view b;
  std::weak_ordering expected;
};

TEST(Collation, ComparesTextUnderEachCollation) {
  // The rows on "a" and "B" come out alike for different reasons: Binary puts 'B' (0x42) before
  // 'a' (0x61), while NoCase folds first and puts a before b.
  const std::vector<TextCase> cases = {
      {Collation::NoCase, "ABC", "abc", kEqual},
      {Collation::NoCase, "a", "B", kLess},
      {Collation::Binary, "B", "a", kLess},
      {Collation::NoCase, "\xC3\x89", "\xC3\xA9", kLess},  // É and é do not fold
      {Collation::NoCase, "ab", "ABC", kLess},
      {Collation::Rtrim, "a  ", "a", kEqual},
      {Collation::Rtrim, "a\t", "a", kGreater},
      {Collation::Rtrim, "   ", "", kEqual},
      {Collation::Rtrim, " a", "a", kLess},
      {Collation::Binary, "a ", "a", kGreater},
      {Collation::IntervalLength, "b", "a", kGreater},
      {static_cast<Collation>(200), "a", "ab", kLess},  // unknown bytes compare as Binary
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_text_collated(c.collation, c.a, c.b), c.expected)
        << static_cast<int>(c.collation) << " '" << c.a << "' '" << c.b << "'";
    // Swapping the operands must mirror the result: 0 <=> less is greater, and equivalent stays
    // equivalent.
    EXPECT_EQ(compare_text_collated(c.collation, c.b, c.a), 0 <=> c.expected);
  }
}

TEST(Collation, NormalizesText) {
  EXPECT_EQ(normalize_key_value(Value::text("AbC\xC3\x89"), Collation::NoCase).as_text(),
            "abc\xC3\x89");
  EXPECT_EQ(normalize_key_value(Value::text("ab  "), Collation::Rtrim).as_text(), "ab");
  EXPECT_EQ(normalize_key_value(Value::text("AB "), Collation::Binary).as_text(), "AB ");
  // A Json value keeps its capitals under NoCase, unlike the Text value above.
  EXPECT_EQ(normalize_key_value(Value::json("AB"), Collation::NoCase).as_text(), "AB");
}

struct IntervalCase {
  Interval in;
  Interval out;
};

TEST(Collation, NormalizesIntervalsByLength) {
  constexpr auto kMin32 = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax32 = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMax64 = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin64 = std::numeric_limits<std::int64_t>::min();
  // A month counts as 30 days. kMax32 months are 64424509410 days: the last field takes 106751991
  // of them, the most whole days its 64 bits hold in microseconds, and the other 64317757419
  // become 2143925247 months and 9 days.
  const std::vector<IntervalCase> cases = {
      {{1, 0, 0}, {0, 0, 2592000000000}},
      {{0, 30, 0}, {0, 0, 2592000000000}},
      {{kMax32, 0, 0}, {2143925247, 9, 9223372022400000000}},
      {{0, 0, kMin64}, {0, 0, kMin64}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_interval_length(c.in), c.out);
    auto v = normalize_key_value(Value::interval(c.in), Collation::IntervalLength);
    EXPECT_EQ(v.as_interval(), c.out);
  }
  // Equal lengths share one representative, and the extremes keep their length.
  for (Interval iv : {Interval{kMax32, kMax32, kMax64}, Interval{kMin32, kMin32, kMin64},
                      Interval{kMax32, kMin32, kMax64}, Interval{kMin32, 5, kMax64}}) {
    Interval n = normalize_interval_length(iv);
    EXPECT_EQ(interval_length(n), interval_length(iv));
    // A normalized interval must map to itself, or normalizing a key twice would change it.
    EXPECT_EQ(normalize_interval_length(n), n);
  }
  EXPECT_EQ(normalize_key_value(Value::interval({1, 0, 0}), Collation::Binary).as_interval(),
            (Interval{1, 0, 0}));
}

}  // namespace
}  // namespace keldorn::sql
