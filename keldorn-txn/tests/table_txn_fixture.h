// Shared helpers of the tests of table operations inside a write transaction: a fresh
// database, numbered keys and patterned values, a committed table to start from, and
// direct looks at a stored cell and the overflow chain it names.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "keldorn-buffer/btree_insert.h"
#include "keldorn-buffer/checked_decode.h"
#include "keldorn-buffer/cursor.h"
#include "keldorn-io/memory_page_io.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-page/overflow.h"
#include "keldorn-txn/tests/publish_stub.h"
#include "keldorn-txn/tests/txn_fixture.h"
#include "keldorn-txn/write_txn.h"
#include "keldorn-txn/write_txn_pages.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::txn::testing {

using Bytes = std::vector<std::uint8_t>;

// "k" and six digits: numbered keys sort by number.
inline Bytes key_of(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "k%06d", i);
  return bytes(text);
}

inline Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
  return out;
}

// Page for page the same plaintext in two databases' files below the high-water mark
// they must share (keys, values, checksums and merkle digests), and the same root digest.
// With `written_by_theirs_only`, an id `theirs` never wrote is not compared: a page
// written before a commit and then released keeps what was written there until its id
// is used again.
inline void expect_same_committed_pages(TxnManager& ours, TxnManager& theirs,
                                        bool written_by_theirs_only = false) {
  const CommitSlot a_slot = current_commit(ours);
  const CommitSlot b_slot = current_commit(theirs);
  ASSERT_EQ(a_slot.high_water, b_slot.high_water);
  EXPECT_EQ(a_slot.merkle_digest, b_slot.merkle_digest);
  for (std::uint32_t id = 0; id < a_slot.high_water; ++id) {
    auto a =
        buffer::checked_decode_page(*ours.storage, id, io::page_slot_offset(id), ours.page_keys());
    auto b = buffer::checked_decode_page(*theirs.storage, id, io::page_slot_offset(id),
                                         theirs.page_keys());
    if (written_by_theirs_only && !b) continue;
    ASSERT_EQ(a.has_value(), b.has_value()) << "page " << id;
    if (a) {
      EXPECT_TRUE(std::equal((*a)->bytes.begin(), (*a)->bytes.end(), (*b)->bytes.begin()))
          << "page " << id;
    }
  }
}

struct StoredCell {
  page::ValType val_type = page::ValType::Inline;
  Bytes value;  // the inline bytes or the 8-byte reference
};

class TableTxnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = std::make_shared<io::MemoryPageIo>();
    manager = create_on(file);
    ASSERT_NE(manager, nullptr);
  }

  WriteTxn begin(buffer::SharedCancelFlag cancel = nullptr) {
    auto txn = begin_write(*manager, std::move(cancel));
    EXPECT_TRUE(txn.has_value()) << txn.error().message();
    return std::move(*txn);
  }

  // Table `name` with keys 0..count-1 whose values are pattern(value_size, i),
  // committed.
  void commit_table(std::string_view name, int count, std::size_t value_size) {
    WriteTxn txn = begin();
    ASSERT_TRUE(create_table(txn, name).has_value());
    for (int i = 0; i < count; ++i) {
      auto put = table_insert(txn, name, key_of(i), pattern(value_size, std::uint8_t(i)), false);
      ASSERT_TRUE(put.has_value()) << put.error().message();
    }
    publish(std::move(txn));
  }

  static Bytes get(WriteTxn& txn, std::string_view table, const Bytes& key) {
    auto got = table_get(txn, table, key);
    EXPECT_TRUE(got.has_value()) << got.error().message();
    return got && *got ? **got : Bytes{};
  }

  // The cell stored under the key, read straight from the leaf.
  static std::optional<StoredCell> cell_of(WriteTxn& txn, std::string_view table,
                                           const Bytes& key) {
    auto record = open_table_record(txn, table);
    EXPECT_TRUE(record.has_value());
    TxnTreeContext ctx(txn);
    auto leaf = buffer::find_leaf(ctx, (*record)->root, key);
    EXPECT_TRUE(leaf.has_value());
    auto found = leaf_get_hinted(txn.pages, *leaf, key, {});
    EXPECT_TRUE(found.has_value());
    if (!found->found) return std::nullopt;
    return StoredCell{found->val_type, Bytes(found->value.begin(), found->value.end())};
  }

  // The page ids of the chain the reference names.
  static std::vector<std::uint32_t> chain_of(WriteTxn& txn, const Bytes& reference) {
    auto ref = page::decode_overflow_ref(reference);
    EXPECT_TRUE(ref.has_value());
    std::vector<std::uint32_t> ids;
    for (std::uint32_t p = ref->first_page; p != 0 && ids.size() < 1000;) {
      EXPECT_TRUE(txn_fetch_page(txn, p).has_value());
      ids.push_back(p);
      p = page::right_child(*txn.pages.at(p));
    }
    return ids;
  }

  // Writes a cell that counts as absent under the key.
  static void put_absent(WriteTxn& txn, std::string_view table, const Bytes& key) {
    OpenTable& tree = *open_table_record(txn, table).value();
    auto position = descend_for_insert(txn, tree, key);
    ASSERT_TRUE(position.has_value());
    TxnTreeContext ctx(txn);
    ASSERT_TRUE(buffer::btree_upsert(tree, ctx, key, page::ValType::Absent, {},
                                     std::move(position->path), position->leaf)
                    .has_value());
  }

  static bool contains(const std::vector<std::uint32_t>& list, std::uint32_t id) {
    return std::find(list.begin(), list.end(), id) != list.end();
  }

  std::shared_ptr<io::MemoryPageIo> file;
  ManagerHandle manager;
};

}  // namespace keldorn::txn::testing
