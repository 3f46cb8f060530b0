/*
 * Wraps the platform's file calls so that their failures come back as storage errors. Creating a
 * file is the one operation built from several steps: it writes the header, flushes it, syncs the
 * directory, and removes the file again if one of these fails.
 */
#include "keldorn/audit_files.h"

#include "keldorn/audit_error.h"
#include "platform/filesystem.h"
#include "platform/path_kind.h"

namespace keldorn {

StorageResult<bool> audit_path_exists(const std::string& path) {
  auto exists = platform::path_exists(path);
  if (!exists) return std::unexpected(audit_error(exists.error()));
  return *exists;
}

StorageResult<void> require_regular_file(const std::string& path) {
  // The handle is dropped on return; opening the file serves only as the check.
  auto file = platform::File::open(path, platform::OpenOptions::read_only());
  if (!file) return std::unexpected(audit_error(file.error()));
  return {};
}

StorageResult<platform::File> open_regular_read_write(const std::string& path) {
  auto file = platform::File::open(path, platform::OpenOptions::read_write());
  if (!file) return std::unexpected(audit_error(file.error()));
  return std::move(*file);
}

StorageResult<void> remove_regular_file_if_present(const std::string& path) {
  auto kind = platform::path_kind(path);
  if (!kind) return std::unexpected(audit_error(kind.error()));
  // A missing path counts as success, so a removal can be repeated without harm.
  if (*kind == platform::PathKind::Missing) return {};
  if (*kind != platform::PathKind::RegularFile) {
    return std::unexpected(audit_error(fmt::format("{} is not a regular file", path)));
  }
  if (auto r = platform::remove_file_durable(path); !r) {
    // The path may vanish between the kind check and the removal, which leaves the wanted state
    // too.
    if (r.error().kind() == platform::OsErrorKind::NotFound) return {};
    return std::unexpected(audit_error(r.error()));
  }
  return {};
}

StorageResult<void> audit_rename(const std::string& from, const std::string& to) {
  if (auto r = platform::rename_durable(from, to); !r)
    return std::unexpected(audit_error(r.error()));
  return {};
}

StorageResult<void> audit_sync_directory(const std::string& dir) {
  if (auto r = platform::sync_directory(dir); !r) return std::unexpected(audit_error(r.error()));
  return {};
}

StorageResult<void> audit_sync_parent(const std::string& path) {
  return audit_sync_directory(platform::parent_directory(path));
}

StorageResult<platform::File> create_audit_file(const std::string& path,
                                                const AuditHeader& header) {
  auto file = platform::File::open(path, platform::OpenOptions::create_exclusive());
  // Returning here bypasses the clean-up below, so a file that already existed under this name is
  // not removed.
  if (!file) return std::unexpected(audit_error(file.error()));
  auto bytes = encode_audit_header(header);
  // Gathers the three steps into one result, so a failure in whichever step reaches the same
  // clean-up. The header is flushed before the directory, so the name is not made durable ahead of
  // its contents.
  auto written = [&]() -> StorageResult<void> {
    if (auto r = file->write_all_at(0, bytes); !r) return std::unexpected(audit_error(r.error()));
    if (auto r = file->sync_data(); !r) return std::unexpected(audit_error(r.error()));
    return audit_sync_parent(path);
  }();
  if (written) return std::move(*file);
  (void)file->close();
  if (auto r = platform::remove_file_durable(path); !r) {
    return std::unexpected(audit_double_failure("audit header creation failed", written.error(),
                                                "cleanup", audit_error(r.error())));
  }
  // The removal succeeded, so the caller sees the failure that caused it.
  return std::unexpected(written.error());
}

}  // namespace keldorn
