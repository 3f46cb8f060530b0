// Table values and deletes: key and value limits, the inline and chain thresholds,
// chains released on replace and delete, broken chains refused, hinted lookups, and
// the delete fast path inside the cached leaf.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>

#include "keldorn-base/bytes.h"
#include "keldorn-buffer/btree_cow.h"
#include "keldorn-buffer/cursor.h"
#include "keldorn-page/overflow.h"
#include "keldorn-txn/tests/txn_fixture.h"
#include "keldorn-txn/write_txn_delete.h"
#include "keldorn-txn/write_txn_pages.h"
#include "keldorn-txn/write_txn_release.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::txn {
namespace {

using testing::create_on;

using testing::bytes;

// A zero-filled buffer that costs nothing until touched: anonymous memory, in huge
// pages where the kernel offers them, so that reading a gigabyte of it takes a few
// hundred faults instead of a quarter million.
struct LazyBuffer {
  explicit LazyBuffer(std::size_t n) : size(n) {
    void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    data = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
    if (data != nullptr) ::madvise(data, n, MADV_HUGEPAGE);
  }
  ~LazyBuffer() {
    if (data != nullptr) ::munmap(data, size);
  }
  std::span<const std::uint8_t> span() const { return {data, size}; }
  std::uint8_t* data;
  std::size_t size;
};

class ValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = std::make_shared<io::MemoryPageIo>();
    manager = create_on(file);
    ASSERT_NE(manager, nullptr);
    txn.emplace(std::move(begin_write(*manager, nullptr).value()));
    ASSERT_TRUE(create_table(*txn, "t").has_value());
  }
  OpenTable& table() { return txn->open_tables.at("t"); }
  // The stored cell of `key`.
  page::LeafCell cell(std::span<const std::uint8_t> key) {
    TxnTreeContext ctx(*txn);
    auto leaf = buffer::find_leaf(ctx, table().root, key).value();
    const auto& body = *txn->pages.at(leaf);
    return page::leaf_read_cell(body, page::leaf_search(body, key).value().index).value();
  }
  std::shared_ptr<io::MemoryPageIo> file;
  ManagerHandle manager;
  std::optional<WriteTxn> txn;
};

TEST_F(ValuesTest, KeyAndValueLimits) {
  const std::vector<std::uint8_t> long_key(2049, 'k');
  LazyBuffer too_big(std::size_t{1073741825});
  auto key_error = table_insert(*txn, "t", long_key, too_big.span(), false).error();
  EXPECT_EQ(key_error.message(), "key too large: 2049 bytes (max 2048)");  // the key first
  auto value_error = table_insert(*txn, "t", bytes("k"), too_big.span(), false).error();
  EXPECT_EQ(value_error.message(), "value too large: 1073741825 bytes (max 1073741824)");
  EXPECT_EQ(txn->state, kTxnLive);

  // The largest key with the largest value (a smaller one under the address sanitizer,
  // where staging 1 GiB takes too long; the limits above are exact either way).
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::size_t kLargest = std::size_t{1} << 26;
#else
  constexpr std::size_t kLargest = std::size_t{1} << 30;
#endif
  const std::vector<std::uint8_t> max_key(2048, 'm');
  LazyBuffer largest(kLargest);
  ASSERT_NE(largest.data, nullptr);
  largest.data[0] = 1;
  largest.data[largest.size - 1] = 2;
  ASSERT_TRUE(table_insert(*txn, "t", max_key, largest.span(), false).value());
  auto stored = cell(max_key);
  EXPECT_EQ(stored.val_type, page::ValType::Overflow);
  auto ref = page::decode_overflow_ref(stored.value).value();
  EXPECT_EQ(ref.length, kLargest);
  // ceil(2^30 / 8092) pages, the last one holding the final byte.
  std::size_t pages = 0;
  std::uint32_t last = 0;
  for (std::uint32_t p = ref.first_page; p != 0; p = page::right_child(*txn->pages.at(p))) {
    ++pages;
    last = p;
  }
  const std::size_t expected_pages = (kLargest + 8091) / 8092;  // 132692 for 1 GiB
  EXPECT_EQ(pages, expected_pages);
  const auto& tail = *txn->pages.at(last);
  EXPECT_EQ(page::overflow_payload_length(tail), kLargest - (expected_pages - 1) * 8092);
  EXPECT_EQ(tail.bytes[page::OVERFLOW_PAYLOAD_OFFSET + page::overflow_payload_length(tail) - 1], 2);
}

