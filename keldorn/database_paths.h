// The files a database keeps beside its own, named from its path: the key file (the
// path with ".keldorn-keys" appended unless the options name another), the audit log
// with its rotation journal and upgrade image, and the two key-slot stores. Creating a
// database refuses while any of them is already there: such a file belongs to a
// database that was deleted without it, and a new database beside it would either
// overwrite its keys or be mistaken for its owner.
#pragma once

#include <string>
#include <string_view>

#include "keldorn-base/storage_error.h"

namespace keldorn {

// The database path with ".keldorn-keys" appended to the whole file name.
std::string default_key_file_path(const std::string& database_path);

// Io (already exists) "{label} already exists at {path}, but its database does not. ..."
// when something is at `path`; a lookup failure other than "no such file" is Io too.
StorageResult<void> require_absent(std::string_view label, const std::string& path);

// The checks before a database is created, in order: the key file, the audit log, the
// audit rotation journal, the audit upgrade image, any rotated or malformed audit
// generation, then the region and atom key stores. They run whether or not the new
// database keeps an audit log.
StorageResult<void> require_side_files_absent(const std::string& database_path,
                                              const std::string& key_file_path);

}  // namespace keldorn
