// Putting keys into a tree under copy-on-write. All members share the steps after the
// leaf changed: the copy-up of the path, the split road when the leaf is full, and the
// upkeep of the table's cached paths and entry count.
//
// - try_append: a key above every key of the tree, straight into the cached right-most
//   leaf, without a descent.
// - btree_upsert: insert or replace at the caller's descent.
// - insert_or_get / btree_insert: insert only when absent (a val_type 2 cell counts as
//   absent); a present key writes nothing and copies no page.
// - replace_batch: replace the values of present keys, ascending, leaf by leaf.
// - insert_into_owned_leaf: a new key into a leaf the transaction already owns and whose
//   bounds hold it, without a descent; nothing above the leaf changes.
// - append_built_leaf: a whole leaf built off the tree, placed after its last leaf.
//
// Errors may leave the tree half changed; the caller then poisons the transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-buffer/tree_context.h"
#include "keldorn-buffer/tree_types.h"
#include "keldorn-page/leaf_node.h"

namespace keldorn::buffer {

enum class AppendResult : std::uint8_t { Appended = 1, NotApplicable = 2 };

struct UpsertOutcome {
  bool inserted = false;
  bool old_overflow = false;
  std::uint32_t old_overflow_head = 0;
};

struct StoredValue {
  page::ValType val_type = page::ValType::Inline;
  std::vector<std::uint8_t> value;
};

struct BatchEntry {
  std::span<const std::uint8_t> key;
  page::ValType val_type = page::ValType::Inline;
  std::span<const std::uint8_t> value;
};

StorageResult<AppendResult> try_append(OpenTable& table, TreeContext& ctx,
                                       std::span<const std::uint8_t> key, page::ValType val_type,
                                       std::span<const std::uint8_t> value);

// `hint` is an optional (leaf, slot) where the key is expected.
StorageResult<UpsertOutcome> btree_upsert(OpenTable& table, TreeContext& ctx,
                                          std::span<const std::uint8_t> key, page::ValType val_type,
                                          std::span<const std::uint8_t> value, TreePath path,
                                          std::uint32_t leaf,
                                          std::optional<LookupHint> hint = std::nullopt);

// None when inserted; else the stored entry, unchanged.
StorageResult<std::optional<StoredValue>> insert_or_get(OpenTable& table, TreeContext& ctx,
                                                        std::span<const std::uint8_t> key,
                                                        page::ValType val_type,
                                                        std::span<const std::uint8_t> value,
                                                        TreePath path, std::uint32_t leaf);

// True when inserted, false when the key holds a live value.
StorageResult<bool> btree_insert(OpenTable& table, TreeContext& ctx,
                                 std::span<const std::uint8_t> key, page::ValType val_type,
                                 std::span<const std::uint8_t> value, TreePath path,
                                 std::uint32_t leaf);

// Places a new key into `leaf`, which must be a leaf whose bounds hold the key, trying
// slot `hint` before a search; `right_most` tells that the leaf is the tree's last.
// Answers the slot it took; none, with nothing changed, when the transaction does not
// own the leaf yet, the key is present, the leaf lacks the room, or the key would end
// the tree's last leaf while the table has no append path (the ordinary insert then
// copies, splits, replaces or finds one).
StorageResult<std::optional<std::uint16_t>> insert_into_owned_leaf(
    OpenTable& table, TreeContext& ctx, std::uint32_t leaf, bool right_most, std::size_t hint,
    std::span<const std::uint8_t> key, page::ValType val_type, std::span<const std::uint8_t> value);

// Places `image`, a leaf built off the tree whose cells ascend and lie above every key of
// the tree, at the tree's end as an append split starts a leaf: the image takes a new
// page id and the transaction's stamp and goes into the page map as it is (the map holds
// it from then on, and `image` is left empty), and its first key goes up the append path
// as the separator. An empty tree whose root is an owned leaf takes the image as its root
// instead. NotApplicable, with nothing changed, when the tree's end is not an owned leaf
// on the append path or its last key is not below the image's first. The image must be
// held by no one else.
StorageResult<AppendResult> append_built_leaf(OpenTable& table, TreeContext& ctx,
                                              std::shared_ptr<page::PageBody>& image);

// Entries ascending, no key twice. Appends the first page of every replaced overflow
// value to `overflow_heads` and the batch position of every absent key to `missing`.
// Answers how many values were replaced.
StorageResult<std::uint64_t> replace_batch(OpenTable& table, TreeContext& ctx,
                                           std::span<const BatchEntry> entries,
                                           std::vector<std::uint32_t>& overflow_heads,
                                           std::vector<std::size_t>& missing);

}  // namespace keldorn::buffer