TEST_F(ValuesTest, InlineAndChainThresholds) {
  struct Case {
    std::size_t size;
    page::ValType type;
    std::size_t chain_pages;
  };
  const Case cases[] = {{0, page::ValType::Inline, 0},
                        {1920, page::ValType::Inline, 0},
                        {1921, page::ValType::Overflow, 1},
                        {8092, page::ValType::Overflow, 1},
                        {8093, page::ValType::Overflow, 2}};
  for (const auto& c : cases) {
    const auto key = bytes(fmt::format("size{}", c.size));
    const std::vector<std::uint8_t> value(c.size, static_cast<std::uint8_t>(c.size));
    const auto allocated_before = txn->alloc.allocated_pages.size();
    ASSERT_TRUE(table_insert(*txn, "t", key, value, false).value());
    EXPECT_EQ(cell(key).val_type, c.type) << c.size;
    EXPECT_EQ(table_get(*txn, "t", key).value(), value) << c.size;
    const auto chain = txn->alloc.allocated_pages.size() - allocated_before;
    EXPECT_GE(chain, c.chain_pages) << c.size;  // plus any tree page a copy needed
    if (c.type == page::ValType::Overflow) {
      // Deleting the value frees every page of its chain.
      auto ref = page::decode_overflow_ref(cell(key).value).value();
      std::vector<std::uint32_t> pages;
      for (std::uint32_t p = ref.first_page; p != 0; p = page::right_child(*txn->pages.at(p))) {
        pages.push_back(p);
      }
      EXPECT_EQ(pages.size(), c.chain_pages);
      ASSERT_TRUE(table_delete(*txn, "t", key).value());
      for (auto p : pages) {
        EXPECT_NE(std::find(txn->freed_pages.begin(), txn->freed_pages.end(), p),
                  txn->freed_pages.end());
      }
    }
  }
}

TEST_F(ValuesTest, ReplacingAChainedValueReleasesTheOldChain) {
  ASSERT_TRUE(table_insert(*txn, "t", bytes("k"), std::vector<std::uint8_t>(9000, 1), false));
  auto old_ref = page::decode_overflow_ref(cell(bytes("k")).value).value();
  EXPECT_FALSE(table_insert(*txn, "t", bytes("k"), bytes("small"), false).value());
  EXPECT_EQ(table().entry_count, 1u);
  EXPECT_NE(std::find(txn->freed_pages.begin(), txn->freed_pages.end(), old_ref.first_page),
            txn->freed_pages.end());
  EXPECT_EQ(table_get(*txn, "t", bytes("k")).value(), bytes("small"));
}

TEST_F(ValuesTest, BrokenChainsAreNotFreed) {
  // A chain whose second page points back at its head.
  ASSERT_TRUE(table_insert(*txn, "t", bytes("loop"), std::vector<std::uint8_t>(9000, 3), false));
  auto ref = page::decode_overflow_ref(cell(bytes("loop")).value).value();
  const std::uint32_t second = page::right_child(*txn->pages.at(ref.first_page));
  auto body = buffer::mutable_page(txn->pages, second).value();
  page::set_right_child(*body, ref.first_page);
  auto err = free_overflow_chain(*txn, ref.first_page, nullptr).error();
  EXPECT_EQ(err.message(), fmt::format("corrupted overflow chain: cycle or duplicate reference "
                                       "to page {}",
                                       ref.first_page));
  page::set_right_child(*body, 0);

  // Two cells that share one chain.
  ASSERT_TRUE(table_insert(*txn, "t", bytes("twin"), bytes("x"), false));
  TxnTreeContext ctx(*txn);
  auto leaf_id = buffer::find_leaf(ctx, table().root, bytes("twin")).value();
  auto leaf = buffer::mutable_page(txn->pages, leaf_id).value();
  ASSERT_TRUE(page::leaf_put(*leaf, bytes("twin"), page::ValType::Overflow,
                             page::OverflowRef{ref.first_page, 9000}.encode())
                  .value());
  auto shared = free_table_pages(*txn, table().root).error();
  EXPECT_EQ(shared.message(), fmt::format("corrupted overflow chain: page {} is referenced more "
                                          "than once",
                                          ref.first_page));
  EXPECT_EQ(txn->state, kTxnLive);
}

