/*
 * Opens files by path and creates, extends, overwrites or resizes them, or cleans up after a
 * failed replacement. The functions that write bytes all go through write_sync_close, which ends
 * in sync_and_close, so they report success only after the write, the flush and the close have
 * each succeeded. Creating a file adds a sync of the parent directory, done last, once the
 * contents are flushed.
 */
#include "keldorn-txn/side_file.h"

#include "platform/filesystem.h"

namespace keldorn::txn {

namespace {

using platform::File;
using platform::OpenOptions;
using platform::PlatformError;
using platform::PlatformResult;

// Flushes and closes; the handle is gone afterwards whatever happened.
PlatformResult<void> sync_and_close(File& file) {
  // The close runs even when the flush failed, and the flush error, being the earlier one, is then
  // the one returned.
  auto synced = file.sync_data();
  auto closed = file.close();
  if (!synced) return synced;
  return closed;
}

PlatformResult<void> write_sync_close(File& file, std::uint64_t offset,
                                      std::span<const std::uint8_t> bytes) {
  // After a failed write nothing is flushed, and the result of the close is dropped so that it
  // cannot hide the write error.
  if (auto r = file.write_all_at(offset, bytes); !r) {
    (void)file.close();
    return r;
  }
  return sync_and_close(file);
}

}  // namespace

PlatformResult<File> open_regular_file(const std::string& path, bool writable) {
  // The platform open never follows a final link and checks the file type itself.
  return File::open(path, OpenOptions{.write = writable});
}

PlatformResult<void> create_store_file(const std::string& path,
                                       std::span<const std::uint8_t> bytes) {
  auto file = File::open(path, OpenOptions{.write = true, .create = true, .truncate = true});
  if (!file) return std::unexpected(file.error());
  if (auto r = write_sync_close(*file, 0, bytes); !r) return r;
  return platform::sync_parent_directory(path);
}

PlatformResult<void> write_and_sync_file(const std::string& path,
                                         std::span<const std::uint8_t> bytes) {
  auto file = File::open(path, OpenOptions::read_write());
  if (!file) return std::unexpected(file.error());
  // The side files have one writer at a time, so the end is stable until the write.
  auto end = file->length();
  if (!end) return std::unexpected(end.error());
  // The length just read is the write offset: a 1024-byte file gets its new bytes from offset 1024
  // on.
  return write_sync_close(*file, *end, bytes);
}

PlatformResult<void> write_block_synced(const std::string& path, std::uint64_t offset,
                                        std::span<const std::uint8_t, kSideFileBlockSize> block) {
  auto file = File::open(path, OpenOptions::read_write());
  if (!file) return std::unexpected(file.error());
  return write_sync_close(*file, offset, block);
}

PlatformResult<void> set_store_file_len(const std::string& path, std::uint64_t len) {
  auto file = File::open(path, OpenOptions::read_write());
  if (!file) return std::unexpected(file.error());
  if (auto r = file->set_length(len); !r) return r;
  return sync_and_close(*file);
}

PlatformResult<void> write_new_file(const std::string& path, std::span<const std::uint8_t> image) {
  auto file = File::open(path, OpenOptions::create_exclusive());
  if (!file) return std::unexpected(file.error());
  // The exclusive open succeeded, so the file removed here is the one this call created. A failed
  // removal goes unreported; the caller gets the write error.
  if (auto r = write_sync_close(*file, 0, image); !r) {
    (void)platform::remove_file_durable(path);
    return r;
  }
  return platform::sync_parent_directory(path);
}

PlatformError cleanup_failed_replacement(const std::string& temp_path, PlatformError first_error) {
  auto removed = platform::remove_file_durable(temp_path);
  if (removed || removed.error().kind() == platform::OsErrorKind::NotFound) return first_error;
  // The kind becomes Other here, so the first error's own kind survives only when the cleanup
  // worked; otherwise just its message is kept.
  return PlatformError(
      platform::OsErrorKind::Other, 0,
      fmt::format("atomic replacement failed ({}); temporary-file cleanup also failed ({})",
                  first_error.message(), removed.error().message()));
}

}  // namespace keldorn::txn
