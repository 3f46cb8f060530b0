// A sequence of commits over the committed index as the manager runs them, for the
// tests of the pending-free hand-over: each transaction starts from the free list the
// last commit left and the high-water mark, takes its pages through the allocator,
// and the list pages each commit writes are kept as page bodies so each new chain can
// be walked again from the file's point of view.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "keldorn-buffer/allocator.h"
#include "keldorn-txn/pending_free/committed.h"

namespace keldorn::txn::testing {

// The ids a free list hands out, in order.
inline std::vector<std::uint32_t> ids_of(const buffer::FreePageList& list) {
  std::vector<std::uint32_t> ids;
  buffer::FreePageList copy = list;
  while (auto id = copy.take_free_page()) ids.push_back(*id);
  return ids;
}

class Commits {
 public:
  explicit Commits(std::uint32_t high_water) { slot_.high_water = high_water; }

  buffer::AllocatorState begin() const {
    return {.allocator = free_, .next_page_id = slot_.high_water, .allocated_pages = {}};
  }

  // `n` pages for a transaction: reusable ones first, then the high-water mark.
  static std::vector<std::uint32_t> take(buffer::AllocatorState& alloc, std::size_t n) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(buffer::allocate_page(alloc).value());
    return out;
  }

  // Commits `txn` with what `alloc` took and the pages it released.
  StorageResult<HandOverResult> commit(std::uint64_t txn, buffer::AllocatorState& alloc,
                                       std::vector<std::uint32_t> released,
                                       std::uint64_t oldest = kNoReader) {
    std::vector<std::uint32_t> reused;
    for (std::uint32_t p : alloc.allocated_pages) {
      if (p < slot_.high_water) reused.push_back(p);
    }
    alloc.allocated_pages.clear();
    auto r = index_.hand_over(
        {.txn_id = txn, .released = released, .reused = reused, .oldest_reader = oldest}, alloc);
    if (!r) return r;
    for (const auto& lp : r->list_pages) bodies_[lp.id] = encode_pending_free_page(lp, txn);
    slot_.txn_id = txn;
    slot_.high_water = alloc.next_page_id;
    slot_.pending_free_head = r->head;
    index_ = r->index;
    free_ = alloc.allocator;
    return r;
  }

  // A transaction that takes `n` pages and releases `released`.
  StorageResult<HandOverResult> commit(std::uint64_t txn, std::size_t n,
                                       std::vector<std::uint32_t> released,
                                       std::uint64_t oldest = kNoReader) {
    auto alloc = begin();
    take(alloc, n);
    return commit(txn, alloc, std::move(released), oldest);
  }

  StorageResult<CommittedIndex> reload() const {
    return CommittedIndex::load(
        slot_, [this](std::uint32_t id) -> StorageResult<std::shared_ptr<const page::PageBody>> {
          return std::make_shared<const page::PageBody>(bodies_.at(id));
        });
  }

  // As after a reopen: the chain read back from the file and an empty free list.
  void reopen() {
    index_ = reload().value();
    free_ = {};
  }

  const CommitSlot& slot() const { return slot_; }
  const CommittedIndex& index() const { return index_; }
  std::vector<std::uint32_t> free_ids() const { return ids_of(free_); }

 private:
  CommitSlot slot_;
  CommittedIndex index_;
  buffer::FreePageList free_;
  std::map<std::uint32_t, page::PageBody> bodies_;
};

}  // namespace keldorn::txn::testing
