/*
 * Builds the default key-file name and refuses a creation when leftovers of an earlier database
 * are found. The checks run one after another and stop at the first failure, so the caller learns
 * of one obstacle at a time.
 */
#include "keldorn/database_paths.h"

#include "keldorn/audit_generations.h"
#include "keldorn/audit_paths.h"
#include "keldorn/key_slot_paths.h"
#include "platform/filesystem.h"

namespace keldorn {

std::string default_key_file_path(const std::string& database_path) {
  return database_path + ".keldorn-keys";
}

StorageResult<void> require_absent(std::string_view label, const std::string& path) {
  auto exists = platform::path_exists(path);
  // A failed lookup is not taken as absence, since the file might be there.
  if (!exists) return std::unexpected(StorageError::io(exists.error()));
  if (!*exists) return {};
  return std::unexpected(StorageError::io(
      fmt::format("{} already exists at {}, but its database does not. It belongs to a database "
                  "that was deleted without it; move it aside to create a new one here.",
                  label, path),
      platform::OsErrorKind::AlreadyExists));
}

StorageResult<void> require_side_files_absent(const std::string& database_path,
                                              const std::string& key_file_path) {
  // The journal, upgrade image and generation checks all start from this audit path, while the
  // key-slot stores are found from the database path.
  const std::string audit = audit_log_path(database_path);
  if (auto r = require_absent("key file", key_file_path); !r) return r;
  if (auto r = require_absent("audit log", audit); !r) return r;
  if (auto r = require_absent("audit rotation journal", audit_rotation_work_path(audit)); !r) {
    return r;
  }
  if (auto r = require_absent("audit upgrade image", audit_upgrade_image_path(audit)); !r) {
    return r;
  }
  if (auto r = ensure_no_rotated_generations(audit); !r) return r;
  return require_key_slot_files_absent(database_path);
}

}  // namespace keldorn
