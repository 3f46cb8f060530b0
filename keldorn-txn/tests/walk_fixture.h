// Shared helpers of the snapshot page source and page walk tests: a database with a
// cache large enough for a whole test table, a committed table of numbered keys, the
// leaves under its root branch, and ways to warm, cool or damage single pages.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "keldorn-io/memory_page_io.h"
#include "keldorn-page/branch_node.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/tests/publish_stub.h"
#include "keldorn-txn/tests/txn_fixture.h"
#include "keldorn-txn/write_txn.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::txn::testing {

using Bytes = std::vector<std::uint8_t>;

// "k" and six digits: numbered keys sort by number.
inline Bytes walk_key(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "k%06d", i);
  return Bytes(text, text + 7);
}

class WalkTest : public ::testing::Test {
 public:
  void SetUp() override {
    file = std::make_shared<io::MemoryPageIo>();
    manager = create_on(file, 512);
    ASSERT_NE(manager, nullptr);
  }

  // Table `name` with keys walk_key(0..count-1) and values of `value_size` bytes, plus
  // any `extra` (key, value) rows, committed.
  void commit_table(std::string_view name, int count, std::size_t value_size,
                    const std::vector<std::pair<Bytes, Bytes>>& extra = {}) {
    auto txn = begin_write(*manager, nullptr);
    ASSERT_TRUE(txn.has_value());
    ASSERT_TRUE(create_table(*txn, name).has_value());
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(table_insert(*txn, name, walk_key(i), Bytes(value_size, std::uint8_t(i)), false));
    }
    for (const auto& [k, v] : extra) ASSERT_TRUE(table_insert(*txn, name, k, v, false));
    publish(std::move(*txn));
  }

  std::uint32_t root_of(std::string_view name) {
    ReadTxn r(*manager, nullptr);
    auto entry = r.open_read_table(name);
    EXPECT_TRUE(entry.has_value());
    return entry ? entry->root_page : 0;
  }

  page::PageBody body_of(std::uint32_t id) {
    auto page = manager->fetch_page(id);
    EXPECT_TRUE(page.has_value()) << id;
    return page ? **page : page::PageBody{};
  }

  // The children of a branch in key order, right_child last.
  std::vector<std::uint32_t> children_of(std::uint32_t branch) {
    const page::PageBody body = body_of(branch);
    std::vector<std::uint32_t> ids;
    for (std::size_t i = 0; i <= page::cell_count(body); ++i)
      ids.push_back(*page::child_at(body, i));
    return ids;
  }

  void cool(const std::vector<std::uint32_t>& ids) {
    for (std::uint32_t id : ids) manager->pool.sieve_remove(id);
  }
  void warm(const std::vector<std::uint32_t>& ids) {
    for (std::uint32_t id : ids) ASSERT_TRUE(manager->fetch_page(id).has_value()) << id;
  }

  // Caches `body` under `id` as though the pool had been handed a wrong page.
  void cache_as(std::uint32_t id, const page::PageBody& body) {
    manager->pool.sieve_remove(id);
    manager->pool.sieve_insert(id, buffer::share_page(body));
  }

  // A sealed, well-formed branch at `id` with one cell over `child` and `right`.
  void write_branch(std::uint32_t id, std::uint32_t child, std::uint32_t right) {
    page::PageBody body = page::new_page(id, 1, manager->commit->txn_id);
    const Bytes key = walk_key(1);
    auto cell = page::encode_branch_cell(child, key);
    ASSERT_TRUE(cell.has_value());
    ASSERT_TRUE(page::append_cell(body, *cell));
    page::set_right_child(body, right);
    write_page_to_file(*manager, id, body);
  }

  std::uint32_t high_water() const { return manager->commit->high_water; }

  std::shared_ptr<io::MemoryPageIo> file;
  ManagerHandle manager;
};

}  // namespace keldorn::txn::testing
