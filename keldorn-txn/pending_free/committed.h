// The committed index: the manager's in-memory picture of one commit's pending-free
// chain, kept between commits so that a commit needs no walk of the chain, and the
// hand-over by which a commit files the pages it freed and learns which pages have
// become reusable.
//
// Readiness: a page freed by commit F is still part of the tree of every commit older
// than F, so it may be handed out again only once no live snapshot is older than F and
// F is not newer than the commit in force. The horizon below which records are ready
// never goes down. Ready records stay in the chain until a transaction takes their page
// again, so a crash never loses a free page and never hands out one twice.
//
// The hand-over never changes the index it starts from: a failed commit puts that
// index back as it was. It rewrites the chain in one of three ways: the head page only
// (when every page taken again was recorded there), the whole chain (when pages were
// taken again from elsewhere in the chain, or released while the free list still held
// pages), or by prepending list pages for the released pages (otherwise). The free list
// lives on between commits: the hand-over takes its list pages from it and pushes the
// pages that become ready onto it, each page at most once.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-buffer/allocator.h"
#include "keldorn-page/page.h"
#include "keldorn-txn/commit_slot.h"
#include "keldorn-txn/pending_free.h"

namespace keldorn::txn {

inline constexpr std::uint64_t kNoReader = ~std::uint64_t{0};

struct HandOverInput;
struct HandOverResult;

class CommittedIndex {
 public:
  // The index of an empty chain.
  CommittedIndex() = default;
  // The index of a chain already read and checked (load_pending_free_chain).
  CommittedIndex(std::vector<PendingFreePage> chain, std::uint32_t high_water,
                 std::uint64_t txn_id);

  // Walks and checks the chain of `base`.
  static StorageResult<CommittedIndex> load(const CommitSlot& base,
                                            const PendingFreePageFetch& fetch);

  // Whether this index describes the chain of `slot`.
  bool describes(const CommitSlot& slot) const {
    return head() == slot.pending_free_head && high_water_ == slot.high_water &&
           txn_id_ == slot.txn_id;
  }

  std::uint32_t head() const { return chain_.empty() ? kNoPage : chain_.front().id; }
  std::uint32_t high_water() const { return high_water_; }
  std::uint64_t txn_id() const { return txn_id_; }
  std::uint64_t horizon() const { return horizon_; }
  const std::vector<PendingFreePage>& chain() const { return chain_; }
  std::size_t record_count() const { return records_.size(); }

  // max(applied horizon, min(commit's txn id, oldest reader)); kNoReader when no
  // snapshot is open.
  std::uint64_t readiness_horizon(std::uint64_t oldest_reader) const;

  // The freeing txn of `page` when it is recorded and ready under the applied horizon.
  std::optional<std::uint64_t> ready_txn(std::uint32_t page) const;
  bool is_recorded(std::uint32_t page) const { return records_.contains(page); }

  // Files the commit's freed pages, drops the records of pages taken again, rewrites
  // the chain and makes the pages that became ready reusable. `alloc` is the
  // transaction's allocator: list pages come from its free list and its high-water
  // mark, and its free list becomes the next write transaction's. On failure `alloc`
  // is left in an unspecified state; the caller drops it with the transaction.
  StorageResult<HandOverResult> hand_over(const HandOverInput& in,
                                          buffer::AllocatorState& alloc) const;

 private:
  struct Where {
    std::uint64_t txn = 0;
    // How many list pages follow the one holding the record: unlike a position from
    // the head, it stays put when the front of the chain is rewritten.
    std::uint32_t follow = 0;
  };

  std::vector<PendingFreePage> chain_;
  std::unordered_map<std::uint32_t, Where> records_;
  std::unordered_set<std::uint32_t> list_pages_;
  // Every record as (freeing txn, page): readiness visits them in txn order.
  std::set<std::pair<std::uint64_t, std::uint32_t>> by_txn_;
  std::uint32_t high_water_ = 0;
  std::uint64_t txn_id_ = 0;
  std::uint64_t horizon_ = 0;
};

struct HandOverInput {
  // The committing transaction's page stamp: the txn of new records and list pages.
  std::uint64_t txn_id = 0;
  // Pages the transaction released, in release order.
  std::span<const std::uint32_t> released;
  // Pages it took again from the free list (its allocations below the base high-water
  // mark).
  std::span<const std::uint32_t> reused;
  std::uint64_t oldest_reader = kNoReader;
};

// How a commit rewrote the chain.
enum class ChainWay { HeadOnly, WholeChain, Append };

struct HandOverResult {
  // The index of the new commit's chain.
  CommittedIndex index;
  // New list pages to write with the commit, head first; empty when the chain stays.
  std::vector<PendingFreePage> list_pages;
  // The new slot's pending_free_head.
  std::uint32_t head = kNoPage;
  ChainWay way = ChainWay::Append;
  // The horizon applied.
  std::uint64_t horizon = 0;
};

}  // namespace keldorn::txn
