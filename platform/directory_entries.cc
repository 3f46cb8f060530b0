/*
 * Builds a typed listing of a directory from a raw scan, and deletes whole trees using that
 * listing. Removal goes depth first: a directory is listed in full, its entries go, then rmdir
 * takes the emptied directory itself. The first error stops the work, and whatever was removed
 * before it stays removed.
 */
#include "platform/directory_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/directory_scan.h"

namespace keldorn::platform {

namespace {

PlatformResult<PathKind> kind_of_entry(const std::string& dir, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG:
      return PathKind::RegularFile;
    case DT_DIR:
      return PathKind::Directory;
    case DT_LNK:
      return PathKind::Symlink;
    case DT_UNKNOWN:
      break;
    default:
      return PathKind::Other;
  }
  // Some file systems leave the type unset, so only this case costs an extra status call per
  // entry.
  auto status = path_status(dir + "/" + entry.d_name);
  if (!status) return std::unexpected(status.error());
  return status->kind;
}

}  // namespace

PlatformResult<std::vector<DirectoryEntry>> list_directory_entries(const std::string& path) {
  std::vector<DirectoryEntry> entries;
  auto scanned = scan_directory(path, [&](const dirent& entry) -> PlatformResult<void> {
    auto kind = kind_of_entry(path, entry);
    if (!kind) return std::unexpected(kind.error());
    entries.push_back({std::string(entry.d_name), *kind});
    return {};
  });
  if (!scanned) return std::unexpected(scanned.error());
  return entries;
}

PlatformResult<void> remove_directory_tree(const std::string& path) {
  auto entries = list_directory_entries(path);
  if (!entries) return std::unexpected(entries.error());
  // The scan has ended and closed its stream by now, so removals can't disturb it and a deep tree
  // doesn't hold one open descriptor per level.
  for (const auto& entry : *entries) {
    std::string full = path + "/" + entry.name;
    if (entry.kind == PathKind::Directory) {
      if (auto r = remove_directory_tree(full); !r) return r;
    } else if (::unlink(full.c_str()) != 0) {
      return std::unexpected(PlatformError::from_errno(fmt::format("cannot remove {}", full)));
    }
  }
  if (::rmdir(path.c_str()) != 0) {
    return std::unexpected(
        PlatformError::from_errno(fmt::format("cannot remove directory {}", path)));
  }
  return {};
}

}  // namespace keldorn::platform
