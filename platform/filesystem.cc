/*
 * Wraps the Linux calls for checking, renaming, removing, creating and listing paths. The durable
 * variants change the name first and then fsync the directories involved, so an error from them
 * can mean that the change was made but may not survive a crash. Directory syncs all go through
 * sync_directory, with parent_directory working purely on the text of the path.
 */
#include "platform/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/directory_scan.h"

namespace keldorn::platform {

// A dangling link counts as existing, because lstat looks at the link itself.
PlatformResult<bool> path_exists(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(PlatformError::from_errno(fmt::format("cannot check {}", path)));
}

PlatformResult<bool> is_regular_file(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode);
  if (errno == ENOENT) return false;
  return std::unexpected(PlatformError::from_errno(fmt::format("cannot check {}", path)));
}

// A trailing slash is not stripped: "a/b/" gives "a/b".
std::string parent_directory(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

PlatformResult<void> sync_directory(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::unexpected(
        PlatformError::from_errno(fmt::format("cannot open directory {}", path)));
  }
  int rc = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) {
    return std::unexpected(
        PlatformError::from_errno_value(err, fmt::format("cannot sync directory {}", path)));
  }
  return {};
}

PlatformResult<void> sync_parent_directory(const std::string& path) {
  return sync_directory(parent_directory(path));
}

PlatformResult<void> rename_durable(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(
        PlatformError::from_errno(fmt::format("cannot rename {} to {}", from, to)));
  }
  auto to_dir = parent_directory(to);
  // The target directory goes first, making the new name durable before the loss of the old one is
  // forced out.
  if (auto r = sync_directory(to_dir); !r) return r;
  auto from_dir = parent_directory(from);
  // The comparison is textual; two spellings of one directory merely cost a second sync.
  if (from_dir != to_dir) return sync_directory(from_dir);
  return {};
}

PlatformResult<void> rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return std::unexpected(
        PlatformError::from_errno(fmt::format("cannot rename {} to {}", from, to)));
  }
  return {};
}

PlatformResult<void> remove_file_durable(const std::string& path) {
  if (::unlink(path.c_str()) != 0) {
    return std::unexpected(PlatformError::from_errno(fmt::format("cannot remove {}", path)));
  }
  return sync_parent_directory(path);
}

PlatformResult<void> create_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  int err = errno;
  if (err == EEXIST) {
    struct stat st {};
    // stat follows links, so a link to a directory is accepted too. It may also change errno,
    // which is why the mkdir error was kept in `err`.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  }
  return std::unexpected(
      PlatformError::from_errno_value(err, fmt::format("cannot create directory {}", path)));
}

PlatformResult<void> create_directories(const std::string& path) {
  if (path.empty()) {
    return std::unexpected(PlatformError(OsErrorKind::InvalidInput, 0, "empty directory path"));
  }
  // Creates each prefix that ends before a slash or at the end of the path. For "/a//b" that is
  // "/a" at pos 2 and "/a//b" at pos 5; pos 3 is skipped because it follows a slash. Starting at 1
  // avoids an empty prefix, and "/" alone creates nothing.
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') {
      if (path[pos - 1] == '/') continue;
      if (auto r = create_directory(path.substr(0, pos)); !r) return r;
    }
  }
  return {};
}

PlatformResult<std::vector<std::string>> list_directory(const std::string& path) {
  std::vector<std::string> names;
  auto scanned = scan_directory(path, [&](const dirent& entry) -> PlatformResult<void> {
    names.emplace_back(entry.d_name);
    return {};
  });
  if (!scanned) return std::unexpected(scanned.error());
  // Directories yield names in no defined order; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace keldorn::platform
