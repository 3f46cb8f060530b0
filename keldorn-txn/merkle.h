// Merkle digests of trees. Every branch and leaf page carries the 28-byte digest of
// the subtree below it (bytes 36..63), and the commit slot the digest of the default
// tree. A commit recomputes them bottom-up for the pages it wrote; a page it did not
// write contributes the digest it already carries, so an unchanged subtree costs one
// stored-digest lookup. A leaf takes in every cell's key and value; a value held in an
// overflow chain enters through the payload digest of the chain's head page, so no
// chain is ever read here. An all-zero digest means "unknown" and makes every ancestor
// unknown too. Digests are BLAKE3 (plain mode) cut to 28 bytes.
//
// Pages come from the transaction's page map; a page missing from it goes to the
// caller's `fallback`, which yields the stored digest of a committed page.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-page/page.h"

namespace keldorn::txn {

using MerkleDigest = std::array<std::uint8_t, page::MERKLE_DIGEST_SIZE>;
// Page id to shared page body: the write transaction's page map.
using MerklePageMap = std::unordered_map<std::uint32_t, std::shared_ptr<const page::PageBody>>;
// The digest stored in a committed page that the map does not hold.
using StoredDigestFn = std::function<StorageResult<MerkleDigest>(std::uint32_t)>;

inline bool is_zero_digest(const MerkleDigest& d) {
  for (std::uint8_t b : d) {
    if (b != 0) return false;
  }
  return true;
}

// The digest of cells [first_cell, cell_count) of a leaf. An overflow reference that
// is not 8 bytes, or whose head page carries no payload digest, is
// CorruptOverflowChain; an unreadable cell is DatabaseCorrupted.
StorageResult<MerkleDigest> leaf_digest(const page::PageBody& leaf, std::uint16_t first_cell,
                                        std::uint16_t cell_count, const MerklePageMap& pages,
                                        const StoredDigestFn& fallback);

// Leaf digests worked out ahead of the tree walk, by page id; a leaf's failure stays
// with it until the walk reaches that leaf.
using LeafDigests = std::unordered_map<std::uint32_t, StorageResult<MerkleDigest>>;
// Calls the function once for every index of [0, n), possibly on several threads.
using ParallelFor = std::function<void(std::size_t n, const std::function<void(std::size_t)>&)>;

// The digest of the subtree at `page_id` for the commit of `txn_id`: pages of the map
// with a txn id of at least `txn_id` are recomputed and get the result in their digest
// field (a shared body is copied first); any other page answers its stored digest. A
// written leaf found in `known` takes its digest from there.
StorageResult<MerkleDigest> subtree_digest(MerklePageMap& pages, std::uint32_t page_id,
                                           std::uint64_t txn_id, const StoredDigestFn& fallback,
                                           const LeafDigests* known = nullptr);

// The digest of every leaf of the map written by `txn_id` or later, computed through
// `run`: a leaf's digest depends on its own cells alone, so leaves are independent of
// each other, and only the branches above them need the walk's order. `fallback` may
// be called from several threads at once.
LeafDigests written_leaf_digests(const MerklePageMap& pages, std::uint64_t txn_id,
                                 const StoredDigestFn& fallback, const ParallelFor& run);

// The digest of a new database's tree, over its private map, where every page with a
// nonzero txn id counts as written. A page missing from the map is an internal error.
StorageResult<MerkleDigest> new_database_digest(MerklePageMap& pages, std::uint32_t page_id);

// With upkeep off: zeroes the digest field of every branch and leaf page of the map
// written by `txn_id` or later. Overflow heads keep their payload digests.
void zero_written_digests(MerklePageMap& pages, std::uint64_t txn_id);

// The body of a map entry made exclusive for writing: a shared body is replaced by a
// private copy first.
page::PageBody& exclusive_body(std::shared_ptr<const page::PageBody>& handle);

}  // namespace keldorn::txn
