// The page body every page of the database file carries: 8160 bytes with a 64-byte
// header, and for branch and leaf pages a slot array growing up from byte 64 and cells
// packed down from byte 8160. This file owns the header fields, the checksum, fresh
// pages, the structural check and the ways the cell area is rewritten; the cell
// formats live in branch_node.h and leaf_node.h.
//
// Every read of a slot or cell is bounds-checked, so a crafted body can never make this
// code touch memory outside it. What a corrupt page produces is reported as
// `DatabaseCorrupted`; a broken invariant of the calling code (a slot index of 4048 or
// more, an index past the last cell, cells that were checked to fit and do not) is an
// `Internal` error with a fixed text. Either way the body is left as it was.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-base/storage_error.h"

namespace keldorn::page {

inline constexpr std::size_t PAGE_BODY_SIZE = 8160;
inline constexpr std::size_t PAGE_HEADER_SIZE = 64;
inline constexpr std::size_t USABLE_SPACE = PAGE_BODY_SIZE - PAGE_HEADER_SIZE;  // 8096
inline constexpr std::size_t MAX_CELLS = USABLE_SPACE / 2;                      // 4048
inline constexpr std::size_t MERKLE_DIGEST_SIZE = 28;

// Header offsets.
inline constexpr std::size_t OFF_CHECKSUM = 0;
inline constexpr std::size_t OFF_PAGE_ID = 8;
inline constexpr std::size_t OFF_PAGE_TYPE = 12;
inline constexpr std::size_t OFF_TXN_ID = 16;
inline constexpr std::size_t OFF_CELL_COUNT = 24;
inline constexpr std::size_t OFF_CELL_AREA_START = 26;
inline constexpr std::size_t OFF_FREE_BYTES = 28;
inline constexpr std::size_t OFF_RIGHT_CHILD = 30;
inline constexpr std::size_t OFF_MERKLE_DIGEST = 36;

// The stored u16 page type. 4 is accepted by the checked decode but never created;
// 0 and 5..65535 are invalid.
enum class PageType : std::uint16_t { Branch = 1, Leaf = 2, Overflow = 3 };

inline constexpr bool is_valid_page_type(std::uint16_t t) {
  return t >= 1 && t <= 4;
}

// The plaintext of one page. Plain bytes, so copying it into a shared immutable handle
// (`std::shared_ptr<const PageBody>`) is one memcpy.
struct alignas(32) PageBody {
  // Left indeterminate by the tagged constructor, for a reader that overwrites every
  // byte at once (a page fetch decrypts straight into it); zeroing 8 KiB first would be
  // wasted work on every cold fetch.
  struct ForOverwrite {};

  PageBody() : bytes{} {}
  explicit PageBody(ForOverwrite) {}

  std::array<std::uint8_t, PAGE_BODY_SIZE> bytes;

  std::uint8_t* data() { return bytes.data(); }
  const std::uint8_t* data() const { return bytes.data(); }
  friend bool operator==(const PageBody&, const PageBody&) = default;
};
static_assert(sizeof(PageBody) == PAGE_BODY_SIZE);

// Whether `bytes` is a view into `body`. Writers that may move cells copy such inputs
// first.
inline bool overlaps_body(const PageBody& body, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return false;
  const auto begin = reinterpret_cast<std::uintptr_t>(body.data());
  const auto p = reinterpret_cast<std::uintptr_t>(bytes.data());
  return p + bytes.size() > begin && p < begin + PAGE_BODY_SIZE;
}

// A fresh body: all zero except id, type and txn id, an empty node area
// (cell_area_start 8160, free_bytes 8096), and the checksum at byte 0.
PageBody new_page(std::uint32_t page_id, std::uint16_t page_type, std::uint64_t txn_id);

// XXH64 (seed 0) of bytes 8..8159.
std::uint64_t page_checksum(const PageBody& body);
// Stores page_checksum at byte 0.
void update_checksum(PageBody& body);

// Header fields.
std::uint64_t checksum(const PageBody& body);
std::uint32_t page_id(const PageBody& body);
std::uint16_t page_type(const PageBody& body);
std::uint64_t txn_id(const PageBody& body);
std::uint16_t cell_count(const PageBody& body);
std::uint16_t cell_area_start(const PageBody& body);
std::uint16_t free_bytes(const PageBody& body);
std::uint32_t right_child(const PageBody& body);
std::span<const std::uint8_t, MERKLE_DIGEST_SIZE> merkle_digest(const PageBody& body);

void set_checksum(PageBody& body, std::uint64_t value);
void set_page_id(PageBody& body, std::uint32_t value);
void set_page_type(PageBody& body, std::uint16_t value);
void set_txn_id(PageBody& body, std::uint64_t value);
void set_cell_count(PageBody& body, std::uint16_t value);
void set_cell_area_start(PageBody& body, std::uint16_t value);
void set_free_bytes(PageBody& body, std::uint16_t value);
void set_right_child(PageBody& body, std::uint32_t value);
void set_merkle_digest(PageBody& body, std::span<const std::uint8_t, MERKLE_DIGEST_SIZE> digest);

// Slot i's cell offset; i must be below MAX_CELLS.
StorageResult<std::uint16_t> slot_offset(const PageBody& body, std::size_t i);
StorageResult<void> set_slot_offset(PageBody& body, std::size_t i, std::uint16_t offset);

// The size of the cell at `offset` by the page's own type (branch: 6 + key length,
// leaf: 7 + key length + value length), checked to end inside the body.
StorageResult<std::size_t> cell_size_at(const PageBody& body, std::size_t offset);

// Appends an encoded cell behind the last slot. False, with the page unchanged, when
// the contiguous gap cannot hold the cell and its slot; holes are not reclaimed.
// A header that is already inconsistent also gives false.
bool append_cell(PageBody& body, std::span<const std::uint8_t> cell);

// Replaces the node area by `cells` in list order, the first ending at byte 8160.
// Other header fields stay; callers set right_child themselves. Fails, with the page
// unchanged, when the cells do not fit.
StorageResult<void> rebuild_cells(PageBody& body, std::span<const std::vector<std::uint8_t>> cells);
// The same from views of encoded cells; they may lie in `body` itself (the new node area
// is built in a copy).
StorageResult<void> rebuild_cells(PageBody& body,
                                  std::span<const std::span<const std::uint8_t>> cells);

// Repacks the cells without holes, keeping slot order (slot 0's cell ends at byte
// 8160). free_bytes, the other header fields and the stale gap bytes stay as they were.
StorageResult<void> compact_cells(PageBody& body);

// Removes slot and cell i of a branch or leaf; the cell's bytes become a hole.
StorageResult<void> delete_cell_at(PageBody& body, std::size_t i);

// The structural check of a branch or leaf body: cell count, cell area bounds, slot
// offsets, cells inside the body, no overlaps, and exact free-space accounting. Fails
// with `DatabaseCorrupted`, or `InvalidPageType` for a page that is not a node.
StorageResult<void> validate_page(const PageBody& body);

}  // namespace keldorn::page
