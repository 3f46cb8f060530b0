// Directory and path operations with the durability rules of Linux: a created, renamed
// or removed name survives a crash only once its parent directory has been synced.
#pragma once

#include <string>
#include <vector>

#include "platform/platform_error.h"

namespace keldorn::platform {

// True when something exists at `path` (a final symbolic link is not followed). Only
// "no such file" counts as absent: any other failure is an error, never a guess.
PlatformResult<bool> path_exists(const std::string& path);

// True when `path` is an existing regular file (not following a final link).
PlatformResult<bool> is_regular_file(const std::string& path);

// Atomically replaces `to` with `from`, then syncs the parent directories so the new
// name is durable.
PlatformResult<void> rename_durable(const std::string& from, const std::string& to);

// Renames `from` to `to` only when nothing exists at `to` (renameat2 with
// RENAME_NOREPLACE), so even an empty directory at `to` is kept and the call fails with
// AlreadyExists. Syncs nothing: the caller decides which directories must be durable.
PlatformResult<void> rename_no_replace(const std::string& from, const std::string& to);

// Removes a file and syncs its directory. A missing file is NotFound.
PlatformResult<void> remove_file_durable(const std::string& path);

PlatformResult<void> sync_directory(const std::string& path);
// Syncs the directory holding `path` ("." for a bare file name).
PlatformResult<void> sync_parent_directory(const std::string& path);

// Creates one directory; an existing directory is fine, an existing file is not.
PlatformResult<void> create_directory(const std::string& path);
// Creates a directory and any missing parents.
PlatformResult<void> create_directories(const std::string& path);

// The names in a directory, without "." and "..", sorted bytewise.
PlatformResult<std::vector<std::string>> list_directory(const std::string& path);

// The directory part of a path: "a/b/c" -> "a/b", "c" -> ".", "/c" -> "/".
std::string parent_directory(const std::string& path);

}  // namespace keldorn::platform
