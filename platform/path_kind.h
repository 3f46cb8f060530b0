// What a path names, without following a final symbolic link, and the few directory
// and attribute operations the multi-file protocols of the audit log need beyond the
// rest of the platform layer: exclusive directory creation, directory removal and
// copying a file's permission bits to its replacement.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/platform_error.h"

namespace keldorn::platform {

enum class PathKind {
  Missing,
  RegularFile,
  Directory,
  // A symbolic link: the name stands for something else, so it is never followed.
  Symlink,
  // A device, FIFO or socket.
  Other,
};

// Only "no such file" counts as Missing; any other lookup failure is an error.
PlatformResult<PathKind> path_kind(const std::string& path);

struct PathStatus {
  PathKind kind;
  // The length in bytes of a regular file; whatever lstat reports for anything else.
  std::uint64_t size;
};

// The kind and size of what `path` names, without following a final link. A missing
// path is an error here (NotFound), as the caller expects something to be there.
PlatformResult<PathStatus> path_status(const std::string& path);

// Creates one directory; an existing name of any kind fails with AlreadyExists.
PlatformResult<void> create_directory_exclusive(const std::string& path);

// Removes an empty directory and syncs its parent so the removal is durable.
PlatformResult<void> remove_directory_durable(const std::string& path);

// True when `path` still names the file `file` has open: the file has a link left and
// what `path` names (not following a final link) is that same file. An erased file,
// or one renamed over, no longer has the name; only "no such file" counts as no name,
// any other failure of the lookup is an error.
PlatformResult<bool> file_has_name(const File& file, const std::string& path);

// Gives `to` the permission bits of `from`, so a replacement keeps the original's
// access rights.
PlatformResult<void> copy_file_mode(const File& from, const File& to);

}  // namespace keldorn::platform
