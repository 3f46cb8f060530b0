// Named tables inside the write transaction. A table's root is found through the
// catalog tree (name -> 20-byte record) and the commit slot's named-table list; once
// opened, its working record lives in `open_tables` and every later operation uses
// it. Create, rename, drop and clear change these records and delete catalog keys;
// the commit writes the records of tables whose root or depth changed.
//
// Two names with the same 32-bit hash can never both be tables: create and rename
// refuse such a name with NamedTableHashCollision.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::txn {

// Makes sure `catalog` is set: a fresh empty leaf when the database has no catalog
// yet, else the committed catalog with its depth and entry count measured.
StorageResult<void> ensure_catalog_root(WriteTxn& txn);

StorageResult<void> open_table(WriteTxn& txn, std::string_view name);
// open_table, then the record.
StorageResult<OpenTable*> open_table_record(WriteTxn& txn, std::string_view name);
StorageResult<void> create_table(WriteTxn& txn, std::string_view name);
// None when the table does not exist; else its root page and that page's txn_id.
StorageResult<std::optional<std::pair<std::uint32_t, std::uint64_t>>> ensure_table(
    WriteTxn& txn, std::string_view name);
StorageResult<void> rename_table(WriteTxn& txn, std::string_view old_name,
                                 std::string_view new_name);
StorageResult<void> drop_table(WriteTxn& txn, std::string_view name);
// The entry count the table had.
StorageResult<std::uint64_t> clear_table(WriteTxn& txn, std::string_view name);
StorageResult<std::uint64_t> table_entry_count(WriteTxn& txn, std::string_view name);

StorageResult<void> check_name_hash_collision(WriteTxn& txn, std::string_view name,
                                              std::optional<std::string_view> excluded);

struct MapValue {
  page::ValType val_type = page::ValType::Inline;
  std::vector<std::uint8_t> value;
};

// Point lookup in a tree whose pages are in the map.
StorageResult<std::optional<MapValue>> txn_map_get(std::uint32_t root, const PageMap& pages,
                                                   std::span<const std::uint8_t> key);

// Brings every branch and leaf of the tree into the page map.
StorageResult<void> load_tree_pages(WriteTxn& txn, std::uint32_t root);

}  // namespace keldorn::txn
