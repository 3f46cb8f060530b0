// File-system steps shared by the audit log's open, rotation and upgrade, each
// reporting failures as storage errors and syncing the directory after every create,
// rename and removal so a crash never loses a name the protocol relies on.
#pragma once

#include <string>

#include "keldorn-base/storage_error.h"
#include "keldorn/audit_format.h"
#include "platform/file.h"

namespace keldorn {

StorageResult<bool> audit_path_exists(const std::string& path);

// Fails with "{path} is not a regular file" for a directory or a link; a missing file
// is the platform's not-found error.
StorageResult<void> require_regular_file(const std::string& path);
StorageResult<platform::File> open_regular_read_write(const std::string& path);

// Removes a regular file if it exists and syncs its directory.
StorageResult<void> remove_regular_file_if_present(const std::string& path);

StorageResult<void> audit_rename(const std::string& from, const std::string& to);
StorageResult<void> audit_sync_directory(const std::string& dir);
StorageResult<void> audit_sync_parent(const std::string& path);

// Creates `path` exclusively holding `header`, flushed, its directory synced. On
// failure the partial file is removed; when that fails too the error is "audit header
// creation failed ({}); cleanup also failed ({})".
StorageResult<platform::File> create_audit_file(const std::string& path, const AuditHeader& header);

}  // namespace keldorn
