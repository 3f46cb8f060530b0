// One write transaction over a large table: an ascending load through the append road,
// then random keys, each phase found, scanned in order and checked for structure, and
// finally everything deleted back to an empty root.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "keldorn-base/bytes.h"
#include "keldorn-buffer/cursor.h"
#include "keldorn-buffer/page_source.h"
#include "keldorn-buffer/tree_check.h"
#include "keldorn-txn/tests/txn_fixture.h"
#include "keldorn-txn/write_txn_delete.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::txn {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kKeys = 100000;
#else
constexpr std::uint64_t kKeys = 1000000;
#endif

std::array<std::uint8_t, 8> be_key(std::uint64_t v) {
  std::array<std::uint8_t, 8> k{};
  for (int i = 7; i >= 0; --i, v >>= 8) k[i] = static_cast<std::uint8_t>(v);
  return k;
}

std::array<std::uint8_t, 8> value_for(std::uint64_t v) {
  return be_key(v * 0x9E3779B97F4A7C15ull);
}

class BigTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = std::make_shared<io::MemoryPageIo>();
    manager = testing::create_on(file);
    ASSERT_NE(manager, nullptr);
    txn.emplace(std::move(begin_write(*manager, nullptr).value()));
    ASSERT_TRUE(create_table(*txn, "big").has_value());
  }
  OpenTable& table() { return txn->open_tables.at("big"); }

  // Structure, count and order: the checker, then a scan against the expected keys.
  void check_phase(std::vector<std::uint64_t> expected) {
    auto stats = buffer::check_tree(txn->pages, table().root);
    ASSERT_TRUE(stats.has_value()) << stats.error().message();
    EXPECT_EQ(stats->entries, expected.size());
    EXPECT_EQ(table().entry_count, expected.size());
    std::sort(expected.begin(), expected.end());
    buffer::PageMapSource source(txn->pages);
    auto cursor = buffer::cursor_seek_first(source, table().root).value();
    std::size_t i = 0;
    while (cursor.valid) {
      auto cell = page::leaf_read_cell(*txn->pages.at(cursor.leaf), cursor.index).value();
      ASSERT_LT(i, expected.size());
      ASSERT_TRUE(std::ranges::equal(cell.key, be_key(expected[i]))) << i;
      ++i;
      ASSERT_TRUE(buffer::cursor_advance(cursor, source).has_value());
    }
    EXPECT_EQ(i, expected.size());
  }
  void expect_found(const std::vector<std::uint64_t>& keys) {
    for (auto k : keys) {
      auto v = table_get(*txn, "big", be_key(k));
      ASSERT_TRUE(v.has_value() && v->has_value()) << k;
      ASSERT_TRUE(std::ranges::equal(**v, value_for(k))) << k;
    }
  }

  std::shared_ptr<io::MemoryPageIo> file;
  ManagerHandle manager;
  std::optional<WriteTxn> txn;
};

TEST_F(BigTreeTest, AscendingThenRandomThenEmpty) {
  std::vector<std::uint64_t> keys;
  keys.reserve(2 * kKeys);
  for (std::uint64_t k = 0; k < kKeys; ++k) {
    ASSERT_TRUE(table_insert(*txn, "big", be_key(k), value_for(k), false).value()) << k;
    keys.push_back(k);
  }
  // Every insert after the first went through the append road, filling leaves full.
  ASSERT_TRUE(table().append_path.has_value());
  check_phase(keys);
  expect_found(keys);

  std::mt19937_64 rng(7);
  std::vector<std::uint64_t> random_keys;
  random_keys.reserve(kKeys);
  while (random_keys.size() < kKeys) {
    const std::uint64_t k = rng() | (std::uint64_t{1} << 63);  // above the ascending range
    random_keys.push_back(k);
  }
  std::sort(random_keys.begin(), random_keys.end());
  random_keys.erase(std::unique(random_keys.begin(), random_keys.end()), random_keys.end());
  std::shuffle(random_keys.begin(), random_keys.end(), rng);
  for (auto k : random_keys) {
    ASSERT_TRUE(table_insert(*txn, "big", be_key(k), value_for(k), false).value()) << k;
    keys.push_back(k);
  }
  check_phase(keys);
  expect_found(random_keys);

  std::shuffle(keys.begin(), keys.end(), rng);
  const std::size_t half = keys.size() / 2;
  for (std::size_t i = 0; i < half; ++i) {
    ASSERT_TRUE(table_delete(*txn, "big", be_key(keys[i])).value()) << keys[i];
  }
  check_phase({keys.begin() + half, keys.end()});
  // The rest in ascending order, which runs through the cached-leaf fast path.
  std::sort(keys.begin() + half, keys.end());
  for (std::size_t i = half; i < keys.size(); ++i) {
    ASSERT_TRUE(table_delete(*txn, "big", be_key(keys[i])).value()) << keys[i];
  }
  check_phase({});
  EXPECT_EQ(table().depth, 1);
  EXPECT_EQ(page::cell_count(*txn->pages.at(table().root)), 0);
  EXPECT_EQ(txn->state, kTxnLive);
}

}  // namespace
}  // namespace keldorn::txn
