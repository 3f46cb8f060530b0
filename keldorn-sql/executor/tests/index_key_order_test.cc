#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "keldorn-sql/executor/helpers/key_order.h"

namespace keldorn::sql {
namespace {

using Key = std::vector<std::uint8_t>;

Key bytes(std::string_view text) {
  return Key(text.begin(), text.end());
}

// Key sets where the ranking window and the whole-key tie break must agree with the
// plain byte order.
struct OrderCase {
  std::string name;
  std::vector<Key> keys;
};

class AscendingKeyOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(AscendingKeyOrder, IsTheByteOrderOfTheKeys) {
  const std::vector<Key>& keys = GetParam().keys;
  const std::vector<std::size_t> order = ascending_key_order(
      keys.size(), [&](std::size_t i) { return std::span<const std::uint8_t>(keys[i]); });
  std::vector<Key> ordered;
  for (std::size_t i : order) ordered.push_back(keys[i]);
  std::vector<Key> expected = keys;
  std::stable_sort(expected.begin(), expected.end());
  EXPECT_EQ(ordered, expected);
  std::vector<std::size_t> seen = order;
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "an index twice";
}

INSTANTIATE_TEST_SUITE_P(
    Table, AscendingKeyOrder,
    ::testing::Values(
        OrderCase{"Empty", {}}, OrderCase{"One", {bytes("a")}},
        OrderCase{
            "SharedPrefixThenWindow",
            {bytes("row text 0000003"), bytes("row text 0000001"), bytes("row text 0000002")}},
        // Past the window only the whole keys tell these apart.
        OrderCase{"TieInTheWindow",
                  {bytes("p:abcdefgh2"), bytes("p:abcdefgh1"), bytes("p:abcdefgh10")}},
        // A key that ends inside the window against one holding zero bytes there.
        OrderCase{"ShortKeyAgainstZeroBytes",
                  {Key{1, 2, 0, 0}, Key{1, 2}, Key{1, 2, 0}, Key{1, 1, 255}}},
        OrderCase{"OneKeyIsThePrefixOfAll", {bytes("ab"), bytes("abc"), bytes("a"), bytes("abd")}},
        OrderCase{"Duplicates", {bytes("k"), bytes("j"), bytes("k"), bytes("j")}},
        OrderCase{"HighBytes", {Key{0xff, 0x01}, Key{0x7f, 0xff}, Key{0x80}, Key{0xff}}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::sql
