// A stand-in for the commit, for tests that must read back what a write transaction
// wrote: catalog records for the open tables, every page the transaction stamped
// written to the file, the page cache told, and a new commit put in force. It keeps
// none of the commit's durability rules (no slot write, no pending-free lists); it
// only publishes the state the readers look at.
#pragma once

#include <gtest/gtest.h>

#include "keldorn-buffer/btree_insert.h"
#include "keldorn-buffer/cursor.h"
#include "keldorn-crypto/page_cipher.h"
#include "keldorn-txn/catalog_record.h"
#include "keldorn-txn/write_txn.h"
#include "keldorn-txn/write_txn_tables.h"

namespace keldorn::txn::testing {

inline void write_page_to_file(TxnManager& m, std::uint32_t id, const page::PageBody& body) {
  page::PageBody copy = body;
  page::update_checksum(copy);
  io::PageSlot slot{};
  ASSERT_TRUE(crypto::encrypt_page(m.data_key.span(), m.mac_state, id,
                                   crypto::PageBodyView(copy.bytes), slot)
                  .has_value());
  ASSERT_TRUE(ensure_file_capacity(*m.storage, io::page_slot_offset(id)).has_value());
  ASSERT_TRUE(m.storage->write_page(io::page_slot_offset(id), slot).has_value());
  m.pool.sieve_remove(id);
}

inline void publish(WriteTxn&& txn) {
  TxnManager& m = *txn.manager;
  if (!txn.open_tables.empty()) {
    ASSERT_TRUE(ensure_catalog_root(txn).has_value());
    TxnTreeContext ctx(txn);
    for (const auto& [name, table] : txn.open_tables) {
      const auto record = encode_catalog_record(
          {.entry_count = table.entry_count, .root_page = table.root, .root_depth = table.depth});
      std::span<const std::uint8_t> key(reinterpret_cast<const std::uint8_t*>(name.data()),
                                        name.size());
      ASSERT_TRUE(buffer::find_leaf(ctx, txn.catalog->root, key).has_value());
      auto located =
          buffer::find_leaf_path(txn.pages, txn.catalog->root, txn.catalog->depth, key).value();
      ASSERT_TRUE(buffer::btree_upsert(*txn.catalog, ctx, key, page::ValType::Inline, record,
                                       located.path, located.leaf)
                      .has_value());
    }
  }
  for (const auto& [id, body] : txn.pages) {
    if (page::txn_id(*body) >= txn.txn_id) write_page_to_file(m, id, *body);
  }
  CommitSlot next = *txn.base_commit;
  next.txn_id = txn.txn_id;
  next.root_page = txn.default_tree.root;
  next.root_depth = txn.default_tree.depth;
  next.entry_count = txn.default_tree.entry_count;
  next.high_water = txn.alloc.next_page_id;
  next.high_water_copy = txn.alloc.next_page_id;
  if (txn.catalog) next.catalog_root = txn.catalog->root;
  {
    std::lock_guard guard(m.lock);
    m.commit = std::make_shared<const CommitSlot>(next);
    m.catalog_cache = std::make_shared<CatalogCache>();
  }
  txn.finished = true;
  m.writer_active.store(false);
  drop_write_txn(std::move(txn));
}

}  // namespace keldorn::txn::testing
