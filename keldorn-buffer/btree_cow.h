// Copy-on-write of tree pages inside the write transaction. A page the transaction
// already owns (its txn_id equals the page stamp) is changed in place, so a page is
// copied at most once per stamp; any other page is copied to a fresh id, the old id
// goes on the freed list, and the parents are pointed at the copy up to the root. A
// body that anyone else still holds (the page cache, a snapshot, a savepoint) is never
// written: it is replaced by a private copy first.
#pragma once

#include <cstdint>
#include <string_view>

#include "keldorn-base/storage_error.h"
#include "keldorn-buffer/tree_context.h"
#include "keldorn-buffer/tree_types.h"
#include "keldorn-page/page.h"

namespace keldorn::buffer {

// A broken invariant of the tree code (a page missing from the map, a node refusing
// a cell that must fit): an Internal error with the fixed text `what`, so that the
// request fails instead of the process, and is not mistaken for bad stored data.
StorageError tree_invariant_error(std::string_view what);

// A fresh handle on a body the writer may later change in place.
PageHandle new_private_page(const page::PageBody& body);

// A fresh empty node body (branch or leaf) for the writer, built in place. Its checksum
// is left 0: the commit computes the checksum of every page it writes.
std::shared_ptr<page::PageBody> new_node_page(std::uint32_t page_id, page::PageType type,
                                              std::uint64_t stamp);

// The body of a page in the map, or nullptr.
const page::PageBody* map_page(const PageMap& pages, std::uint32_t page_id);

// The map entry made exclusive (copied when shared) and borrowed for writing. Only
// for pages the transaction owns.
StorageResult<page::PageBody*> mutable_page(PageMap& pages, std::uint32_t page_id);
// mutable_page of an entry found already.
page::PageBody& mutable_body(PageHandle& entry);

// Stores a copy of `body` under `page_id`, releasing the image held there before.
void put_dirty_page(PageMap& pages, std::uint32_t page_id, const page::PageBody& body);

// The writable id of the page: itself when owned, else a new copy.
StorageResult<std::uint32_t> cow_page(TreeContext& ctx, std::uint32_t page_id);

struct SetChildResult {
  std::uint32_t parent = 0;
  bool right_most = false;  // the index was the right_child position
};

// Points child `index` of `parent` at `child`, copying the parent on write; nothing
// changes when the parent is owned and already points there.
StorageResult<SetChildResult> cow_set_child(TreeContext& ctx, std::uint32_t parent,
                                            std::uint64_t index, std::uint32_t child);

// Carries `child` up the first `count` entries of `path` (deepest first), rewriting
// each entry's page id; answers the new root (`child` when count is 0).
StorageResult<std::uint32_t> propagate_path(TreeContext& ctx, TreePath& path, std::size_t count,
                                            std::uint32_t child);

}  // namespace keldorn::buffer
