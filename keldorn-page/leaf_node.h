// Leaf pages of the B+tree. A cell is a u16 key length, a u32 value length, the key,
// a `val_type` byte and the value (7 + key length + value length bytes). Keys are
// strictly ascending in slot order.
//
// A false result from an insertion means the page is full and the caller must split
// it. leaf_put and update_cell have by then already removed the key's old cell, so
// the split inserts the new one. Indexes and cells are bounds-checked; a violation is
// reported as `DatabaseCorrupted`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-page/page.h"

namespace keldorn::page {

inline constexpr std::size_t LEAF_CELL_HEADER_SIZE = 6;
inline constexpr std::size_t LEAF_CELL_OVERHEAD = 7;  // header and val_type byte

// The stored byte: an inline value, an 8-byte overflow reference, or a key that counts
// as not present.
enum class ValType : std::uint8_t { Inline = 0, Overflow = 1, Absent = 2 };

struct LeafCell {
  std::span<const std::uint8_t> key;  // views into the page
  ValType val_type;
  std::span<const std::uint8_t> value;
};

struct LeafSearch {
  bool found;
  std::uint16_t index;  // the equal key, or where the key would go
};

StorageResult<LeafSearch> leaf_search(const PageBody& page, std::span<const std::uint8_t> key);

// Borrowed views of cell i. A stored val_type of 3 or more reads as Inline.
StorageResult<LeafCell> leaf_read_cell(const PageBody& page, std::size_t i);

// Inserts at slot i (0..n) without checking key order, compacting when only holes
// hold the room.
StorageResult<bool> insert_cell_at(PageBody& page, std::size_t i, std::span<const std::uint8_t> key,
                                   ValType val_type, std::span<const std::uint8_t> value);

// insert_cell_at when `hint` keeps the order strictly, else leaf_put; a stale hint
// never makes a duplicate.
StorageResult<bool> insert_ordered_at(PageBody& page, std::size_t hint,
                                      std::span<const std::uint8_t> key, ValType val_type,
                                      std::span<const std::uint8_t> value);

// Inserts or replaces the key's cell.
StorageResult<bool> leaf_put(PageBody& page, std::span<const std::uint8_t> key, ValType val_type,
                             std::span<const std::uint8_t> value);

// Replaces cell i; in place when the value length is unchanged.
StorageResult<bool> update_cell(PageBody& page, std::size_t i, std::span<const std::uint8_t> key,
                                ValType val_type, std::span<const std::uint8_t> value);

// Overwrites val_type and value of cell i when the length matches; false otherwise.
StorageResult<bool> replace_value_in_place(PageBody& page, std::size_t i, ValType val_type,
                                           std::span<const std::uint8_t> value);

// Removes leaf cell i.
StorageResult<void> delete_at(PageBody& page, std::size_t i);

// Whole cells as bytes, for splits and rebuilds. Encoding refuses a cell that could
// not fit an empty page.
StorageResult<std::vector<std::uint8_t>> encode_leaf_cell(std::span<const std::uint8_t> key,
                                                          ValType val_type,
                                                          std::span<const std::uint8_t> value);
StorageResult<std::vector<std::uint8_t>> copy_leaf_cell(const PageBody& page, std::size_t i);
// Cell i's encoded bytes, viewed in the page.
StorageResult<std::span<const std::uint8_t>> leaf_cell_bytes(const PageBody& page, std::size_t i);

}  // namespace keldorn::page