TEST_F(ValuesTest, HintedLookupFindsNeighbours) {
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(table_insert(*txn, "t", bytes(fmt::format("k{}", 100 + 2 * i)), bytes("v"), false));
  }
  const std::uint32_t leaf = table().root;
  struct Case {
    int hint;
    std::string key;
    bool found;
    std::uint16_t slot;
  };
  const Case cases[] = {
      {10, "k120", true, 10},  {10, "k118", true, 9},   {10, "k122", true, 11},
      {10, "k119", false, 10}, {10, "k121", false, 11}, {10, "k100", true, 0},
      {10, "k190", true, 45},  {0, "k099", false, 0},   {49, "k999", false, 50},
      {49, "k197", false, 49},
  };
  for (const auto& c : cases) {
    auto r = leaf_get_hinted(txn->pages, leaf, bytes(c.key),
                             {true, leaf, static_cast<std::uint16_t>(c.hint)})
                 .value();
    auto plain = leaf_get_hinted(txn->pages, leaf, bytes(c.key), {}).value();
    EXPECT_EQ(r.found, c.found) << c.key;
    EXPECT_EQ(r.slot, c.slot) << c.key;
    EXPECT_EQ(plain.slot, r.slot) << c.key;
  }
}

TEST_F(ValuesTest, PositionLookupsLeaveOutAHintThatKeepsMissing) {
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(table_insert(*txn, "t", bytes(fmt::format("k{}", 100 + 2 * i)), bytes("v"), false));
  }
  // In order; each answer equals a plain search of the leaf, whether the hint was tried
  // or left out.
  struct Case {
    std::string key;
    std::uint8_t misses_after;
  };
  const Case cases[] = {
      {"k120", 1},               // no hint yet
      {"k122", 0},               // beside it
      {"k124", 0}, {"k190", 1},  // tried and missed
      {"k104", 2},               // missed again: left out from now on
      {"k150", 2},               // left out, and far away
      {"k152", 0},               // left out, but the answer lands beside it: tried again
      {"k153", 0},               // absent, beside; an absent key leaves no hint
      {"k154", 1},
  };
  for (const auto& c : cases) {
    auto position = descend_for_insert(*txn, table(), bytes(c.key)).value();
    auto found = value_at_position(table(), txn->pages, position, bytes(c.key)).value();
    auto plain = leaf_get_hinted(txn->pages, position.leaf, bytes(c.key), {}).value();
    EXPECT_EQ(found.found, plain.found) << c.key;
    EXPECT_EQ(found.slot, plain.slot) << c.key;
    EXPECT_EQ(position.exact.valid, plain.found) << c.key;
    EXPECT_EQ(table().hint_misses, c.misses_after) << c.key;
    recycle_position(std::move(position));
  }
}

TEST_F(ValuesTest, DeletesTakeTheCachedLeafWhenTheyCan) {
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(table_insert(*txn, "t", bytes(fmt::format("k{}", 10000 + i)), bytes("v"), false));
  }
  ASSERT_TRUE(table_delete(*txn, "t", bytes("k10500")).value());
  ASSERT_TRUE(table().delete_path.has_value());
  const auto cached = table().delete_path->leaf;
  const auto changes = txn->change_count;
  // Absent but inside the cached leaf's range: answered there, nothing changes.
  EXPECT_FALSE(table_delete(*txn, "t", bytes("k10500")).value());
  EXPECT_EQ(txn->change_count, changes);
  ASSERT_TRUE(table_delete(*txn, "t", bytes("k10501")).value());
  EXPECT_EQ(table().delete_path->leaf, cached);
  EXPECT_EQ(table().entry_count, 1998u);
  // Deleting ascending across leaves switches to descents as the keys pass the leaf.
  for (int i = 0; i < 2000; ++i) {
    if (i == 500 || i == 501) continue;
    ASSERT_TRUE(table_delete(*txn, "t", bytes(fmt::format("k{}", 10000 + i))).value());
  }
  EXPECT_EQ(table().entry_count, 0u);
  EXPECT_EQ(table().depth, 1);
  EXPECT_EQ(page::cell_count(*txn->pages.at(table().root)), 0);
  // A missing key with the flag set still poisons.
  auto flag = std::make_shared<buffer::CancelFlag>(0);
  txn->cancel = flag;
  flag->store(1);
  txn->state = kTxnLive;
  EXPECT_EQ(table_delete(*txn, "t", bytes("nope")).error().kind(), StorageErrorKind::Interrupted);
}

