/*
 * Reads and writes the header fields of a page body as little-endian values and rewrites the slot
 * array and cell area of branch and leaf pages. Appending, rebuilding and compacting all place
 * cells through append_raw, which keeps cell count, cell area start and free bytes in step. Work
 * that may fail midway runs on a copy, while deletion checks everything before its first write.
 * These edits leave the stored checksum stale, so update_checksum must run after the last of them.
 */
#include "keldorn-page/page.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>

#include "keldorn-base/bytes.h"
#include "keldorn-page/layout_walk.h"
#include "keldorn-page/page_corruption.h"

namespace keldorn::page {
namespace {

using layout::extent_or_zero;
using layout::is_node;
using layout::raw_slot;
constexpr std::size_t SLOT_ARRAY_START = layout::kSlotArrayStart;

std::unexpected<StorageError> internal(const char* text) {
  return std::unexpected(StorageError::internal(text));
}

constexpr const char* kSlotOutOfBounds = "slot index out of bounds";

std::uint16_t load16(const PageBody& b, std::size_t off) {
  return base::load_le<std::uint16_t>(b.data() + off);
}
void store16(PageBody& b, std::size_t off, std::uint16_t v) {
  base::store_le(b.data() + off, v);
}

// Appends into `out` as append_cell does; false when the gap is too small.
bool append_raw(PageBody& out, const std::uint8_t* cell, std::size_t n) {
  const std::size_t count = cell_count(out);
  const std::size_t start = cell_area_start(out);
  const std::size_t free = free_bytes(out);
  // With count at most 4047 the new slot still ends inside the body, and with start at most 8160
  // so does the cell.
  if (count >= MAX_CELLS || start > PAGE_BODY_SIZE) return false;
  const std::size_t slots_end = SLOT_ARRAY_START + 2 * (count + 1);
  // slots_end already includes the new slot. The comparison comes first because the unsigned
  // subtraction would wrap if the slots had met the cells.
  const std::size_t gap = start > slots_end ? start - slots_end : 0;
  // The free byte count also covers holes, so it can exceed the gap; the cell needs a contiguous
  // gap. The second test keeps the subtraction for free_bytes below from wrapping.
  if (gap < n || free < n + 2) return false;
  // On a fresh page a 10-byte cell lands at 8160 - 10 = 8150, slot 0 holds 8150, and free bytes
  // drop from 8096 to 8084.
  const std::size_t at = start - n;
  if (n != 0) std::memmove(out.data() + at, cell, n);
  set_cell_area_start(out, static_cast<std::uint16_t>(at));
  store16(out, SLOT_ARRAY_START + 2 * count, static_cast<std::uint16_t>(at));
  set_cell_count(out, static_cast<std::uint16_t>(count + 1));
  set_free_bytes(out, static_cast<std::uint16_t>(free - n - 2));
  return true;
}

// Only the three header fields change; old slots and cell bytes stay in place until appends
// overwrite them.
void reset_node_area(PageBody& b) {
  set_cell_count(b, 0);
  set_cell_area_start(b, static_cast<std::uint16_t>(PAGE_BODY_SIZE));
  set_free_bytes(b, static_cast<std::uint16_t>(USABLE_SPACE));
}

}  // namespace

PageBody new_page(std::uint32_t id, std::uint16_t type, std::uint64_t txn) {
  PageBody body;
  set_page_id(body, id);
  set_page_type(body, type);
  set_txn_id(body, txn);
  reset_node_area(body);
  update_checksum(body);
  return body;
}

std::uint64_t page_checksum(const PageBody& body) {
  // The hash starts behind the checksum field, so storing the result does not change what was
  // hashed.
  return XXH64(body.data() + OFF_PAGE_ID, PAGE_BODY_SIZE - OFF_PAGE_ID, 0);
}

void update_checksum(PageBody& body) {
  set_checksum(body, page_checksum(body));
}

std::uint64_t checksum(const PageBody& b) {
  return base::load_le<std::uint64_t>(b.data());
}
std::uint32_t page_id(const PageBody& b) {
  return base::load_le<std::uint32_t>(b.data() + OFF_PAGE_ID);
}
std::uint16_t page_type(const PageBody& b) {
  return load16(b, OFF_PAGE_TYPE);
}
std::uint64_t txn_id(const PageBody& b) {
  return base::load_le<std::uint64_t>(b.data() + OFF_TXN_ID);
}
std::uint16_t cell_count(const PageBody& b) {
  return load16(b, OFF_CELL_COUNT);
}
std::uint16_t cell_area_start(const PageBody& b) {
  return load16(b, OFF_CELL_AREA_START);
}
std::uint16_t free_bytes(const PageBody& b) {
  return load16(b, OFF_FREE_BYTES);
}
std::uint32_t right_child(const PageBody& b) {
  return base::load_le<std::uint32_t>(b.data() + OFF_RIGHT_CHILD);
}
std::span<const std::uint8_t, MERKLE_DIGEST_SIZE> merkle_digest(const PageBody& b) {
  return std::span<const std::uint8_t, MERKLE_DIGEST_SIZE>(b.data() + OFF_MERKLE_DIGEST,
                                                           MERKLE_DIGEST_SIZE);
}

void set_checksum(PageBody& b, std::uint64_t v) {
  base::store_le(b.data() + OFF_CHECKSUM, v);
}
void set_page_id(PageBody& b, std::uint32_t v) {
  base::store_le(b.data() + OFF_PAGE_ID, v);
}
void set_page_type(PageBody& b, std::uint16_t v) {
  store16(b, OFF_PAGE_TYPE, v);
}
void set_txn_id(PageBody& b, std::uint64_t v) {
  base::store_le(b.data() + OFF_TXN_ID, v);
}
void set_cell_count(PageBody& b, std::uint16_t v) {
  store16(b, OFF_CELL_COUNT, v);
}
void set_cell_area_start(PageBody& b, std::uint16_t v) {
  store16(b, OFF_CELL_AREA_START, v);
}
void set_free_bytes(PageBody& b, std::uint16_t v) {
  store16(b, OFF_FREE_BYTES, v);
}
void set_right_child(PageBody& b, std::uint32_t v) {
  base::store_le(b.data() + OFF_RIGHT_CHILD, v);
}
void set_merkle_digest(PageBody& b, std::span<const std::uint8_t, MERKLE_DIGEST_SIZE> digest) {
  std::memcpy(b.data() + OFF_MERKLE_DIGEST, digest.data(), MERKLE_DIGEST_SIZE);
}

StorageResult<std::uint16_t> slot_offset(const PageBody& body, std::size_t i) {
  // The bound is the slot area, not the cell count: slot 4047 occupies the last two bytes of the
  // body. A slot at or past cell_count is therefore readable, but its value need not refer to a
  // live cell.
  if (i >= MAX_CELLS) return internal(kSlotOutOfBounds);
  return raw_slot(body, i);
}

StorageResult<void> set_slot_offset(PageBody& body, std::size_t i, std::uint16_t offset) {
  if (i >= MAX_CELLS) return internal(kSlotOutOfBounds);
  store16(body, SLOT_ARRAY_START + 2 * i, offset);
  return {};
}

StorageResult<std::size_t> cell_size_at(const PageBody& body, std::size_t offset) {
  const std::size_t size = extent_or_zero(body, offset, page_type(body));
  // Zero is the failure value of extent_or_zero, so it never reaches the caller as a size.
  if (size == 0) return corrupted();
  return size;
}

bool append_cell(PageBody& body, std::span<const std::uint8_t> cell) {
  return append_raw(body, cell.data(), cell.size());
}

namespace {

template <typename Cells>
StorageResult<void> rebuild_from(PageBody& body, const Cells& cells) {
  // The cells may be views into body, so body has to stay unchanged until the last one has been
  // copied.
  PageBody out = body;
  reset_node_area(out);
  for (const auto& cell : cells) {
    if (!append_raw(out, cell.data(), cell.size())) {
      return internal("rebuild_cells: cell data should fit");
    }
  }
  body = out;
  return {};
}

}  // namespace

StorageResult<void> rebuild_cells(PageBody& body,
                                  std::span<const std::vector<std::uint8_t>> cells) {
  return rebuild_from(body, cells);
}

StorageResult<void> rebuild_cells(PageBody& body,
                                  std::span<const std::span<const std::uint8_t>> cells) {
  return rebuild_from(body, cells);
}

StorageResult<void> compact_cells(PageBody& body) {
  const std::uint16_t type = page_type(body);
  if (!is_node(type)) return corrupted();
  const std::size_t count = cell_count(body);
  // More cells than this would put raw_slot's reads past the end of the body.
  if (count > MAX_CELLS) return corrupted();
  // Built in a copy so that a cell that does not fit leaves the page untouched; the
  // copy also keeps the gap's stale bytes and every header field.
  PageBody out = body;
  // Free bytes are counted down again from 8096 by each cell's size plus 2, not carried over from
  // the old header.
  reset_node_area(out);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t offset = raw_slot(body, i);
    const std::size_t size = extent_or_zero(body, offset, type);
    if (size == 0) return corrupted();
    if (!append_raw(out, body.data() + offset, size)) {
      return internal("compact_cells: existing cells should fit");
    }
  }
  body = out;
  return {};
}

