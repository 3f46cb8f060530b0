// Key-value operations on named tables inside the write transaction: insert or
// replace, point read, and staging a prepared value at a known position. Values up to
// 1920 bytes are stored in the leaf; longer ones (up to 2^30 bytes) in an overflow
// chain whose reference the leaf holds. Ascending inserts of small values take the
// table's cached append path without a descent; repeated point lookups use its hint.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-buffer/tree_types.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::txn {

inline constexpr std::size_t kMaxKeySize = 2048;
inline constexpr std::uint64_t kMaxValueSize = std::uint64_t{1} << 30;

// Where a write will land: the append marker (the key sorts after the table's cached
// right-most leaf and the value stays inline), or a descent with its path and leaf and,
// once a lookup found the key, the exact slot.
struct WritePosition {
  bool append = false;
  buffer::TreePath path;
  std::uint32_t leaf = 0;
  buffer::LookupHint exact;
};

// True when the key is new. KeyTooLarge, then ValueTooLarge, before anything else.
StorageResult<bool> table_insert(WriteTxn& txn, std::string_view table,
                                 std::span<const std::uint8_t> key,
                                 std::span<const std::uint8_t> value, bool forget_verified);

StorageResult<std::optional<std::vector<std::uint8_t>>> table_get(
    WriteTxn& txn, std::string_view table, std::span<const std::uint8_t> key);
// table_get without a copy: an inline value is lent from the transaction's page, valid
// until the transaction's next change; a chained one is read into `scratch`.
StorageResult<std::optional<std::span<const std::uint8_t>>> table_get_view(
    WriteTxn& txn, std::string_view table, std::span<const std::uint8_t> key,
    std::vector<std::uint8_t>& scratch);

// Writes `value` at `position`; the table must be open. True when the key is new.
StorageResult<bool> stage_inline_value(WriteTxn& txn, std::string_view table,
                                       std::span<const std::uint8_t> key,
                                       std::span<const std::uint8_t> value, WritePosition position);

// stage_inline_value for a table already open.
StorageResult<bool> stage_inline_value(WriteTxn& txn, OpenTable& table,
                                       std::span<const std::uint8_t> key,
                                       std::span<const std::uint8_t> value, WritePosition position);

// Drops a position whose path nobody keeps, leaving its room to the thread's next
// descent_for_insert.
void recycle_position(WritePosition&& position);

// 1 appended, 2 does not apply (a value over 1920 bytes, or no usable append path).
// Failures poison.
StorageResult<int> try_append_inline(OpenTable& table, WriteTxn& txn,
                                     std::span<const std::uint8_t> key,
                                     std::span<const std::uint8_t> value);

struct HintedLookup {
  std::uint32_t leaf = 0;
  std::uint16_t slot = 0;  // where the key is, or would go
  bool found = false;
  page::ValType val_type = page::ValType::Inline;
  std::span<const std::uint8_t> value;  // borrowed from the page map
};

StorageResult<HintedLookup> leaf_get_hinted(const PageMap& pages, std::uint32_t leaf,
                                            std::span<const std::uint8_t> key,
                                            const buffer::LookupHint& hint);

// leaf_get_hinted over a body already at hand.
StorageResult<HintedLookup> body_get_hinted(const page::PageBody& body, std::uint32_t leaf,
                                            std::span<const std::uint8_t> key,
                                            const buffer::LookupHint& hint);

// The stored value at a position (absent for the append marker), updating the
// table's lookup hint and the position's exact slot.
StorageResult<HintedLookup> value_at_position(OpenTable& table, const PageMap& pages,
                                              WritePosition& position,
                                              std::span<const std::uint8_t> key);

// A chained value read through the transaction's pages, charged to its budget.
StorageResult<std::vector<std::uint8_t>> txn_read_overflow(WriteTxn& txn, std::uint32_t first_page,
                                                           std::uint32_t length);

// Descends from `root` of a tree of `depth` levels, loading pages into the map and
// recording the path (emptied first); answers the leaf. Every page read from the file is
// checked against where the descent stands (buffer/descent_bounds.h) the first time a
// descent of this transaction reaches it; pages the transaction wrote itself are not.
StorageResult<std::uint32_t> txn_descend(WriteTxn& txn, std::uint32_t root, std::uint16_t depth,
                                         std::span<const std::uint8_t> key, buffer::TreePath& path);

// txn_descend that also copies the leaf's upper bound into `upper`: every key the leaf
// may hold is below it; empty for the right-most leaf, which has none (a separator is
// above some key, so it is never empty).
StorageResult<std::uint32_t> txn_descend_bounded(WriteTxn& txn, std::uint32_t root,
                                                 std::uint16_t depth,
                                                 std::span<const std::uint8_t> key,
                                                 buffer::TreePath& path,
                                                 std::vector<std::uint8_t>& upper);

// One reusable descent path per thread, for descents whose path is not kept.
buffer::TreePath& thread_descent_path();

// txn_descend into a fresh write position, its path in the room recycle_position left.
StorageResult<WritePosition> descend_for_insert(WriteTxn& txn, const OpenTable& table,
                                                std::span<const std::uint8_t> key);

}  // namespace keldorn::txn
