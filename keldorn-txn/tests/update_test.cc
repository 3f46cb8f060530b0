// In-place value updates and batch replacement: inline values changed inside the
// copied leaf, overflow values rewritten as fresh chains with their digest, the walk's
// copy-once behaviour, its stops and counts, poisoning once the walk has begun, and
// update_rows replacing values of any length and releasing the chains it orphaned.

#include <gtest/gtest.h>

#include "keldorn-buffer/overflow_chain.h"
#include "keldorn-txn/read_scope.h"
#include "keldorn-txn/tests/table_txn_fixture.h"
#include "keldorn-txn/write_txn_update.h"

namespace keldorn::txn {
namespace {

using testing::Bytes;
using testing::bytes;
using testing::key_of;
using testing::pattern;

class UpdateTest : public testing::TableTxnTest {
 protected:
  static std::uint64_t walk(WriteTxn& txn, const Bytes& start, UpdateValueVisitor visitor) {
    auto n = update_value(txn, "t", start, visitor);
    EXPECT_TRUE(n.has_value()) << (n ? "" : n.error().storage().message());
    return n.value_or(0);
  }
};

bool same(std::span<const std::uint8_t> a, const Bytes& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Adds one to the first byte of every value.
VisitorAnswer<UpdateVerdict> bump(std::span<const std::uint8_t>, std::span<std::uint8_t> value) {
  value[0] = static_cast<std::uint8_t>(value[0] + 1);
  return UpdateVerdict::Changed;
}

TEST_F(UpdateTest, InlineValuesChangeInsideTheCopiedLeaf) {
  commit_table("t", 400, 100);  // several leaves
  WriteTxn txn = begin();
  ASSERT_TRUE(open_table(txn, "t").has_value());
  const std::uint32_t committed_root = txn.open_tables.at("t").root;
  std::vector<Bytes> seen;
  auto visitor = [&](std::span<const std::uint8_t> key,
                     std::span<std::uint8_t> value) -> VisitorAnswer<UpdateVerdict> {
    seen.emplace_back(key.begin(), key.end());
    EXPECT_EQ(value.size(), 100u);
    return bump(key, value);
  };
  EXPECT_EQ(walk(txn, key_of(10), visitor), 390u);
  EXPECT_EQ(seen.front(), key_of(10));
  EXPECT_EQ(seen.back(), key_of(399));
  EXPECT_EQ(txn.change_count, 1u);
  EXPECT_NE(txn.open_tables.at("t").root, committed_root);
  for (int i : {0, 9, 10, 200, 399}) {
    Bytes want = pattern(100, std::uint8_t(i));
    if (i >= 10) want[0] = static_cast<std::uint8_t>(want[0] + 1);
    EXPECT_EQ(get(txn, "t", key_of(i)), want) << i;
  }

  // A second walk finds every leaf already copied.
  const std::size_t allocated = txn.alloc.allocated_pages.size();
  EXPECT_EQ(walk(txn, {}, bump), 400u);
  EXPECT_EQ(txn.alloc.allocated_pages.size(), allocated);
  EXPECT_EQ(get(txn, "t", key_of(10))[0], std::uint8_t(pattern(100, 10)[0] + 2));
}

TEST_F(UpdateTest, VerdictsStopsAndEmptyRanges) {
  commit_table("t", 20, 30);
  WriteTxn txn = begin();
  ASSERT_TRUE(open_table(txn, "t").has_value());
  const std::uint32_t root = txn.open_tables.at("t").root;

  // Past the last key, nothing is visited or copied.
  int calls = 0;
  auto count = [&](std::span<const std::uint8_t>,
                   std::span<std::uint8_t>) -> VisitorAnswer<UpdateVerdict> {
    return ++calls, UpdateVerdict::Changed;
  };
  EXPECT_EQ(walk(txn, key_of(99), count), 0u);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(txn.open_tables.at("t").root, root);
  EXPECT_TRUE(txn.alloc.allocated_pages.empty());

  // Stop on the first entry: nothing counted, yet the leaf has been copied.
  auto stop = [](std::span<const std::uint8_t>,
                 std::span<std::uint8_t>) -> VisitorAnswer<UpdateVerdict> {
    return UpdateVerdict::Stop;
  };
  EXPECT_EQ(walk(txn, {}, stop), 0u);
  EXPECT_NE(txn.open_tables.at("t").root, root);
  EXPECT_EQ(txn.change_count, 0u);

  // Keep on an inline value still leaves the bytes the visitor wrote; an unknown byte
  // counts as Changed; Stop ends before its successors.
  auto mixed = [](std::span<const std::uint8_t> key,
                  std::span<std::uint8_t> value) -> VisitorAnswer<UpdateVerdict> {
    value[0] = 0xEE;
    if (same(key, key_of(2))) return UpdateVerdict::Keep;
    if (same(key, key_of(4))) return UpdateVerdict::Stop;
    return static_cast<UpdateVerdict>(7);
  };
  EXPECT_EQ(walk(txn, key_of(1), mixed), 2u);  // keys 1 and 3
  EXPECT_EQ(get(txn, "t", key_of(2))[0], 0xEE);
  EXPECT_EQ(get(txn, "t", key_of(4))[0], 0xEE);
  EXPECT_EQ(get(txn, "t", key_of(5)), pattern(30, 5));

  // An empty table.
  ASSERT_TRUE(create_table(txn, "empty").has_value());
  EXPECT_EQ(update_value(txn, "empty", {}, bump).value(), 0u);
}

TEST_F(UpdateTest, ChangedOverflowValueIsRewrittenAsAFreshChain) {
  WriteTxn setup = begin();
  ASSERT_TRUE(create_table(setup, "t").has_value());
  ASSERT_TRUE(table_insert(setup, "t", key_of(1), pattern(8093, 1), false).has_value());
  ASSERT_TRUE(table_insert(setup, "t", key_of(2), pattern(3000, 2), false).has_value());
  ASSERT_TRUE(table_insert(setup, "t", key_of(3), bytes("inline"), false).has_value());
  testing::publish(std::move(setup));

  WriteTxn txn = begin();
  const Bytes old_ref = cell_of(txn, "t", key_of(1))->value;
  const auto old_chain = chain_of(txn, old_ref);
  ASSERT_EQ(old_chain.size(), 2u);
  const auto kept_chain = chain_of(txn, cell_of(txn, "t", key_of(2))->value);

  auto visitor = [](std::span<const std::uint8_t> key,
                    std::span<std::uint8_t> value) -> VisitorAnswer<UpdateVerdict> {
    value[0] ^= 0xFF;
    value[value.size() - 1] ^= 0xFF;
    // Key 2 is answered Keep although its buffer was written.
    return same(key, key_of(2)) ? UpdateVerdict::Keep : UpdateVerdict::Changed;
  };
  EXPECT_EQ(walk(txn, {}, visitor), 2u);

  Bytes want = pattern(8093, 1);
  want[0] ^= 0xFF;
  want[8092] ^= 0xFF;
  EXPECT_EQ(get(txn, "t", key_of(1)), want);
  EXPECT_EQ(get(txn, "t", key_of(2)), pattern(3000, 2));
  const auto cell = cell_of(txn, "t", key_of(1));
  ASSERT_EQ(cell->val_type, page::ValType::Overflow);
  const auto ref = page::decode_overflow_ref(cell->value).value();
  EXPECT_EQ(ref.length, 8093u);
  const auto chain = chain_of(txn, cell->value);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_NE(chain[0], old_chain[0]);
  EXPECT_EQ(page::overflow_payload_length(*txn.pages.at(chain[0])), 8092u);
  EXPECT_EQ(page::overflow_payload_length(*txn.pages.at(chain[1])), 1u);
  auto hasher = buffer::overflow_digest_hasher(8093);
  hasher.update(want);
  std::array<std::uint8_t, page::MERKLE_DIGEST_SIZE> digest{};
  hasher.finalize(digest);
  const auto& head = txn.pages.at(chain[0])->bytes;
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), head.begin() + 36));
  for (std::uint32_t id : old_chain) EXPECT_TRUE(contains(txn.freed_pages, id));
  for (std::uint32_t id : kept_chain) EXPECT_FALSE(contains(txn.freed_pages, id));
  EXPECT_EQ(chain_of(txn, cell_of(txn, "t", key_of(2))->value), kept_chain);
}

