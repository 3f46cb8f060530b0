// Many point gets of one snapshot sharing their descent: the values and their order
// match one plain get per key on a tree three levels deep (keys in any order, absent
// keys, repeats, overflow values), the visitor can stop or fail the run, and damaged
// pages are refused whichever way the run reaches them.
#include "keldorn-txn/read_txn_many.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-txn/tests/walk_fixture.h"

namespace keldorn::txn {
namespace {

using testing::Bytes;
using testing::walk_key;

constexpr int kRows = 2000;

// Long keys keep branches narrow, so kRows rows make a tree of three levels.
Bytes long_key(int i) {
  Bytes key = walk_key(i);
  key.resize(600, 'x');
  return key;
}

// Every 97th row holds a value too large for a leaf.
Bytes value_of(int i) {
  return Bytes(i % 97 == 5 ? 20000 : 12, static_cast<std::uint8_t>(i));
}

struct ManyCase {
  std::string name;
  // Row numbers to read; those outside 0..kRows-1 are absent.
  std::vector<int> rows;
};

std::vector<int> every(int from, int to, int step) {
  std::vector<int> out;
  for (int i = from; step > 0 ? i < to : i > to; i += step) out.push_back(i);
  return out;
}

std::vector<int> shuffled() {
  std::vector<int> out = every(-3, kRows + 3, 7);
  std::mt19937 random(12345);
  std::shuffle(out.begin(), out.end(), random);
  return out;
}

std::vector<ManyCase> many_cases() {
  return {
      {"Ascending", every(0, kRows, 3)},
      {"EveryRowAscending", every(0, kRows, 1)},
      {"Descending", every(kRows - 1, -1, -5)},
      {"Shuffled", shuffled()},
      {"RepeatsAndJumps", {10, 10, 10, 1990, 10, 1990, 1990, 11, 1000, 5, 5, 5}},
      {"AbsentAroundTheEnds", {-2, -1, 0, kRows - 1, kRows, kRows + 1, -1}},
      {"Single", {1234}},
      {"Empty", {}},
  };
}

class ReadTxnManyTest : public testing::WalkTest, public ::testing::WithParamInterface<ManyCase> {
 protected:
  void SetUp() override {
    WalkTest::SetUp();
    auto txn = begin_write(*manager, nullptr);
    ASSERT_TRUE(txn.has_value());
    ASSERT_TRUE(create_table(*txn, "t").has_value());
    for (int i = 0; i < kRows; ++i) {
      ASSERT_TRUE(table_insert(*txn, "t", long_key(i), value_of(i), false));
    }
    testing::publish(std::move(*txn));
    ReadTxn r(*manager, nullptr);
    ASSERT_GE(r.open_read_table("t")->root_depth, 3u);
  }

