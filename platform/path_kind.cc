/*
 * Answers questions about paths and open files with lstat and fstat, and reports failures as
 * PlatformError values. Both lookups by path share one mode classifier, so they agree on the kind.
 * They differ on an absent name, which is a value for path_kind and an error for path_status.
 * Errors are built from errno, so no other system call may come between a failure and its report.
 */
#include "platform/path_kind.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/filesystem.h"

namespace keldorn::platform {

namespace {

PathKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return PathKind::RegularFile;
  if (S_ISDIR(mode)) return PathKind::Directory;
  if (S_ISLNK(mode)) return PathKind::Symlink;
  return PathKind::Other;
}

}  // namespace

PlatformResult<PathKind> path_kind(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // ENOTDIR stays an error here, although the errno mapping gives it the kind NotFound too.
    if (errno == ENOENT) return PathKind::Missing;
    return std::unexpected(PlatformError::from_errno(fmt::format("cannot check {}", path)));
  }
  return kind_of_mode(st.st_mode);
}

PlatformResult<PathStatus> path_status(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return std::unexpected(PlatformError::from_errno(fmt::format("cannot check {}", path)));
  }
  return PathStatus{kind_of_mode(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

PlatformResult<void> create_directory_exclusive(const std::string& path) {
  // mkdir tests and creates in one step, so of two racing callers only one succeeds.
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  return std::unexpected(
      PlatformError::from_errno(fmt::format("cannot create directory {}", path)));
}

PlatformResult<void> remove_directory_durable(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) {
    return std::unexpected(
        PlatformError::from_errno(fmt::format("cannot remove directory {}", path)));
  }
  // An error from this step comes after the directory is already gone.
  return sync_parent_directory(path);
}

PlatformResult<bool> file_has_name(const File& file, const std::string& path) {
  struct stat held {};
  if (::fstat(file.fd(), &held) != 0) {
    return std::unexpected(PlatformError::from_errno(fmt::format("cannot stat {}", file.path())));
  }
  // With no link left no path can name the file, so the lookup is skipped.
  if (held.st_nlink == 0) return false;
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(PlatformError::from_errno(fmt::format("cannot check {}", path)));
  }
  // Inode numbers are unique only within one device, so both must match. A symbolic link has an
  // inode of its own and therefore compares unequal to its target.
  return named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

PlatformResult<void> copy_file_mode(const File& from, const File& to) {
  struct stat st {};
  if (::fstat(from.fd(), &st) != 0) {
    return std::unexpected(PlatformError::from_errno(fmt::format("cannot stat {}", from.path())));
  }
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100640
  // becomes 0640. Unlike a mode given at creation, this one is not cut by the umask.
  if (::fchmod(to.fd(), st.st_mode & 07777) != 0) {
    return std::unexpected(
        PlatformError::from_errno(fmt::format("cannot set the mode of {}", to.path())));
  }
  return {};
}

}  // namespace keldorn::platform