TEST_F(UpdateTest, AbsentEntriesAreCountedButNeverShown) {
  commit_table("t", 5, 10);
  WriteTxn txn = begin();
  put_absent(txn, "t", key_of(2));
  ReadScope scope = open_read_scope(manager->manager_id);
  std::vector<Bytes> seen;
  auto visitor = [&](std::span<const std::uint8_t> key,
                     std::span<std::uint8_t>) -> VisitorAnswer<UpdateVerdict> {
    seen.emplace_back(key.begin(), key.end());
    return UpdateVerdict::Keep;
  };
  EXPECT_EQ(walk(txn, {}, visitor), 0u);
  close_read_scope(scope.counter, manager->manager_id);
  EXPECT_EQ(seen, (std::vector<Bytes>{key_of(0), key_of(1), key_of(3), key_of(4)}));
  EXPECT_EQ(scope.counter->value(), 5u);
}

TEST_F(UpdateTest, FailuresPoisonOnceTheWalkHasBegun) {
  commit_table("t", 5, 10);
  {
    // Cancelled before the call: refused, the transaction stays live.
    auto flag = std::make_shared<buffer::CancelFlag>(1);
    WriteTxn txn = begin(flag);
    EXPECT_EQ(update_value(txn, "t", {}, bump).error().storage().kind(),
              StorageErrorKind::Interrupted);
    EXPECT_EQ(txn.state, kTxnLive);
  }
  {
    // Cancelled during the walk: state 0.
    auto flag = std::make_shared<buffer::CancelFlag>(0);
    WriteTxn txn = begin(flag);
    auto cancel = [&](std::span<const std::uint8_t>,
                      std::span<std::uint8_t>) -> VisitorAnswer<UpdateVerdict> {
      return flag->store(1), UpdateVerdict::Changed;
    };
    EXPECT_EQ(update_value(txn, "t", {}, cancel).error().storage().kind(),
              StorageErrorKind::Interrupted);
    EXPECT_EQ(txn.state, kTxnCancelled);
  }
  {
    // Cancelled at the last entry: the change is in place, the answer Interrupted.
    auto flag = std::make_shared<buffer::CancelFlag>(0);
    WriteTxn txn = begin(flag);
    auto cancel = [&](std::span<const std::uint8_t> key,
                      std::span<std::uint8_t> value) -> VisitorAnswer<UpdateVerdict> {
      return flag->store(1), bump(key, value);
    };
    EXPECT_EQ(update_value(txn, "t", key_of(4), cancel).error().storage().kind(),
              StorageErrorKind::Interrupted);
    EXPECT_EQ(txn.state, kTxnCancelled);
    EXPECT_EQ(txn.change_count, 1u);
    flag->store(0);
    txn.state = kTxnLive;  // to read it back
    EXPECT_EQ(get(txn, "t", key_of(4))[0], std::uint8_t(pattern(10, 4)[0] + 1));
    // update_rows refuses a set flag before any page changed.
    flag->store(1);
    std::vector<BatchPair> pairs = {{key_of(1), bytes("v")}};
    EXPECT_EQ(update_rows(txn, "t", pairs).error().kind(), StorageErrorKind::Interrupted);
    EXPECT_EQ(txn.state, kTxnLive);
  }
  {
    // The visitor's own failure: reported as such, state 2.
    WriteTxn txn = begin();
    auto refuse = [](std::span<const std::uint8_t>,
                     std::span<std::uint8_t>) -> VisitorAnswer<UpdateVerdict> {
      return std::unexpected(VisitorFailed{});
    };
    auto r = update_value(txn, "t", {}, refuse);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_visitor_failure());
    EXPECT_EQ(txn.state, kTxnFailed);
    EXPECT_EQ(update_value(txn, "t", {}, bump).error().storage().kind(),
              StorageErrorKind::TransactionFailed);
  }
  {
    // A budget too small for the third value: state 2, the first two are changed.
    WriteTxn txn = begin();
    txn.read_budget = new_read_budget(100, 25);
    auto r = update_value(txn, "t", {}, bump);
    EXPECT_EQ(r.error().storage().kind(), StorageErrorKind::ReadBudgetExceeded);
    EXPECT_EQ(txn.state, kTxnFailed);
  }
}

