/*
 * Writes pages that belong to the running transaction to the file before commit, so that they can
 * leave its page map, and reads them back. spill_pages does this in one call; spill_pages_aside
 * hands leaves to a SpillAside while their bodies stay in the map, and take_spill_aside later
 * drops those that were written and have not changed. A dropped page leaves its digest in
 * spilled.digests, where later digest work looks first. Scratch pages share the growth, sealing
 * and loading steps but are not put into the map. The file is grown before pages are written.
 */
#include "keldorn-txn/write_txn_spill.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <vector>

#include "keldorn-buffer/allocator.h"
#include "keldorn-buffer/checked_decode.h"
#include "keldorn-crypto/page_cipher.h"
#include "keldorn-page/overflow.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/commit_write.h"
#include "keldorn-txn/merkle.h"
#include "keldorn-txn/spill_aside.h"
#include "keldorn-txn/txn_file_growth.h"

namespace keldorn::txn {
namespace {

// The pages a cached path or lookup hint names: the tree code reads them from the map
// without loading them.
void add_cached_pages(const OpenTable& table, std::unordered_set<std::uint32_t>& out) {
  for (const auto* cached : {&table.append_path, &table.delete_path}) {
    if (!*cached) continue;
    out.insert((*cached)->leaf);
    for (const buffer::PathEntry& step : (*cached)->path) out.insert(step.page);
  }
  if (table.lookup_hint.valid) out.insert(table.lookup_hint.leaf);
}

std::unordered_set<std::uint32_t> cached_pages(const WriteTxn& txn) {
  std::unordered_set<std::uint32_t> out;
  add_cached_pages(txn.default_tree, out);
  if (txn.catalog) add_cached_pages(*txn.catalog, out);
  for (const auto& [name, table] : txn.open_tables) add_cached_pages(table, out);
  return out;
}

bool keeps_digests(const WriteTxn& txn) {
  return static_cast<CommitMode>(txn.manager->commit_mode) != CommitMode::Unsynced &&
         txn.base_commit->merkle_state == MerkleState::On;
}

MerkleDigest carried_digest(const page::PageBody& body) {
  MerkleDigest d{};
  auto field = page::merkle_digest(body);
  std::copy(field.begin(), field.end(), d.begin());
  return d;
}

// Grows the file to hold `pages`.
StorageResult<void> grow_for_own_pages(WriteTxn& txn, std::span<const DirtyPage> pages) {
  TxnManager& m = *txn.manager;
  // An earlier spill of this transaction may have grown the file beyond what the manager records,
  // so the larger figure counts. With 8 MiB in m.file_length and 12 MiB in spilled.file_length,
  // growth starts from 12. The lock covers only the read of the manager's figure, not the growth.
  std::uint64_t known_length = txn.spilled.file_length;
  {
    std::lock_guard lock(m.lock);
    known_length = std::max(known_length, m.file_length);
  }
  auto length = grow_file_for(txn, pages, known_length);
  if (!length) return std::unexpected(std::move(length.error()));
  txn.spilled.file_length = *length;
  return {};
}

// Grows the file for `pages` and seals and writes them through the commit's buffer.
StorageResult<void> write_own_pages(WriteTxn& txn, std::span<const DirtyPage> pages) {
  TxnManager& m = *txn.manager;
  if (auto grown = grow_for_own_pages(txn, pages); !grown) return grown;
  const PageSealer seal = [&](std::uint32_t id, const page::PageBody& body,
                              std::span<std::uint8_t, io::kPageSlotSize> slot) {
    return crypto::encrypt_page(m.data_key.span(), m.mac_state, id,
                                crypto::PageBodyView(body.bytes), slot);
  };
  return m.commit_buffer.write_pages(*m.storage, pages, seal);
}

// The transaction's own leaf and overflow pages that no cached path or hint names.
struct OwnPages {
  std::vector<std::uint32_t> leaves;
  std::vector<std::uint32_t> chains;
};

OwnPages own_unnamed_pages(const WriteTxn& txn) {
  const std::unordered_set<std::uint32_t> cached = cached_pages(txn);
  const auto leaf_type = static_cast<std::uint16_t>(page::PageType::Leaf);
  const auto overflow_type = static_cast<std::uint16_t>(page::PageType::Overflow);
  OwnPages own;
  for (const auto& [id, handle] : txn.pages) {
    // A lower txn_id marks a committed page the transaction only read; it can be fetched again and
    // is not written here. Branch pages match neither type test below and so stay in the map.
    if (page::txn_id(*handle) < txn.txn_id || cached.contains(id)) continue;
    const std::uint16_t type = page::page_type(*handle);
    if (type == leaf_type) own.leaves.push_back(id);
    if (type == overflow_type) own.chains.push_back(id);
  }
  return own;
}

}  // namespace

StorageResult<bool> spill_pages_aside(WriteTxn& txn, std::size_t min_pages) {
  if (auto live = entry_check(txn); !live) return std::unexpected(live.error());
  if (txn.aside) return false;
  std::vector<std::uint32_t> leaves = own_unnamed_pages(txn).leaves;
  if (leaves.size() < std::max<std::size_t>(min_pages, 1)) return false;
  std::sort(leaves.begin(), leaves.end());
  std::vector<AsidePage> held;
  std::vector<DirtyPage> extent;
  held.reserve(leaves.size());
  extent.reserve(leaves.size());
  for (std::uint32_t id : leaves) {
    // held shares each handle, which keeps the body alive even if the map entry is replaced or
    // erased meanwhile.
    const auto& handle = txn.pages.find(id)->second;
    held.push_back({id, handle});
    extent.push_back({id, handle.get()});
  }
  if (auto grown = grow_for_own_pages(txn, extent); !grown) {
    return std::unexpected(std::move(grown.error()));
  }
  auto aside = std::make_unique<SpillAside>(*txn.manager, std::move(held), keeps_digests(txn));
  // A batch that does not start is dropped here, and its pages simply stay in the map.
  if (!aside->start()) return false;
  txn.aside = std::move(aside);
  return true;
}

void take_spill_aside(WriteTxn& txn) {
  if (!txn.aside) return;
  SpillAside& aside = *txn.aside;
  // This has to come before the results are read, since written and digest are asked about a
  // finished batch.
  aside.complete();
  const std::unordered_set<std::uint32_t> released(txn.freed_pages.begin(), txn.freed_pages.end());
  for (std::size_t i = 0; i < aside.pages().size(); ++i) {
    const AsidePage& page = aside.pages()[i];
    if (!aside.written(i) || released.contains(page.id)) continue;
    auto it = txn.pages.find(page.id);
    // The map entry is dropped only if it still holds the same handle that was written. A leaf
    // rewritten since has another body, and erasing it would make later reads find the older
    // content in the file.
    if (it == txn.pages.end() || it->second != page.body) continue;
    txn.spilled.digests[page.id] = aside.digest(i);
    txn.pages.erase(it);
  }
  txn.aside.reset();
}

StorageResult<std::size_t> spill_pages(WriteTxn& txn, std::size_t keep_pages) {
  // kept_pages is what the last spill left in the map, so it does not count toward the limit: with
  // 40 kept and a keep_pages of 100, nothing is spilled until the map holds more than 140 pages.
  if (txn.pages.size() <= txn.spilled.kept_pages + keep_pages) return 0;
  if (auto live = entry_check(txn); !live) return std::unexpected(live.error());
  // The pages written aside are written again here, with whatever changed since.
  txn.aside.reset();
  TxnManager& m = *txn.manager;
  auto [leaves, chains] = own_unnamed_pages(txn);
  txn.spilled.kept_pages = txn.pages.size() - leaves.size() - chains.size();
  if (leaves.empty() && chains.empty()) return 0;

  // A leaf's digest is final once its cells are: it takes in its keys, values and the
  // payload digests of the chains it refers to, never another page's digest. The
  // commit finds it here for every leaf it no longer holds.
  const bool digests = keeps_digests(txn);
  // The spilled digest comes first: an id reused by this transaction may still have an older
  // digest on the manager's side that belongs to other content.
  const StoredDigestFn stored = [&](std::uint32_t id) -> StorageResult<MerkleDigest> {
    if (auto it = txn.spilled.digests.find(id); it != txn.spilled.digests.end()) {
      return it->second;
    }
    return stored_page_digest(m, id);
  };
  // A leaf's digest and checksum depend on its own cells alone, so a large spill works
  // them out on the commit buffer's helpers, as a commit does; the bodies are made the
  // transaction's own first, one at a time.
  std::vector<page::PageBody*> bodies;
  bodies.reserve(leaves.size());
  for (std::uint32_t id : leaves) bodies.push_back(&exclusive_body(txn.pages.find(id)->second));
  // One slot per leaf lets the helpers report without sharing an element. Afterwards the first
  // failure in leaf order is returned, before anything has been written to the file.
  std::vector<std::optional<StorageError>> failures(leaves.size());
  m.commit_buffer.for_each_page(leaves.size(), [&](std::size_t i) {
    static constexpr MerkleDigest kUnknown{};
    page::PageBody& body = *bodies[i];
    MerkleDigest d = kUnknown;
    if (digests) {
      auto computed = leaf_digest(body, 0, page::cell_count(body), txn.pages, stored);
      if (!computed) {
        failures[i].emplace(std::move(computed.error()));
        return;
      }
      d = *computed;
    }
    // The digest goes in first, so that the checksum is computed over the body as it will be
    // written.
    page::set_merkle_digest(body, d);
    page::update_checksum(body);
  });
  for (auto& failure : failures) {
    if (failure) return std::unexpected(std::move(*failure));
  }

  std::vector<DirtyPage> pages;
  pages.reserve(leaves.size() + chains.size());
  for (std::uint32_t id : chains) {
    auto& handle = txn.pages.find(id)->second;
    // The pointer is read from the handle only after exclusive_body, which may put a different
    // body behind it.
    page::update_checksum(exclusive_body(handle));
    pages.push_back({id, handle.get()});
  }
  for (std::size_t i = 0; i < leaves.size(); ++i) pages.push_back({leaves[i], bodies[i]});
  std::sort(pages.begin(), pages.end(),
            [](const DirtyPage& a, const DirtyPage& b) { return a.id < b.id; });
  if (auto written = write_own_pages(txn, pages); !written) {
    return std::unexpected(std::move(written.error()));
  }
  for (const DirtyPage& p : pages) {
    // Pages leave the map only after the whole batch was written, so a failed write loses no
    // content. The digest is copied out before the erase, which may free the body.
    txn.spilled.digests[p.id] = carried_digest(*p.body);
    txn.pages.erase(p.id);
  }
  return pages.size();
}

StorageResult<buffer::PageHandle> load_spilled_page(TxnManager& manager, std::uint32_t page_id,
                                                    std::uint64_t own_txn_id) {
  // Straight from the file: the cache may still hold what an earlier commit left at a
  // reused id.
  auto loaded = buffer::checked_decode_page(*manager.storage, page_id,
                                            io::page_slot_offset(page_id), manager.page_keys());
  if (!loaded) return std::unexpected(loaded.error());
  // A page older than this transaction cannot be one it spilled: with an own_txn_id of 57, a stamp
  // of 56 is reported as corruption and 57 passes.
  if (page::txn_id(**loaded) < own_txn_id) {
    return std::unexpected(StorageError::database_corrupted());
  }
  return loaded;
}

StorageResult<std::uint32_t> write_scratch_page(WriteTxn& txn,
                                                std::span<const std::uint8_t> payload) {
  if (auto live = entry_check(txn); !live) return std::unexpected(live.error());
  // If building or writing the page fails, the id taken here goes onto freed_pages so that it is
  // not lost. The body is local to this call, so afterwards the page can be reached only through
  // the returned id.
  auto id = buffer::allocate_overflow_page(txn.alloc);
  if (!id) return std::unexpected(std::move(id.error()));
  auto body = page::new_overflow_page(*id, txn.page_stamp, 0, payload);
  if (!body) {
    txn.freed_pages.push_back(*id);
    return std::unexpected(std::move(body.error()));
  }
  const DirtyPage page{*id, &*body};
  if (auto written = write_own_pages(txn, std::span(&page, 1)); !written) {
    txn.freed_pages.push_back(*id);
    return std::unexpected(std::move(written.error()));
  }
  return *id;
}

StorageResult<buffer::PageHandle> read_scratch_page(WriteTxn& txn, std::uint32_t page_id) {
  if (auto live = entry_check(txn); !live) return std::unexpected(live.error());
  auto loaded = load_spilled_page(*txn.manager, page_id, txn.txn_id);
  if (!loaded) return loaded;
  if (page::page_type(**loaded) != static_cast<std::uint16_t>(page::PageType::Overflow)) {
    return std::unexpected(StorageError::database_corrupted());
  }
  return loaded;
}

void release_scratch_pages(WriteTxn& txn, std::span<const std::uint32_t> page_ids) {
  // Ids are appended as given, without a search for repeats, so each id must be handed over once.
  txn.freed_pages.insert(txn.freed_pages.end(), page_ids.begin(), page_ids.end());
}

}  // namespace keldorn::txn