  // Absent rows as a key between two present ones or beyond the ends.
  static Bytes key_of_row(int row) {
    if (row < 0 || row >= kRows) {
      Bytes key = long_key(row < 0 ? 0 : kRows - 1);
      if (row < 0) key.resize(7 + static_cast<std::size_t>(-row));
      if (row >= 0) key.push_back(static_cast<std::uint8_t>(row - kRows + 1));
      return key;
    }
    return long_key(row);
  }
};

TEST_P(ReadTxnManyTest, MatchesOneGetPerKey) {
  std::vector<Bytes> keys;
  for (int row : GetParam().rows) keys.push_back(key_of_row(row));
  std::vector<std::span<const std::uint8_t>> views(keys.begin(), keys.end());

  std::vector<std::optional<Bytes>> expected;
  {
    ReadTxn plain(*manager, nullptr);
    for (const Bytes& key : keys) {
      auto got = plain.snapshot_get("t", key);
      ASSERT_TRUE(got.has_value()) << got.error().message();
      expected.push_back(*got);
    }
  }

  ReadTxn r(*manager, nullptr);
  std::vector<std::size_t> seen;
  std::vector<std::optional<Bytes>> got;
  auto visited = snapshot_get_many(
      r, "t", views,
      [&](std::size_t index,
          std::optional<std::span<const std::uint8_t>> value) -> VisitorAnswer<bool> {
        seen.push_back(index);
        got.push_back(value ? std::optional<Bytes>(Bytes(value->begin(), value->end()))
                            : std::nullopt);
        return true;
      });
  ASSERT_TRUE(visited.has_value());
  std::vector<std::size_t> in_order(keys.size());
  for (std::size_t i = 0; i < in_order.size(); ++i) in_order[i] = i;
  EXPECT_EQ(seen, in_order);
  EXPECT_EQ(got, expected);
}

// The leaf found ahead through the branches, along one path as a run keeps it, is the
// one a descent from the root names, and holds every present key.
TEST_P(ReadTxnManyTest, LeafPageOfNamesTheLeafThatHoldsTheKey) {
  ReadTxn r(*manager, nullptr);
  auto entry = r.open_read_table("t");
  ASSERT_TRUE(entry.has_value());
  DescentPath shared;
  for (int row : GetParam().rows) {
    SCOPED_TRACE(row);
    const Bytes key = key_of_row(row);
    const std::optional<std::uint32_t> leaf = r.leaf_page_of(*entry, shared, key);
    ASSERT_TRUE(leaf.has_value());
    DescentPath fresh;
    EXPECT_EQ(r.leaf_page_of(*entry, fresh, key), leaf);
    auto body = r.read_txn_page(*leaf);
    ASSERT_TRUE(body.has_value());
    ASSERT_EQ(page::page_type(**body), static_cast<std::uint16_t>(page::PageType::Leaf));
    auto found = page::leaf_search(**body, key);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->found, row >= 0 && row < kRows);
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, ReadTxnManyTest, ::testing::ValuesIn(many_cases()),
                         [](const ::testing::TestParamInfo<ManyCase>& info) {
                           return info.param.name;
                         });

class ReadTxnManyRunTest : public testing::WalkTest {};

TEST_F(ReadTxnManyRunTest, VisitorEndsOrFailsTheRunAndTheFlagStopsIt) {
  commit_table("t", 50, 10);
  const std::vector<Bytes> keys{walk_key(1), walk_key(2), walk_key(3)};
  const std::vector<std::span<const std::uint8_t>> views(keys.begin(), keys.end());
  struct Case {
    const char* name;
    std::optional<VisitorAnswer<bool>> answer_at_second;  // none: go on
    bool cancelled;
    std::size_t visits;
    std::optional<StorageErrorKind> error;  // none: success or visitor failure
    bool visitor_failure;
  };
  const std::vector<Case> cases{
      {"AllKeys", std::nullopt, false, 3, std::nullopt, false},
      {"StopsAtFalse", VisitorAnswer<bool>(false), false, 2, std::nullopt, false},
      {"VisitorFails", std::unexpected(VisitorFailed{}), false, 2, std::nullopt, true},
      {"Cancelled", std::nullopt, true, 0, StorageErrorKind::Interrupted, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto flag = std::make_shared<buffer::CancelFlag>(c.cancelled ? 1 : 0);
    ReadTxn r(*manager, flag);
    std::size_t visits = 0;
    auto visited = snapshot_get_many(
        r, "t", views,
        [&](std::size_t,
            std::optional<std::span<const std::uint8_t>> value) -> VisitorAnswer<bool> {
          EXPECT_TRUE(value.has_value());
          if (++visits == 2 && c.answer_at_second) return *c.answer_at_second;
          return true;
        });
    EXPECT_EQ(visits, c.visits);
    if (!c.error && !c.visitor_failure) {
      EXPECT_TRUE(visited.has_value());
      continue;
    }
    ASSERT_FALSE(visited.has_value());
    EXPECT_EQ(visited.error().is_visitor_failure(), c.visitor_failure);
    if (c.error) {
      EXPECT_EQ(visited.error().storage().kind(), *c.error);
    }
  }
}

// A tree that is one leaf has no branch to find it through.
TEST_F(ReadTxnManyRunTest, LeafPageOfARootLeafIsNone) {
  commit_table("t", 5, 10);
  ReadTxn r(*manager, nullptr);
  auto entry = r.open_read_table("t");
  ASSERT_TRUE(entry.has_value());
  DescentPath path;
  EXPECT_EQ(r.leaf_page_of(*entry, path, walk_key(2)), std::nullopt);
}

TEST_F(ReadTxnManyRunTest, UnknownTableIsRefused) {
  commit_table("t", 5, 10);
  const Bytes key = walk_key(1);
  const std::vector<std::span<const std::uint8_t>> views{key};
  ReadTxn r(*manager, nullptr);
  auto visited = snapshot_get_many(
      r, "nope", views,
      [](std::size_t, std::optional<std::span<const std::uint8_t>>) -> VisitorAnswer<bool> {
        return true;
      });
  ASSERT_FALSE(visited.has_value());
  EXPECT_EQ(visited.error().storage().kind(), StorageErrorKind::TableNotFound);
}

// A leaf cached under its neighbour's id: the run that comes to it from the leaf
// before refuses it as the plain get does.
TEST_F(ReadTxnManyRunTest, PageUnderAnotherIdIsRefusedOnTheSharedPath) {
  commit_table("t", 400, 100);
  const std::vector<std::uint32_t> leaves = children_of(root_of("t"));
  ASSERT_GE(leaves.size(), 3u);
  auto first_key_of = [&](std::uint32_t leaf) {
    const page::PageBody body = body_of(leaf);
    auto cell = page::leaf_read_cell(body, 0);
    EXPECT_TRUE(cell.has_value());
    return Bytes(cell->key.begin(), cell->key.end());
  };
  const Bytes before = first_key_of(leaves[0]);
  const Bytes damaged = first_key_of(leaves[1]);
  cache_as(leaves[1], body_of(leaves[2]));

  {
    ReadTxn plain(*manager, nullptr);
    auto got = plain.snapshot_get("t", damaged);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), StorageErrorKind::DatabaseCorrupted);
  }
  const std::vector<std::span<const std::uint8_t>> views{before, damaged};
  ReadTxn r(*manager, nullptr);
  std::size_t visits = 0;
  auto visited = snapshot_get_many(
      r, "t", views,
      [&](std::size_t, std::optional<std::span<const std::uint8_t>>) -> VisitorAnswer<bool> {
        ++visits;
        return true;
      });
  EXPECT_EQ(visits, 1u);
  ASSERT_FALSE(visited.has_value());
  EXPECT_EQ(visited.error().storage().kind(), StorageErrorKind::DatabaseCorrupted);
}

}  // namespace
}  // namespace keldorn::txn