StorageResult<void> delete_cell_at(PageBody& body, std::size_t i) {
  const std::size_t count = cell_count(body);
  if (count > MAX_CELLS) return corrupted();
  if (i >= count) return internal("delete_cell_at: index out of bounds");
  const std::size_t offset = raw_slot(body, i);
  const std::size_t size = extent_or_zero(body, offset, page_type(body));
  // The slot's two bytes come back along with the cell: removing a 10-byte cell adds 12.
  const std::size_t freed = free_bytes(body) + size + 2;
  // No page has more than 8096 free bytes, so a larger sum means that the header and the cells
  // disagree. This is the last check before the body is modified.
  if (size == 0 || freed > USABLE_SPACE) return corrupted();
  std::uint8_t* slots = body.data() + SLOT_ARRAY_START;
  // Closes the slot array over slot i; with three cells and i = 1, slot 2's two bytes move down,
  // and for the last slot nothing moves. cell_area_start stays, even if the lowest cell was
  // removed, so the space is usable again only after a repack.
  std::memmove(slots + 2 * i, slots + 2 * (i + 1), 2 * (count - i - 1));
  set_cell_count(body, static_cast<std::uint16_t>(count - 1));
  set_free_bytes(body, static_cast<std::uint16_t>(freed));
  return {};
}

// For a branch, validate_node runs this first and then checks keys and children; for a leaf it
// passes its own cell check to the same walk.
StorageResult<void> validate_page(const PageBody& body) {
  return layout::walk_layout(body, layout::NoCellCheck{});
}

}  // namespace keldorn::page
