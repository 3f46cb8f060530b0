/*
 * Walks a table's tree depth first with an explicit stack instead of recursion. walk_table_pages
 * takes an id off the PageWalk, loads and checks the page, then either keeps it as a leaf or
 * pushes its children. A second stack holds the descent bounds of the pending ids; both must be
 * pushed and popped in step, or a page would be checked against another page's bounds.
 */
#include "keldorn-txn/page_walk.h"

#include "keldorn-buffer/descent_bounds.h"
#include "keldorn-page/branch_node.h"
#include "keldorn-txn/read_txn.h"

namespace keldorn::txn {

std::optional<std::uint32_t> PageWalk::pop() {
  if (pending_.empty()) return std::nullopt;
  const std::uint32_t page_id = pending_.back();
  pending_.pop_back();
  return page_id;
}

// With 3 cells the index runs 3, 2, 1, 0, leaving child 0 on top. An unreadable child returns with
// the later children already pushed, so the walk must not go on after an error.
StorageResult<void> PageWalk::push_children(const page::PageBody& branch) {
  // Index cell_count stands for right_child.
  for (std::size_t i = page::cell_count(branch) + std::size_t{1}; i-- > 0;) {
    auto child = page::child_at(branch, i);
    if (!child) return std::unexpected(child.error());
    pending_.push_back(*child);
  }
  return {};
}

StorageResult<std::vector<buffer::PageHandle>> walk_table_pages(ReadTxn& snapshot,
                                                                std::string_view table) {
  auto entry = snapshot.open_read_table(table);
  if (!entry) return std::unexpected(entry.error());
  const CommitSlot& commit = snapshot.commit();
  SnapshotPageMap& pages = snapshot.pages();
  PageWalk walk = new_page_walk(entry->root_page);
  // Where each pending page stands, in the walk's order; the bounds view branches held
  // in the snapshot's page map.
  std::vector<buffer::DescentBounds> pending_bounds{buffer::root_bounds(entry->root_depth)};
  std::vector<buffer::PageHandle> leaves;
  for (;;) {
    if (buffer::is_cancelled(snapshot.cancel())) {
      return std::unexpected(StorageError::interrupted());
    }
    const auto next = walk.pop();
    if (!next) return leaves;
    const std::uint32_t page_id = *next;
    // A copy, not a reference: the entry is popped next, and child_bounds still needs the value
    // while the vector grows again below.
    const buffer::DescentBounds bounds = pending_bounds.back();
    pending_bounds.pop_back();
    // Marked before the load, so a repeated id ends the walk without loading the page again.
    if (!walk.mark_page_seen(page_id)) return std::unexpected(StorageError::database_corrupted());
    auto loaded =
        snapshot_load_page(pages, snapshot.manager(), commit.txn_id, commit.high_water, page_id);
    if (!loaded) return std::unexpected(loaded.error());
    const buffer::PageHandle& page = (*loaded)->page;
    if (auto placed = buffer::check_descent_page(*page, bounds); !placed) {
      return std::unexpected(placed.error());
    }
    const std::uint16_t type = page::page_type(*page);
    if (type == static_cast<std::uint16_t>(page::PageType::Leaf)) {
      leaves.push_back(page);
    } else if (type == static_cast<std::uint16_t>(page::PageType::Branch)) {
      if (auto pushed = walk.push_children(*page); !pushed) {
        return std::unexpected(pushed.error());
      }
      // push_children puts the last child first, so the bounds follow in that order.
      for (std::size_t i = page::cell_count(*page) + std::size_t{1}; i-- > 0;) {
        auto child = buffer::child_bounds(*page, i, bounds);
        if (!child) return std::unexpected(child.error());
        pending_bounds.push_back(*child);
      }
    } else {
      return std::unexpected(StorageError::invalid_page_type(type, page_id));
    }
  }
}

}  // namespace keldorn::txn
