// A write-transaction stand-in for the tree tests: a page map, a freed list, a stamp
// and an allocator over plain memory, plus helpers that build keys and read trees.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "keldorn-buffer/allocator.h"
#include "keldorn-buffer/btree_cow.h"
#include "keldorn-buffer/cursor.h"
#include "keldorn-buffer/tree_check.h"
#include "keldorn-buffer/tree_context.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-page/page.h"

namespace keldorn::buffer::testing {

class MemoryTree final : public TreeContext {
 public:
  // A tree whose root is an empty leaf, page 0, stamped `stamp`.
  explicit MemoryTree(std::uint64_t stamp = 5) : stamp_(stamp) {
    alloc.next_page_id = 1;
    map[0] = new_private_page(
        page::new_page(0, static_cast<std::uint16_t>(page::PageType::Leaf), stamp));
    table.root = 0;
    table.depth = 1;
  }

  PageMap& pages() override { return map; }
  std::vector<std::uint32_t>& freed_pages() override { return freed; }
  std::uint64_t page_stamp() const override { return stamp_; }
  StorageResult<std::uint32_t> allocate_page() override {
    if (fail_allocation) return std::unexpected(StorageError::page_id_exhausted());
    return buffer::allocate_page(alloc);
  }
  StorageResult<std::uint32_t> allocate_overflow_page() override {
    if (fail_allocation) return std::unexpected(StorageError::page_id_exhausted());
    return buffer::allocate_overflow_page(alloc);
  }
  StorageResult<void> fetch_page(std::uint32_t page_id) override {
    if (map.contains(page_id)) return {};
    return std::unexpected(StorageError::page_out_of_bounds(page_id));
  }
  bool cancelled() const override { return cancel; }

  // A new stamp, as a savepoint gives: every page is shared again.
  void restamp(std::uint64_t stamp) { stamp_ = stamp; }

  const page::PageBody& body(std::uint32_t id) { return *map.at(id); }

  PageMap map;
  std::vector<std::uint32_t> freed;
  AllocatorState alloc;
  OpenTable table;
  bool fail_allocation = false;
  bool cancel = false;

 private:
  std::uint64_t stamp_;
};

// 8-byte big-endian keys sort like their numbers.
inline std::vector<std::uint8_t> be_key(std::uint64_t v) {
  std::vector<std::uint8_t> k(8);
  for (int i = 7; i >= 0; --i) {
    k[i] = static_cast<std::uint8_t>(v);
    v >>= 8;
  }
  return k;
}

inline std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// Every key of the tree in cursor order.
inline std::vector<std::vector<std::uint8_t>> all_keys(const PageMap& pages, std::uint32_t root) {
  std::vector<std::vector<std::uint8_t>> keys;
  PageMapSource source(pages);
  auto cursor = cursor_seek_first(source, root);
  EXPECT_TRUE(cursor.has_value());
  if (!cursor) return keys;
  while (cursor->valid) {
    auto cell = page::leaf_read_cell(*pages.at(cursor->leaf), cursor->index);
    EXPECT_TRUE(cell.has_value());
    keys.emplace_back(cell->key.begin(), cell->key.end());
    auto more = cursor_advance(*cursor, source);
    EXPECT_TRUE(more.has_value());
    if (!more) break;
  }
  return keys;
}

inline TreeStats expect_sound(const PageMap& pages, std::uint32_t root) {
  auto stats = check_tree(pages, root);
  EXPECT_TRUE(stats.has_value()) << stats.error().message();
  return stats.value_or(TreeStats{});
}

}  // namespace keldorn::buffer::testing