TEST_F(UpdateTest, UpdateRowsReplacesValuesOfAnyLength) {
  WriteTxn setup = begin();
  ASSERT_TRUE(create_table(setup, "t").has_value());
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(
        table_insert(setup, "t", key_of(i), pattern(i == 7 ? 5000 : 50, std::uint8_t(i)), false)
            .has_value());
  }
  testing::publish(std::move(setup));

  WriteTxn txn = begin();
  const auto old_chain = chain_of(txn, cell_of(txn, "t", key_of(7))->value);
  std::vector<BatchPair> pairs = {
      {key_of(3), pattern(4000, 3)},   // inline -> chain
      {key_of(7), bytes("short")},     // chain -> inline
      {key_of(150), bytes("middle")},  // another leaf
      {key_of(299), pattern(60, 9)},
  };
  EXPECT_EQ(update_rows(txn, "t", pairs).value(), 4u);
  EXPECT_EQ(txn.change_count, 1u);
  EXPECT_EQ(get(txn, "t", key_of(3)), pattern(4000, 3));
  EXPECT_EQ(cell_of(txn, "t", key_of(3))->val_type, page::ValType::Overflow);
  EXPECT_EQ(cell_of(txn, "t", key_of(3))->value.size(), 8u);
  EXPECT_EQ(get(txn, "t", key_of(7)), bytes("short"));
  EXPECT_EQ(cell_of(txn, "t", key_of(7))->val_type, page::ValType::Inline);
  for (std::uint32_t id : old_chain) EXPECT_TRUE(contains(txn.freed_pages, id));
  EXPECT_EQ(get(txn, "t", key_of(150)), bytes("middle"));
  EXPECT_EQ(get(txn, "t", key_of(299)), pattern(60, 9));
  EXPECT_EQ(get(txn, "t", key_of(4)), pattern(50, 4));
  EXPECT_EQ(txn.open_tables.at("t").entry_count, 300u);
}

