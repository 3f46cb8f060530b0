/*
 * Reads and writes the files of the key-slot stores through the platform file layer, turning each
 * platform error into a StorageError. Functions that take a path open a handle for one step; those
 * that take an open file leave its lifetime to the caller. Writes to existing files either end in
 * sync_and_close or leave the flush to a later sync_store_file call.
 */
#include "keldorn/key_slot_file.h"

#include "platform/filesystem.h"

namespace keldorn {

namespace {

// The flush comes before the close because closing a file does not by itself put its data on the
// device. A failure of either step reaches the caller, so success means both were done.
StorageResult<void> sync_and_close(platform::File& file) {
  if (auto r = sync_store_file(file); !r) return r;
  if (auto r = file.close(); !r) return std::unexpected(io_error(r.error()));
  return {};
}

}  // namespace

StorageError io_error(const platform::PlatformError& error) {
  return StorageError::io(error);
}

StorageResult<platform::File> open_store_read_only(const std::string& path) {
  auto file = platform::File::open(path, platform::OpenOptions::read_only());
  if (!file) return std::unexpected(io_error(file.error()));
  return std::move(*file);
}

StorageResult<platform::File> open_store_read_write(const std::string& path) {
  auto file = platform::File::open(path, platform::OpenOptions::read_write());
  if (!file) return std::unexpected(io_error(file.error()));
  return std::move(*file);
}

StorageResult<bool> store_file_exists(const std::string& path) {
  auto exists = platform::path_exists(path);
  if (!exists) return std::unexpected(io_error(exists.error()));
  return *exists;
}

StorageResult<KeySlotBlock> read_block_at(const platform::File& file, std::uint64_t offset) {
  KeySlotBlock block{};
  if (auto r = file.read_exact_at(offset, block); !r) return std::unexpected(io_error(r.error()));
  return block;
}

StorageResult<KeySlotBlock> read_block_at(const std::string& path, std::uint64_t offset) {
  auto file = open_store_read_only(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return read_block_at(*file, offset);
}

StorageResult<std::vector<std::uint8_t>> read_bytes_at(const platform::File& file,
                                                       std::uint64_t offset, std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  if (auto r = file.read_exact_at(offset, bytes); !r) return std::unexpected(io_error(r.error()));
  return bytes;
}

StorageResult<std::uint32_t> slots_in_file(const platform::File& file, std::uint32_t count) {
  auto length = file.length();
  if (!length) return std::unexpected(io_error(length.error()));
  // Without this check the unsigned subtraction below would wrap around for a file shorter than
  // its header and yield a huge count.
  if (*length < kKeySlotHeaderSize) return 0;
  // The division drops a partly written last slot. With a 1024-byte header and 1024-byte slots, a
  // file of 3500 bytes gives 2476 / 1024 = 2 slots. The minimum is taken in 64 bits and is at most
  // count, so the cast loses nothing.
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(count, (*length - kKeySlotHeaderSize) / kKeySlotSize));
}

// The caller sizes the buffer, and its size alone sets how much is read; visit_slots passes a
// multiple of the slot size, at most 256 slots.
StorageResult<void> read_slot_piece(const platform::File& file, std::uint32_t first,
                                    std::span<std::uint8_t> bytes) {
  if (auto r = file.read_exact_at(slot_offset(first), bytes); !r) {
    return std::unexpected(io_error(r.error()));
  }
  return {};
}

StorageResult<std::vector<std::uint8_t>> read_whole_file(const std::string& path) {
  auto file = open_store_read_only(path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto length = file->length();
  if (!length) return std::unexpected(io_error(length.error()));
  // The buffer has the length seen just before, so a file that shrinks in between makes the exact
  // read fail instead of returning a short result.
  std::vector<std::uint8_t> bytes(*length);
  if (auto r = file->read_exact_at(0, bytes); !r) return std::unexpected(io_error(r.error()));
  return bytes;
}

StorageResult<void> write_blocks_at(platform::File& file, std::span<const BlockWrite> writes) {
  for (const auto& w : writes) {
    // The first failure ends the loop with the earlier blocks already written, so the list order
    // decides which blocks a partial write can have touched.
    if (auto r = file.write_all_at(w.offset, w.block); !r) {
      return std::unexpected(io_error(r.error()));
    }
  }
  return {};
}

StorageResult<void> sync_store_file(platform::File& file) {
  if (auto r = file.sync_data(); !r) return std::unexpected(io_error(r.error()));
  return {};
}

StorageResult<void> write_blocks_synced(const std::string& path,
                                        std::span<const BlockWrite> writes) {
  if (writes.empty()) return {};
  auto file = open_store_read_write(path);
  if (!file) return std::unexpected(std::move(file.error()));
  // A failed write returns at once without a flush; the blocks before it may or may not reach the
  // device.
  if (auto r = write_blocks_at(*file, writes); !r) return r;
  return sync_and_close(*file);
}

StorageResult<void> write_block_synced(const std::string& path, std::uint64_t offset,
                                       const KeySlotBlock& block) {
  BlockWrite write{.offset = offset, .block = block};
  return write_blocks_synced(path, std::span<const BlockWrite>(&write, 1));
}

StorageResult<void> create_store_file(const std::string& path,
                                      std::span<const std::uint8_t> bytes) {
  auto file = platform::File::open(path, platform::OpenOptions::create_exclusive());
  if (!file) return std::unexpected(io_error(file.error()));
  auto written = file->write_all_at(0, bytes);
  // The flush runs only after a complete write and its result takes the place of the write's, so
  // the one check below covers both steps.
  if (written) written = file->sync_data();
  if (!written) {
    // The file is ours (created exclusively just now) and holds no key yet, so removing
    // it loses nothing; a removal failure is secondary to the write failure.
    (void)file->close();
    (void)platform::remove_file_durable(path);
    return std::unexpected(io_error(written.error()));
  }
  if (auto r = file->close(); !r) return std::unexpected(io_error(r.error()));
  // The new directory entry needs its own flush: without it the file's data could be on the device
  // while its name is lost in a crash. A failure here or in the close leaves the file in place.
  if (auto r = platform::sync_parent_directory(path); !r) {
    return std::unexpected(io_error(r.error()));
  }
  return {};
}

StorageResult<void> write_bytes_synced(const std::string& path, std::uint64_t offset,
                                       std::span<const std::uint8_t> bytes) {
  return write_pieces_synced(path, offset,
                             std::span<const std::span<const std::uint8_t>>(&bytes, 1));
}

namespace {

// The shared body of the synced and unsynced writes. Without the flush, success only means that
// the system has accepted the bytes, not that they would survive a power loss.
StorageResult<void> write_pieces(const std::string& path, std::uint64_t offset,
                                 std::span<const std::span<const std::uint8_t>> pieces,
                                 bool synced) {
  auto file = open_store_read_write(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto r = file->write_all_vectored_at(offset, pieces); !r) {
    return std::unexpected(io_error(r.error()));
  }
  if (synced) return sync_and_close(*file);
  if (auto r = file->close(); !r) return std::unexpected(io_error(r.error()));
  return {};
}

}  // namespace

StorageResult<void> write_pieces_synced(const std::string& path, std::uint64_t offset,
                                        std::span<const std::span<const std::uint8_t>> pieces) {
  return write_pieces(path, offset, pieces, /*synced=*/true);
}

StorageResult<void> write_pieces_unsynced(const std::string& path, std::uint64_t offset,
                                          std::span<const std::span<const std::uint8_t>> pieces) {
  return write_pieces(path, offset, pieces, /*synced=*/false);
}

StorageResult<void> set_store_file_len(const std::string& path, std::uint64_t length) {
  auto file = open_store_read_write(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto r = file->set_length(length); !r) return std::unexpected(io_error(r.error()));
  // The new length goes through the same flush and close as written blocks, so it counts as set
  // only when both succeed.
  return sync_and_close(*file);
}

}  // namespace keldorn
