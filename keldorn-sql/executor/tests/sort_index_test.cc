/*
 * Sorts row positions, and items by a key function, and holds the results against std::stable_sort
 * over the same integer keys. A shared list of key patterns, sizes and flag settings drives the
 * full sort, the item sort and the selection of the first k positions. The position sorts start
 * from the identity permutation, reorder it in place and see the keys only through a comparator.
 * Where the comparator contradicts itself no order is right, so only the permutation is checked.
 * The cancellation tests raise the flag before or during a sort and expect an error within a
 * bounded number of comparisons.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "keldorn-sql/executor/helpers/index_selection.h"
#include "keldorn-sql/executor/helpers/order_comparators.h"
#include "keldorn-sql/types/index_sort.h"

namespace keldorn::sql {
namespace {

enum class Pattern { Random, FewDistinct, Sorted, Reversed, OrganPipe, AllEqual };

std::string pattern_name(Pattern p) {
  switch (p) {
    case Pattern::Random:
      return "Random";
    case Pattern::FewDistinct:
      return "FewDistinct";
    case Pattern::Sorted:
      return "Sorted";
    case Pattern::Reversed:
      return "Reversed";
    case Pattern::OrganPipe:
      return "OrganPipe";
    case Pattern::AllEqual:
      return "AllEqual";
  }
  return "?";
}

std::vector<int> make_keys(Pattern p, std::size_t n) {
  // The seed comes from the size and the pattern, so a failing case gets the same keys on every
  // run.
  std::mt19937 rng(static_cast<unsigned>(n * 31 + static_cast<int>(p)));
  std::vector<int> keys(n);
  for (std::size_t i = 0; i < n; ++i) {
    int v = static_cast<int>(i);
    switch (p) {
      case Pattern::Random:
        keys[i] = static_cast<int>(rng() % 100000);
        break;
      case Pattern::FewDistinct:
        keys[i] = static_cast<int>(rng() % 4);
        break;
      case Pattern::Sorted:
        keys[i] = v / 3;
        break;
      case Pattern::Reversed:
        // The minus applies before the division, which truncates toward zero: i = 0, 1, 2 give 0
        // and i = 3, 4, 5 give -1, a descending sequence with ties in runs of three.
        keys[i] = -v / 3;
        break;
      case Pattern::OrganPipe:
        // Rises to the middle and falls again: for n = 5 the keys are 0, 1, 2, 2, 1, so equal keys
        // come from both slopes.
        keys[i] = std::min<int>(v, static_cast<int>(n) - v);
        break;
      case Pattern::AllEqual:
        keys[i] = 7;
        break;
    }
  }
  return keys;
}

// The reference: the standard stable sort over plain integer keys (a genuine strict
// weak ordering, so the standard algorithm is sound here).
std::vector<std::uint64_t> reference_order(const std::vector<int>& keys) {
  // Positions start in ascending order, so among equal keys the lower position stays first: keys
  // 2, 1, 2 give 1, 0, 2.
  std::vector<std::uint64_t> positions = identity_positions(keys.size());
  std::stable_sort(positions.begin(), positions.end(),
                   [&](std::uint64_t a, std::uint64_t b) { return keys[a] < keys[b]; });
  return positions;
}

// Compares two positions by the keys they index. It keeps a pointer, so the key vector must
// outlive the sort, and both positions must be below its size because the lookup is unchecked.
struct KeyOrder {
  const std::vector<int>* keys;
  std::weak_ordering operator()(std::uint64_t a, std::uint64_t b) const {
    return (*keys)[a] <=> (*keys)[b];
  }
};

struct SortCase {
  Pattern pattern;
  std::size_t n;
  bool with_flag;
};

std::string sort_case_name(const ::testing::TestParamInfo<SortCase>& info) {
  return pattern_name(info.param.pattern) + "_" + std::to_string(info.param.n) +
         (info.param.with_flag ? "_flag" : "_noflag");
}

// Crosses 6 patterns, 10 sizes and 2 flag settings into 120 cases. The sizes include empty and
// single inputs and neighbours on both sides of 20 and 1024.
std::vector<SortCase> sort_cases() {
  std::vector<SortCase> cases;
  for (Pattern p : {Pattern::Random, Pattern::FewDistinct, Pattern::Sorted, Pattern::Reversed,
                    Pattern::OrganPipe, Pattern::AllEqual}) {
    for (std::size_t n : {0u, 1u, 2u, 20u, 21u, 1023u, 1024u, 1025u, 2049u, 5000u}) {
      for (bool flag : {false, true}) cases.push_back({p, n, flag});
    }
  }
  return cases;
}

class SortStableTest : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortStableTest, EqualsTheStandardStableSort) {
  const SortCase& c = GetParam();
  std::vector<int> keys = make_keys(c.pattern, c.n);
  buffer::CancelFlag flag{0};
  CancellationPoll poll(c.with_flag ? &flag : nullptr);
  std::vector<std::uint64_t> positions = identity_positions(c.n);
  ASSERT_TRUE(sort_row_indices(std::span<std::uint64_t>(positions), KeyOrder{&keys}, poll));
  // Positions are all distinct, so this comparison also catches two equal keys that changed
  // places, which a comparison of the keys would miss.
  EXPECT_EQ(positions, reference_order(keys));
}

INSTANTIATE_TEST_SUITE_P(Patterns, SortStableTest, ::testing::ValuesIn(sort_cases()),
                         sort_case_name);

class SortByCachedKeysTest : public ::testing::TestWithParam<SortCase> {};

// The items themselves come back in the stable order of their keys, with the flag's
// sort of positions as without it.
TEST_P(SortByCachedKeysTest, ItemsComeInTheStableOrderOfTheirKeys) {
  const SortCase& c = GetParam();
  struct Item {
    int key;
    // The input position tells items with equal keys apart; the key alone could not show whether
    // ties kept their order.
    std::uint64_t at;
  };
  std::vector<int> keys = make_keys(c.pattern, c.n);
  std::vector<Item> items;
  for (std::size_t i = 0; i < keys.size(); ++i) items.push_back({keys[i], i});
  buffer::CancelFlag flag{0};
  auto sorted = sort_by_cached_keys(
      std::move(items), [](const Item& item) { return item.key; }, c.with_flag ? &flag : nullptr);
  ASSERT_TRUE(sorted);
  std::vector<std::uint64_t> order;
  for (const Item& item : *sorted) order.push_back(item.at);
  EXPECT_EQ(order, reference_order(keys));
}

INSTANTIATE_TEST_SUITE_P(Patterns, SortByCachedKeysTest, ::testing::ValuesIn(sort_cases()),
                         sort_case_name);

// With the flag already set even an empty input must give the error and not an empty result, so
// the check cannot depend on a comparison being made.
TEST(SortByCachedKeysCancelTest, FlagSetBeforeTheSortDropsTheItems) {
  buffer::CancelFlag flag{1};
  for (std::size_t n : {std::size_t{0}, std::size_t{5}, std::size_t{3000}}) {
    std::vector<int> items(n, 1);
    auto sorted = sort_by_cached_keys(
        std::move(items), [](int v) { return v; }, &flag);
    ASSERT_FALSE(sorted) << "n = " << n;
    EXPECT_EQ(sorted.error().message(), interrupted_error().message());
  }
}

class SortFirstPositionsTest : public ::testing::TestWithParam<SortCase> {};

// Every k gives exactly the first k of the full stable sort, ties at the cut included.
TEST_P(SortFirstPositionsTest, EqualsThePrefixOfTheStableSort) {
  const SortCase& c = GetParam();
  std::vector<int> keys = make_keys(c.pattern, c.n);
  std::vector<std::uint64_t> expected = reference_order(keys);
  buffer::CancelFlag flag{0};
  for (std::size_t k : {std::size_t{1}, std::size_t{2}, std::size_t{10}, c.n / 2, c.n - 1, c.n}) {
    // For n = 0 the entry c.n - 1 wraps to the largest size_t and is dropped here along with all
    // the others; for n = 1 only the entries equal to 1 remain.
    if (k == 0 || k > c.n) continue;
    CancellationPoll poll(c.with_flag ? &flag : nullptr);
    std::vector<std::uint64_t> positions = identity_positions(c.n);
    KeyOrder order{&keys};
    ASSERT_TRUE(order_first_positions(std::span<std::uint64_t>(positions), k, order, poll));
    EXPECT_EQ(std::vector<std::uint64_t>(positions.begin(), positions.begin() + k),
              std::vector<std::uint64_t>(expected.begin(), expected.begin() + k))
        << "k = " << k;
    // What follows the first k positions may be in any order, so the whole is checked only for
    // holding each position once.
    std::vector<std::uint64_t> all = positions;
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, identity_positions(c.n)) << "not a permutation, k = " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Patterns, SortFirstPositionsTest, ::testing::ValuesIn(sort_cases()),
                         sort_case_name);

// Values that make compare_values inconsistent: NaN equals every number, Integer and
// Real meet through a double (2^53 and 2^53 + 1 both equal 2^53.0).
std::vector<Value> hostile_values(std::size_t n) {
  std::mt19937 rng(99);
  const std::int64_t big = std::int64_t{1} << 53;
  std::vector<Value> values;
  for (std::size_t i = 0; i < n; ++i) {
    switch (rng() % 7) {
      case 0:
        values.push_back(Value::real(std::nan("")));
        break;
      case 1:
        // The three possible integers differ among themselves, yet the first two tie with the real
        // number of the next case, so equality is not transitive. 2^53 + 2 is exact as a double
        // and stays greater.
        values.push_back(Value::integer(big + static_cast<std::int64_t>(rng() % 3)));
        break;
      case 2:
        values.push_back(Value::real(static_cast<double>(big)));
        break;
      case 3:
        values.push_back(Value::integer(static_cast<std::int64_t>(rng() % 5)));
        break;
      case 4:
        values.push_back(Value::real(static_cast<double>(rng() % 5) + 0.5));
        break;
      case 5:
        values.push_back(Value::null());
        break;
      default:
        values.push_back(Value::text(rng() % 2 ? "a" : "B"));
        break;
    }
  }
  return values;
}

struct HostileCase {
  std::size_t n;
  std::size_t k;
  bool with_flag;
};

class SortHostileValuesTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(SortHostileValuesTest, SortAndSelectionStayAPermutation) {
  const HostileCase& c = GetParam();
  std::vector<Value> values = hostile_values(c.n);
  std::vector<Row> rows;
  for (const Value& v : values) rows.push_back(Row{v});
  buffer::CancelFlag flag{0};
  for (bool descending : {false, true}) {
    SingleKeyOrder order{rows, 0, descending, !descending};
    CancellationPoll poll(c.with_flag ? &flag : nullptr);
    std::vector<std::uint64_t> positions = identity_positions(c.n);
    ASSERT_TRUE(order_first_positions(std::span<std::uint64_t>(positions), c.k, order, poll));
    // Contradictory comparisons leave no correct order to expect, so the positions are sorted by
    // number and must give back 0 to n - 1, none lost or doubled.
    std::sort(positions.begin(), positions.end());
    EXPECT_EQ(positions, identity_positions(c.n));
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SortHostileValuesTest,
                         ::testing::Values(HostileCase{50, 50, false},
                                           HostileCase{3000, 3000, true},
                                           HostileCase{3000, 7, false}, HostileCase{3000, 1, true},
                                           HostileCase{5000, 1500, true}),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                           return "n" + std::to_string(info.param.n) + "_k" +
                                  std::to_string(info.param.k) +
                                  (info.param.with_flag ? "_flag" : "_noflag");
                         });

// A comparator that sets the flag after a number of comparisons and counts the rest.
struct CancellingOrder {
  const std::vector<int>* keys;
  buffer::CancelFlag* flag;
  std::size_t set_after;
  // The counters are reached through pointers because the call operator is const and the sort may
  // copy the comparator; all copies then add to the same totals.
  std::size_t* calls;
  std::size_t* calls_after_set;
  std::weak_ordering operator()(std::uint64_t a, std::uint64_t b) const {
    ++*calls;
    // The call that raises the flag is not itself counted as late: with set_after = 100, call 100
    // stores 1 and call 101 is the first late comparison.
    if (*calls == set_after) flag->store(1);
    if (*calls > set_after) ++*calls_after_set;
    return (*keys)[a] <=> (*keys)[b];
  }
};

struct CancelCase {
  std::string name;
  std::size_t n;
  std::size_t k;  // n: full sort
  std::size_t set_after;
};

class SortCancelTest : public ::testing::TestWithParam<CancelCase> {};

TEST_P(SortCancelTest, InterruptedWithin256Comparisons) {
  const CancelCase& c = GetParam();
  std::vector<int> keys = make_keys(Pattern::Random, c.n);
  buffer::CancelFlag flag{0};
  std::size_t calls = 0;
  std::size_t after = 0;
  CancellingOrder order{&keys, &flag, c.set_after, &calls, &after};
  CancellationPoll poll(&flag);
  std::vector<std::uint64_t> positions = identity_positions(c.n);
  auto r = order_first_positions(std::span<std::uint64_t>(positions), c.k, order, poll);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "storage error: the operation was cancelled");
  // The sort need not look at the flag at each comparison, so some late ones are allowed, but no
  // more than 256.
  EXPECT_LE(after, 256u);
}

// Each set_after must be lower than the number of comparisons its case makes; otherwise the flag
// is never raised, the sort succeeds and the test fails. For example, finding the smallest of 5000
// takes at least 4999 comparisons, so a threshold of 1000 falls inside the work for k = 1.
INSTANTIATE_TEST_SUITE_P(Phases, SortCancelTest,
                         ::testing::Values(CancelCase{"InRunSort", 5000, 5000, 100},
                                           CancelCase{"InMergePass", 5000, 5000, 30000},
                                           CancelCase{"InSelection", 5000, 10, 1000},
                                           CancelCase{"InSelectionSingle", 5000, 1, 1000},
                                           CancelCase{"InPrefixSort", 5000, 2000, 9000}),
                         [](const ::testing::TestParamInfo<CancelCase>& info) {
                           return info.param.name;
                         });

TEST(SortCancelBeforeTest, FlagSetBeforeTheSortComparesNothing) {
  std::vector<int> keys = make_keys(Pattern::Random, 100);
  buffer::CancelFlag flag{1};
  std::size_t calls = 0;
  std::size_t after = 0;
  // The threshold is out of reach, so this comparator leaves the flag alone and only counts its
  // calls.
  CancellingOrder order{&keys, &flag, std::numeric_limits<std::size_t>::max(), &calls, &after};
  for (std::size_t k : {std::size_t{1}, std::size_t{10}, std::size_t{100}}) {
    CancellationPoll poll(&flag);
    std::vector<std::uint64_t> positions = identity_positions(100);
    EXPECT_FALSE(order_first_positions(std::span<std::uint64_t>(positions), k, order, poll));
  }
  CancellationPoll poll(&flag);
  std::vector<std::uint64_t> none;
  EXPECT_FALSE(sort_row_indices(std::span<std::uint64_t>(none), order, poll));
  EXPECT_EQ(calls, 0u);
}

// A comparator that answers at random: the sorts must still end with a permutation.
TEST(SortHostileComparatorTest, RandomAnswersKeepAPermutation) {
  std::mt19937 rng(5);
  // The generator is captured by reference so that its sequence runs on from call to call, and the
  // same pair asked twice can get opposite answers. The end of the sort must therefore not rest on
  // consistent comparisons.
  auto order = [&rng](std::uint64_t, std::uint64_t) -> std::weak_ordering {
    switch (rng() % 3) {
      case 0:
        return std::weak_ordering::less;
      case 1:
        return std::weak_ordering::greater;
      default:
        return std::weak_ordering::equivalent;
    }
  };
  for (std::size_t k : {std::size_t{1}, std::size_t{3}, std::size_t{700}, std::size_t{2500}}) {
    CancellationPoll poll;
    std::vector<std::uint64_t> positions = identity_positions(2500);
    ASSERT_TRUE(order_first_positions(std::span<std::uint64_t>(positions), k, order, poll));
    std::sort(positions.begin(), positions.end());
    EXPECT_EQ(positions, identity_positions(2500)) << "k = " << k;
  }
}

}  // namespace
}  // namespace keldorn::sql
