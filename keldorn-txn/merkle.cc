/*
 * Computes the BLAKE3 Merkle digests of a tree, hashing only pages the commit wrote and taking
 * stored digests for the rest. digest_at walks down from a root: a leaf hashes its cells, a branch
 * the digests of its children, and each written page gets its result stored. written_leaf_digests
 * can hash the leaves beforehand through a parallel runner, and subtree_digest takes that result
 * as `known`. An all-zero digest means unknown and carries up through the branches above it;
 * zero_written_digests puts that mark on written pages instead of hashing them.
 */
#include "keldorn-txn/merkle.h"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <optional>
#include <span>

#include "keldorn-base/bytes.h"
#include "keldorn-crypto/blake3.h"
#include "keldorn-page/branch_node.h"
#include "keldorn-page/leaf_node.h"

namespace keldorn::txn {

namespace {

// Written trees are a few levels deep; anything deeper is a cycle or a broken page.
constexpr int kMaxDepth = 64;

MerkleDigest stored_digest(const page::PageBody& body) {
  MerkleDigest d;
  auto field = page::merkle_digest(body);
  std::copy(field.begin(), field.end(), d.begin());
  return d;
}

MerkleDigest finish(const crypto::Blake3Hasher& h) {
  MerkleDigest d;
  h.finalize(d);
  return d;
}

// Gathers a leaf's small fields and cell bytes into runs of several chunks before they
// reach the hasher: fed piece by piece, every chunk went through the one-chunk path,
// while a run of whole chunks goes through the vector kernel. Splitting the input
// differently never changes a BLAKE3 digest.
class LeafFeed {
 public:
  explicit LeafFeed(crypto::Blake3Hasher& h) : h_(h) {}
  // Also runs on the early error returns of leaf_digest, where the hasher, declared before the
  // feed, is still alive.
  ~LeafFeed() { flush(); }

  // Buffered bytes are flushed before anything bypasses the run, so the hasher sees the input in
  // order. With 8000 bytes buffered, 300 more do not fit the 192 left: the run is flushed and they
  // start a new one. A piece of 9000 bytes goes straight to the hasher after the flush.
  void put(std::span<const std::uint8_t> data) {
    if (data.size() > kRun - used_) flush();
    if (data.size() > kRun) {
      h_.update(data);
      return;
    }
    std::copy(data.begin(), data.end(), run_.begin() + static_cast<std::ptrdiff_t>(used_));
    used_ += data.size();
  }
  void put_u16(std::uint16_t v) {
    std::uint8_t b[2];
    base::store_le(b, v);
    put(b);
  }
  void put_u32(std::uint32_t v) {
    std::uint8_t b[4];
    base::store_le(b, v);
    put(b);
  }
  // A cell that is not an overflow reference: its key length, key, val_type, value length
  // and value, written at once when they fit the run, as every cell of a leaf does
  // unless the run is nearly full.
  void put_inline_cell(std::span<const std::uint8_t> key, std::uint8_t type,
                       std::span<const std::uint8_t> value) {
    // A 5-byte key and a 10-byte value take 22 bytes: key at offset 2, type at 7, value length at
    // 8, value at 12.
    const std::size_t size = 2 + key.size() + 1 + 4 + value.size();
    // Both paths must produce the same bytes in the same order, or a leaf's digest would depend on
    // how full the run was.
    if (size > kRun - used_) {
      put_u16(static_cast<std::uint16_t>(key.size()));
      put(key);
      put(std::span<const std::uint8_t>(&type, 1));
      put_u32(static_cast<std::uint32_t>(value.size()));
      put(value);
      return;
    }
    std::uint8_t* out = run_.data() + used_;
    base::store_le(out, static_cast<std::uint16_t>(key.size()));
    // An empty span may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!key.empty()) std::memcpy(out + 2, key.data(), key.size());
    out[2 + key.size()] = type;
    base::store_le(out + 3 + key.size(), static_cast<std::uint32_t>(value.size()));
    if (!value.empty()) std::memcpy(out + 7 + key.size(), value.data(), value.size());
    used_ += size;
  }
  void flush() {
    if (used_ != 0) h_.update(std::span<const std::uint8_t>(run_.data(), used_));
    used_ = 0;
  }

