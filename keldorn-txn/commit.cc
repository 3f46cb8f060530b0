#include "keldorn-txn/commit.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>

#include "keldorn-buffer/btree_insert.h"
#include "keldorn-buffer/cursor.h"
#include "keldorn-crypto/page_cipher.h"
#include "keldorn-txn/catalog_record.h"
#include "keldorn-txn/commit_write.h"
#include "keldorn-txn/file_header.h"
#include "keldorn-txn/held_writes.h"
#include "keldorn-txn/pending_free/committed.h"
#include "keldorn-txn/txn_file_growth.h"
#include "keldorn-txn/write_txn_spill.h"
#include "keldorn-txn/write_txn_tables.h"

namespace keldorn::txn {

namespace {

std::span<const std::uint8_t> name_bytes(const std::string& name) {
  return {reinterpret_cast<const std::uint8_t*>(name.data()), name.size()};
}

bool moved(const WriteTxn& txn, const std::string& name, const OpenTable& table) {
  auto it = txn.opened_roots.find(name);
  return it == txn.opened_roots.end() || it->second.root != table.root ||
         it->second.depth != table.depth;
}

// Writes a catalog record for every open table whose root or depth moved; answers
// the hashes of the names written.
StorageResult<std::unordered_set<std::uint32_t>> write_catalog_records(WriteTxn& txn) {
  std::unordered_set<std::uint32_t> refreshed;
  if (!txn.catalog) {
    if (auto r = ensure_catalog_root(txn); !r) return std::unexpected(poison(txn, r.error()));
  }
  TxnTreeContext ctx(txn);
  for (const auto& [name, table] : txn.open_tables) {
    if (!moved(txn, name, table)) continue;
    if (auto r = entry_check(txn); !r) return std::unexpected(std::move(r.error()));
    const auto record = encode_catalog_record(
        {.entry_count = table.entry_count, .root_page = table.root, .root_depth = table.depth});
    const auto key = name_bytes(name);
    auto fetched = buffer::find_leaf(ctx, txn.catalog->root, key, txn.catalog->depth);
    if (!fetched) return std::unexpected(poison(txn, fetched.error()));
    auto located = buffer::find_leaf_path(txn.pages, txn.catalog->root, txn.catalog->depth, key);
    if (!located) return std::unexpected(poison(txn, located.error()));
    auto put = buffer::btree_upsert(*txn.catalog, ctx, key, page::ValType::Inline, record,
                                    located->path, located->leaf);
    if (!put) return std::unexpected(poison(txn, put.error()));
    refreshed.insert(table_name_hash(name));
  }
  if (auto r = entry_check(txn); !r) return std::unexpected(std::move(r.error()));
  return refreshed;
}

// Unsynced commits may leave moved roots in the slot alone, as stale entries, when the
// depth of every open table is unchanged and the slot has room for all of them.
StorageResult<bool> catalog_shortcut_applies(const WriteTxn& txn) {
  for (const auto& [name, table] : txn.open_tables) {
    if (txn.cancelled()) return std::unexpected(StorageError::interrupted());
    auto it = txn.opened_roots.find(name);
    if (it == txn.opened_roots.end() || it->second.depth != table.depth) return false;
  }
  return slot_holds_all_tables(txn);
}

// Whether an entry of the base slot counts as stale in the next slot: every entry of a
// slot that was not authenticated does, else those marked stale.
bool carried_stale(const CommitSlot& base, const NamedTableEntry& entry) {
  return base.status != SlotStatus::Authenticated || (entry.entry_count & kStaleEntryBit) != 0;
}

// The named-table entries of the new slot: entries whose root is newer than their
// catalog record (stale) first, then the others while fewer than six.
std::vector<NamedTableEntry> slot_entries(const WriteTxn& txn,
                                          const std::unordered_set<std::uint32_t>& refreshed) {
  const CommitSlot& base = *txn.base_commit;
  std::vector<NamedTableEntry> fresh;
  std::vector<NamedTableEntry> stale;
  std::unordered_set<std::uint32_t> seen;
  for (const auto& [name, root] : txn.opened_roots) seen.insert(table_name_hash(name));
  for (const auto& [name, table] : txn.open_tables) {
    const std::uint32_t h = table_name_hash(name);
    seen.insert(h);
    NamedTableEntry e{.entry_count = table.entry_count & ~kStaleEntryBit,
                      .name_hash = h,
                      .root_page = table.root,
                      .root_depth = table.depth};
    bool is_stale = false;
    if (refreshed.contains(h)) {
      is_stale = false;
    } else if (moved(txn, name, table)) {
      is_stale = true;
    } else {
      auto it = std::find_if(base.tables.begin(), base.tables.end(),
                             [&](const NamedTableEntry& b) { return b.name_hash == h; });
      is_stale = it != base.tables.end() && carried_stale(base, *it);
    }
    if (is_stale) {
      e.entry_count |= kStaleEntryBit;
      stale.push_back(e);
    } else {
      fresh.push_back(e);
    }
  }
  for (const NamedTableEntry& b : base.tables) {
    if (seen.contains(b.name_hash)) continue;
    if (!carried_stale(base, b)) {
      fresh.push_back(b);
    } else {
      NamedTableEntry e = b;
      e.entry_count |= kStaleEntryBit;
      stale.push_back(e);
    }
  }
  std::vector<NamedTableEntry> out = std::move(stale);
  for (const NamedTableEntry& e : fresh) {
    if (out.size() >= kMaxAuthenticatedTables) break;
    out.push_back(e);
  }
  return out;
}

// Puts the pending-free index back into the manager unless the commit succeeded.
struct IndexGuard {
  TxnManager& manager;
  std::optional<CommittedIndex> index;
  ~IndexGuard() {
    if (!index) return;
    std::lock_guard lock(manager.lock);
    manager.committed_index = std::move(index);
  }
};

StorageResult<std::uint64_t> manager_commit(WriteTxn& txn, std::uint32_t catalog_root,
                                            const std::unordered_set<std::uint32_t>& refreshed) {
  TxnManager& m = *txn.manager;
  const CommitSlot& base = *txn.base_commit;
  const std::uint64_t t = txn.page_stamp;
  take_spill_aside(txn);

  // A transaction that changed nothing leaves the file as it was.
  const bool dirty = std::any_of(txn.pages.begin(), txn.pages.end(), [&](const auto& entry) {
    return page::txn_id(*entry.second) >= txn.txn_id;
  });
  const std::function<StorageResult<void>()> before_switch = [&]() -> StorageResult<void> {
    for (const BeforeSwitch& step : txn.before_switch) {
      if (auto r = step(); !r) return r;
    }
    return {};
  };
  if (!dirty && txn.spilled.digests.empty() && txn.freed_pages.empty() &&
      txn.default_tree.root == base.root_page && txn.default_tree.depth == base.root_depth &&
      txn.default_tree.entry_count == base.entry_count && catalog_root == base.catalog_root) {
    if (auto r = before_switch(); !r) return std::unexpected(std::move(r.error()));
    cut_file_growth(txn);
    txn.finished = true;
    m.writer_active.exchange(false);
    return m.generation.load();
  }

  std::uint64_t oldest = kNoReader;
  std::uint8_t flags = 0;
  std::uint64_t file_length = 0;
  IndexGuard guard{m, std::nullopt};
  {
    std::lock_guard lock(m.lock);
    oldest = m.readers.oldest().value_or(kNoReader);
    flags = m.commit_flags;
    file_length = std::max(m.file_length, txn.spilled.file_length);
    guard.index = std::move(m.committed_index);
    m.committed_index.reset();
  }
  if (!guard.index || !guard.index->describes(base)) {
    auto loaded = CommittedIndex::load(
        base, [&](std::uint32_t id) -> StorageResult<std::shared_ptr<const page::PageBody>> {
          if (auto it = txn.pages.find(id); it != txn.pages.end()) return it->second;
          return m.fetch_page(id);
        });
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    guard.index = std::move(*loaded);
  }

  std::vector<std::uint32_t> reused;
  for (std::uint32_t p : txn.alloc.allocated_pages) {
    if (p < base.high_water) reused.push_back(p);
  }
  txn.alloc.allocated_pages.clear();
  for (std::uint32_t p : txn.freed_pages) txn.pages.erase(p);
  auto handed = guard.index->hand_over(
      {.txn_id = t, .released = txn.freed_pages, .reused = reused, .oldest_reader = oldest},
      txn.alloc);
  if (!handed) return std::unexpected(std::move(handed.error()));
  for (const PendingFreePage& lp : handed->list_pages) {
    txn.pages[lp.id] = std::make_shared<page::PageBody>(encode_pending_free_page(lp, t));
  }

  const auto mode = static_cast<CommitMode>(m.commit_mode);
  if (auto r = mark_commit_in_progress(*m.storage, mode, flags); !r)
    return std::unexpected(r.error());

  const bool keeps_digests = mode != CommitMode::Unsynced && base.merkle_state == MerkleState::On;
  if (!keeps_digests) zero_written_digests(txn.pages, txn.txn_id);

  // Every written body is made exclusive here, so the digest walk's writes into them
  // never copy one and these pointers stay the map's bodies to the end.
  std::vector<DirtyPage> pages;
  for (auto& [id, handle] : txn.pages) {
    if (page::txn_id(*handle) < txn.txn_id) continue;
    pages.push_back({id, &exclusive_body(handle)});
  }
  std::sort(pages.begin(), pages.end(),
            [](const DirtyPage& a, const DirtyPage& b) { return a.id < b.id; });
  const bool helped = pages.size() > kHelpedSealPages;

  // A page the transaction spilled carries the digest recorded when it went.
  const StoredDigestFn stored = [&](std::uint32_t id) -> StorageResult<MerkleDigest> {
    if (auto it = txn.spilled.digests.find(id); it != txn.spilled.digests.end()) {
      return it->second;
    }
    return stored_page_digest(m, id);
  };
  const auto digest_trees = [&](const LeafDigests* known) -> StorageResult<MerkleDigest> {
    auto d = subtree_digest(txn.pages, txn.default_tree.root, txn.txn_id, stored, known);
    if (!d) return d;
    for (const auto& [name, table] : txn.open_tables) {
      if (table.root == kNoPage) continue;
      if (auto r = subtree_digest(txn.pages, table.root, txn.txn_id, stored, known); !r) return r;
    }
    if (catalog_root != kNoPage && catalog_root != base.catalog_root) {
      if (auto r = subtree_digest(txn.pages, catalog_root, txn.txn_id, stored, known); !r) return r;
    }
    return d;
  };

  // Digests come before the file grows or any page is written, so a digest failure
  // leaves the file as it was.
  MerkleDigest root_digest{};
  // On the helpers, each leaf is checksummed in its digest visit.
  const bool leaves_checksummed = keeps_digests && helped;
  if (leaves_checksummed) {
    // A written leaf's digest depends on its own cells alone, so the leaves are
    // digested on the helpers first, each also checksummed in the same visit as its
    // bytes are then final; the walk after that digests the branches from theirs.
    std::vector<DirtyPage> leaves;
    LeafDigests known;
    for (const DirtyPage& p : pages) {
      if (page::page_type(*p.body) != static_cast<std::uint16_t>(page::PageType::Leaf)) continue;
      leaves.push_back(p);
      known.emplace(p.id, MerkleDigest{});
    }
    // Every entry of `known` exists before the helpers start, so each visit only assigns
    // its own leaf's value. A leaf's failure stays with it until the walk reaches it.
    m.commit_buffer.for_each_page(leaves.size(), [&](std::size_t i) {
      auto& body = const_cast<page::PageBody&>(*leaves[i].body);
      StorageResult<MerkleDigest>& digest = known.find(leaves[i].id)->second;
      digest = leaf_digest(body, 0, page::cell_count(body), txn.pages, stored);
      page::set_merkle_digest(body, digest ? *digest : MerkleDigest{});
      page::update_checksum(body);
    });
    auto d = digest_trees(&known);
    if (!d) return std::unexpected(std::move(d.error()));
    root_digest = *d;
  } else if (keeps_digests) {
    auto d = digest_trees(nullptr);
    if (!d) return std::unexpected(std::move(d.error()));
    root_digest = *d;
  }

  auto length = grow_file_for(txn, pages, file_length);
  if (!length) return std::unexpected(std::move(length.error()));

  // Each body is the transaction's own (made exclusive above) and final but for its
  // checksum, which is set where the page is sealed (unless its digest visit set it):
  // one pass over its bytes while they are in the cache for the MAC, on the helpers for
  // a large commit. One write over the sorted list keeps the pages in offset order.
  const PageSealer seal = [&](std::uint32_t id, const page::PageBody& body,
                              std::span<std::uint8_t, io::kPageSlotSize> slot) {
    if (!leaves_checksummed ||
        page::page_type(body) != static_cast<std::uint16_t>(page::PageType::Leaf)) {
      page::update_checksum(const_cast<page::PageBody&>(body));
    }
    return crypto::encrypt_page(m.data_key.span(), m.mac_state, id,
                                crypto::PageBodyView(body.bytes), slot);
  };
  if (auto r = m.commit_buffer.write_pages(*m.storage, pages, seal); !r) {
    return std::unexpected(std::move(r.error()));
  }

  CommitSlot slot;
  slot.txn_id = t;
  slot.root_page = txn.default_tree.root;
  slot.root_depth = txn.default_tree.depth;
  slot.entry_count = txn.default_tree.entry_count;
  slot.merkle_state = base.merkle_state;
  slot.catalog_root = catalog_root;
  slot.high_water = slot.high_water_copy = txn.alloc.next_page_id;
  slot.pending_free_head = handed->head;
  slot.mac_domain = m.mac_domain;
  slot.key_check = base.key_check;
  slot.merkle_digest = root_digest;
  slot.tables = slot_entries(txn, refreshed);
  seal_commit_slot(slot, std::span<const std::uint8_t, kSlotMacKeySize>(m.mac_key.span().data(),
                                                                        kSlotMacKeySize));
  if (slot.status != SlotStatus::Authenticated && m.require_authenticated) {
    return std::unexpected(StorageError::legacy_slot_write_on_v1_file());
  }
  bool durability_unknown = false;
  // From the slot write on, a crash may put the new slot in force (the open takes the
  // newer valid slot unless the commit marker is durable), so its pages stay.
  txn.growth.kept = true;
  auto switched = write_slot_and_switch(*m.storage, mode, flags, serialize_commit_slot(slot),
                                        durability_unknown, before_switch);
  if (!switched) {
    if (durability_unknown) m.reopen_required.store(true);
    return std::unexpected(std::move(switched.error()));
  }

  // The cache learns the committed bodies; pages freed here are dropped at once when
  // no snapshot can still ask for them.
  if (oldest == kNoReader) {
    for (std::uint32_t p : txn.freed_pages) m.pool.sieve_remove(p);
  }
  for (const auto& [id, digest] : txn.spilled.digests) m.digest_memo.record(id, digest);
  for (const DirtyPage& p : pages) {
    m.digest_memo.record(p.id, page_digest_field(*p.body));
    m.pool.sieve_remove(p.id);
    auto it = txn.pages.find(p.id);
    m.pool.sieve_insert(p.id, std::move(it->second));
  }
  for (std::uint32_t p : txn.freed_pages) m.digest_memo.forget(p);
  // A spilled page is not kept, but an id the free list handed out may still be cached
  // with what an earlier commit left there.
  for (const auto& [id, digest] : txn.spilled.digests) m.pool.sieve_remove(id);
  txn.pages.clear();

  const auto published = std::make_shared<const CommitSlot>(std::move(slot));
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(m.lock);
    m.active_slot = switched->active;
    if (catalog_root != m.commit->catalog_root) m.catalog_cache = std::make_shared<CatalogCache>();
    m.commit = published;
    m.commit_flags = switched->active;
    m.file_length = *length;
    m.free_list = std::move(txn.alloc.allocator);
    m.committed_index = std::move(handed->index);
    m.spare_pages = std::move(txn.pages);
    generation = m.generation.fetch_add(1) + 1;
  }
  guard.index.reset();  // the new index is in place
  txn.finished = true;
  m.writer_active.exchange(false);
  return generation;
}

}  // namespace

