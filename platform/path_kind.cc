#include "platform/path_kind.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/filesystem.h"

namespace keldorn::platform {

PlatformResult<PathKind> path_kind(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return PathKind::Missing;
    return std::unexpected(PlatformError::from_errno(fmt::format("cannot check {}", path)));
  }
  if (S_ISREG(st.st_mode)) return PathKind::RegularFile;
  if (S_ISDIR(st.st_mode)) return PathKind::Directory;
  if (S_ISLNK(st.st_mode)) return PathKind::Symlink;
  return PathKind::Other;
}

PlatformResult<PathStatus> path_status(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return std::unexpected(PlatformError::from_errno(fmt::format("cannot check {}", path)));
  }
  PathKind kind = S_ISREG(st.st_mode)   ? PathKind::RegularFile
                  : S_ISDIR(st.st_mode) ? PathKind::Directory
                  : S_ISLNK(st.st_mode) ? PathKind::Symlink
                                        : PathKind::Other;
  return PathStatus{kind, static_cast<std::uint64_t>(st.st_size)};
}

PlatformResult<void> create_directory_exclusive(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  return std::unexpected(
      PlatformError::from_errno(fmt::format("cannot create directory {}", path)));
}

PlatformResult<void> remove_directory_durable(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) {
    return std::unexpected(
        PlatformError::from_errno(fmt::format("cannot remove directory {}", path)));
  }
  return sync_parent_directory(path);
}

PlatformResult<void> copy_file_mode(const File& from, const File& to) {
  struct stat st {};
  if (::fstat(from.fd(), &st) != 0) {
    return std::unexpected(PlatformError::from_errno(fmt::format("cannot stat {}", from.path())));
  }
  if (::fchmod(to.fd(), st.st_mode & 07777) != 0) {
    return std::unexpected(
        PlatformError::from_errno(fmt::format("cannot set the mode of {}", to.path())));
  }
  return {};
}

}  // namespace keldorn::platform
