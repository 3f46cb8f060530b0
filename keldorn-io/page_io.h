// The storage backend every page and header transfer of an open database goes through.
// Offsets are byte offsets in the database file; callers place page p at
// page_slot_offset(p) themselves. Every transfer obeys one range rule: offset + length
// must neither overflow nor pass 2^63 - 1, or the call fails before it locks or writes
// anything. Reads never extend the file; writes past its end grow it to exactly the end
// of the write. Every failure is a StorageError of kind Io.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-base/storage_error.h"

namespace keldorn::io {

// Bytes of one encrypted page slot in the file.
inline constexpr std::size_t kPageSlotSize = 8208;
// Bytes of the file header that precedes the first page slot.
inline constexpr std::uint64_t kFileHeaderSize = 512;
// The largest end of any transfer: file offsets are signed 64-bit for the system.
inline constexpr std::uint64_t kMaxFileEnd = (std::uint64_t{1} << 63) - 1;

using PageSlot = std::array<std::uint8_t, kPageSlotSize>;
using PageSlotView = std::span<const std::uint8_t, kPageSlotSize>;

constexpr std::uint64_t page_slot_offset(std::uint32_t page_id) {
  return kFileHeaderSize + std::uint64_t{page_id} * kPageSlotSize;
}

// A page write whose slot travels with it.
struct OwnedPageWrite {
  std::uint64_t offset = 0;
  PageSlot slot{};
};

// A page write that refers to a slot held elsewhere; the slot must outlive the call.
struct PageWriteRef {
  std::uint64_t offset = 0;
  PageSlotView slot;
};

class PageIo {
 public:
  virtual ~PageIo() = default;

  virtual StorageResult<void> read_page(std::uint64_t offset,
                                        std::span<std::uint8_t, kPageSlotSize> out) = 0;
  virtual StorageResult<void> write_page(std::uint64_t offset, PageSlotView slot) = 0;
  virtual StorageResult<void> read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
  virtual StorageResult<void> write_at(std::uint64_t offset,
                                       std::span<const std::uint8_t> data) = 0;
  // Makes every completed write durable on the device.
  virtual StorageResult<void> sync_storage() = 0;
  virtual StorageResult<std::uint64_t> file_len() = 0;
  // Grows (with zeros) or cuts the file to `len`.
  virtual StorageResult<void> set_file_len(std::uint64_t len) = 0;
  // Each batch grows the file once, to its largest end, and then copies the slots in
  // list order; a failed growth writes nothing.
  virtual StorageResult<void> write_pages(std::span<const OwnedPageWrite> items) = 0;
  virtual StorageResult<void> write_batch(std::span<const PageWriteRef> items) = 0;
  // write_pages, then sync_storage only when the writes succeeded.
  virtual StorageResult<void> write_pages_synced(std::span<const OwnedPageWrite> items) = 0;
  // Copies `data` to `offset` and then stores `marker_byte` at `marker_offset`, with no
  // other writer or reader in between.
  virtual StorageResult<void> write_with_marker(std::uint64_t marker_offset,
                                                std::uint8_t marker_byte, std::uint64_t offset,
                                                std::span<const std::uint8_t> data) = 0;
};

// The range rule: the end of [offset, offset + length), or the Io error naming it.
StorageResult<std::uint64_t> checked_range_end(std::uint64_t offset, std::uint64_t length);

// The largest end of a page batch (0 for an empty one), or the range error when an
// item's offset is past kMaxFileEnd - kPageSlotSize.
StorageResult<std::uint64_t> batch_end(std::span<const OwnedPageWrite> items);
StorageResult<std::uint64_t> batch_end(std::span<const PageWriteRef> items);

StorageError range_error();
StorageError read_past_end_error();

}  // namespace keldorn::io
