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
    for (const PendingFreeRecord& r : chain_[i].records) records_[r.page] = {r.txn, follow};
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

std::vector<std::uint32_t> CommittedIndex::ready_pages() const {
  std::vector<std::uint32_t> out;
  for (const PendingFreePage& lp : chain_) {
    for (const PendingFreeRecord& r : lp.records) {
      if (r.txn <= horizon_) out.push_back(r.page);
    }
  }
  return out;
}

StorageResult<HandOverResult> CommittedIndex::hand_over(const HandOverInput& in,
                                                        std::uint32_t& next_page_id) const {
  const std::uint64_t t = in.txn_id;
  if (t == 0 || txn_id_ >= t || next_page_id < high_water_) return std::unexpected(corrupted());

  CommittedIndex next = *this;
  next.horizon_ = readiness_horizon(in.oldest_reader);

  // Pages taken again must be ready records: the free list holds nothing else.
  std::unordered_set<std::uint32_t> reused;
  std::size_t front = chain_.empty() ? 0 : 1;
  for (std::uint32_t p : in.reused) {
    auto it = records_.find(p);
    if (it == records_.end() || it->second.txn > next.horizon_ || !reused.insert(p).second) {
      return std::unexpected(corrupted());
    }
    front = std::max<std::size_t>(front, chain_.size() - it->second.follow);
  }
  std::unordered_set<std::uint32_t> released;
  for (std::uint32_t p : in.released) {
    if (p == page::NO_PAGE || p >= next_page_id || !released.insert(p).second ||
        list_pages_.contains(p) || (records_.contains(p) && !reused.contains(p))) {
      return std::unexpected(corrupted());
    }
  }

  HandOverResult out{
      .index = {}, .list_pages = {}, .head = head(), .free_pages = {}, .horizon = next.horizon_};
  if (in.released.empty() && in.reused.empty()) {
    next.high_water_ = next_page_id;
    next.txn_id_ = t;
    out.free_pages = next.ready_pages();
    out.index = std::move(next);
    return out;
  }

  // The new front: the replaced list pages, the ready records, the released pages,
  // then the records that must wait. The first two form the ready prefix.
  std::vector<PendingFreeRecord> records;
  for (std::size_t i = 0; i < front; ++i) records.push_back({chain_[i].id, t});
  std::vector<PendingFreeRecord> waiting;
  for (std::size_t i = 0; i < front; ++i) {
    next.list_pages_.erase(chain_[i].id);
    for (const PendingFreeRecord& r : chain_[i].records) {
      next.records_.erase(r.page);
      if (reused.contains(r.page)) continue;
      (r.txn <= next.horizon_ ? records : waiting).push_back(r);
    }
  }
  for (std::uint32_t p : reused) next.records_.erase(p);
  std::size_t ready_end = records.size();
  for (std::uint32_t p : in.released) records.push_back({p, t});
  records.insert(records.end(), waiting.begin(), waiting.end());

  // List page ids: ready records of the front first (the last of them first, so the
  // head keeps its order), the high-water mark only when none is left. A ready record
  // is not taken when one page fewer would then suffice for the remaining records, as
  // its id would be left over.
  std::vector<std::uint32_t> ids;
  while (ids.size() < pages_for(records.size())) {
    if (ready_end > front && pages_for(records.size() - 1) >= ids.size() + 1) {
      --ready_end;
      ids.push_back(records[ready_end].page);
      records.erase(records.begin() + static_cast<std::ptrdiff_t>(ready_end));
      continue;
    }
    if (next_page_id == page::NO_PAGE) return std::unexpected(StorageError::page_id_exhausted());
    ids.push_back(next_page_id++);
  }

  const std::uint32_t tail_next = front < chain_.size() ? chain_[front].id : page::NO_PAGE;
  out.list_pages = pack_pending_free_chain(ids, records, ready_end, tail_next);
  const std::size_t tail = chain_.size() - front;
  for (std::size_t i = 0; i < out.list_pages.size(); ++i) {
    const auto follow = static_cast<std::uint32_t>(tail + out.list_pages.size() - 1 - i);
    next.list_pages_.insert(out.list_pages[i].id);
    for (const PendingFreeRecord& r : out.list_pages[i].records) {
      next.records_[r.page] = {r.txn, follow};
    }
  }
  next.chain_.erase(next.chain_.begin(), next.chain_.begin() + static_cast<std::ptrdiff_t>(front));
  next.chain_.insert(next.chain_.begin(), out.list_pages.begin(), out.list_pages.end());
  next.high_water_ = next_page_id;
  next.txn_id_ = t;
  out.head = next.head();
  out.free_pages = next.ready_pages();
  out.index = std::move(next);
  return out;
}

}  // namespace keldorn::txn
