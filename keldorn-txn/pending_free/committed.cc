#include "keldorn-txn/pending_free/committed.h"

#include <algorithm>
#include <utility>

namespace keldorn::txn {

namespace {

StorageError corrupted() {
  return StorageError::database_corrupted();
}

std::size_t pages_for(std::size_t n) {
  return (n + kPendingFreeRecordsPerPage - 1) / kPendingFreeRecordsPerPage;
}

}  // namespace

CommittedIndex::CommittedIndex(std::vector<PendingFreePage> chain, std::uint32_t high_water,
                               std::uint64_t txn_id)
    : chain_(std::move(chain)), high_water_(high_water), txn_id_(txn_id) {
  const std::size_t size = chain_.size();
  for (std::size_t i = 0; i < size; ++i) {
    const auto follow = static_cast<std::uint32_t>(size - 1 - i);
    list_pages_.insert(chain_[i].id);
    for (const PendingFreeRecord& r : chain_[i].records) {
      records_[r.page] = {r.txn, follow};
      by_txn_.insert({r.txn, r.page});
    }
  }
}

StorageResult<CommittedIndex> CommittedIndex::load(const CommitSlot& base,
                                                   const PendingFreePageFetch& fetch) {
  auto chain = load_pending_free_chain(base.pending_free_head, base.high_water, base.txn_id, fetch);
  if (!chain) return std::unexpected(std::move(chain.error()));
  return CommittedIndex(std::move(*chain), base.high_water, base.txn_id);
}

std::uint64_t CommittedIndex::readiness_horizon(std::uint64_t oldest_reader) const {
  return std::max(horizon_, std::min(txn_id_, oldest_reader));
}

std::optional<std::uint64_t> CommittedIndex::ready_txn(std::uint32_t page) const {
  auto it = records_.find(page);
  if (it == records_.end() || it->second.txn > horizon_) return std::nullopt;
  return it->second.txn;
}

namespace {

// The new record list of the list pages being rewritten: those pages themselves, the
// ready records in their old order, the released pages, then the records that must
// wait. The first two groups are the ready prefix; records in `dropped` are left out.
struct RecordList {
  std::vector<PendingFreeRecord> records;
  std::size_t replaced = 0;
  std::size_t ready_prefix = 0;
};

RecordList build_records(std::span<const PendingFreePage> rewritten,
                         std::span<const std::uint32_t> released,
                         const std::unordered_set<std::uint32_t>& dropped, std::uint64_t t,
                         std::uint64_t horizon) {
  RecordList out;
  for (const PendingFreePage& lp : rewritten) out.records.push_back({lp.id, t});
  out.replaced = out.records.size();
  std::vector<PendingFreeRecord> waiting;
  for (const PendingFreePage& lp : rewritten) {
    for (const PendingFreeRecord& r : lp.records) {
      if (dropped.contains(r.page)) continue;
      (r.txn <= horizon ? out.records : waiting).push_back(r);
    }
  }
  out.ready_prefix = out.records.size();
  for (std::uint32_t p : released) out.records.push_back({p, t});
  out.records.insert(out.records.end(), waiting.begin(), waiting.end());
  return out;
}

// Drops the ready record of `page` from the list (its page becomes a list page).
bool drop_ready_record(RecordList& list, std::uint32_t page) {
  auto begin = list.records.begin() + static_cast<std::ptrdiff_t>(list.replaced);
  auto end = list.records.begin() + static_cast<std::ptrdiff_t>(list.ready_prefix);
  auto it = std::find_if(begin, end, [&](const PendingFreeRecord& r) { return r.page == page; });
  if (it == end) return false;
  list.records.erase(it);
  --list.ready_prefix;
  return true;
}

// Allocates ids until `ids` holds `n`; used where the free list is empty, so every one
// comes from the high-water mark.
StorageResult<void> allocate_ids(buffer::AllocatorState& alloc, std::vector<std::uint32_t>& ids,
                                 std::size_t n) {
  while (ids.size() < n) {
    auto id = buffer::allocate_page(alloc);
    if (!id) return std::unexpected(std::move(id.error()));
    ids.push_back(*id);
  }
  return {};
}

}  // namespace

StorageResult<HandOverResult> CommittedIndex::hand_over(const HandOverInput& in,
                                                        buffer::AllocatorState& alloc) const {
  const std::uint64_t t = in.txn_id;
  if (t == 0 || txn_id_ >= t || alloc.next_page_id < high_water_) {
    return std::unexpected(corrupted());
  }
  const std::uint64_t horizon = readiness_horizon(in.oldest_reader);

  // A page taken again must be a ready record: the free list holds nothing else.
  std::unordered_set<std::uint32_t> reused;
  bool reused_in_head = !chain_.empty();
  for (std::uint32_t p : in.reused) {
    auto it = records_.find(p);
    if (it == records_.end() || it->second.txn > horizon || !reused.insert(p).second) {
      return std::unexpected(corrupted());
    }
    reused_in_head = reused_in_head && it->second.follow + 1 == chain_.size();
  }
  std::unordered_set<std::uint32_t> released;
  for (std::uint32_t p : in.released) {
    if (p == kNoPage || p >= alloc.next_page_id || !released.insert(p).second ||
        list_pages_.contains(p) || (records_.contains(p) && !reused.contains(p))) {
      return std::unexpected(corrupted());
    }
  }

  buffer::FreePageList& free = alloc.allocator;
  HandOverResult out{
      .index = {}, .list_pages = {}, .head = head(), .way = ChainWay::Append, .horizon = horizon};
  std::unordered_set<std::uint32_t> dropped = reused;
  std::vector<std::uint32_t> ids;
  RecordList list;
  std::uint32_t tail_next = kNoPage;
  std::size_t kept_from = 0;  // the first old list page that stays in the chain

  // Head only: the pages taken again were all recorded in the head page, and the page
  // the free list gives next, if any, is one of the head's and can hold the new head.
  std::optional<std::uint32_t> next_free = free.next_free_page();
  bool head_only = !in.reused.empty() && reused_in_head;
  if (head_only && next_free) {
    auto it = records_.find(*next_free);
    head_only = it != records_.end() && it->second.follow + 1 == chain_.size() &&
                !reused.contains(*next_free) &&
                chain_.front().records.size() + in.released.size() <=
                    kPendingFreeRecordsPerPage + in.reused.size();
  }

  if (head_only) {
    out.way = ChainWay::HeadOnly;
    list = build_records(std::span(chain_).first(1), in.released, dropped, t, horizon);
    if (next_free) {
      const std::uint32_t id = *free.take_free_page();
      if (!drop_ready_record(list, id)) return std::unexpected(corrupted());
      dropped.insert(id);
      ids.push_back(id);
    } else if (auto r = allocate_ids(alloc, ids, pages_for(list.records.size())); !r) {
      return std::unexpected(std::move(r.error()));
    }
    tail_next = chain_.front().next;
    kept_from = 1;
  } else if (!in.reused.empty() || (!in.released.empty() && !free.empty())) {
    out.way = ChainWay::WholeChain;
    list = build_records(chain_, in.released, dropped, t, horizon);
    // List page ids come from the free list first, each dropping its record; an id
    // whose record would then leave a list page over goes back (its record kept), and
    // the page comes from the high-water mark instead.
    while (ids.size() < pages_for(list.records.size())) {
      next_free = free.next_free_page();
      if (next_free && pages_for(list.records.size() - 1) > ids.size()) {
        (void)free.take_free_page();
        if (dropped.contains(*next_free) || !drop_ready_record(list, *next_free)) {
          return std::unexpected(corrupted());
        }
        dropped.insert(*next_free);
        ids.push_back(*next_free);
        continue;
      }
      auto id = buffer::allocate_from_high_water(alloc);
      if (!id) return std::unexpected(std::move(id.error()));
      ids.push_back(*id);
    }
    kept_from = chain_.size();
  } else if (!in.released.empty()) {
    out.way = ChainWay::Append;
    if (!chain_.empty()) {
      list = build_records(std::span(chain_).first(1), in.released, dropped, t, horizon);
      tail_next = chain_.front().next;
      kept_from = 1;
    } else {
      list = build_records({}, in.released, dropped, t, horizon);
    }
    if (auto r = allocate_ids(alloc, ids, pages_for(list.records.size())); !r) {
      return std::unexpected(std::move(r.error()));
    }
    std::reverse(ids.begin(), ids.end());
  }

  std::vector<PendingFreePage> chain;
  if (out.way != ChainWay::Append || !in.released.empty()) {
    out.list_pages = pack_pending_free_chain(ids, list.records, list.ready_prefix, tail_next);
    chain = out.list_pages;
  }
  for (std::size_t i = kept_from; i < chain_.size(); ++i) chain.push_back(chain_[i]);
  CommittedIndex next(std::move(chain), alloc.next_page_id, t);
  next.horizon_ = horizon;
  out.head = next.head();

  if (out.way == ChainWay::WholeChain) {
    // The ready records go onto the free list as one chunk, the first one to be taken
    // first, so that the pages taken next are those of the new head page. The free
    // list already holds ready records of earlier commits: those copies are dropped,
    // or each of those pages would be handed out twice.
    std::vector<std::uint32_t> ready;
    std::unordered_set<std::uint32_t> pushed;
    for (std::size_t i = list.replaced; i < list.ready_prefix; ++i) {
      ready.push_back(list.records[i].page);
      pushed.insert(list.records[i].page);
    }
    while (auto id = free.take_free_page()) {
      if (!pushed.contains(*id)) ready.push_back(*id);
    }
    free = buffer::FreePageList::free_list_from(std::move(ready));
  } else {
    // The records that became ready since the last applied horizon, in txn order,
    // each pushed in turn (so the last one is taken first).
    std::vector<std::uint32_t> ready;
    for (auto it = next.by_txn_.upper_bound({horizon_, kNoPage});
         it != next.by_txn_.end() && it->first <= horizon; ++it) {
      ready.push_back(it->second);
    }
    if (horizon_ == 0 && !free.empty() && !ready.empty()) {
      // An index read from the file has applied no horizon, yet the first write after
      // an open was already given the records old enough then (open_free_list.h):
      // those are on the free list and must not go on it twice.
      std::unordered_set<std::uint32_t> listed;
      buffer::FreePageList copy = free;
      while (auto id = copy.take_free_page()) listed.insert(*id);
      std::erase_if(ready, [&](std::uint32_t p) { return listed.contains(p); });
    }
    std::reverse(ready.begin(), ready.end());
    free.free_pages(std::move(ready));
  }
  out.index = std::move(next);
  return out;
}

}  // namespace keldorn::txn
