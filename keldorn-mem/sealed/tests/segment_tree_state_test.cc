/*
 * Checks how a stored segment tree is judged from its keys: key 0 holds the number of chunks, and
 * the chunks follow from key 1. Each parameterised case writes one arrangement in a transaction,
 * commits it, and then asks for the state through the database. A tree that exists but does not
 * match its count is Partial, and a missing tree is Absent; both are ordinary results, not errors.
 */
#include "keldorn-mem/sealed/segment_tree_state.h"

#include <gtest/gtest.h>

#include <optional>

#include "keldorn-txn/commit.h"
#include "keldorn-txn/write_txn_delete.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"
#include "keldorn/tests/database_test_support.h"

namespace keldorn::mem {
namespace {

constexpr std::string_view kTree = "__annseg_r7__memory_atoms_d4_cosine_enc";

// Big-endian, so that byte order of the keys equals numeric order: 258 becomes 00 00 01 02.
std::vector<std::uint8_t> key_of(std::uint32_t index) {
  return {static_cast<std::uint8_t>(index >> 24), static_cast<std::uint8_t>(index >> 16),
          static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)};
}

// Little-endian, the opposite of the keys: 65537 becomes 01 00 01 00. Using one helper for the
// other would write a different number.
std::vector<std::uint8_t> count_of(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
          static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
}

struct TreeCase {
  std::string name;
  std::optional<std::vector<std::uint8_t>> count;  // none: no count key
  // Chunk keys to write, starting at 1, since 0 is the count's own key.
  std::vector<std::uint32_t> chunks;
  SegmentTreeState expected;
};

class SegmentTreeStateTest : public keldorn::testing::DatabaseTest,
                             public ::testing::WithParamInterface<TreeCase> {};

TEST_P(SegmentTreeStateTest, JudgesTheTreeByItsCountAndChunkKeys) {
  auto db = create();
  ASSERT_TRUE(db);
  auto txn = db->begin_write();
  ASSERT_TRUE(txn) << txn.error().message();
  ASSERT_TRUE(txn::create_table(*txn, kTree));
  const TreeCase& c = GetParam();
  if (c.count) {
    ASSERT_TRUE(txn::table_insert(*txn, kTree, key_of(0), *c.count, false));
  }
  const std::vector<std::uint8_t> chunk(3000, 0xAB);  // an overflow value
  for (auto index : c.chunks) {
    ASSERT_TRUE(txn::table_insert(*txn, kTree, key_of(index), chunk, false));
  }
  ASSERT_TRUE(txn::commit(std::move(*txn)));
  auto state = sealed_segment_tree_state(*db, kTree);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(*state, c.expected);
}

// Several cases would look complete to a looser check. The low 16 bits of 65537 are 1, and chunk 1
// is there; the first four of the five count bytes also read as 1. A count of zero has no chunk to
// miss, yet it is still Partial.
INSTANTIATE_TEST_SUITE_P(
    Trees, SegmentTreeStateTest,
    ::testing::Values(TreeCase{"ThreeOfThree", count_of(3), {1, 2, 3}, SegmentTreeState::Complete},
                      TreeCase{"ChunkTwoMissing", count_of(3), {1, 3}, SegmentTreeState::Partial},
                      TreeCase{"NoCount", std::nullopt, {1}, SegmentTreeState::Partial},
                      TreeCase{"CountZero", count_of(0), {}, SegmentTreeState::Partial},
                      TreeCase{"Count65537", count_of(65537), {1}, SegmentTreeState::Partial},
                      TreeCase{"CountFiveBytes",
                               std::vector<std::uint8_t>{1, 0, 0, 0, 0},
                               {1},
                               SegmentTreeState::Partial}),
    [](const auto& info) { return info.param.name; });

class SegmentTreeAbsentTest : public keldorn::testing::DatabaseTest {};

// No table is created here, unlike in the CountZero case, where the tree exists but holds no
// chunks.
TEST_F(SegmentTreeAbsentTest, TreeThatDoesNotExistIsAbsent) {
  auto db = create();
  ASSERT_TRUE(db);
  auto state = sealed_segment_tree_state(*db, kTree);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(*state, SegmentTreeState::Absent);
}

}  // namespace
}  // namespace keldorn::mem
