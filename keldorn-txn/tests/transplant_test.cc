// An old, validly authenticated page written back over its slot: the slot held a leaf
// of table "b" at an earlier commit and now holds a leaf of table "a". The MAC accepts
// the old image, so only the descent's own checks stand between a read of "a" and the
// rows of "b".
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include "keldorn-io/page_io.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/page_walk.h"
#include "keldorn-txn/read_txn_many.h"
#include "keldorn-txn/tests/walk_fixture.h"

namespace keldorn::txn {
namespace {

using testing::Bytes;
using testing::walk_key;

class TransplantTest : public testing::WalkTest {
 protected:
  // The leaves of a table whose root is a branch (two levels, as these tables have).
  std::vector<std::uint32_t> leaves_of(std::string_view table) {
    return children_of(root_of(table));
  }

  io::PageSlot raw_slot(std::uint32_t id) {
    io::PageSlot slot{};
    EXPECT_TRUE(manager->storage->read_page(io::page_slot_offset(id), slot).has_value());
    return slot;
  }

  void write_raw_slot(std::uint32_t id, const io::PageSlot& slot) {
    ASSERT_TRUE(manager->storage->write_page(io::page_slot_offset(id), slot).has_value());
    manager->pool.sieve_remove(id);
  }

  // Keys walk_key(from..from+count-1) into `table`, created first when `create` is
  // set, through the real commit, so released pages come back for reuse.
  void insert_rows(std::string_view table, int from, int count, bool create = false) {
    auto txn = begin_write(*manager, nullptr);
    ASSERT_TRUE(txn.has_value());
    if (create) {
      ASSERT_TRUE(create_table(*txn, table).has_value());
    }
    for (int i = from; i < from + count; ++i) {
      ASSERT_TRUE(table_insert(*txn, table, walk_key(i), Bytes(200, 1), false));
    }
    auto committed = commit(std::move(*txn));
    ASSERT_TRUE(committed.has_value()) << committed.error().message();
  }

  void drop(std::string_view table) {
    auto txn = begin_write(*manager, nullptr);
    ASSERT_TRUE(txn.has_value());
    ASSERT_TRUE(drop_table(*txn, table).has_value());
    auto committed = commit(std::move(*txn));
    ASSERT_TRUE(committed.has_value()) << committed.error().message();
  }
};

TEST_F(TransplantTest, AnotherTablesOldLeafIsRefusedByEveryRead) {
  // Table "b" lives far above "a" in key order, so its leaves fall outside every
  // separator range of "a" that has an upper end.
  insert_rows("a", 0, 300, true);
  insert_rows("b", 500000, 300, true);
  std::map<std::uint32_t, io::PageSlot> old_b;
  for (std::uint32_t id : leaves_of("b")) old_b.emplace(id, raw_slot(id));
  drop("b");

  // Grow "a" until one of its leaves sits on a page "b" once held.
  std::optional<std::uint32_t> reused;
  for (int round = 0; round < 20 && !reused; ++round) {
    insert_rows("a", 1000 + round * 200, 200);
    // The first and last leaf are bounded on one side only (the table's key range
    // is recorded nowhere), so the case takes a leaf between two separators.
    const std::vector<std::uint32_t> leaves = leaves_of("a");
    for (std::size_t i = 1; i + 1 < leaves.size(); ++i) {
      if (old_b.contains(leaves[i])) reused = leaves[i];
    }
  }
  ASSERT_TRUE(reused.has_value()) << "no page of b was reused by a";
  const page::PageBody current = body_of(*reused);
  auto first = page::leaf_read_cell(current, 0);
  ASSERT_TRUE(first.has_value());
  const Bytes key_in_leaf(first->key.begin(), first->key.end());
  const io::PageSlot genuine = raw_slot(*reused);

  write_raw_slot(*reused, old_b.at(*reused));
  {
    // Both reads of one snapshot: a refused page is not remembered as checked.
    ReadTxn r(*manager, nullptr);
    for (int read = 0; read < 2; ++read) {
      auto got = r.snapshot_get("a", key_in_leaf);
      ASSERT_FALSE(got.has_value()) << "the transplanted leaf was read as a's, read " << read;
      EXPECT_EQ(got.error().kind(), StorageErrorKind::DatabaseCorrupted) << got.error().message();
    }
  }
  {
    // A run of gets that comes to the leaf from the one before it on a shared path.
    const std::vector<std::uint32_t> leaves = leaves_of("a");
    const auto at = std::find(leaves.begin(), leaves.end(), *reused);
    ASSERT_NE(at, leaves.begin());
    const page::PageBody before_body = body_of(*(at - 1));
    auto before = page::leaf_read_cell(before_body, 0);
    ASSERT_TRUE(before.has_value());
    const Bytes key_before(before->key.begin(), before->key.end());
    const std::vector<std::span<const std::uint8_t>> keys{key_before, key_in_leaf};
    ReadTxn r(*manager, nullptr);
    std::size_t visits = 0;
    auto got = snapshot_get_many(
        r, "a", keys,
        [&](std::size_t, std::optional<std::span<const std::uint8_t>>) -> VisitorAnswer<bool> {
          ++visits;
          return true;
        });
    EXPECT_EQ(visits, 1u);
    ASSERT_FALSE(got.has_value()) << "the transplanted leaf was read as a's by a run of gets";
    EXPECT_EQ(got.error().storage().kind(), StorageErrorKind::DatabaseCorrupted);
  }
  {
    ReadTxn r(*manager, nullptr);
    auto walked = walk_table_pages(r, "a");
    ASSERT_FALSE(walked.has_value());
    EXPECT_EQ(walked.error().kind(), StorageErrorKind::DatabaseCorrupted);
  }
  {
    auto txn = begin_write(*manager, nullptr);
    ASSERT_TRUE(txn.has_value());
    for (int read = 0; read < 2; ++read) {
      auto got = table_get(*txn, "a", key_in_leaf);
      ASSERT_FALSE(got.has_value()) << "read " << read;
      EXPECT_EQ(got.error().kind(), StorageErrorKind::DatabaseCorrupted);
    }
  }

  // The genuine page back in place reads as before.
  write_raw_slot(*reused, genuine);
  ReadTxn r(*manager, nullptr);
  auto got = r.snapshot_get("a", key_in_leaf);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_TRUE(got->has_value());
}

}  // namespace
}  // namespace keldorn::txn
