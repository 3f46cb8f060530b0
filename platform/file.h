// An open regular file: positioned reads and writes, syncs, length changes and byte-range
// locks. Opening never follows a symbolic link and refuses anything that is not a
// regular file, so a database path can't be redirected to another file or a device.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/platform_error.h"

namespace keldorn::platform {

struct OpenOptions {
  bool write = false;
  // Create the file when it does not exist.
  bool create = false;
  // Create the file and fail with AlreadyExists when it exists (O_EXCL): never truncates.
  bool create_new = false;
  bool truncate = false;

  static OpenOptions read_only() { return {}; }
  static OpenOptions read_write() { return {.write = true}; }
  static OpenOptions create_exclusive() { return {.write = true, .create_new = true}; }
};

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens `path` without following a final symbolic link; anything but a regular file
  // (a directory, a device, a link) fails with "{path} is not a regular file".
  static PlatformResult<File> open(const std::string& path, OpenOptions options);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Reads exactly out.size() bytes at `offset`; a short file is an error.
  PlatformResult<void> read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // Reads up to out.size() bytes; returns how many were read (fewer only at end of file).
  PlatformResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  PlatformResult<void> write_all_at(std::uint64_t offset, std::span<const std::uint8_t> data);
  // Writes the pieces back to back from `offset` with as few system calls as the kernel
  // allows (pwritev), as one write_all_at of their concatenation would.
  PlatformResult<void> write_all_vectored_at(std::uint64_t offset,
                                             std::span<const std::span<const std::uint8_t>> pieces);
  // Whether the file was opened for writing.
  PlatformResult<bool> is_writable() const;

  // Flushes file data (and the metadata needed to read it back) to the device.
  PlatformResult<void> sync_data();
  // Flushes data and all metadata.
  PlatformResult<void> sync_all();
  // Starts writing the dirty cached bytes of [offset, offset + length) to the device and
  // returns without waiting: a hint that makes a later sync_data shorter, never a
  // promise that anything is durable.
  PlatformResult<void> start_writeback(std::uint64_t offset, std::uint64_t length);

  PlatformResult<std::uint64_t> length() const;
  PlatformResult<void> set_length(std::uint64_t length);
  // Reserves disk blocks for [offset, offset + length) so later writes, including writes
  // through a memory map, can't fail for lack of space (a mapped write would raise SIGBUS).
  PlatformResult<void> reserve(std::uint64_t offset, std::uint64_t length);

  // Takes an exclusive lock on a byte range without waiting. The lock belongs to this
  // open file description, so a second open of the same file in the same process is
  // refused too (a classic POSIX record lock would let it through). Fails with
  // WouldBlock when another holder has it. Released by unlock_range or on close.
  PlatformResult<void> try_lock_range(std::uint64_t offset, std::uint64_t length);
  PlatformResult<void> unlock_range(std::uint64_t offset, std::uint64_t length);

  PlatformResult<void> close();

 private:
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  std::string path_;
};

}  // namespace keldorn::platform