StorageResult<bool> slot_holds_all_tables(const WriteTxn& txn) {
  const CommitSlot& base = *txn.base_commit;
  std::unordered_set<std::uint32_t> named;
  for (const auto& [name, root] : txn.opened_roots) named.insert(table_name_hash(name));
  for (const auto& [name, table] : txn.open_tables) {
    if (auto r = entry_check(txn); !r) return std::unexpected(std::move(r.error()));
    named.insert(table_name_hash(name));
  }
  std::size_t stale_from_base = 0;
  for (const NamedTableEntry& b : base.tables) {
    if (auto r = entry_check(txn); !r) return std::unexpected(std::move(r.error()));
    if (named.contains(b.name_hash)) continue;
    if (carried_stale(base, b)) ++stale_from_base;
  }
  return txn.open_tables.size() + stale_from_base < kMaxAuthenticatedTables + 1;
}

StorageResult<MerkleDigest> stored_page_digest(TxnManager& manager, std::uint32_t page_id) {
  // Through the cache, which keeps the page: the roots of trees a commit leaves alone
  // (the default tree of a database that only uses named tables) are asked for by every
  // durable commit, and were read and decrypted from the file each time.
  // The memo first: with a small cache, the unchanged children of every branch a commit
  // rewrites were read back from the file, a whole page decrypted for 28 bytes each.
  if (auto known = manager.digest_memo.find(page_id)) return *known;
  auto page = manager.fetch_page(page_id);
  if (!page) return std::unexpected(std::move(page.error()));
  MerkleDigest d = page_digest_field(**page);
  manager.digest_memo.record(page_id, d);
  return d;
}

