/*
 * Keeps file contents in a map from chunk number to chunk, where a missing chunk reads as zeros.
 * Page calls go through read_at and write_at, and batches through write_slots. Writers check the
 * range before taking the lock, then grow the length and copy with store. Shrinking clears what
 * lies past the new end, so growth only has to change the length.
 */
#include "keldorn-io/memory_page_io.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace keldorn::io {

StorageResult<void> MemoryPageIo::read_page(std::uint64_t offset,
                                            std::span<std::uint8_t, kPageSlotSize> out) {
  return read_at(offset, out);
}

StorageResult<void> MemoryPageIo::write_page(std::uint64_t offset, PageSlotView slot) {
  return write_at(offset, slot);
}

StorageResult<void> MemoryPageIo::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  auto end = checked_range_end(offset, out.size());
  if (!end) return std::unexpected(end.error());
  std::shared_lock lock(lock_);
  // Compared under the lock, because set_file_len may be shortening the file on another thread.
  if (*end > len_) return std::unexpected(read_past_end_error());
  std::size_t done = 0;
  while (done < out.size()) {
    std::uint64_t at = offset + done;
    std::uint64_t in_chunk = at % kChunkSize;
    // Stops at the chunk boundary: 16 bytes at offset 65530 take 6 from the end of chunk 0, then
    // 10 from the start of chunk 1.
    std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize - in_chunk, out.size() - done));
    auto it = chunks_.find(at / kChunkSize);
    if (it == chunks_.end()) {
      std::memset(out.data() + done, 0, n);
    } else {
      std::memcpy(out.data() + done, it->second->data() + in_chunk, n);
    }
    done += n;
  }
  return {};
}

// Leaves len_ alone, so callers run grow_to first; otherwise the bytes could lie past the end,
// where reads fail.
void MemoryPageIo::store(std::uint64_t offset, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    std::uint64_t at = offset + done;
    std::uint64_t in_chunk = at % kChunkSize;
    std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(kChunkSize - in_chunk, data.size() - done));
    auto& chunk = chunks_[at / kChunkSize];
    if (!chunk) chunk = std::make_unique<Chunk>();  // value-initialised: zeros
    std::memcpy(chunk->data() + in_chunk, data.data() + done, n);
    done += n;
  }
}

StorageResult<void> MemoryPageIo::write_at(std::uint64_t offset,
                                           std::span<const std::uint8_t> data) {
  auto end = checked_range_end(offset, data.size());
  if (!end) return std::unexpected(end.error());
  // Returns before grow_to, so an empty write past the end doesn't lengthen the file.
  if (data.empty()) return {};
  std::unique_lock lock(lock_);
  grow_to(*end);
  store(offset, data);
  return {};
}

StorageResult<std::uint64_t> MemoryPageIo::file_len() {
  std::shared_lock lock(lock_);
  return len_;
}

StorageResult<void> MemoryPageIo::set_file_len(std::uint64_t len) {
  if (len > kMaxFileEnd) return std::unexpected(range_error());
  std::unique_lock lock(lock_);
  if (len < len_) {
    // Cut whole chunks past the end and zero the tail of the last one, so that a later
    // growth reads zeros there as a real file would.
    std::uint64_t keep = (len + kChunkSize - 1) / kChunkSize;
    // keep is rounded up: a len of 70000 gives 2, so chunks 0 and 1 stay, and the tail step below
    // zeros chunk 1 from byte 4464 on.
    std::erase_if(chunks_, [keep](const auto& entry) { return entry.first >= keep; });
    if (len % kChunkSize != 0) {
      if (auto it = chunks_.find(len / kChunkSize); it != chunks_.end()) {
        std::uint64_t from = len % kChunkSize;
        std::memset(it->second->data() + from, 0, kChunkSize - from);
      }
    }
  }
  len_ = len;
  return {};
}

// The whole batch is range-checked before anything is stored, and one exclusive lock covers it, so
// readers see none or all of it. Slots are stored in list order, so a later item wins where two
// overlap.
template <typename Item>
StorageResult<void> MemoryPageIo::write_slots(std::span<const Item> items) {
  auto end = batch_end(items);
  if (!end) return std::unexpected(end.error());
  if (items.empty()) return {};
  std::unique_lock lock(lock_);
  grow_to(*end);
  for (const Item& item : items) store(item.offset, item.slot);
  return {};
}

StorageResult<void> MemoryPageIo::write_pages(std::span<const OwnedPageWrite> items) {
  return write_slots(items);
}

StorageResult<void> MemoryPageIo::write_batch(std::span<const PageWriteRef> items) {
  return write_slots(items);
}

StorageResult<void> MemoryPageIo::write_pages_synced(std::span<const OwnedPageWrite> items) {
  if (auto r = write_pages(items); !r) return r;
  return sync_storage();
}

StorageResult<void> MemoryPageIo::write_with_marker(std::uint64_t marker_offset,
                                                    std::uint8_t marker_byte, std::uint64_t offset,
                                                    std::span<const std::uint8_t> data) {
  auto end = checked_range_end(offset, data.size());
  if (!end) return std::unexpected(end.error());
  // Uses >= because the marker takes one byte: marker_offset + 1 below must not exceed
  // kMaxFileEnd.
  if (marker_offset >= kMaxFileEnd) return std::unexpected(range_error());
  std::unique_lock lock(lock_);
  grow_to(std::max(*end, marker_offset + 1));
  store(offset, data);
  // Stored after the data, so the marker byte wins if it falls inside the data's range.
  store(marker_offset, std::span<const std::uint8_t>(&marker_byte, 1));
  return {};
}

// Counts whole chunks, so a single written byte adds 65536, while length gained through
// set_file_len adds nothing.
std::uint64_t MemoryPageIo::resident_bytes() const {
  std::shared_lock lock(lock_);
  return chunks_.size() * kChunkSize;
}

}  // namespace keldorn::io