 private:
  static constexpr std::size_t kRun = 8192;
  crypto::Blake3Hasher& h_;
  std::array<std::uint8_t, kRun> run_;
  std::size_t used_ = 0;
};

// Which pages count as written by the commit being hashed.
struct Written {
  std::uint64_t txn_id;
  bool new_database;
  // With txn_id 9, a page stamped 8 is unchanged and one stamped 9 is written. In a new database
  // every page with a non-zero id counts.
  bool operator()(const page::PageBody& body) const {
    return new_database ? page::txn_id(body) != 0 : page::txn_id(body) >= txn_id;
  }
};

StorageResult<MerkleDigest> digest_at(MerklePageMap& pages, std::uint32_t page_id,
                                      const Written& written, const StoredDigestFn& fallback,
                                      const LeafDigests* known, int depth) {
  if (depth > kMaxDepth) return std::unexpected(StorageError::database_corrupted());
  auto it = pages.find(page_id);
  if (it == pages.end()) {
    if (written.new_database) {
      return std::unexpected(StorageError::database_corrupted());  // no clean pages
    }
    return fallback(page_id);
  }
  // Refers to the page behind the handle, not to the map's entry, so a rehash during the recursion
  // leaves it valid.
  const page::PageBody& body = *it->second;
  if (!written(body)) return stored_digest(body);

  // Stays zero for a branch with an unknown child and for a page that is neither branch nor leaf.
  MerkleDigest digest{};
  const std::uint16_t type = page::page_type(body);
  if (type == static_cast<std::uint16_t>(page::PageType::Branch)) {
    const std::uint16_t n = page::cell_count(body);
    std::vector<std::uint32_t> children;
    children.reserve(n + 1u);
    for (std::uint16_t i = 0; i < n; ++i) {
      auto cell = page::branch_cell_at(body, i);
      if (!cell) return std::unexpected(std::move(cell.error()));
      children.push_back(cell->child);
    }
    // The right child comes last, after the cells in order; this order is part of the branch's
    // digest.
    if (page::right_child(body) != kNoPage) children.push_back(page::right_child(body));
    crypto::Blake3Hasher h;
    bool unknown = false;
    for (std::uint32_t child : children) {
      // Every child is computed, zero or not, so each gets its own field written.
      auto d = digest_at(pages, child, written, fallback, known, depth + 1);
      if (!d) return d;
      unknown = unknown || is_zero_digest(*d);
      h.update(*d);
    }
    // One unknown child makes the whole branch unknown, since a hash over a zero placeholder would
    // pass for a real digest.
    if (!unknown) digest = finish(h);
  } else if (type == static_cast<std::uint16_t>(page::PageType::Leaf)) {
    // The default iterator is never compared or followed: the test below looks at `known` first.
    const auto found = known != nullptr ? known->find(page_id) : LeafDigests::const_iterator{};
    auto d = known != nullptr && found != known->end()
                 ? found->second
                 : leaf_digest(body, 0, page::cell_count(body), pages, fallback);
    if (!d) return d;
    digest = *d;
  }
  // The lookup again: the recursion may have rehashed the map.
  page::set_merkle_digest(exclusive_body(pages.find(page_id)->second), digest);
  return digest;
}

}  // namespace

// Copies on write: if the body is shared, the handle gets a private copy and the other holders
// keep the old bytes, so references taken earlier do not see the change. The cast is defined only
// for bodies created non-const, as make_shared<page::PageBody> creates them. No other thread may
// be copying the handle meanwhile, or the count could be stale.
page::PageBody& exclusive_body(std::shared_ptr<const page::PageBody>& handle) {
  if (handle.use_count() != 1) handle = std::make_shared<page::PageBody>(*handle);
  return const_cast<page::PageBody&>(*handle);
}

// `cell_count` is the end index, not a number of cells from `first_cell`: 2 and 5 hash cells 2, 3
// and 4.
StorageResult<MerkleDigest> leaf_digest(const page::PageBody& leaf, std::uint16_t first_cell,
                                        std::uint16_t cell_count, const MerklePageMap& pages,
                                        const StoredDigestFn& fallback) {
  crypto::Blake3Hasher h;
  LeafFeed feed(h);
  for (std::uint16_t i = first_cell; i < cell_count; ++i) {
    auto cell = page::leaf_read_cell(leaf, i);
    if (!cell) return std::unexpected(StorageError::database_corrupted());
    const auto type = static_cast<std::uint8_t>(cell->val_type);
    if (cell->val_type != page::ValType::Overflow) {
      feed.put_inline_cell(cell->key, type, cell->value);
      continue;
    }
    feed.put_u16(static_cast<std::uint16_t>(cell->key.size()));
    feed.put(cell->key);
    feed.put(std::span<const std::uint8_t>(&type, 1));
    if (cell->value.size() != 8) {
      return std::unexpected(StorageError::corrupt_overflow_chain(
          fmt::format("overflow reference has {} bytes instead of 8", cell->value.size())));
    }
    // The reference is two little-endian 32-bit words: the first overflow page, then the length
    // that is hashed where an inline cell has its value length.
    const auto first = base::load_le<std::uint32_t>(cell->value.data());
    const auto length = base::load_le<std::uint32_t>(cell->value.data() + 4);
    feed.put_u32(length);
    MerkleDigest head{};
    if (auto it = pages.find(first); it != pages.end()) {
      head = stored_digest(*it->second);
    } else {
      auto d = fallback(first);
      if (!d) return d;
      head = *d;
    }
    // The head's digest is taken as stored and not computed here, so it must be in place before
    // the leaf is hashed. Unlike a branch, a leaf treats a zero digest as an error.
    if (is_zero_digest(head)) {
      return std::unexpected(StorageError::corrupt_overflow_chain(
          fmt::format("overflow head {} has no payload digest", first)));
    }
    feed.put(head);
  }
  // Needed although the destructor flushes: that runs only after finish(h) has been evaluated, too
  // late for the buffered bytes to count.
  feed.flush();
  return finish(h);
}

StorageResult<MerkleDigest> subtree_digest(MerklePageMap& pages, std::uint32_t page_id,
                                           std::uint64_t txn_id, const StoredDigestFn& fallback,
                                           const LeafDigests* known) {
  return digest_at(pages, page_id, Written{txn_id, false}, fallback, known, 0);
}

// The leaves are listed first so that each job reads the pages and writes only its own element of
// `digests`, without a lock. `fallback` must bear calls from several threads if `run` uses them.
LeafDigests written_leaf_digests(const MerklePageMap& pages, std::uint64_t txn_id,
                                 const StoredDigestFn& fallback, const ParallelFor& run) {
  std::vector<std::pair<std::uint32_t, const page::PageBody*>> leaves;
  for (const auto& [id, handle] : pages) {
    if (page::txn_id(*handle) < txn_id) continue;
    if (page::page_type(*handle) != static_cast<std::uint16_t>(page::PageType::Leaf)) continue;
    leaves.emplace_back(id, handle.get());
  }
  std::vector<std::optional<StorageResult<MerkleDigest>>> digests(leaves.size());
  run(leaves.size(), [&](std::size_t i) {
    const page::PageBody& leaf = *leaves[i].second;
    digests[i].emplace(leaf_digest(leaf, 0, page::cell_count(leaf), pages, fallback));
  });
  LeafDigests out;
  out.reserve(leaves.size());
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    // Dereferences every element, so `run` must have called the job for each index and return only
    // when all are done. A failed leaf keeps its error as its entry, and digest_at returns it on
    // reaching that leaf.
    out.emplace(leaves[i].first, std::move(*digests[i]));
  }
  return out;
}

