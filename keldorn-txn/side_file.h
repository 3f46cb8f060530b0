// Helpers for the small files kept beside the database (key file, key-slot stores,
// audit log). Each opens its file by path, does one thing, flushes the data to the
// device and closes the file again; none keeps a handle between calls, and none leaves
// one open whatever the outcome. After a helper creates a file it also syncs the
// parent directory, since on Linux a new name is not durable until then. Failures are
// the operating system's errors; callers wrap them as StorageError kind Io.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/file.h"
#include "platform/platform_error.h"

namespace keldorn::txn {

inline constexpr std::size_t kSideFileBlockSize = 512;

// Opens an existing regular file for reading (and writing when `writable`). A final
// symbolic link is opened as itself, never followed, and like a directory or a device
// refused with "{path} is not a regular file".
platform::PlatformResult<platform::File> open_regular_file(const std::string& path, bool writable);

// Creates the file, or truncates it, and writes `bytes`. A failed write may leave a
// truncated or partial file behind.
platform::PlatformResult<void> create_store_file(const std::string& path,
                                                 std::span<const std::uint8_t> bytes);

// Appends `bytes` to an existing file; a missing file is an error, never created.
platform::PlatformResult<void> write_and_sync_file(const std::string& path,
                                                   std::span<const std::uint8_t> bytes);

// Writes one 512-byte block at `offset` of an existing file.
platform::PlatformResult<void> write_block_synced(
    const std::string& path, std::uint64_t offset,
    std::span<const std::uint8_t, kSideFileBlockSize> block);

// Grows (with zeros) or cuts an existing file to `len` bytes.
platform::PlatformResult<void> set_store_file_len(const std::string& path, std::uint64_t len);

// Creates a file that must not exist yet and writes `image` (the key file). Fails with
// AlreadyExists and leaves an existing file alone; a failed write or flush removes the
// new file again, so no partial key file is left behind.
platform::PlatformResult<void> write_new_file(const std::string& path,
                                              std::span<const std::uint8_t> image);

// After a failed write-then-rename replacement: removes the temporary file and returns
// `first_error`, or one error naming both failures when the removal failed too (a
// temporary file that is already gone is not a failure).
platform::PlatformError cleanup_failed_replacement(const std::string& temp_path,
                                                   platform::PlatformError first_error);

}  // namespace keldorn::txn
