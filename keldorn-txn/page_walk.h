// Visiting every page of a tree once. A walk keeps a stack of page ids still to visit
// and a sparse bit set of the ids already visited (one u64 per 64 consecutive ids), so
// a crafted file whose tree reaches a page twice, whether through a shared child or a
// cycle, is caught on the second visit instead of looping or double counting. Children
// are pushed so that they come off the stack in key order.
//
// walk_table_pages walks one named table of a read snapshot and answers its leaves in
// key order. Every page it loads is checked against the snapshot's commit and stays in
// the snapshot's page map; the cancellation flag is read before each page.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-buffer/page_handle.h"
#include "keldorn-page/page.h"
#include "keldorn-txn/page_id_bits.h"

namespace keldorn::txn {

class ReadTxn;

class PageWalk {
 public:
  // A walk that starts at `root`.
  explicit PageWalk(std::uint32_t root) : pending_{root} {}

  // Records the page as visited; false when it was visited before.
  bool mark_page_seen(std::uint32_t page_id) { return seen_.insert(page_id); }

  // The next page to visit, or none when the walk is over.
  std::optional<std::uint32_t> pop();

  void push(std::uint32_t page_id) { pending_.push_back(page_id); }

  // Pushes a branch's children, right_child first and then the cells' children from
  // the last cell to the first, so that the first child is visited next.
  StorageResult<void> push_children(const page::PageBody& branch);

  // Ids still to visit, the next one last.
  std::span<const std::uint32_t> pending() const { return pending_; }

 private:
  std::vector<std::uint32_t> pending_;
  PageIdBits seen_;
};

inline PageWalk new_page_walk(std::uint32_t root) {
  return PageWalk(root);
}

// The leaf pages of `table` in key order. Errors: those of open_read_table;
// Interrupted; PageOutOfBounds for an id at or above the commit's high-water mark;
// DatabaseCorrupted for a page reached twice or naming another id or a newer
// transaction; InvalidPageType for a page that is neither branch nor leaf; those of
// fetch_page.
StorageResult<std::vector<buffer::PageHandle>> walk_table_pages(ReadTxn& snapshot,
                                                                std::string_view table);

}  // namespace keldorn::txn