// digest_at fails on a tree page absent from the map before it would call `none`, so `none`
// answers only for overflow heads that leaf_digest does not find there.
StorageResult<MerkleDigest> new_database_digest(MerklePageMap& pages, std::uint32_t page_id) {
  static const StoredDigestFn none = [](std::uint32_t) -> StorageResult<MerkleDigest> {
    return std::unexpected(StorageError::database_corrupted());
  };
  return digest_at(pages, page_id, Written{0, true}, none, nullptr, 0);
}

void zero_written_digests(MerklePageMap& pages, std::uint64_t txn_id) {
  static constexpr MerkleDigest zero{};
  for (auto& [id, handle] : pages) {
    const std::uint16_t type = page::page_type(*handle);
    // Pages of other types keep their digests: leaf_digest needs the one stored in an overflow
    // head and fails if it is zero.
    const bool node = type == static_cast<std::uint16_t>(page::PageType::Branch) ||
                      type == static_cast<std::uint16_t>(page::PageType::Leaf);
    if (!node || page::txn_id(*handle) < txn_id) continue;
    // Skipping a digest that is already zero spares exclusive_body a needless copy of a shared
    // page.
    if (is_zero_digest(stored_digest(*handle))) continue;
    page::set_merkle_digest(exclusive_body(handle), zero);
  }
}

}  // namespace keldorn::txn