TEST_F(UpdateTest, UpdateRowsWithAbsentKeysAndBadPairs) {
  commit_table("t", 10, 10);
  {
    WriteTxn txn = begin();
    // An absent key counts; its new chain is released again.
    std::vector<BatchPair> pairs = {{key_of(500), pattern(3000, 1)}};
    EXPECT_EQ(update_rows(txn, "t", pairs).value(), 1u);
    EXPECT_EQ(txn.change_count, 0u);
    EXPECT_EQ(table_get(txn, "t", key_of(500)).value(), std::nullopt);
    ASSERT_FALSE(txn.alloc.allocated_pages.empty());
    int chain_pages = 0;
    for (std::uint32_t id : txn.alloc.allocated_pages) {
      if (page::page_type(*txn.pages.at(id)) != std::uint16_t(page::PageType::Overflow)) continue;
      ++chain_pages;
      EXPECT_TRUE(contains(txn.freed_pages, id));
    }
    EXPECT_EQ(chain_pages, 1);
  }
  {
    // A key too large before any page was taken: refused, still live.
    WriteTxn txn = begin();
    std::vector<BatchPair> pairs = {{Bytes(2049, 'k'), bytes("v")}};
    auto r = update_rows(txn, "t", pairs);
    EXPECT_EQ(r.error().kind(), StorageErrorKind::KeyTooLarge);
    EXPECT_EQ(r.error().size(), 2049u);
    EXPECT_EQ(r.error().max(), 2048u);
    EXPECT_EQ(txn.state, kTxnLive);
  }
  {
    // The same after an earlier pair wrote a chain: state 2.
    WriteTxn txn = begin();
    std::vector<BatchPair> pairs = {{key_of(1), pattern(3000, 1)}, {Bytes(2049, 'z'), bytes("v")}};
    EXPECT_EQ(update_rows(txn, "t", pairs).error().kind(), StorageErrorKind::KeyTooLarge);
    EXPECT_EQ(txn.state, kTxnFailed);
    // An empty batch answers 0 whatever the state.
    EXPECT_EQ(update_rows(txn, "t", {}).value(), 0u);
  }
}

}  // namespace
}  // namespace keldorn::txn
