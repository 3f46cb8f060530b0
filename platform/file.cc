/*
 * Wraps one descriptor of a regular file, which File owns alone and closes exactly once. Reads and
 * writes carry their own offsets and never use a shared file position; they loop over short
 * transfers and interrupted calls until the whole buffer is done, the file ends or an error
 * occurs. Locking and unlocking share one helper that differs only in the lock type passed.
 * Failures come back as PlatformError values, in most cases with the path in the message.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>
#include <vector>

namespace keldorn::platform {

namespace {

PlatformError not_regular(const std::string& path) {
  return PlatformError(OsErrorKind::NotRegularFile, 0,
                       fmt::format("{} is not a regular file", path));
}

}  // namespace

// An error from this close is lost. Calling close() first reports it and leaves -1 here, so
// nothing is closed twice.
File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so its destructor can't close the descriptor that now belongs to
// this object.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

PlatformResult<File> File::open(const std::string& path, OpenOptions options) {
  // O_NONBLOCK so that a FIFO put in place of a file cannot hold the open until a writer
  // appears; the type check below refuses it, and the flag is cleared for regular files.
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  flags |= options.write ? O_RDWR : O_RDONLY;
  // create_new wins when both flags are set: O_EXCL then makes an existing file an error.
  if (options.create_new) {
    flags |= O_CREAT | O_EXCL;
  } else if (options.create) {
    flags |= O_CREAT;
  }
  if (options.truncate) flags |= O_TRUNC;

  int fd;
  do {
    // Mode 0600, further reduced by the umask, matters only when this call creates the file.
    fd = ::open(path.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // O_NOFOLLOW reports a final symbolic link as ELOOP; a directory opened for
    // writing is EISDIR. Both are "not a regular file" to the caller.
    if (errno == ELOOP || errno == EISDIR) return std::unexpected(not_regular(path));
    return std::unexpected(PlatformError::from_errno(fmt::format("cannot open {}", path)));
  }
  // From here the object owns the descriptor, so every error return below closes it.
  File file(fd, path);
  struct stat st {};
  // The type is checked on the open descriptor, not the path, so it describes the file actually
  // opened even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    return std::unexpected(PlatformError::from_errno(fmt::format("cannot stat {}", path)));
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(path));
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    return std::unexpected(PlatformError::from_errno(fmt::format("cannot open {}", path)));
  }
  return file;
}

// pread may return less than asked. Wanting 100 bytes at offset 4096 and getting 60, the next
// round asks for 40 at 4156.
PlatformResult<std::size_t> File::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(PlatformError::from_errno(fmt::format("cannot read {}", path_)));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

PlatformResult<void> File::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  auto n = read_at(offset, out);
  if (!n) return std::unexpected(n.error());
  // With 16 bytes wanted at offset 100 of a 110-byte file, read_at returns 10 and the error names
  // offset 110, where the data ran out.
  if (*n != out.size()) {
    return std::unexpected(PlatformError(
        OsErrorKind::Other, 0,
        fmt::format("cannot read {}: unexpected end of file at offset {}", path_, offset + *n)));
  }
  return {};
}

// Not atomic: when a later round fails, the bytes of earlier rounds are already in the file.
PlatformResult<void> File::write_all_at(std::uint64_t offset, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n =
        ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(PlatformError::from_errno(fmt::format("cannot write {}", path_)));
    }
    if (n == 0) {
      // A regular file never accepts zero bytes for a non-empty write; retrying would spin.
      return std::unexpected(
          PlatformError(OsErrorKind::Other, 0,
                        fmt::format("cannot write {}: failed to write whole buffer", path_)));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

PlatformResult<void> File::write_all_vectored_at(
    std::uint64_t offset, std::span<const std::span<const std::uint8_t>> pieces) {
  // The kernel refuses a vector longer than IOV_MAX, so longer lists go out in batches, refilled
  // as pieces complete.
  constexpr std::size_t kMaxPieces = IOV_MAX;
  std::vector<iovec> vec;
  vec.reserve(std::min(pieces.size(), kMaxPieces));
  std::size_t next = 0;  // first piece not yet in `vec`
  while (next < pieces.size() || !vec.empty()) {
    while (vec.size() < kMaxPieces && next < pieces.size()) {
      const auto piece = pieces[next++];
      // Empty pieces are skipped so that a zero result from pwritev can only mean no progress. The
      // const_cast is needed because iovec has no const pointer; pwritev only reads from it.
      if (!piece.empty()) vec.push_back({const_cast<std::uint8_t*>(piece.data()), piece.size()});
    }
    // Reached when every remaining piece was empty.
    if (vec.empty()) break;
    ssize_t n =
        ::pwritev(fd_, vec.data(), static_cast<int>(vec.size()), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(PlatformError::from_errno(fmt::format("cannot write {}", path_)));
    }
    if (n == 0) {
      return std::unexpected(
          PlatformError(OsErrorKind::Other, 0,
                        fmt::format("cannot write {}: failed to write whole buffer", path_)));
    }
    offset += static_cast<std::uint64_t>(n);
    // Drop the pieces written in full; a partly written one keeps its tail.
    auto left = static_cast<std::size_t>(n);
    // With pieces of 10, 20 and 30 bytes and 25 written, the first is dropped and 15 is left, less
    // than 20, so the loop stops at done = 1. The second then starts 15 bytes further on with 5 to
    // go, and the next call writes 5 + 30 bytes at the advanced offset.
    std::size_t done = 0;
    while (done < vec.size() && left >= vec[done].iov_len) left -= vec[done++].iov_len;
    vec.erase(vec.begin(), vec.begin() + static_cast<std::ptrdiff_t>(done));
    // A remainder implies that a piece is still in `vec`, since pwritev never reports more than
    // the sum of the lengths.
    if (left != 0) {
      vec.front().iov_base = static_cast<std::uint8_t*>(vec.front().iov_base) + left;
      vec.front().iov_len -= left;
    }
  }
  return {};
}

PlatformResult<bool> File::is_writable() const {
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0) {
    return std::unexpected(PlatformError::from_errno(fmt::format("cannot query {}", path_)));
  }
  // The access mode is a field, not separate bits: O_RDONLY is 0, so it has to be masked out and
  // compared whole.
  const int mode = flags & O_ACCMODE;
  return mode == O_WRONLY || mode == O_RDWR;
}

PlatformResult<void> File::sync_data() {
  if (::fdatasync(fd_) != 0) {
    return std::unexpected(PlatformError::from_errno(fmt::format("cannot sync {}", path_)));
  }
  return {};
}

PlatformResult<void> File::start_writeback(std::uint64_t offset, std::uint64_t length) {
  // sync_file_range takes a length of 0 as "to the end of the file", so an empty range must stop
  // here.
  if (length == 0) return {};
  if (::sync_file_range(fd_, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                        SYNC_FILE_RANGE_WRITE) != 0) {
    return std::unexpected(
        PlatformError::from_errno(fmt::format("cannot start writing back {}", path_)));
  }
  return {};
}

PlatformResult<void> File::sync_all() {
  if (::fsync(fd_) != 0) {
    return std::unexpected(PlatformError::from_errno(fmt::format("cannot sync {}", path_)));
  }
  return {};
}

PlatformResult<std::uint64_t> File::length() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    return std::unexpected(PlatformError::from_errno(fmt::format("cannot stat {}", path_)));
  }
  return static_cast<std::uint64_t>(st.st_size);
}

PlatformResult<void> File::set_length(std::uint64_t length) {
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    return std::unexpected(
        PlatformError::from_errno(fmt::format("cannot set the length of {}", path_)));
  }
  return {};
}

// Existing bytes are kept, but a range reaching past the end of the file makes the file longer, so
// length() may change.
PlatformResult<void> File::reserve(std::uint64_t offset, std::uint64_t length) {
  // posix_fallocate rejects a zero length with EINVAL; here an empty range simply succeeds.
  if (length == 0) return {};
  int rc;
  do {
    // posix_fallocate returns the error number instead of setting errno.
    rc = ::posix_fallocate(fd_, static_cast<off_t>(offset), static_cast<off_t>(length));
  } while (rc == EINTR);
  if (rc != 0) {
    return std::unexpected(
        PlatformError::from_errno_value(rc, fmt::format("cannot reserve space in {}", path_)));
  }
  return {};
}

namespace {

// As in any fcntl lock, a length of 0 covers everything from `offset` to the end of the file,
// however far it grows.
PlatformResult<void> ofd_lock(int fd, short type, std::uint64_t offset, std::uint64_t length,
                              const std::string& path) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;  // required to be zero for open-file-description locks
  int rc;
  do {
    rc = ::fcntl(fd, F_OFD_SETLK, &lock);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    // Either code may signal a conflicting lock. Both become WouldBlock, so a caller can tell a
    // held range from a real failure.
    if (err == EACCES || err == EAGAIN) {
      return std::unexpected(PlatformError(OsErrorKind::WouldBlock, err,
                                           fmt::format("{} is locked by another user", path)));
    }
    return std::unexpected(
        PlatformError::from_errno_value(err, fmt::format("cannot lock {}", path)));
  }
  return {};
}

}  // namespace

// A write lock needs a descriptor opened for writing; on a read-only one fcntl fails with EBADF.
PlatformResult<void> File::try_lock_range(std::uint64_t offset, std::uint64_t length) {
  return ofd_lock(fd_, F_WRLCK, offset, length, path_);
}

PlatformResult<void> File::unlock_range(std::uint64_t offset, std::uint64_t length) {
  return ofd_lock(fd_, F_UNLCK, offset, length, path_);
}

PlatformResult<void> File::close() {
  if (fd_ < 0) return {};
  // fd_ is cleared before the call so that the destructor can't later close the same number, which
  // may by then belong to another file.
  int fd = std::exchange(fd_, -1);
  // The descriptor is gone after close whatever it returns; EINTR must not be retried.
  if (::close(fd) != 0 && errno != EINTR) {
    return std::unexpected(PlatformError::from_errno(fmt::format("cannot close {}", path_)));
  }
  return {};
}

}  // namespace keldorn::platform
