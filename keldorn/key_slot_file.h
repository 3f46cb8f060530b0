// The file steps of the key-slot stores. Each opens its own short-lived handle, takes
// no lock (the database's store mutex serialises all access) and flushes to disk once
// per write step, so every change is durable before the caller moves on. Every file
// failure is StorageError Io carrying the platform's message.
#pragma once

#include <cstdint>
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
// Sets the length of an existing file and flushes.
StorageResult<void> set_store_file_len(const std::string& path, std::uint64_t length);

}  // namespace keldorn
