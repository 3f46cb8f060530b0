// The file steps of the key-slot stores. Each opens its own short-lived handle, takes
// no lock (the database's store mutex serialises all access) and flushes to disk once
// per write step, so every change is durable before the caller moves on. Every file
// failure is StorageError Io carrying the platform's message.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn/key_slot_format.h"
#include "platform/file.h"

namespace keldorn {

struct BlockWrite {
  std::uint64_t offset = 0;
  KeySlotBlock block{};
};

StorageError io_error(const platform::PlatformError& error);

StorageResult<platform::File> open_store_read_only(const std::string& path);
StorageResult<platform::File> open_store_read_write(const std::string& path);

// True when the file exists. Only "no such file" counts as absent: any other failure
// of the lookup is reported, so a passing error can never pass for a missing store
// and lead to a fresh one replacing it.
StorageResult<bool> store_file_exists(const std::string& path);

// Reads exactly 512 bytes at `offset`; a short file is Io.
StorageResult<KeySlotBlock> read_block_at(const std::string& path, std::uint64_t offset);
StorageResult<KeySlotBlock> read_block_at(const platform::File& file, std::uint64_t offset);
StorageResult<std::vector<std::uint8_t>> read_whole_file(const std::string& path);
// Reads exactly `length` bytes at `offset`; a short file is Io.
StorageResult<std::vector<std::uint8_t>> read_bytes_at(const platform::File& file,
                                                       std::uint64_t offset, std::size_t length);

// The whole slots an open store file holds past its header, at most `count`.
StorageResult<std::uint32_t> slots_in_file(const platform::File& file, std::uint32_t count);

// Reads `bytes.size()` bytes of whole slots from slot `first` on; a short file is Io.
StorageResult<void> read_slot_piece(const platform::File& file, std::uint32_t first,
                                    std::span<std::uint8_t> bytes);

inline constexpr std::uint32_t kSlotsPerPiece = 256;

// Hands the two copies of every slot in [first, end) of an open store file, in slot
// order, to `visit(slot, copy_a, copy_b)`, which returns StorageResult<void>; the first
// failure of a read or a visit ends the walk. The slots are read a piece of at most
// 256 at a time into one buffer that the reads fill without clearing it first, so a
// store of a million slots costs neither a gigabyte of memory nor the page faults and
// clearing of one.
template <typename Visit>
StorageResult<void> visit_slots(const platform::File& file, std::uint32_t first, std::uint32_t end,
                                Visit&& visit) {
  if (first >= end) return {};
  const std::uint32_t per_piece = std::min(kSlotsPerPiece, end - first);
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(per_piece * kKeySlotSize);
  for (std::uint32_t at = first; at < end;) {
    const std::uint32_t count = std::min(per_piece, end - at);
    std::span<std::uint8_t> bytes(buffer.get(), count * kKeySlotSize);
    if (auto read = read_slot_piece(file, at, bytes); !read) return read;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::span<const std::uint8_t> slot = bytes.subspan(i * kKeySlotSize, kKeySlotSize);
      if (auto seen = visit(at + i, slot.first(kKeySlotBlockSize), slot.subspan(kKeySlotBlockSize));
          !seen) {
        return seen;
      }
    }
    at += count;
  }
  return {};
}

// Writes every block at its offset of an open file in list order, without flushing.
StorageResult<void> write_blocks_at(platform::File& file, std::span<const BlockWrite> writes);
// Flushes the file's data to the device.
StorageResult<void> sync_store_file(platform::File& file);
// Writes every block at its offset in list order and flushes once at the end. An empty
// list opens nothing.
StorageResult<void> write_blocks_synced(const std::string& path,
                                        std::span<const BlockWrite> writes);
StorageResult<void> write_block_synced(const std::string& path, std::uint64_t offset,
                                       const KeySlotBlock& block);

// Creates the file exclusively (it must not exist; an existing file is never
// truncated), writes all bytes, flushes and syncs the directory. A failed write
// removes the partial file again so the next attempt can create it afresh.
StorageResult<void> create_store_file(const std::string& path, std::span<const std::uint8_t> bytes);
// Writes bytes at `offset` of an existing file (growing it as needed) and flushes. A
// growth writes its new slots where the counted slots end rather than at the current
// end of file, so the leftovers of an earlier growth that failed can never shift them.
StorageResult<void> write_bytes_synced(const std::string& path, std::uint64_t offset,
                                       std::span<const std::uint8_t> bytes);
// The same for the pieces back to back from `offset`, without building their
// concatenation (one vectored write where the system allows).
StorageResult<void> write_pieces_synced(const std::string& path, std::uint64_t offset,
                                        std::span<const std::span<const std::uint8_t>> pieces);
// The same without the flush: the caller flushes the file before relying on the bytes.
StorageResult<void> write_pieces_unsynced(const std::string& path, std::uint64_t offset,
                                          std::span<const std::span<const std::uint8_t>> pieces);
// Sets the length of an existing file and flushes.
StorageResult<void> set_store_file_len(const std::string& path, std::uint64_t length);

}  // namespace keldorn