TEST_F(ValuesTest, AbsentMarkedCellsReadAsAbsent) {
  ASSERT_TRUE(table_insert(*txn, "t", bytes("gone"), bytes("v"), false));
  auto leaf = buffer::mutable_page(txn->pages, table().root).value();
  ASSERT_TRUE(page::leaf_put(*leaf, bytes("gone"), page::ValType::Absent, {}).value());
  EXPECT_EQ(table_get(*txn, "t", bytes("gone")).value(), std::nullopt);
}

TEST_F(ValuesTest, ViewsAgreeWithCopiedGets) {
  // Inline values are lent from the leaf, chained ones land in the scratch, absent keys
  // leave the scratch alone; each answer equals table_get's.
  struct Case {
    const char* key;
    std::size_t size;  // SIZE_MAX: never stored
    bool lent;
  };
  const Case cases[] = {
      {"empty", 0, true},       {"small", 7, true},         {"widest-inline", 1920, true},
      {"chained", 1921, false}, {"two-pages", 9000, false}, {"missing", SIZE_MAX, false}};
  for (const auto& c : cases) {
    if (c.size == SIZE_MAX) continue;
    const std::vector<std::uint8_t> value(c.size, static_cast<std::uint8_t>(c.size % 251));
    ASSERT_TRUE(table_insert(*txn, "t", bytes(c.key), value, false).value());
  }
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> marker{9, 9};
    std::vector<std::uint8_t> scratch = marker;
    auto view = table_get_view(*txn, "t", bytes(c.key), scratch).value();
    auto copied = table_get(*txn, "t", bytes(c.key)).value();
    ASSERT_EQ(view.has_value(), copied.has_value()) << c.key;
    if (!view) {
      EXPECT_EQ(scratch, marker) << c.key;
      continue;
    }
    EXPECT_TRUE(std::equal(view->begin(), view->end(), copied->begin(), copied->end())) << c.key;
    EXPECT_EQ(view->data() == scratch.data(), !c.lent) << c.key;
  }
  // A marked-absent cell reads as absent through the view too.
  TxnTreeContext ctx(*txn);
  auto leaf_id = buffer::find_leaf(ctx, table().root, bytes("small")).value();
  auto leaf = buffer::mutable_page(txn->pages, leaf_id).value();
  ASSERT_TRUE(page::leaf_put(*leaf, bytes("small"), page::ValType::Absent, {}).value());
  std::vector<std::uint8_t> scratch;
  EXPECT_EQ(table_get_view(*txn, "t", bytes("small"), scratch).value(), std::nullopt);
}

TEST_F(ValuesTest, ViewsChargeTheReadBudget) {
  ASSERT_TRUE(table_insert(*txn, "t", bytes("a"), std::vector<std::uint8_t>(100, 1), false));
  ASSERT_TRUE(table_insert(*txn, "t", bytes("b"), std::vector<std::uint8_t>(5000, 2), false));
  txn->read_budget = new_read_budget(6000, 5050);
  std::vector<std::uint8_t> scratch;
  ASSERT_TRUE(table_get_view(*txn, "t", bytes("a"), scratch).value().has_value());
  EXPECT_EQ(txn->read_budget->remaining(), 4950u);
  // The chained value is over what remains: refused before it is read.
  EXPECT_EQ(table_get_view(*txn, "t", bytes("b"), scratch).error().kind(),
            StorageErrorKind::ReadBudgetExceeded);
  EXPECT_TRUE(scratch.empty());
  EXPECT_EQ(txn->state, kTxnLive);
}

}  // namespace
}  // namespace keldorn::txn
