/*
 * Looks up, stores and drops digests in a fixed table under one mutex. The slot comes from the low
 * bits of the page id, so find and forget compare the full id before acting on an entry, while
 * record overwrites whatever is there.
 */
#include "keldorn-txn/page_digest_memo.h"

#include <algorithm>
#include <bit>

namespace keldorn::txn {

// A capacity of 0 still gets one entry, with mask 0.
PageDigestMemo::PageDigestMemo(std::size_t capacity)
    : entries_(std::bit_ceil(std::max<std::size_t>(capacity, 1))),
      mask_(static_cast<std::uint32_t>(entries_.size() - 1)) {}

std::optional<MerkleDigest> PageDigestMemo::find(std::uint32_t page_id) const {
  std::lock_guard guard(lock_);
  const Entry& entry = place(page_id);
  if (!entry.used || entry.page_id != page_id) return std::nullopt;
  return entry.digest;
}

void PageDigestMemo::record(std::uint32_t page_id, const MerkleDigest& digest) {
  std::lock_guard guard(lock_);
  place(page_id) = Entry{page_id, true, digest};
}

void PageDigestMemo::forget(std::uint32_t page_id) {
  std::lock_guard guard(lock_);
  Entry& entry = place(page_id);
  if (entry.used && entry.page_id == page_id) entry = Entry{};
}

MerkleDigest page_digest_field(const page::PageBody& body) {
  MerkleDigest d{};
  auto field = page::merkle_digest(body);
  std::copy(field.begin(), field.end(), d.begin());
  return d;
}

std::size_t digest_memo_capacity(std::uint64_t cache_pages) {
  constexpr std::uint64_t kMin = 4096;
  constexpr std::uint64_t kMax = 65536;
  // Capping before the multiplication keeps it from overflowing. 1000 cached pages give 16000,
  // which the memo's constructor rounds up to 16384 entries.
  return static_cast<std::size_t>(std::clamp(std::min(cache_pages, kMax) * 16, kMin, kMax));
}

}  // namespace keldorn::txn