StorageResult<std::uint64_t> commit(WriteTxn&& moved_txn) {
  // Consumed: whatever happens, the transaction ends when this returns.
  WriteTxn txn(std::move(moved_txn));
  if (auto r = entry_check(txn); !r) return std::unexpected(std::move(r.error()));
  if (auto held = write_all_held(txn); !held) return std::unexpected(std::move(held.error()));

  std::unordered_set<std::uint32_t> refreshed;
  std::uint32_t catalog_root = txn.base_commit->catalog_root;
  const bool any_moved =
      std::any_of(txn.open_tables.begin(), txn.open_tables.end(),
                  [&](const auto& entry) { return moved(txn, entry.first, entry.second); });
  bool catalog_work = any_moved || txn.catalog_changed;
  if (catalog_work && !txn.catalog_changed &&
      static_cast<CommitMode>(txn.manager->commit_mode) == CommitMode::Unsynced) {
    auto shortcut = catalog_shortcut_applies(txn);
    if (!shortcut) return std::unexpected(std::move(shortcut.error()));
    catalog_work = !*shortcut;
  }
  if (catalog_work) {
    auto written = write_catalog_records(txn);
    if (!written) return std::unexpected(std::move(written.error()));
    refreshed = std::move(*written);
  }
  if (txn.catalog) catalog_root = txn.catalog->root;
  if (txn.cancelled()) return std::unexpected(StorageError::interrupted());
  return manager_commit(txn, catalog_root, refreshed);
}

}  // namespace keldorn::txn
