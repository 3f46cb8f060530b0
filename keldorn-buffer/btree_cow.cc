/*
 * Two separate tests decide whether a page may be written. cow_page compares the page's stamp and
 * settles under which id the change goes; mutable_body looks at the handle count and settles
 * whether the bytes may be touched. cow_set_child runs both in that order for one parent, and
 * propagate_path repeats it towards the root.
 */
#include "keldorn-buffer/btree_cow.h"

#include "keldorn-page/branch_node.h"

namespace keldorn::buffer {

StorageError tree_invariant_error(std::string_view what) {
  return StorageError::internal(std::string(what));
}

PageHandle new_private_page(const page::PageBody& body) {
  // Created non-const, so that an owner holding the only handle may write it.
  return std::make_shared<page::PageBody>(body);
}

std::shared_ptr<page::PageBody> new_node_page(std::uint32_t page_id, page::PageType type,
                                              std::uint64_t stamp) {
  auto body = std::make_shared<page::PageBody>();
  page::set_page_id(*body, page_id);
  page::set_page_type(*body, static_cast<std::uint16_t>(type));
  page::set_txn_id(*body, stamp);
  page::set_cell_area_start(*body, static_cast<std::uint16_t>(page::PAGE_BODY_SIZE));
  page::set_free_bytes(*body, static_cast<std::uint16_t>(page::USABLE_SPACE));
  return body;
}

const page::PageBody* map_page(const PageMap& pages, std::uint32_t page_id) {
  auto it = pages.find(page_id);
  return it == pages.end() ? nullptr : it->second.get();
}

StorageResult<page::PageBody*> mutable_page(PageMap& pages, std::uint32_t page_id) {
  auto it = pages.find(page_id);
  if (it == pages.end()) return std::unexpected(tree_invariant_error("page missing from map"));
  return &mutable_body(it->second);
}

page::PageBody& mutable_body(PageHandle& entry) {
  // A count of 1 means that the map holds the only handle. Otherwise this entry gets its own copy
  // under the same id and stamp, and the other holders keep the old image.
  if (entry.use_count() != 1) entry = new_private_page(*entry);
  // Every body reaching here was made by new_private_page: the transaction's own
  // pages are created or copied by it, never taken over from a shared image.
  return const_cast<page::PageBody&>(*entry);
}

void put_dirty_page(PageMap& pages, std::uint32_t page_id, const page::PageBody& body) {
  pages.insert_or_assign(page_id, new_private_page(body));
}

StorageResult<std::uint32_t> cow_page(TreeContext& ctx, std::uint32_t page_id) {
  PageMap& pages = ctx.pages();
  auto it = pages.find(page_id);
  if (it == pages.end()) return std::unexpected(tree_invariant_error("page missing from map"));
  const std::uint64_t stamp = ctx.page_stamp();
  // An equal stamp settles only the id. The body may still be shared, with a savepoint for
  // example, so callers go through mutable_page before they write.
  if (page::txn_id(*it->second) == stamp) return page_id;
  auto fresh = ctx.allocate_page();
  if (!fresh) return std::unexpected(fresh.error());
  // Look the page up again: allocation does not touch the map, but keep no iterator
  // across a call into the context.
  const page::PageBody* old = map_page(pages, page_id);
  if (old == nullptr) return std::unexpected(tree_invariant_error("page missing from map"));
  auto copy = std::make_shared<page::PageBody>(*old);
  // The checksum stays stale until the commit writes the page.
  page::set_page_id(*copy, *fresh);
  // With this stamp the next cow_page on the new id returns it at once.
  page::set_txn_id(*copy, stamp);
  pages.insert_or_assign(*fresh, std::move(copy));
  // Only the id is noted as freed; the old image stays in the map under it.
  ctx.freed_pages().push_back(page_id);
  return *fresh;
}

StorageResult<SetChildResult> cow_set_child(TreeContext& ctx, std::uint32_t parent,
                                            std::uint64_t index, std::uint32_t child) {
  PageMap& pages = ctx.pages();
  const page::PageBody* body = map_page(pages, parent);
  if (body == nullptr) return std::unexpected(tree_invariant_error("parent missing from map"));
  // The right child sits one past the cells: with 3 cells, indexes 0 to 2 name cells and 3 names
  // the right child.
  const bool right_most = index >= page::cell_count(*body);
  if (page::txn_id(*body) == ctx.page_stamp()) {
    auto current = page::child_at(*body, index);
    if (!current) return std::unexpected(current.error());
    // Returning here also spares mutable_page a private copy of a shared body. A parent with an
    // older stamp never gets this far and is copied whatever it points at.
    if (*current == child) return SetChildResult{parent, right_most};
  }
  auto writable = cow_page(ctx, parent);
  if (!writable) return std::unexpected(writable.error());
  auto target = mutable_page(pages, *writable);
  if (!target) return std::unexpected(target.error());
  if (auto set = page::set_child_at(**target, index, child); !set) {
    return std::unexpected(set.error());
  }
  return SetChildResult{*writable, right_most};
}

StorageResult<std::uint32_t> propagate_path(TreeContext& ctx, TreePath& path, std::size_t count,
                                            std::uint32_t child) {
  // The path runs from the root down, so it is walked from its end: for a count of 2, path[1]
  // takes the child first, then path[0] takes the id path[1] ended up with.
  for (std::size_t i = count; i-- > 0;) {
    auto set = cow_set_child(ctx, path[i].page, path[i].child_index, child);
    if (!set) return std::unexpected(set.error());
    path[i].page = set->parent;
    child = set->parent;
  }
  return child;
}

}  // namespace keldorn::buffer
