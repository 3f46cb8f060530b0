// Directory listings that keep what each entry is, as the listing reports it, and the
// removal of a directory tree. Neither ever follows a symbolic link: a link is listed
// and removed as a link.
#pragma once

#include <string>
#include <vector>

#include "platform/path_kind.h"
#include "platform/platform_error.h"

namespace keldorn::platform {

struct DirectoryEntry {
  std::string name;
  PathKind kind;
};

// The entries of `path` without "." and "..", in the order the directory yields them.
// The kind comes from the entry type of the listing; where the file system does not
// report one, from lstat of the entry.
PlatformResult<std::vector<DirectoryEntry>> list_directory_entries(const std::string& path);

// Removes `path` and everything below it; links are removed, never followed.
PlatformResult<void> remove_directory_tree(const std::string& path);

}  // namespace keldorn::platform
