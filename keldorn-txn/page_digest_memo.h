// The stored Merkle digests of committed pages, by page id, kept by the transaction
// manager so that a commit rehashing a branch does not read each unchanged child back
// from the file: the cache may have let the child go, and a read from the file also
// authenticates and decrypts the whole page for 28 bytes of it.
//
// Invariant: an entry holds the digest field of the page as last committed. Committed
// pages are copy-on-write, so a page's body never changes while its id is in use: a
// commit records every page it wrote and forgets every page it freed, after the commit
// took effect. Entries are direct-mapped by page id; a newer id replaces the one at its
// place, so the memo keeps a fixed size and a miss costs only the read it would save.
// Thread-safe (one mutex); commits' helper threads look digests up at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "keldorn-txn/merkle.h"

namespace keldorn::txn {

class PageDigestMemo {
 public:
  // Room for at least `capacity` entries, rounded up to a power of two.
  explicit PageDigestMemo(std::size_t capacity);

  std::optional<MerkleDigest> find(std::uint32_t page_id) const;
  void record(std::uint32_t page_id, const MerkleDigest& digest);
  void forget(std::uint32_t page_id);

 private:
  struct Entry {
    std::uint32_t page_id = 0;
    bool used = false;
    MerkleDigest digest{};
  };
  Entry& place(std::uint32_t page_id) { return entries_[page_id & mask_]; }
  const Entry& place(std::uint32_t page_id) const { return entries_[page_id & mask_]; }

  mutable std::mutex lock_;
  std::vector<Entry> entries_;
  std::uint32_t mask_ = 0;
};

// The digest field a page body carries.
MerkleDigest page_digest_field(const page::PageBody& body);

// The memo's size for a cache of `cache_pages`: sixteen digests a cached page, within
// 4096 and 65536 entries (128 KiB to 2 MiB).
std::size_t digest_memo_capacity(std::uint64_t cache_pages);

}  // namespace keldorn::txn
